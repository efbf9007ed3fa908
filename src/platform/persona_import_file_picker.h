#pragma once

#include "core/event_stream.h"
#include "core/failure.h"

#include <QByteArray>
#include <QCoro/QCoroTask>
#include <QString>
#include <exception>
#include <memory>
#include <optional>

namespace ovrel {

// The content of a chosen file, chunk by chunk, read once.
using ByteChunkStream = EventStream<QByteArray>;
using ByteChunkSource = EventSource<QByteArray>;

// A file the user chose to import: its name, the size the dialog reported, and its bytes.
struct PersonaImportFileSelection
{
    QString name;
    qint64 size = 0;
    std::unique_ptr<ByteChunkStream> stream;
};

// How the import page lets the user choose one file.
class PersonaImportFilePicker
{
public:
    virtual ~PersonaImportFilePicker() = default;
    // The chosen file, or none when the dialog was cancelled. Nothing is read before the stream is.
    virtual QCoro::Task<std::optional<PersonaImportFileSelection>> pick() = 0;
};

// A chosen file that cannot be imported; `message` is the finished user text. what() names the
// class alone, so the text never ends up anywhere but on the page.
class PersonaImportFileException : public Failure
{
public:
    explicit PersonaImportFileException(QString message) : Failure(FailureKind::local, std::move(message))
    {
        setDiagnostic(QStringLiteral("PersonaImportFileException"));
    }
};

} // namespace ovrel

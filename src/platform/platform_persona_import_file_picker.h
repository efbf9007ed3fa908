#pragma once

#include "platform/persona_import_file_picker.h"

#include <QFileDialog>
#include <QObject>
#include <QPointer>
#include <QString>
class QWidget;

namespace ovrel {

// Reads a file chunk by chunk on a pool thread, one chunk per next(); the file is opened on the
// first read. Cancelling ends a pending read with none.
std::unique_ptr<ByteChunkStream> openChunkedFileStream(const QString &path, qint64 chunkSize = 64 * 1024);

// The persona import file dialog: titled "选择人格文件", modal to its window, for one .txt, .json
// or .md file. The dialog is awaited, not run in a nested loop; the content is only read when the
// page reads the stream. Closing the picker cancels an open dialog.
class PlatformPersonaImportFilePicker final : public QObject, public PersonaImportFilePicker
{
    Q_OBJECT

public:
    // `window`: the window the dialog is modal to; the active window when none.
    explicit PlatformPersonaImportFilePicker(QWidget *window = nullptr, QObject *parent = nullptr);
    ~PlatformPersonaImportFilePicker() override;

    QCoro::Task<std::optional<PersonaImportFileSelection>> pick() override;

    QFileDialog *openDialog() const { return m_dialog.data(); }

private:
    QPointer<QWidget> m_window;
    QPointer<QFileDialog> m_dialog;
};

} // namespace ovrel

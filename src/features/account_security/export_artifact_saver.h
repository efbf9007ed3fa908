#pragma once

#include "features/account_security/export_save_models.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QCoro/QCoroTask>
#include <QString>
#include <memory>

namespace ovrel {

// One export file being written. Nothing is visible under the file's name until commit(); a file of
// that name stays as it was until then. Destroying an uncommitted writer cancels it.
class ExportFileWriter
{
public:
    virtual ~ExportFileWriter() = default;
    // Throws the localSave AccountSecurityException when the bytes cannot be written.
    virtual void write(QByteArrayView bytes) = 0;
    // Flushes, syncs and moves the file into place over one of the same name. Throws localSave.
    virtual ExportSaveReceipt commit() = 0;
    // Drops what was written, and a folder made only for this file.
    virtual void cancel() = 0;
};

// Writes downloaded exports to the local disk.
class ExportArtifactSaver
{
public:
    virtual ~ExportArtifactSaver() = default;

    // Starts a file of that name in the destination folder. Throws localSave.
    virtual std::unique_ptr<ExportFileWriter> open(const QString &fileName) = 0;

    // The whole content at once.
    QCoro::Task<ExportSaveReceipt> save(QByteArray bytes, QString fileName);
};

} // namespace ovrel

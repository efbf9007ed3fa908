#include "features/account_security/export_artifact_saver_io.h"

#include "features/account_security/account_security_exception.h"

#include <QDir>
#include <QFileInfo>
#include <QSaveFile>
#include <QTemporaryDir>
#include <QtGlobal>
#include <optional>

namespace ovrel {
namespace {

[[noreturn]] void notSaved()
{
    throw AccountSecurityException(
        AccountSecurityFailureKind::localSave,
        QString::fromUtf8("导出已生成，但文件未能保存到本机。请检查存储空间后重新下载。"));
}

class IoExportFileWriter final : public ExportFileWriter
{
public:
    // `madeFolder` is removed again when the file is not committed.
    IoExportFileWriter(const QString &path, std::optional<QString> madeFolder)
        : m_file(path), m_madeFolder(std::move(madeFolder))
    {
        // Written beside the final name, so the rename stays on one file system.
        m_file.setDirectWriteFallback(false);
        if (!m_file.open(QIODevice::WriteOnly)) {
            removeMadeFolder();
            notSaved();
        }
    }

    ~IoExportFileWriter() override
    {
        if (!m_done)
            cancel();
    }

    void write(QByteArrayView bytes) override
    {
        if (m_done)
            notSaved();
        if (m_file.write(bytes.data(), bytes.size()) != bytes.size()) {
            cancel();
            notSaved();
        }
    }

    ExportSaveReceipt commit() override
    {
        if (m_done)
            notSaved();
        m_done = true;
        // QSaveFile flushes and syncs the temporary file before renaming it over the old one.
        if (!m_file.commit()) {
            removeMadeFolder();
            notSaved();
        }
        return ExportSaveReceipt{QString::fromUtf8("导出文件已保存。"),
                                 QDir::toNativeSeparators(QFileInfo(m_file.fileName()).absoluteFilePath())};
    }

    void cancel() override
    {
        if (m_done)
            return;
        m_done = true;
        m_file.cancelWriting();
        m_file.commit(); // with the cancel: only closes and removes the temporary file
        removeMadeFolder();
    }

private:
    void removeMadeFolder()
    {
        if (m_madeFolder)
            QDir(*m_madeFolder).removeRecursively();
        m_madeFolder.reset();
    }

    QSaveFile m_file;
    std::optional<QString> m_madeFolder;
    bool m_done = false;
};

} // namespace

QCoro::Task<ExportSaveReceipt> ExportArtifactSaver::save(QByteArray bytes, QString fileName)
{
    std::unique_ptr<ExportFileWriter> writer = open(fileName);
    writer->write(bytes);
    co_return writer->commit();
}

std::optional<QString> IoExportArtifactSaver::downloadsDirectory()
{
    const QString profile = qEnvironmentVariable("USERPROFILE");
    if (profile.isEmpty())
        return std::nullopt;
    const QString downloads = QDir(profile).filePath(QStringLiteral("Downloads"));
    if (!QFileInfo(downloads).isDir())
        return std::nullopt;
    return downloads;
}

std::unique_ptr<ExportFileWriter> IoExportArtifactSaver::open(const QString &fileName)
{
    std::optional<QString> madeFolder;
    QString folder;
    if (const std::optional<QString> downloads = downloadsDirectory()) {
        folder = *downloads;
    } else {
        QTemporaryDir temporary(QDir(QDir::tempPath()).filePath(QStringLiteral("ovrelchat-export-XXXXXX")));
        if (!temporary.isValid())
            notSaved();
        temporary.setAutoRemove(false);
        folder = temporary.path();
        madeFolder = folder;
    }
    return std::make_unique<IoExportFileWriter>(QDir(folder).filePath(fileName), std::move(madeFolder));
}

} // namespace ovrel

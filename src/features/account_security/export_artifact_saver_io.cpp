#include "features/account_security/export_artifact_saver_io.h"

#include "features/account_security/account_security_exception.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTemporaryFile>
#include <QtGlobal>
#include <filesystem>
#include <optional>
#include <system_error>

#ifdef Q_OS_UNIX
#include <unistd.h>
#endif

namespace ovrel {
namespace {

[[noreturn]] void failNotSaved()
{
    throw AccountSecurityException(
        FailureKind::local, QStringLiteral("导出已生成，但文件未能保存到本机。请检查存储空间后重新下载。"));
}

std::filesystem::path fileSystemPath(const QString &path)
{
#ifdef Q_OS_WIN
    return std::filesystem::path(path.toStdWString());
#else
    return std::filesystem::path(QFile::encodeName(path).toStdString());
#endif
}

// Written beside its final name, so the rename stays on one file system. A temporary file is made
// readable by its owner only (where the platform has modes) before the first byte goes in: the
// export holds all of the user's data.
class IoExportFileWriter final : public ExportFileWriter
{
public:
    // `madeFolder` is removed again when the file is not committed.
    IoExportFileWriter(const QString &path, std::optional<QString> madeFolder)
        : m_path(path), m_file(path + QStringLiteral(".XXXXXX.part")), m_madeFolder(std::move(madeFolder))
    {
        if (!m_file.open()) {
            removeMadeFolder();
            failNotSaved();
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
            failNotSaved();
        if (m_file.write(bytes.data(), bytes.size()) != bytes.size()) {
            cancel();
            failNotSaved();
        }
    }

    ExportSaveReceipt commit() override
    {
        if (m_done)
            failNotSaved();
        m_done = true;
        // Flushed and synced before it takes the final name, which it replaces in one step. Asking
        // for its name gives a file that Qt made without one its name, with its rights.
        const QString temporary = m_file.fileName();
        bool written = !temporary.isEmpty() && m_file.flush();
#ifdef Q_OS_UNIX
        written = written && ::fsync(m_file.handle()) == 0;
#endif
        m_file.close();
        std::error_code error;
        if (written)
            std::filesystem::rename(fileSystemPath(temporary), fileSystemPath(m_path), error);
        if (!written || error) {
            m_file.remove();
            removeMadeFolder();
            failNotSaved();
        }
        m_file.setAutoRemove(false);
        return ExportSaveReceipt{QStringLiteral("导出文件已保存。"),
                                 QDir::toNativeSeparators(QFileInfo(m_path).absoluteFilePath())};
    }

    void cancel() override
    {
        if (m_done)
            return;
        m_done = true;
        m_file.close();
        m_file.remove();
        removeMadeFolder();
    }

private:
    void removeMadeFolder()
    {
        if (m_madeFolder)
            QDir(*m_madeFolder).removeRecursively();
        m_madeFolder.reset();
    }

    QString m_path;
    QTemporaryFile m_file;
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
    QString downloads = QStandardPaths::writableLocation(QStandardPaths::DownloadLocation);
#ifdef Q_OS_WIN
    // When the system names no Downloads folder, the one in the user's profile is next best.
    if (downloads.isEmpty()) {
        const QString profile = qEnvironmentVariable("USERPROFILE");
        if (!profile.isEmpty())
            downloads = QDir(profile).filePath(QStringLiteral("Downloads"));
    }
#endif
    if (downloads.isEmpty() || !QFileInfo(downloads).isDir())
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
            failNotSaved();
        temporary.setAutoRemove(false);
        folder = temporary.path();
        madeFolder = folder;
    }
    return std::make_unique<IoExportFileWriter>(QDir(folder).filePath(fileName), std::move(madeFolder));
}

} // namespace ovrel

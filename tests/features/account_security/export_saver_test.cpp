#include "account_security_fixture.h"
#include "core/async.h"
#include "features/account_security/export_artifact_saver_io.h"
#include "features/account_security/export_test_files.h"
#include "support/task_runner.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace ovrel;
using namespace ovrel::test;

TEST(ExportSaver, WritesIntoDownloadsAndReplacesTheSameDaysFile)
{
    TemporaryHome profile(true);
    IoExportArtifactSaver saver;

    const ExportSaveReceipt first = run(saver.save("first", QString::fromLatin1(exportFileName)));
    const QString expected = QDir(profile.downloads()).filePath(QString::fromLatin1(exportFileName));
    EXPECT_EQ(first,
              (ExportSaveReceipt{QStringLiteral("导出文件已保存。"), QDir::toNativeSeparators(expected)}));
    EXPECT_EQ(contentOf(expected), "first");

    // While the second is written the first stays whole; the commit replaces it.
    std::unique_ptr<ExportFileWriter> writer = saver.open(QString::fromLatin1(exportFileName));
    writer->write("sec");
    EXPECT_EQ(contentOf(expected), "first");
    writer->write("ond");
    writer->commit();
    EXPECT_EQ(contentOf(expected), "second");
    EXPECT_EQ(QDir(profile.downloads()).entryList(QDir::Files | QDir::Hidden).size(), 1);

    // A cancelled one leaves the file as it was.
    std::unique_ptr<ExportFileWriter> cancelled = saver.open(QString::fromLatin1(exportFileName));
    cancelled->write("third");
    cancelled.reset();
    EXPECT_EQ(contentOf(expected), "second");
    EXPECT_EQ(QDir(profile.downloads()).entryList(QDir::Files | QDir::Hidden).size(), 1);
}

// A profile folder with a Downloads folder, named by USERPROFILE: a Windows variable, which names no
// folder elsewhere.
struct WindowsProfile
{
    WindowsProfile() { QDir(folder.path()).mkdir(QStringLiteral("Downloads")); }
    bool downloadsEmpty() const
    {
        return QDir(QDir(folder.path()).filePath(QStringLiteral("Downloads"))).isEmpty();
    }

    QTemporaryDir folder;
    ScopedEnvironment variable{"USERPROFILE", folder.path().toUtf8()};
};

TEST(ExportSaver, TheDownloadsFolderIsThePlatformsOwn)
{
    // The folder the user's folder settings name, under another name too.
    for (const QString &name : {QStringLiteral("Downloads"), QStringLiteral("下载")}) {
        SCOPED_TRACE(name.toStdString());
        WindowsProfile windowsProfile;
        TemporaryHome home(true, name);

        EXPECT_EQ(IoExportArtifactSaver::downloadsDirectory(), home.downloads());
        IoExportArtifactSaver saver;
        const ExportSaveReceipt receipt = run(saver.save("zip", QString::fromLatin1(exportFileName)));
        const QString expected = QDir(home.downloads()).filePath(QString::fromLatin1(exportFileName));
        EXPECT_EQ(receipt.path, QDir::toNativeSeparators(expected));
        EXPECT_EQ(contentOf(expected), "zip");
        EXPECT_TRUE(windowsProfile.downloadsEmpty());
    }
}

TEST(ExportSaver, WithoutADownloadsFolderATemporaryFolderIsKept)
{
    // No Downloads folder in the home, and one the folder settings name that does not exist.
    for (const QString &name : {QStringLiteral("Downloads"), QStringLiteral("Missing")}) {
        SCOPED_TRACE(name.toStdString());
        WindowsProfile windowsProfile;
        TemporaryHome profile(false, name);
        EXPECT_EQ(IoExportArtifactSaver::downloadsDirectory(), std::nullopt);
        IoExportArtifactSaver saver;
        const ExportSaveReceipt receipt = run(saver.save("zip", QString::fromLatin1(exportFileName)));
        const QFileInfo saved(QDir::fromNativeSeparators(receipt.path));
        EXPECT_EQ(saved.fileName(), QString::fromLatin1(exportFileName));
        EXPECT_TRUE(saved.dir().dirName().startsWith("ovrelchat-export-"));
        EXPECT_EQ(saved.dir().absolutePath(),
                  QDir(QDir(QDir::tempPath()).filePath(saved.dir().dirName())).absolutePath());
        EXPECT_EQ(contentOf(saved.filePath()), "zip");
        EXPECT_FALSE(QFileInfo::exists(profile.downloads())); // never created
        EXPECT_TRUE(windowsProfile.downloadsEmpty());
        QDir(saved.dir()).removeRecursively();
    }
}

TEST(ExportSaver, AFolderThatCannotTakeTheFileIsALocalSaveFailure)
{
    TemporaryHome profile(true);
    IoExportArtifactSaver saver;

    // The name is taken by a folder: the rename cannot replace it.
    QDir(profile.downloads()).mkdir(QString::fromLatin1(exportFileName));
    EXPECT_EQ(securityFailureOf([&] { run(saver.save("zip", QString::fromLatin1(exportFileName))); }),
              notSaved());
    EXPECT_TRUE(QFileInfo(QDir(profile.downloads()).filePath(QString::fromLatin1(exportFileName))).isDir());
    QDir(profile.downloads()).rmdir(QString::fromLatin1(exportFileName));

    if (::geteuid() == 0)
        GTEST_SKIP() << "permissions do not bind the superuser";
    QFile::setPermissions(profile.downloads(), QFileDevice::ReadOwner | QFileDevice::ExeOwner);
    EXPECT_EQ(securityFailureOf([&] { run(saver.save("zip", QString::fromLatin1(exportFileName))); }),
              notSaved());
    QFile::setPermissions(profile.downloads(),
                          QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    EXPECT_TRUE(QDir(profile.downloads()).isEmpty());
}

TEST(ExportSaver, TheSavedFileIsReadableByItsOwnerOnly)
{
    const auto modeOf = [](const QString &path) {
        struct stat info;
        return ::stat(QFile::encodeName(path).constData(), &info) == 0 ? int(info.st_mode & 07777) : -1;
    };
    // The usual umask, under which a plainly created file is readable by every local user.
    const mode_t umaskBefore = ::umask(022);
    TemporaryHome profile(true);
    IoExportArtifactSaver saver;
    const QString expected = QDir(profile.downloads()).filePath(QString::fromLatin1(exportFileName));

    // While it is written, too (where the system makes the file without a name, nothing is seen).
    std::unique_ptr<ExportFileWriter> writer = saver.open(QString::fromLatin1(exportFileName));
    writer->write("part");
    for (const QString &partial : QDir(profile.downloads()).entryList(QDir::Files | QDir::Hidden))
        EXPECT_EQ(modeOf(QDir(profile.downloads()).filePath(partial)), 0600) << partial.toStdString();
    writer->commit();
    EXPECT_EQ(modeOf(expected), 0600);

    // A file of the same name that was open to everyone is replaced by a private one.
    ::chmod(QFile::encodeName(expected).constData(), 0644);
    run(saver.save("again", QString::fromLatin1(exportFileName)));
    EXPECT_EQ(contentOf(expected), "again");
    EXPECT_EQ(modeOf(expected), 0600);

    QDir(profile.downloads()).removeRecursively();
    const QString kept =
        QDir::fromNativeSeparators(run(saver.save("zip", QString::fromLatin1(exportFileName))).path);
    EXPECT_EQ(modeOf(kept), 0600);
    QFileInfo(kept).dir().removeRecursively();
    ::umask(umaskBefore);
}

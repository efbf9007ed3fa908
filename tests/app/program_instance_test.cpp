// The real executable, started twice for one user profile: the later launch hands over and ends,
// an update lifecycle run still ends by itself, and the first copy keeps its outbox file private and
// to itself.

#include "features/sync/outbox_database.h"
#include "features/sync/sqlite_outbox_store.h"
#include "support/task_runner.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <sys/stat.h>

#ifdef OVREL_PROGRAM_EXECUTABLE

namespace ovrel::test {
namespace {

using namespace std::chrono_literals;

class ProgramInstanceTest : public ::testing::Test
{
protected:
    ProgramInstanceTest()
    {
        for (const char *folder : {"run", "config", "data", "cache"})
            QDir(m_home.path()).mkpath(QString::fromLatin1(folder));
        QFile::setPermissions(runtime(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        m_environment = QProcessEnvironment::systemEnvironment();
        for (const char *name : {"OVRELCHAT_OUTBOX_IN_MEMORY", "OVRELCHAT_STANDIN_URL",
                                 "OVRELCHAT_STANDIN_CA", "OVREL_UPDATE_STANDIN_FEED", "XDG_DOCUMENTS_DIR"})
            m_environment.remove(QString::fromLatin1(name));
        m_environment.insert(QStringLiteral("HOME"), m_home.path());
        m_environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime());
        m_environment.insert(QStringLiteral("XDG_CONFIG_HOME"), m_home.filePath(QStringLiteral("config")));
        m_environment.insert(QStringLiteral("XDG_DATA_HOME"), m_home.filePath(QStringLiteral("data")));
        m_environment.insert(QStringLiteral("XDG_CACHE_HOME"), m_home.filePath(QStringLiteral("cache")));
        m_environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        // No session bus: the secure store fails at once instead of reaching the user's keyring.
        m_environment.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"),
                             QStringLiteral("unix:path=") + m_home.filePath(QStringLiteral("no-bus")));
        // What these runs show is their behaviour; leaks are the other tests' concern.
        m_environment.insert(QStringLiteral("ASAN_OPTIONS"),
                             m_environment.value(QStringLiteral("ASAN_OPTIONS")) +
                                 QStringLiteral(":detect_leaks=0"));
    }

    ~ProgramInstanceTest() override
    {
        for (auto &program : m_programs) {
            if (program->state() != QProcess::NotRunning) {
                program->kill();
                program->waitForFinished(10000);
            }
        }
    }

    QString runtime() const { return m_home.filePath(QStringLiteral("run")); }
    QString database() const { return m_home.filePath(QStringLiteral("Documents/ovrelchat_outbox.sqlite")); }

    QProcess &launch(const QStringList &arguments)
    {
        auto program = std::make_unique<QProcess>();
        program->setProcessEnvironment(m_environment);
        program->setProcessChannelMode(QProcess::ForwardedChannels);
        program->start(QStringLiteral(OVREL_PROGRAM_EXECUTABLE), arguments);
        m_programs.push_back(std::move(program));
        return *m_programs.back();
    }

    static int exitOf(QProcess &program)
    {
        if (!program.waitForFinished(90000))
            return -1;
        return program.exitStatus() == QProcess::NormalExit ? program.exitCode() : -2;
    }

    bool listening() const
    {
        QDirIterator sockets(runtime(), {QStringLiteral("ovrelchat-*.socket")}, QDir::System);
        return sockets.hasNext();
    }

    QTemporaryDir m_home;
    QProcessEnvironment m_environment;
    std::vector<std::unique_ptr<QProcess>> m_programs;
};

TEST_F(ProgramInstanceTest, ASecondLaunchHandsOverAndEndsWhileTheFirstRunsOn)
{
    QProcess &first = launch({});
    ASSERT_TRUE(waitUntil(
        // The log file: the outbox file is made when it is opened, the log with the first write,
        // which takes the lock the check below expects.
        [&] {
            return (listening() && QFile::exists(database() + QStringLiteral("-wal"))) ||
                   first.state() == QProcess::NotRunning;
        },
        90s));
    ASSERT_EQ(first.state(), QProcess::Running);

    // The outbox file is the owner's alone, and held: a store opened on it from here fails, so it
    // can take none of the first copy's rows.
    struct stat info;
    ASSERT_EQ(::stat(QFile::encodeName(database()).constData(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    OutboxDatabaseOptions options;
    options.path = database();
    SqliteOutboxStore intruder(options);
    try {
        run(intruder.recoverSending({QStringLiteral("account"), QStringLiteral("device")},
                                    QDateTime::currentDateTimeUtc()));
        ADD_FAILURE() << "the outbox of a running copy was opened";
    } catch (const SqliteError &error) {
        EXPECT_EQ(error.message(), QStringLiteral("database is locked"));
    }
    run(intruder.close());

    QProcess &second = launch({QStringLiteral("--from-a-second-launch")});
    EXPECT_EQ(exitOf(second), 0);
    // The update lifecycle runs still end by themselves while a copy runs.
    QProcess &updated = launch({QStringLiteral("--veloapp-updated")});
    EXPECT_EQ(exitOf(updated), 0);
    EXPECT_EQ(first.state(), QProcess::Running);
}

} // namespace
} // namespace ovrel::test

#endif

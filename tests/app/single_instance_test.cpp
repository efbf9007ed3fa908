// One running copy per user profile, shown with real processes: this test binary started again as
// a later copy (or as a first copy that the test kills), each in its own process.

#include "app/single_instance.h"
#include "support/task_runner.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QLocalSocket>
#include <QProcess>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QWidget>
#include <atomic>
#include <gtest/gtest.h>
#include <iostream>
#include <string>
#include <thread>
#include <unistd.h>

namespace ovrel::test {
namespace {

using namespace std::chrono_literals;

constexpr const char *roleVariable = "OVREL_INSTANCE_CHILD_ROLE";
constexpr const char *directoryVariable = "OVREL_INSTANCE_CHILD_DIRECTORY";
constexpr const char *limitVariable = "OVREL_INSTANCE_CHILD_LIMIT_MS";
constexpr int wasFirst = 40;
constexpr int handedOver = 41;
constexpr int noAnswer = 42;

SingleInstance::Options optionsIn(const QString &directory, std::chrono::milliseconds limit = 10s)
{
    SingleInstance::Options options;
    options.directory = directory;
    options.key = QStringLiteral("test");
    options.handOverLimit = limit;
    return options;
}

int exitCodeOf(SingleInstance::Claim claim)
{
    switch (claim) {
    case SingleInstance::Claim::first:
        return wasFirst;
    case SingleInstance::Claim::handedOver:
        return handedOver;
    case SingleInstance::Claim::noAnswer:
        return noAnswer;
    }
    return 1;
}

// What a child process does; the tests below start this binary again with a filter for this test.
// "claim": claims with its command-line arguments after "--" and ends with the outcome.
// "claim-and-hold": the same, and a first copy then takes hand-overs until its standard input ends.
TEST(SingleInstanceChild, Run)
{
    const QString role = qEnvironmentVariable(roleVariable);
    if (role.isEmpty())
        GTEST_SKIP() << "runs only as a child process of the single-instance tests";
    QStringList arguments = QCoreApplication::arguments();
    arguments = arguments.mid(arguments.indexOf(QStringLiteral("--")) + 1);
    SingleInstance instance(
        optionsIn(qEnvironmentVariable(directoryVariable),
                  std::chrono::milliseconds(qEnvironmentVariableIntValue(limitVariable))));
    const SingleInstance::Claim claim = instance.claim(arguments);
    std::cout << "claimed " << exitCodeOf(claim) << std::endl;
    if (role == QLatin1String("claim-and-hold") && claim == SingleInstance::Claim::first) {
        QObject::connect(&instance, &SingleInstance::activated, [](const QStringList &handed) {
            std::cout << "activated " << handed.join(QLatin1Char(' ')).toStdString() << std::endl;
        });
        // Standard input is read on its own thread: this one must stay free to take hand-overs.
        std::atomic<bool> ended = false;
        std::thread reader([&ended] {
            std::string line;
            while (std::getline(std::cin, line)) {
            }
            ended = true;
        });
        waitUntil([&] { return ended.load(); }, 120s);
        reader.join();
    }
    std::cout.flush();
    _exit(exitCodeOf(claim));
}

class SingleInstanceTest : public ::testing::Test
{
protected:
    std::unique_ptr<QProcess> startChild(const QString &role, const QStringList &arguments,
                                         std::chrono::milliseconds limit = 10s)
    {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QString::fromLatin1(roleVariable), role);
        environment.insert(QString::fromLatin1(directoryVariable), m_directory.path());
        environment.insert(QString::fromLatin1(limitVariable), QString::number(limit.count()));
        auto child = std::make_unique<QProcess>();
        child->setProcessEnvironment(environment);
        child->setProcessChannelMode(QProcess::ForwardedErrorChannel);
        child->start(
            QCoreApplication::applicationFilePath(),
            QStringList{QStringLiteral("--gtest_filter=SingleInstanceChild.Run"), QStringLiteral("--")} +
                arguments);
        return child;
    }

    // Waits for the child to end while this process keeps taking hand-overs.
    static int waitForExit(QProcess &child)
    {
        if (!waitUntil([&] { return child.state() == QProcess::NotRunning; }, 60s))
            return -1;
        return child.exitStatus() == QProcess::NormalExit ? child.exitCode() : -2;
    }

    // Waits until the child has written a line starting with `prefix`, and gives that line.
    static QString waitForLine(QProcess &child, const QString &prefix)
    {
        QString found;
        waitUntil(
            [&] {
                while (child.canReadLine()) {
                    const QString line = QString::fromUtf8(child.readLine()).trimmed();
                    if (line.startsWith(prefix)) {
                        found = line;
                        return true;
                    }
                }
                return child.state() == QProcess::NotRunning && !child.canReadLine();
            },
            60s);
        return found;
    }

    QTemporaryDir m_directory;
};

TEST_F(SingleInstanceTest, ALaterCopyHandsItsArgumentsToTheFirstWhichComesForward)
{
    SingleInstance first(optionsIn(m_directory.path()));
    ASSERT_EQ(first.claim({}), SingleInstance::Claim::first);
    QWidget window;
    window.show();
    window.showMinimized();
    QObject::connect(&first, &SingleInstance::activated, &window, [&window] { bringWindowForward(&window); });
    QSignalSpy activated(&first, &SingleInstance::activated);

    auto later = startChild(QStringLiteral("claim"), {QStringLiteral("--open"), QStringLiteral("会话 1")});
    EXPECT_EQ(waitForExit(*later), handedOver);
    ASSERT_TRUE(waitUntil([&] { return activated.count() == 1; }));
    EXPECT_EQ(activated.at(0).at(0).toStringList(),
              (QStringList{QStringLiteral("--open"), QStringLiteral("会话 1")}));
    EXPECT_TRUE(window.isVisible());
    EXPECT_FALSE(window.isMinimized());

    // While it closes it takes no more hand-overs; a later copy then finds nobody and says so.
    first.stopListening();
    auto unanswered = startChild(QStringLiteral("claim"), {}, 500ms);
    EXPECT_EQ(waitForExit(*unanswered), noAnswer);
    EXPECT_EQ(activated.count(), 1);
}

TEST_F(SingleInstanceTest, ACopyThatDiedLeavesNothingThatStopsTheNext)
{
    auto crashed = startChild(QStringLiteral("claim-and-hold"), {});
    ASSERT_EQ(waitForLine(*crashed, QStringLiteral("claimed")), QStringLiteral("claimed %1").arg(wasFirst));
    crashed->kill(); // no clean-up of any kind
    ASSERT_TRUE(crashed->waitForFinished(10000));
    SingleInstance probe(optionsIn(m_directory.path()));
    EXPECT_TRUE(QFile::exists(probe.socketName())); // the dead copy's socket is still there

    SingleInstance next(optionsIn(m_directory.path()));
    ASSERT_EQ(next.claim({}), SingleInstance::Claim::first);
    QSignalSpy activated(&next, &SingleInstance::activated);
    auto later = startChild(QStringLiteral("claim"), {QStringLiteral("again")});
    EXPECT_EQ(waitForExit(*later), handedOver);
    ASSERT_TRUE(waitUntil([&] { return activated.count() == 1; }));
    EXPECT_EQ(activated.at(0).at(0).toStringList(), QStringList{QStringLiteral("again")});
}

TEST_F(SingleInstanceTest, CopiesStartedTogetherMakeExactlyOneFirst)
{
    std::vector<std::unique_ptr<QProcess>> copies;
    for (int i = 0; i < 4; ++i)
        copies.push_back(startChild(QStringLiteral("claim-and-hold"), {QStringLiteral("copy-%1").arg(i)}));
    int first = -1;
    int later = 0;
    QStringList activations;
    for (int i = 0; i < 4; ++i) {
        const QString claimed = waitForLine(*copies[i], QStringLiteral("claimed"));
        if (claimed == QStringLiteral("claimed %1").arg(wasFirst)) {
            EXPECT_EQ(first, -1) << "two first copies";
            first = i;
        } else {
            EXPECT_EQ(claimed, QStringLiteral("claimed %1").arg(handedOver));
            ++later;
        }
    }
    ASSERT_GE(first, 0);
    EXPECT_EQ(later, 3);
    for (int i = 0; i < 3; ++i)
        activations.append(waitForLine(*copies[first], QStringLiteral("activated")));
    activations.sort();
    QStringList expected;
    for (int i = 0; i < 4; ++i) {
        if (i != first)
            expected.append(QStringLiteral("activated copy-%1").arg(i));
    }
    EXPECT_EQ(activations, expected);
    copies[first]->closeWriteChannel();
    EXPECT_EQ(waitForExit(*copies[first]), wasFirst);
}

TEST_F(SingleInstanceTest, AFirstCopyIgnoresWhatIsNoHandOver)
{
    SingleInstance first(optionsIn(m_directory.path()));
    ASSERT_EQ(first.claim({}), SingleInstance::Claim::first);
    QSignalSpy activated(&first, &SingleInstance::activated);
    for (const QByteArray &message :
         {QByteArray("\x00\x00\x00\x05[1,2]", 9), QByteArray("\x00\x00\x00\x03[\"a", 7),
          QByteArray("\x7f\xff\xff\xff", 4), QByteArray("\x00\x00\x00\x04{}{}", 8)}) {
        QLocalSocket socket;
        socket.connectToServer(first.socketName());
        ASSERT_TRUE(socket.waitForConnected(5000));
        socket.write(message);
        socket.flush();
        // Dropped without an answer, at once or when it goes silent.
        EXPECT_TRUE(waitUntil([&] { return socket.state() == QLocalSocket::UnconnectedState; }, 15s));
        EXPECT_EQ(socket.bytesAvailable(), 0);
    }
    EXPECT_EQ(activated.count(), 0);
}

TEST(SingleInstanceProfile, EachProfileHasItsOwnNameInTheUsersFolder)
{
    const SingleInstance::Options a =
        SingleInstance::forProfile(QStringLiteral("/home/u/Documents/ovrelchat_outbox.sqlite"));
    const SingleInstance::Options b =
        SingleInstance::forProfile(QStringLiteral("/home/v/Documents/ovrelchat_outbox.sqlite"));
    EXPECT_EQ(a.directory, QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation));
    EXPECT_EQ(a.key.size(), 16);
    EXPECT_NE(a.key, b.key);
    EXPECT_EQ(a.key,
              SingleInstance::forProfile(QStringLiteral("/home/u/Documents/ovrelchat_outbox.sqlite")).key);
}

} // namespace
} // namespace ovrel::test

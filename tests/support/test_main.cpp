#include "core/failure_log.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <gtest/gtest.h>
#include <unistd.h>

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    if (qEnvironmentVariableIsEmpty("XDG_RUNTIME_DIR")) {
        const QByteArray runtime =
            QDir::tempPath().toUtf8() + "/ovrel-test-runtime-" + QByteArray::number(getuid());
        QDir().mkpath(QString::fromUtf8(runtime));
        QFile::setPermissions(QString::fromUtf8(runtime),
                              QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        qputenv("XDG_RUNTIME_DIR", runtime);
    }
    // A test that starts this binary again names the test the child runs; the shard the parent
    // ran in must not filter that test out.
    for (int i = 1; i < argc; ++i) {
        if (qstrncmp(argv[i], "--gtest_filter=", 15) == 0) {
            qunsetenv("GTEST_TOTAL_SHARDS");
            qunsetenv("GTEST_SHARD_INDEX");
        }
    }
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    // An exception that is not one of the program's failures and that nobody awaited is a fault:
    // the test that was running when it surfaced fails.
    ovrel::setUnexpectedFailureHook([](const QString &description) {
        ADD_FAILURE() << "an unawaited task ended with an unexpected exception: "
                      << description.toStdString();
    });
    return RUN_ALL_TESTS();
}

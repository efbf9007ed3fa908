#include "features/sync/memory_outbox_store.h"
#include "features/sync/outbox_database.h"
#include "features/sync/platform_outbox_store.h"
#include "features/sync/sqlite_outbox_store.h"
#include "outbox_fixture.h"

#include <QDir>
#include <QFile>
#include <QStandardPaths>
#include <gtest/gtest.h>

namespace ovrel::test {
namespace {

// Sets the switch for one test and puts back what was there.
class SwitchGuard
{
public:
    explicit SwitchGuard(const char *value)
        : m_had(qEnvironmentVariableIsSet(outboxInMemoryVariable)), m_old(qgetenv(outboxInMemoryVariable))
    {
        if (value)
            qputenv(outboxInMemoryVariable, value);
        else
            qunsetenv(outboxInMemoryVariable);
    }
    ~SwitchGuard()
    {
        if (m_had)
            qputenv(outboxInMemoryVariable, m_old);
        else
            qunsetenv(outboxInMemoryVariable);
    }

private:
    bool m_had;
    QByteArray m_old;
};

TEST(PlatformOutboxStore, TheSwitchTrueKeepsTheOutboxInMemory)
{
    TemporaryDatabase database;
    SwitchGuard guard("true");
    auto store = createPlatformOutboxStore(database.path());
    EXPECT_NE(dynamic_cast<MemoryOutboxStore *>(store.get()), nullptr);
    run(store->enqueueBatch(pendingBatch("b1", {"m1"})));
    run(store->close());
    EXPECT_FALSE(QFile::exists(database.path()));
}

TEST(PlatformOutboxStore, OtherwiseTheOutboxIsTheSqliteFile)
{
    for (const char *value : {static_cast<const char *>(nullptr), "false", "TRUE", "1"}) {
        TemporaryDatabase database;
        SwitchGuard guard(value);
        auto store = createPlatformOutboxStore(database.path());
        EXPECT_NE(dynamic_cast<SqliteOutboxStore *>(store.get()), nullptr) << (value ? value : "unset");
        run(store->enqueueBatch(pendingBatch("b1", {"m1"})));
        run(store->close());
        EXPECT_EQ(RawDatabase(database.path()).integer("SELECT count(*) FROM native_outbox_entries"), 1);
    }
}

TEST(PlatformOutboxStore, OnlyADevelopmentBuildReadsTheSwitch)
{
    struct Case
    {
        const char *value;
        bool developmentBuild;
        bool inMemory;
    };
    const Case cases[] = {
        {"true", true, true}, {"true", false, false}, {"TRUE", true, false},
        {"1", true, false},   {nullptr, true, false}, {nullptr, false, false},
    };
    for (const Case &c : cases) {
        SwitchGuard guard(c.value);
        EXPECT_EQ(outboxInMemoryRequested(c.developmentBuild), c.inMemory)
            << (c.value ? c.value : "unset") << (c.developmentBuild ? " development" : " release");
    }
    // This build is a development build: the switch both keeps the store in memory and leaves
    // the program without a database file to guard.
    SwitchGuard guard("true");
    EXPECT_EQ(platformOutboxDatabasePath(), std::nullopt);
    SwitchGuard unset(nullptr);
    EXPECT_EQ(platformOutboxDatabasePath(), defaultOutboxDatabasePath());
}

TEST(PlatformOutboxStore, TheFileLivesInDocuments)
{
    EXPECT_EQ(defaultOutboxDatabasePath(),
              QDir(QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation))
                  .filePath("ovrelchat_outbox.sqlite"));
}

} // namespace
} // namespace ovrel::test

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

TEST(PlatformOutboxStore, TheFileLivesInDocuments)
{
    EXPECT_EQ(defaultOutboxDatabasePath(),
              QDir(QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation))
                  .filePath("ovrelchat_outbox.sqlite"));
}

} // namespace
} // namespace ovrel::test

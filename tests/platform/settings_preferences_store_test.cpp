/*
 * Holds the in-memory and the file-backed preferences store to one shared contract, then tests
 * what differs between them. The file-backed store must keep values for a second store on the same
 * path and throw PreferencesStoreError when a write cannot reach the disk. The in-memory store
 * fails on request through its switches. Store calls return tasks, which test::run() waits for.
 */
#include "platform/settings_preferences_store.h"
#include "support/in_memory_preferences_store.h"
#include "support/task_runner.h"

#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace ovrel;

namespace {

// The same steps against both stores: what one store does the other must do too.
void runPreferencesContract(PreferencesStore &store)
{
    // A key that was not written reads as no value rather than as an error, so the store must
    // start without these keys.
    EXPECT_EQ(test::run(store.getString("a.text")), std::nullopt);
    EXPECT_EQ(test::run(store.getInteger("a.number")), std::nullopt);

    test::run(store.setString("a.text", QStringLiteral("设备 one")));
    // This is -(2^53 - 1), far outside 32 bits, so a store that narrows integers would be caught,
    // as would one that drops the sign.
    test::run(store.setInteger("a.number", -9007199254740991));
    EXPECT_EQ(test::run(store.getString("a.text")), QStringLiteral("设备 one"));
    EXPECT_EQ(test::run(store.getInteger("a.number")), qint64(-9007199254740991));

    test::run(store.setString("a.text", QStringLiteral("two")));
    EXPECT_EQ(test::run(store.getString("a.text")), QStringLiteral("two"));
    // A text that is not a decimal integer is not an integer.
    EXPECT_EQ(test::run(store.getInteger("a.text")), std::nullopt);

    test::run(store.remove("a.text"));
    // Removing a key that was not written must succeed quietly.
    test::run(store.remove("never.written"));
    EXPECT_EQ(test::run(store.getString("a.text")), std::nullopt);
    // Removing one key leaves the others as they were.
    EXPECT_EQ(test::run(store.getInteger("a.number")), qint64(-9007199254740991));
}

} // namespace

TEST(PreferencesStoreContract, InMemory)
{
    InMemoryPreferencesStore store;
    runPreferencesContract(store);
}

TEST(PreferencesStoreContract, SettingsFile)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString path = dir.filePath("prefs.ini");
    {
        // The block destroys the first store before another opens the same path.
        SettingsPreferencesStore store(path);
        runPreferencesContract(store);
    }
    // What was written is there for the next start.
    SettingsPreferencesStore reopened(path);
    EXPECT_EQ(test::run(reopened.getInteger("a.number")), qint64(-9007199254740991));
    // The removal has to persist as well, not just the written number.
    EXPECT_EQ(test::run(reopened.getString("a.text")), std::nullopt);
}

TEST(SettingsPreferencesStore, WriteThatCannotReachTheDiskFails)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    // A regular file where a directory would have to be: not even root can write below it.
    QFile blocker(dir.filePath("blocker"));
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    // The folder "sub" would have to be created below a regular file, so the write has nowhere to
    // go.
    SettingsPreferencesStore store(dir.filePath("blocker/sub/prefs.ini"));

    EXPECT_THROW(test::run(store.setString("k", "v")), PreferencesStoreError);
    EXPECT_THROW(test::run(store.setInteger("k", 1)), PreferencesStoreError);
}

TEST(SettingsPreferencesStore, FailureOfOneWriteDoesNotStickToLaterOnes)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString blockerPath = dir.filePath("later");
    QFile blocker(blockerPath);
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    // The path needs "later" to be a directory, but it is a regular file for now.
    SettingsPreferencesStore store(dir.filePath("later/prefs.ini"));
    EXPECT_THROW(test::run(store.setString("k", "v")), PreferencesStoreError);

    // With the file gone the directory can be created. The same store object is used again, so an
    // error state kept from the failed write would make the next one throw too.
    ASSERT_TRUE(QFile::remove(blockerPath));
    test::run(store.setString("k", "v"));
    EXPECT_EQ(test::run(store.getString("k")), QStringLiteral("v"));
}

TEST(InMemoryPreferencesStore, InjectedFailures)
{
    InMemoryPreferencesStore store;
    store.setWritesFail(true);
    EXPECT_THROW(test::run(store.setString("k", "v")), PreferencesStoreError);
    // A removal counts as a write: it fails under the switch even though the key does not exist.
    EXPECT_THROW(test::run(store.remove("k")), PreferencesStoreError);
    // Reads have a switch of their own, and both readers must obey it.
    store.setReadsFail(true);
    EXPECT_THROW(test::run(store.getString("k")), PreferencesStoreError);
    EXPECT_THROW(test::run(store.getInteger("k")), PreferencesStoreError);
}

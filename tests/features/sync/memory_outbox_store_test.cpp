/*
 * Pins two details of the in-memory store: due times are compared to the millisecond, and identity
 * keys use one exact separator.
 */
#include "features/sync/memory_outbox_store.h"
#include "outbox_fixture.h"

#include <gtest/gtest.h>

namespace ovrel::test {
namespace {

// What only the in-memory store does: times keep their milliseconds.
TEST(MemoryOutboxStore, ANextAttemptHalfASecondAheadIsNotDueBeforeThatInstant)
{
    MemoryOutboxStore store;
    const OutboxPartition partition{accountA, deviceA};
    const QDateTime now = QDateTime::fromMSecsSinceEpoch(5'000'000, Qt::UTC);
    run(store.enqueueBatch(pendingBatch("b1", {"m1"})));
    // Only a claimed record, which is then SENDING, can be returned to pending, so this claim has
    // to come first.
    ASSERT_TRUE(run(store.claimNextBatch(partition, 100, now)));
    run(store.returnToPending(partition, {"m1"}, now.addMSecs(500), now));
    // 499 ms is one short of the due time and 500 ms equals it, so the bound is inclusive.
    EXPECT_FALSE(run(store.claimNextBatch(partition, 100, now.addMSecs(499))));
    const auto batch = run(store.claimNextBatch(partition, 100, now.addMSecs(500)));
    ASSERT_TRUE(batch);
    EXPECT_EQ(batch->records().front().nextAttemptAt(), now.addMSecs(500));
}

TEST(MemoryOutboxStore, KeysJoinTheIdentityWithNulCharacters)
{
    EXPECT_EQ(MemoryOutboxStore::identityKey("a", "d", "m"),
              QStringLiteral("a") + QChar(u'\0') + "d" + QChar(u'\0') + "m");
}

} // namespace
} // namespace ovrel::test

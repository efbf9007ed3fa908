/*
 * Drives the coordinator through whole runs against a fake service and checks what the writers
 * were told, which rows the outbox still holds, which pushes went out and which timer is armed. A
 * typical test brings the account to rest with `startAndSettle`, then sets a script or gate on the
 * transport before it enqueues records or calls `retryNow`. A gate freezes a run at a known point,
 * so that a stop, an account switch or a second request lands in the middle of it. Rows are read
 * straight from the memory store, behind the coordinator, usually after `settle` has let the late
 * steps finish. The last test uses the checkpoint store alone.
 */
#include "features/sync/sqlite_outbox_store.h"
#include "features/sync/sync_failures.h"
#include "outbox_fixture.h"
#include "sync_coordinator_fixture.h"

namespace ovrel::test {
namespace {

using Disposition = OutboxSubmissionDisposition;
using namespace std::chrono_literals;

// Holds its own copy of the page, so it can wait in `changeScript` after the argument is gone. The
// requested cursor is ignored here; tests that care about it read `transport->cursors`.
std::function<SyncChangePage(const std::optional<QString> &)> answer(SyncChangePage page)
{
    return [page](const std::optional<QString> &) { return page; };
}

// `Answer` cannot be deduced from the argument, so the caller names it, as in
// `failWith<SyncStatus>(...)`. The lambda needs its explicit return type: a body that only throws
// would be deduced as void and would not convert to the function type.
template <typename Answer> std::function<Answer()> failWith(SyncFailureKind kind)
{
    return [kind]() -> Answer { throw SyncTransportException(kind); };
}

// Separate from `failWith` because entries of `changeScript` receive the cursor, and a function
// without parameters does not fit there.
std::function<SyncChangePage(const std::optional<QString> &)> pageFailure(SyncFailureKind kind)
{
    return [kind](const std::optional<QString> &) -> SyncChangePage { throw SyncTransportException(kind); };
}

// Takes the whole exception rather than a kind, because the tests also check how its problem ends
// up in the results and the stored rows.
std::function<SyncMutationBatchResult(const ApplyMutationsRequest &)>
pushFailure(SyncTransportException error)
{
    return [error](const ApplyMutationsRequest &) -> SyncMutationBatchResult { throw error; };
}

// The defaults describe a rejected mutation; the conflict tests pass their own status and code.
// Problems compare by value, so a test can build an equal one again as its expectation.
PublicSyncProblem problem(int status = 422, const char *code = "PATCH_INVALID")
{
    return PublicSyncProblem({status, QString::fromLatin1(code), QStringLiteral("修改无效"), false});
}

// Keeps the order of the results, so comparing with an expected vector also checks their count and
// which record got which verdict.
std::vector<Disposition> dispositions(const QList<OutboxSubmissionResult> &results)
{
    std::vector<Disposition> out;
    for (const auto &result : results)
        out.push_back(result.disposition());
    return out;
}

// One entry for each push, repeats included: a batch sent twice shows up as the same key twice,
// while `transport->applied` still lists its mutations once.
QStringList keys(const QList<ApplyMutationsRequest> &pushes)
{
    QStringList out;
    for (const auto &push : pushes)
        out.append(push.idempotencyKey);
    return out;
}

// A stop during a push must release the writer at once but leave the rows SENDING, since the
// service may already have applied them. The resend carries the same key and is answered as a
// replay, which is why two pushes give one application.
TEST_F(SyncCoordinatorTest, StopDuringThePushThenStartResendsTheBatchWithItsKey)
{
    startAndSettle();
    Gate onTheWire;
    transport->applyGate = &onTheWire;
    auto writer = enqueue(pendingRecords({"m1", "m2"}, "batch-1"));
    ASSERT_TRUE(waitUntil([&] { return transport->pushes.size() == 1; }));

    // Completes while the push is still held by the gate, so stopping cannot depend on the answer
    // arriving.
    run(sync().stop());
    ASSERT_TRUE(waitUntil([&] { return writer->done; }));
    EXPECT_EQ(dispositions(writer->get()),
              (std::vector{Disposition::accountChanged, Disposition::accountChanged}));
    EXPECT_EQ(sync().state(), CloudSyncState::offline);

    // The service applied it, but the answer is no longer wanted.
    onTheWire.open();
    // Gives the late answer time to reach the coordinator; without this the check for SENDING
    // would prove nothing.
    settle();
    EXPECT_EQ(describeStored(), QStringLiteral("m1 SENDING a1, m2 SENDING a1"));

    transport->applyGate = nullptr;
    startAndSettle();
    EXPECT_EQ(keys(transport->pushes), (QStringList{"batch-1", "batch-1"}));
    EXPECT_EQ(transport->applied, (QStringList{"m1", "m2"})); // once
    EXPECT_EQ(transport->answeredKeys.at("batch-1").results().size(), 2);
    EXPECT_EQ(describeStored(), QString()); // acknowledged and deleted
    EXPECT_EQ(sync().state(), CloudSyncState::synced);
}

// The leftover is made by claiming directly in the memory store, as a process that ended after its
// claim would leave it. "old" is claimed before "new" is stored, so the claim can take no other
// row.
TEST_F(SyncCoordinatorTest, SendingRowsOfAnEarlierProcessAreRecoveredAndSentFirst)
{
    run(memory->enqueueBatch(pendingRecords({"old"}, "batch-old")));
    // An empty result would mean nothing was claimed; "old" would then still be PENDING and the
    // test would no longer cover recovery.
    ASSERT_TRUE(run(memory->claimNextBatch({kAccount, kDevice}, 100, clock->now())));
    run(memory->enqueueBatch(pendingRecords({"new"}, "batch-new")));

    startAndSettle();
    EXPECT_EQ(keys(transport->pushes), (QStringList{"batch-old", "batch-new"}));
    EXPECT_EQ(transport->pushes[0].mutations[0].mutationId(), QStringLiteral("old"));
    EXPECT_EQ(describeStored(), QString());
}

// One push gives its two records different verdicts. The applied row is deleted, while the
// rejected one stays and holds the state at conflict. Since its writer has been told, the next run
// removes that row and can end as synced.
TEST_F(SyncCoordinatorTest, VerdictsReachTheirWritersAndADeliveredRejectionStopsBlockingTheNextRun)
{
    startAndSettle();
    // Reads two mutations by index, so it only suits a batch of two. It answers batch-1 alone;
    // batch-2 gets the service's own answer.
    transport->applyScript.push_back([](const ApplyMutationsRequest &request) {
        const SyncMutation &first = request.mutations[0];
        const SyncMutation &second = request.mutations[1];
        return SyncMutationBatchResult(
            {SyncMutationResult(
                 {first.mutationId(), SyncMutationResultStatus::applied, first.resourceId(), 3}),
             SyncMutationResult({second.mutationId(), SyncMutationResultStatus::rejected, second.resourceId(),
                                 std::nullopt, std::nullopt, problem()})},
            QStringLiteral("c"));
    });
    auto writer = enqueue(pendingRecords({"m1", "m2"}, "batch-1"));
    ASSERT_TRUE(waitUntil([&] { return writer->done; }));
    const QList<OutboxSubmissionResult> results = writer->get();
    EXPECT_EQ(dispositions(results), (std::vector{Disposition::applied, Disposition::rejected}));
    EXPECT_EQ(results[0].result()->resultVersion(), 3);
    EXPECT_EQ(results[1].result()->error(), problem());
    settle();
    EXPECT_EQ(sync().state(), CloudSyncState::conflict);
    // Waiting does not settle a rejection, so no retry is armed. The next run here comes from
    // enqueueing m3.
    EXPECT_EQ(scheduler->armed(), nullptr);
    EXPECT_EQ(describeStored(), QStringLiteral("m2 REJECTED a1"));

    auto later = enqueue(pendingRecords({"m3"}, "batch-2"));
    ASSERT_TRUE(waitUntil([&] { return later->done; }));
    EXPECT_EQ(dispositions(later->get()), std::vector{Disposition::applied});
    EXPECT_EQ(keys(transport->pushes), (QStringList{"batch-1", "batch-2"}));
    settle();
    EXPECT_EQ(describeStored(), QString());
    EXPECT_EQ(sync().state(), CloudSyncState::synced);
}

// Here the request as a whole fails, instead of returning a verdict for each mutation. The
// coordinator has to turn that one failure into a conflict result for both records, with the same
// problem in the writer's results and in the rows.
TEST_F(SyncCoordinatorTest, APushConflictStoresTheBatchAsConflictWithTheProblem)
{
    startAndSettle();
    transport->applyScript.push_back(pushFailure(
        SyncTransportException(SyncFailureKind::conflict, 409, problem(409, "VERSION_CONFLICT"))));
    auto writer = enqueue(pendingRecords({"m1", "m2"}, "batch-1"));
    ASSERT_TRUE(waitUntil([&] { return writer->done; }));
    const QList<OutboxSubmissionResult> results = writer->get();
    EXPECT_EQ(dispositions(results), (std::vector{Disposition::conflict, Disposition::conflict}));
    EXPECT_EQ(results[1].result()->error(), problem(409, "VERSION_CONFLICT"));
    settle();
    EXPECT_EQ(describeStored(), QStringLiteral("m1 CONFLICT a1, m2 CONFLICT a1"));
    EXPECT_EQ(stored()[0].error(), problem(409, "VERSION_CONFLICT"));
    EXPECT_EQ(sync().state(), CloudSyncState::conflict);
    EXPECT_EQ(scheduler->armed(), nullptr);
}

// The stop comes before the gate opens, so the 409 belongs to a run that is no longer current.
// Storing it would mark m1 CONFLICT and keep it from being resent.
TEST_F(SyncCoordinatorTest, AConflictAnsweredToASupersededRunChangesNothing)
{
    startAndSettle();
    Gate onTheWire;
    transport->applyGate = &onTheWire;
    transport->applyScript.push_back(pushFailure(SyncTransportException(SyncFailureKind::conflict, 409)));
    auto writer = enqueue(pendingRecords({"m1"}, "batch-1"));
    ASSERT_TRUE(waitUntil([&] { return transport->pushes.size() == 1; }));
    run(sync().stop());
    onTheWire.open();
    ASSERT_TRUE(waitUntil([&] { return writer->done; }));
    settle();
    EXPECT_EQ(dispositions(writer->get()), std::vector{Disposition::accountChanged});
    EXPECT_EQ(describeStored(), QStringLiteral("m1 SENDING a1")); // sent again after the next start
    EXPECT_EQ(sync().state(), CloudSyncState::offline);
}

// Each case gets its own store and coordinator, so attempt counts do not carry over, while the
// clock, scheduler and transport are shared by all passes.
TEST_F(SyncCoordinatorTest, BackoffByAttemptCountAndRandom)
{
    struct Case
    {
        // The attempt that fails, counted from 1. The loop below makes the earlier ones and the
        // start makes this one.
        qint64 attempt;
        double random;
        qint64 delay;
    };
    // The base is 1000 ms, doubled for each further attempt and capped at 60000; random 0 to 1
    // then scales it by 0.8 to 1.2, and the result is capped again. Attempt 7 shows both caps:
    // 64000 becomes 60000 before scaling, so random 0 gives 48000 and not 51200, and random 1
    // would give 72000 but stays at 60000.
    const std::vector<Case> cases = {
        {1, 0, 800},   {1, 0.5, 1000},  {1, 1, 1200},  {2, 0, 1600},  {2, 0.5, 2000},  {2, 1, 2400},
        {3, 0, 3200},  {3, 0.5, 4000},  {3, 1, 4800},  {4, 0, 6400},  {4, 0.5, 8000},  {4, 1, 9600},
        {5, 0, 12800}, {5, 0.5, 16000}, {5, 1, 19200}, {6, 0, 25600}, {6, 0.5, 32000}, {6, 1, 38400},
        {7, 0, 48000}, {7, 0.5, 60000}, {7, 1, 60000}, {8, 0, 48000}, {8, 0.5, 60000}, {8, 1, 60000},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << "attempt " << c.attempt << " random " << c.random);
        auto memoryStore = std::make_shared<MemoryOutboxStore>();
        run(memoryStore->enqueueBatch(pendingRecords({"m1"}, "batch-1")));
        for (qint64 i = 1; i < c.attempt; ++i) { // earlier attempts, each put back due now
            // The claim raises the attempt count and the return keeps it. For attempt 3 this loop
            // runs twice, and the claim made by the start brings the count to 3.
            run(memoryStore->claimNextBatch({kAccount, kDevice}, 100, clock->now()));
            run(memoryStore->returnToPending({kAccount, kDevice}, {"m1"}, clock->now(), clock->now()));
        }
        // The coordinator's options read this member when they are called, so it must be set
        // before the run draws its number.
        random = c.random;
        transport->applyScript.push_back(pushFailure(SyncTransportException(SyncFailureKind::connectivity)));
        auto subject = makeCoordinator(std::make_shared<DeferredOutboxStore>(memoryStore));
        run(subject->start(kAccount));

        const QList<OutboxRecord> records = run(memoryStore->listForAccount(kAccount));
        ASSERT_EQ(records.size(), 1);
        EXPECT_EQ(records[0].state(), OutboxState::pending);
        EXPECT_EQ(records[0].attemptCount(), c.attempt);
        // The row's due time, the armed timer and the static function must agree. A timer that
        // fired before the row was due would start a run with nothing to push.
        EXPECT_EQ(records[0].nextAttemptAt(), clock->now().addMSecs(c.delay));
        EXPECT_EQ(scheduler->armedDelay(), std::chrono::milliseconds(c.delay));
        EXPECT_EQ(SyncCoordinator::outboxRetryDelay(c.attempt, c.random), std::chrono::milliseconds(c.delay));
        EXPECT_EQ(subject->state(), CloudSyncState::offline);
    }
}

// Requests made during a run are merged: three of them lead to one follow-up run, not three. Each
// run asks for the status once, so `statusCalls` counts the runs.
TEST_F(SyncCoordinatorTest, RequestsDuringARunCauseExactlyOneMoreRun)
{
    startAndSettle();
    Gate pulling;
    transport->changesGate = &pulling;
    auto first = start(sync().retryNow());
    ASSERT_TRUE(waitUntil([&] { return pulling.waiting() == 1; }));
    for (int i = 0; i < 3; ++i) {
        auto again = start(sync().retryNow());
        settle(5ms);
        EXPECT_TRUE(again->done); // at once: a run is in progress
    }
    // Detached first so that the follow-up run meets no gate, then opened for the one call already
    // waiting on it.
    transport->changesGate = nullptr;
    pulling.open();
    ASSERT_TRUE(waitUntil([&] { return first->done; }));
    settle();
    EXPECT_EQ(transport->statusCalls, 3); // the first start, the run, one more
}

// The epoch counts runs that brought changes, not pages or changes, and it rises only when such
// news can be announced by a run that ends well.
TEST_F(SyncCoordinatorTest, TheEpochRisesOncePerRunThatBroughtChanges)
{
    startAndSettle();
    EXPECT_EQ(sync().syncEpoch(), 0);

    // Three pages, two batches, and a page after each batch.
    run(memory->enqueueBatch(pendingRecords({"m1"}, "batch-1")));
    run(memory->enqueueBatch(pendingRecords({"m2"}, "batch-2")));
    // The first pull takes c1 and c2, which both say there is more, and ends at the empty c3. The
    // page c4 follows batch-1 and c5 follows batch-2. Four pages carry changes, yet the epoch goes
    // from 0 to 1, and the checkpoint ends at c5 with 5, the highest sequence.
    transport->changeScript = {answer(page({1, 2}, "c1", true)), answer(page({3}, "c2", true)),
                               answer(page({}, "c3")), answer(page({4}, "c4")), answer(page({5}, "c5"))};
    run(sync().retryNow());
    EXPECT_EQ(transport->pushes.size(), 2);
    EXPECT_EQ(sync().syncEpoch(), 1);
    EXPECT_EQ(notifiedEpochs.back(), 1);
    EXPECT_EQ(run(checkpoints->read(kAccount)), (SyncCheckpoint{QStringLiteral("c5"), 5}));

    // A run that fails before its pull brought changes raises nothing.
    transport->statusScript.push_back(failWith<SyncStatus>(SyncFailureKind::connectivity));
    run(sync().retryNow());
    EXPECT_EQ(sync().state(), CloudSyncState::offline);
    EXPECT_EQ(sync().syncEpoch(), 1);

    // One that pulled changes and then failed: the next run that ends well announces them.
    run(memory->enqueueBatch(pendingRecords({"m3"}, "batch-3")));
    transport->changeScript = {answer(page({6}, "c6"))};
    transport->applyScript.push_back(pushFailure(SyncTransportException(SyncFailureKind::connectivity)));
    run(sync().retryNow());
    EXPECT_EQ(sync().state(), CloudSyncState::offline);
    EXPECT_EQ(sync().syncEpoch(), 1);
    // The failed first attempt made m3 due 1000 ms later, as `random` is 0.5, and the fake clock
    // has not moved since.
    run(sync().retryNow()); // the batch is not due yet: nothing pushed, nothing pulled
    EXPECT_EQ(sync().state(), CloudSyncState::synced);
    // This run brought no changes itself; the rise comes from sequence 6, which the failed run had
    // pulled without announcing it.
    EXPECT_EQ(sync().syncEpoch(), 2);
    EXPECT_EQ(notifiedEpochs.back(), 2);
}

// Two guards against a feed that never ends: a limit on the pages of one pull, and a check that
// the cursor moves.
TEST_F(SyncCoordinatorTest, TheFeedIsPulledToItsEndWithinItsLimits)
{
    startAndSettle();
    // The 1001st page of one pull.
    transport->changeScript.clear();
    for (int i = 0; i < 1001; ++i)
        transport->changeScript.push_back(answer(page({}, QStringLiteral("p%1").arg(i), true)));
    // Each page has a new cursor, p0 to p1000, so only the page limit can end this pull. The long
    // wait leaves room for a thousand pages in one run.
    run(sync().retryNow(), 60s);
    // One call from the first start, then the 1001 scripted ones: the last page is still fetched
    // before the run fails.
    EXPECT_EQ(transport->cursors.size(), 1 + 1001);
    EXPECT_EQ(sync().state(), CloudSyncState::offline);
    EXPECT_EQ(scheduler->armedDelay(), SyncCoordinator::retryDelay);

    // More to come, but the same cursor again.
    scheduler->entries.clear();
    // The second page says there is more but repeats the cursor, so going on would ask for the
    // same page again. The run must fail there, long before the page limit.
    transport->changeScript = {answer(page({}, "same", true)), answer(page({}, "same", true))};
    run(sync().retryNow());
    EXPECT_EQ(sync().state(), CloudSyncState::offline);
}

// A refused cursor is dropped and the pull begins again without one. That happens once in a run; a
// second refusal fails the run instead of looping.
TEST_F(SyncCoordinatorTest, AnInvalidCursorRestartsThePullOnceThenFails)
{
    run(checkpoints->write(kAccount, SyncCheckpoint{QStringLiteral("old"), 9}));
    transport->changeScript = {pageFailure(SyncFailureKind::invalidCursor), answer(page({}, "fresh"))};
    startAndSettle();
    EXPECT_EQ(transport->cursors, (QList<std::optional<QString>>{QStringLiteral("old"), std::nullopt}));
    // The last event id goes with the cursor: 9 is forgotten and, as the fresh page has no
    // changes, 0 is stored. The hint stream is opened from 0 for the same reason.
    EXPECT_EQ(run(checkpoints->read(kAccount)), (SyncCheckpoint{QStringLiteral("fresh"), 0}));
    EXPECT_EQ(sync().state(), CloudSyncState::synced);
    EXPECT_EQ(transport->streams.back()->lastEventId, 0);

    transport->changeScript = {pageFailure(SyncFailureKind::invalidCursor),
                               pageFailure(SyncFailureKind::invalidCursor)};
    run(sync().retryNow());
    EXPECT_EQ(sync().state(), CloudSyncState::offline);
    EXPECT_EQ(scheduler->armedDelay(), SyncCoordinator::retryDelay);
    // The refused cursor stays removed after the failure, so the next run also begins without one.
    EXPECT_FALSE(preferences->values().contains(PreferencesSyncCheckpointStore::cursorKey(kAccount)));
}

// The switch happens while account-1's pull is held, so its answer arrives when account-2 is
// current. Neither the checkpoint nor the rows of account-1 may change because of it.
TEST_F(SyncCoordinatorTest, AnAccountSwitchInTheMiddleOfAPullLeavesTheOldAccountAlone)
{
    run(checkpoints->write(kAccount, SyncCheckpoint{QStringLiteral("a-cursor"), 4}));
    run(memory->enqueueBatch(pendingRecords({"a1"}, "batch-a")));
    Gate pulling;
    transport->changesGate = &pulling;
    // The superseded pull is answered with an invalid cursor: nothing of the old account is cleared.
    transport->changeScript = {pageFailure(SyncFailureKind::invalidCursor), answer(page({3}, "b-cursor"))};
    auto startingA = start(sync().start(kAccount));
    auto writer = enqueue(pendingRecords({"a2"}, "batch-a2"));
    ASSERT_TRUE(waitUntil([&] { return pulling.waiting() == 1; }));

    transport->changesGate = nullptr;
    auto startingB = start(sync().start(kOtherAccount));
    // The writer of a2 is released while the old pull is still held; it does not wait for the
    // superseded run.
    ASSERT_TRUE(waitUntil([&] { return writer->done; }));
    EXPECT_EQ(dispositions(writer->get()), std::vector{Disposition::accountChanged});
    pulling.open();
    ASSERT_TRUE(waitUntil([&] { return startingA->done && startingB->done; }));
    settle();

    EXPECT_EQ(run(checkpoints->read(kAccount)), (SyncCheckpoint{QStringLiteral("a-cursor"), 4}));
    EXPECT_EQ(run(checkpoints->read(kOtherAccount)), (SyncCheckpoint{QStringLiteral("b-cursor"), 3}));
    // The call without a cursor is account-2's first pull. Had the superseded run restarted after
    // its invalid cursor, there would be a third entry.
    EXPECT_EQ(transport->cursors, (QList<std::optional<QString>>{QStringLiteral("a-cursor"), std::nullopt}));
    EXPECT_TRUE(transport->pushes.isEmpty());
    EXPECT_EQ(describeStored(), QStringLiteral("a1 PENDING a0, a2 PENDING a0"));
    EXPECT_EQ(sync().state(), CloudSyncState::synced);
    EXPECT_EQ(sync().syncEpoch(), 1);
}

// The waiter is registered before its row is stored, so the closing run cannot have a verdict for
// it. It must be carried over to the next run, which finds m1 and pushes it, and not be dropped
// when this one ends.
TEST_F(SyncCoordinatorTest, AWaiterRegisteredWhileARunClosesGetsTheNextRunsVerdict)
{
    startAndSettle();
    // The run lists the outbox three times; the third, in its end steps, is held.
    store->gatedList = store->listCalls + 3;
    auto running = start(sync().retryNow());
    ASSERT_TRUE(waitUntil([&] { return store->listGate.waiting() == 1; }));

    auto writer = enqueue(pendingRecords({"m1"}, "batch-1")); // registered; stored a turn later
    store->listGate.open();                                   // the run closes before the record is stored
    ASSERT_TRUE(waitUntil([&] { return running->done && writer->done; }));
    EXPECT_EQ(dispositions(writer->get()), std::vector{Disposition::applied});
    EXPECT_EQ(transport->applied, QStringList{"m1"});
}

// Unlike a connectivity failure, this one arms no timer and does not put the rows back to PENDING.
// Recovery therefore has to happen at the start of a later run too, not only after a restart, or
// batch-2 would overtake batch-1.
TEST_F(SyncCoordinatorTest, ABatchLeftSendingByAnAuthenticationFailureIsRecoveredBeforeYoungerOnes)
{
    startAndSettle();
    run(memory->enqueueBatch(pendingRecords({"m1"}, "batch-1")));
    transport->applyScript.push_back(
        pushFailure(SyncTransportException(SyncFailureKind::authentication, 401)));
    run(sync().retryNow());
    EXPECT_EQ(sync().state(), CloudSyncState::offline);
    EXPECT_EQ(scheduler->armed(), nullptr);
    EXPECT_EQ(describeStored(), QStringLiteral("m1 SENDING a1"));

    run(memory->enqueueBatch(pendingRecords({"m2"}, "batch-2")));
    run(sync().retryNow());
    EXPECT_EQ(keys(transport->pushes), (QStringList{"batch-1", "batch-1", "batch-2"}));
    EXPECT_EQ(describeStored(), QString());
}

// The failing hint stream sets the state to conflict while the run is held, and the run then ends
// in conflict as well. Listeners must still be notified, or they would miss the epoch going from 0
// to 1.
TEST_F(SyncCoordinatorTest, ListenersHearTheEndOfARunThatLeavesTheStateAsItWas)
{
    startAndSettle();
    run(memory->enqueueBatch(pendingRecords({"m1"}, "batch-1")));
    Gate pulling;
    transport->changesGate = &pulling;
    transport->changeScript = {answer(page({7}, "c7"))};
    transport->applyScript.push_back(pushFailure(SyncTransportException(SyncFailureKind::conflict, 409)));
    auto running = start(sync().retryNow());
    ASSERT_TRUE(waitUntil([&] { return pulling.waiting() == 1; }));

    transport->streams[0]->push(
        std::make_exception_ptr(SyncTransportException(SyncFailureKind::conflict, 409)));
    ASSERT_TRUE(waitUntil([&] { return sync().state() == CloudSyncState::conflict; }));
    // Taken after the stream's conflict was noticed and before the pull goes on, so whatever is
    // added later comes from the rest of the run.
    const std::size_t heard = notifiedEpochs.size();
    transport->changesGate = nullptr;
    pulling.open();
    ASSERT_TRUE(waitUntil([&] { return running->done; }));

    EXPECT_EQ(sync().state(), CloudSyncState::conflict);
    EXPECT_EQ(sync().syncEpoch(), 1);
    ASSERT_GT(notifiedEpochs.size(), heard);
    EXPECT_EQ(notifiedEpochs.back(), 1);
    // The scripted 409 carried no problem, so the row gets the coordinator's own one.
    EXPECT_EQ(stored()[0].error(),
              PublicSyncProblem({409, "SYNC_BATCH_CONFLICT", QStringLiteral("同步批次发生冲突"), false}));
}

// The account goes offline at once, but its rows are deleted only after the held push has ended;
// otherwise the run could still write rows or a checkpoint after the deletion. Rows of another
// account stay.
TEST_F(SyncCoordinatorTest, ClearAccountWaitsForTheAccountsRunThenDeletesRowsAndCheckpoint)
{
    startAndSettle();
    run(memory->enqueueBatch(pendingRecords({"m1"}, "batch-1")));
    run(memory->enqueueBatch(pendingRecords({"x1"}, "batch-x", kOtherAccount)));
    Gate onTheWire;
    transport->applyGate = &onTheWire;
    auto running = start(sync().retryNow());
    ASSERT_TRUE(waitUntil([&] { return transport->pushes.size() == 1; }));

    auto clearing = start(sync().clearAccount(kAccount));
    settle();
    EXPECT_FALSE(clearing->done);
    EXPECT_EQ(sync().state(), CloudSyncState::offline);
    onTheWire.open();
    ASSERT_TRUE(waitUntil([&] { return clearing->done && running->done; }));
    // Rethrows if clearing failed; `done` alone does not tell success from failure.
    clearing->get();
    EXPECT_EQ(describeStored(), QString());
    EXPECT_EQ(describeStored(kOtherAccount), QStringLiteral("x1 PENDING a0"));
    EXPECT_FALSE(preferences->values().contains(PreferencesSyncCheckpointStore::cursorKey(kAccount)));
    EXPECT_FALSE(preferences->values().contains(PreferencesSyncCheckpointStore::lastEventIdKey(kAccount)));
}

// Follows one stream through hints below and above the stored event id, its end, and the reopening
// by the retry timer.
TEST_F(SyncCoordinatorTest, HintsStartRunsAndAnEndedStreamIsReopenedByTheRetry)
{
    transport->changeScript = {answer(page({12}, "c12"))};
    startAndSettle();
    ASSERT_EQ(transport->streams.size(), 1);
    EXPECT_EQ(transport->streams[0]->lastEventId, 12);

    transport->streams[0]->push(SyncHint{5}); // below the last event id: still a run
    ASSERT_TRUE(waitUntil([&] { return transport->statusCalls == 2; }));
    settle();
    // The hint 5 started a run, but the stored id does not go back from 12.
    EXPECT_EQ(run(checkpoints->read(kAccount)).lastEventId, 12);
    transport->streams[0]->push(SyncHint{20});
    ASSERT_TRUE(waitUntil([&] { return transport->statusCalls == 3; }));
    settle();
    // The hint itself moves the id on to 20, although no page brought that sequence.
    EXPECT_EQ(run(checkpoints->read(kAccount)).lastEventId, 20);
    EXPECT_EQ(transport->streams.size(), 1);

    transport->streams[0]->push(std::monostate{}); // the end
    ASSERT_TRUE(waitUntil([&] { return sync().state() == CloudSyncState::offline; }));
    EXPECT_EQ(scheduler->armedDelay(), SyncCoordinator::retryDelay);
    // The end of the stream left the coordinator offline with a timer. Firing it runs a sync and
    // opens a second stream that continues from 20.
    scheduler->fire();
    ASSERT_TRUE(waitUntil([&] { return transport->streams.size() == 2; }));
    EXPECT_EQ(transport->streams[1]->lastEventId, 20);
    EXPECT_EQ(sync().state(), CloudSyncState::synced);
}

TEST_F(SyncCoordinatorTest, EnqueueOutsideTheCurrentAccountAndTwiceForOneMutation)
{
    // Nobody signed in, then another account than the current one: stored, pending at once, no run.
    const auto pendingAtOnce = [&](const QString &id) {
        auto writer = enqueue({pendingRecord(id, id, kOtherAccount)});
        ASSERT_TRUE(waitUntil([&] { return writer->done; }));
        EXPECT_EQ(dispositions(writer->get()), std::vector{Disposition::pending});
    };
    // Called before any start, so there is no current account at all.
    pendingAtOnce(QStringLiteral("n1"));
    EXPECT_EQ(transport->statusCalls, 0);
    startAndSettle();
    pendingAtOnce(QStringLiteral("n2"));
    settle();
    EXPECT_EQ(transport->statusCalls, 1);
    EXPECT_EQ(describeStored(kOtherAccount), QStringLiteral("n1 PENDING a0, n2 PENDING a0"));

    Gate onTheWire;
    transport->applyGate = &onTheWire;
    auto first = enqueue(pendingRecords({"m1"}, "batch-1"));
    // The gate keeps the first writer waiting, so m1 already has an observer when this one asks.
    // The refusal must leave the first writer untouched: it still gets its verdict below.
    auto second = enqueue(pendingRecords({"m1"}, "batch-2"));
    ASSERT_TRUE(waitUntil([&] { return second->done; }));
    try {
        second->get();
        ADD_FAILURE() << "accepted";
    } catch (const SyncStateError &error) {
        EXPECT_EQ(error.message(), QStringLiteral("Mutation submission is already being observed"));
    }
    onTheWire.open();
    ASSERT_TRUE(waitUntil([&] { return first->done; }));
    EXPECT_EQ(dispositions(first->get()), std::vector{Disposition::applied});

    sync().dispose();
    // The call itself does not throw after the disposal; the error arrives through the task and
    // shows up in `get`.
    auto afterDispose = enqueue(pendingRecords({"m9"}, "batch-9"));
    ASSERT_TRUE(waitUntil([&] { return afterDispose->done; }));
    EXPECT_THROW(afterDispose->get(), SyncStateError);
}

// Three coordinators in turn stand for three program runs. The transport is shared by them, as the
// service outlives the program and remembers the keys it has answered.
TEST_F(SyncCoordinatorTest, AChangeMadeBeforeTheProgramEndedReachesTheServiceOnceAfterARestart)
{
    TemporaryDatabase database;
    // Each phase opens a new store on the same path, so only what reached the database passes from
    // one phase to the next.
    const auto open = [&] {
        OutboxDatabaseOptions options;
        options.path = database.path();
        return std::make_shared<SqliteOutboxStore>(options);
    };
    {
        // Stored while nobody is signed in; the program ends before any push.
        std::shared_ptr<SqliteOutboxStore> sqlite = open();
        auto first = makeCoordinator(sqlite);
        auto writer = start(first->enqueueBatch(pendingRecords({"m1"}, "batch-1")));
        ASSERT_TRUE(waitUntil([&] { return writer->done; }));
        EXPECT_EQ(dispositions(writer->get()), std::vector{Disposition::pending});
        first.reset();
        run(sqlite->close());
    }
    // Declared outside the block because the transport keeps a pointer to it until that is reset
    // further down.
    Gate onTheWire;
    {
        // The next start sends it, and the program ends while the answer is on its way.
        std::shared_ptr<SqliteOutboxStore> sqlite = open();
        auto second = makeCoordinator(sqlite);
        transport->applyGate = &onTheWire;
        auto starting = start(second->start(kAccount));
        ASSERT_TRUE(waitUntil([&] { return transport->pushes.size() == 1; }));
        // Destroys the coordinator while its push is held. The started task must still be able to
        // finish afterwards, which the wait for `starting` checks.
        second.reset();
        onTheWire.open(); // the service applies it
        ASSERT_TRUE(waitUntil([&] { return starting->done; }));
        settle();
        // Closed only after the task is done and the loop has settled, so no late step works on a
        // closed database.
        run(sqlite->close());
    }
    EXPECT_EQ(transport->applied, QStringList{"m1"});

    transport->applyGate = nullptr;
    std::shared_ptr<SqliteOutboxStore> sqlite = open();
    auto third = makeCoordinator(sqlite);
    run(third->start(kAccount));
    settle();
    // The row was left SENDING with its batch id, so the third start recovers it and sends the
    // same key again.
    EXPECT_EQ(keys(transport->pushes), (QStringList{"batch-1", "batch-1"}));
    EXPECT_EQ(transport->applied, QStringList{"m1"}); // exactly once: the resend was a replay
    EXPECT_TRUE(run(sqlite->listForAccount(kAccount)).isEmpty());
    third.reset();
    run(sqlite->close());
}

// Values outside the allowed range read as if they were missing, so a damaged entry leads to a
// fresh pull instead of an error.
TEST(PreferencesSyncCheckpointStore, ReadsOnlyWhatFitsAndWritesBothKeys)
{
    auto preferences = std::make_shared<InMemoryPreferencesStore>();
    PreferencesSyncCheckpointStore checkpoints(preferences);
    EXPECT_EQ(run(checkpoints.read(kAccount)), SyncCheckpoint{});

    // One character over the limit of 2048. The keys are spelled out instead of built with
    // `cursorKey`, which pins the stored names: renaming them would lose existing checkpoints.
    run(preferences->setString(QStringLiteral("ovrelchat.sync.cursor.") + kAccount, QString(2049, 'c')));
    run(preferences->setInteger(QStringLiteral("ovrelchat.sync.last-event-id.") + kAccount, -3));
    EXPECT_EQ(run(checkpoints.read(kAccount)), SyncCheckpoint{});
    run(preferences->setString(QStringLiteral("ovrelchat.sync.cursor.") + kAccount, QString(2048, 'c')));
    // Only the cursor is compared, as the stored id is still -3 from above.
    EXPECT_EQ(run(checkpoints.read(kAccount)).cursor, QString(2048, 'c'));

    run(checkpoints.write(kAccount, SyncCheckpoint{QStringLiteral("cur"), 7}));
    EXPECT_EQ(run(checkpoints.read(kAccount)), (SyncCheckpoint{QStringLiteral("cur"), 7}));
    // Writing no cursor has to remove the key; left alone, "cur" would be read back together with
    // the new id 8.
    run(checkpoints.write(kAccount, SyncCheckpoint{std::nullopt, 8}));
    EXPECT_FALSE(preferences->values().contains(PreferencesSyncCheckpointStore::cursorKey(kAccount)));
    EXPECT_EQ(run(checkpoints.read(kAccount)), (SyncCheckpoint{std::nullopt, 8}));
    EXPECT_EQ(run(checkpoints.read(kOtherAccount)), SyncCheckpoint{});
    run(checkpoints.clear(kAccount));
    EXPECT_TRUE(preferences->values().isEmpty());
}

} // namespace
} // namespace ovrel::test

#include "sync_coordinator_fixture.h"

namespace ovrel::test {

// --- DeferredOutboxStore ---

QCoro::Task<void> DeferredOutboxStore::enqueueBatch(QList<OutboxRecord> records)
{
    co_await NextTurn();
    co_await m_inner->enqueueBatch(std::move(records));
}

QCoro::Task<std::optional<OutboxBatch>> DeferredOutboxStore::claimNextBatch(OutboxPartition partition,
                                                                            int limit, QDateTime now)
{
    co_await NextTurn();
    std::optional<OutboxBatch> batch = co_await m_inner->claimNextBatch(std::move(partition), limit, now);
    co_return batch;
}

QCoro::Task<void> DeferredOutboxStore::storeResults(OutboxPartition partition,
                                                    QList<SyncMutationResult> results, QDateTime now)
{
    co_await NextTurn();
    co_await m_inner->storeResults(std::move(partition), std::move(results), now);
}

QCoro::Task<void> DeferredOutboxStore::returnToPending(OutboxPartition partition, QStringList mutationIds,
                                                       QDateTime nextAttemptAt, QDateTime now)
{
    co_await NextTurn();
    if (returnToPendingFails)
        throw OutboxStoreException(OutboxStoreFailureKind::closed);
    co_await m_inner->returnToPending(std::move(partition), std::move(mutationIds), nextAttemptAt, now);
}

QCoro::Task<int> DeferredOutboxStore::recoverSending(OutboxPartition partition, QDateTime now)
{
    co_await NextTurn();
    const int count = co_await m_inner->recoverSending(std::move(partition), now);
    co_return count;
}

QCoro::Task<void> DeferredOutboxStore::deleteAcknowledged(OutboxPartition partition, QStringList mutationIds)
{
    co_await NextTurn();
    co_await m_inner->deleteAcknowledged(std::move(partition), std::move(mutationIds));
}

QCoro::Task<void> DeferredOutboxStore::deleteSettled(OutboxPartition partition, QStringList mutationIds,
                                                     OutboxState state)
{
    co_await NextTurn();
    co_await m_inner->deleteSettled(std::move(partition), std::move(mutationIds), state);
}

QCoro::Task<QList<OutboxRecord>> DeferredOutboxStore::listForAccount(QString accountId)
{
    co_await NextTurn();
    if (++listCalls == gatedList)
        co_await listGate.wait();
    QList<OutboxRecord> records = co_await m_inner->listForAccount(std::move(accountId));
    co_return records;
}

QCoro::Task<void> DeferredOutboxStore::clearAccount(QString accountId)
{
    co_await NextTurn();
    co_await m_inner->clearAccount(std::move(accountId));
}

QCoro::Task<void> DeferredOutboxStore::close()
{
    co_await m_inner->close();
}

// --- FakeSyncTransport ---

namespace {

QCoro::Task<std::optional<SyncHint>> nextHint(std::shared_ptr<FakeHintStreamState> state)
{
    struct Wait
    {
        FakeHintStreamState *state;
        bool await_ready() const noexcept { return false; }
        void await_suspend(std::coroutine_handle<> handle) const { state->waiting = handle; }
        void await_resume() const noexcept {}
    };
    co_await NextTurn();
    state->opened = true;
    while (!state->cancelled && state->items.empty()) {
        Wait wait{state.get()};
        co_await wait;
    }
    if (state->cancelled)
        co_return std::nullopt;
    auto item = std::move(state->items.front());
    state->items.pop_front();
    if (auto *hint = std::get_if<SyncHint>(&item))
        co_return *hint;
    if (auto *failure = std::get_if<std::exception_ptr>(&item))
        std::rethrow_exception(*failure);
    co_return std::nullopt;
}

class FakeHintStream final : public SyncHintStream
{
public:
    explicit FakeHintStream(std::shared_ptr<FakeHintStreamState> state) : m_state(std::move(state)) {}
    ~FakeHintStream() override { cancel(); }
    QCoro::Task<std::optional<SyncHint>> next() override { return nextHint(m_state); }
    void cancel() override
    {
        m_state->cancelled = true;
        m_state->wake();
    }

private:
    std::shared_ptr<FakeHintStreamState> m_state;
};

} // namespace

QCoro::Task<SyncStatus> FakeSyncTransport::getStatus()
{
    ++statusCalls;
    co_await NextTurn();
    if (!statusScript.empty()) {
        auto answer = std::move(statusScript.front());
        statusScript.pop_front();
        co_return answer();
    }
    co_return SyncStatus{kDevice};
}

QCoro::Task<SyncChangePage> FakeSyncTransport::listChanges(std::optional<QString> cursor)
{
    cursors.append(cursor);
    co_await NextTurn();
    if (changesGate)
        co_await changesGate->wait();
    if (!changeScript.empty()) {
        auto answer = std::move(changeScript.front());
        changeScript.pop_front();
        co_return answer(cursor);
    }
    co_return page({}, cursor.value_or(QStringLiteral("cur-0")));
}

SyncMutationBatchResult FakeSyncTransport::serviceAnswer(const ApplyMutationsRequest &request)
{
    const auto known = answeredKeys.find(request.idempotencyKey);
    QList<SyncMutationResult> results;
    for (qsizetype i = 0; i < request.mutations.size(); ++i) {
        const SyncMutation &mutation = request.mutations[i];
        SyncMutationResult::Fields fields;
        fields.mutationId = mutation.mutationId();
        fields.resourceId = mutation.resourceId();
        if (known != answeredKeys.end()) {
            const SyncMutationResult &first = known->second.results()[i];
            fields.status = first.status() == SyncMutationResultStatus::applied
                                ? SyncMutationResultStatus::replayed
                                : first.status();
            fields.resultVersion = first.resultVersion();
            fields.error = first.error();
        } else {
            fields.status = SyncMutationResultStatus::applied;
            fields.resultVersion = mutation.baseVersion() + 1;
            applied.append(mutation.mutationId());
        }
        results.append(SyncMutationResult(std::move(fields)));
    }
    SyncMutationBatchResult answer(std::move(results), QStringLiteral("server-cursor"));
    answeredKeys.emplace(request.idempotencyKey, answer);
    return answer;
}

QCoro::Task<SyncMutationBatchResult> FakeSyncTransport::applyMutations(ApplyMutationsRequest request)
{
    pushes.append(request);
    co_await NextTurn();
    if (applyGate)
        co_await applyGate->wait();
    if (!applyScript.empty()) {
        auto answer = std::move(applyScript.front());
        applyScript.pop_front();
        co_return answer(request);
    }
    co_return serviceAnswer(request);
}

std::unique_ptr<SyncHintStream> FakeSyncTransport::streamEvents(qint64 lastEventId)
{
    auto state = std::make_shared<FakeHintStreamState>();
    state->lastEventId = lastEventId;
    streams.push_back(state);
    return std::make_unique<FakeHintStream>(std::move(state));
}

SyncChangePage page(QList<qint64> changes, const QString &nextCursor, bool hasMore)
{
    SyncChangePage result;
    for (qint64 sequence : changes)
        result.changes.append(SyncChange{sequence});
    result.nextCursor = nextCursor;
    result.hasMore = hasMore;
    return result;
}

// --- FakeScheduler ---

namespace {

class FakeTimer final : public SyncTimer
{
public:
    explicit FakeTimer(std::shared_ptr<FakeScheduler::Entry> entry) : m_entry(std::move(entry)) {}
    ~FakeTimer() override
    {
        if (!m_entry->fired)
            m_entry->cancelled = true;
    }

private:
    std::shared_ptr<FakeScheduler::Entry> m_entry;
};

} // namespace

std::unique_ptr<SyncTimer> FakeScheduler::schedule(std::chrono::milliseconds delay,
                                                   std::function<void()> callback)
{
    auto entry = std::make_shared<Entry>(Entry{delay, std::move(callback)});
    entries.push_back(entry);
    return std::make_unique<FakeTimer>(std::move(entry));
}

std::shared_ptr<FakeScheduler::Entry> FakeScheduler::armed() const
{
    std::shared_ptr<Entry> found;
    for (const auto &entry : entries) {
        if (!entry->cancelled && !entry->fired) {
            EXPECT_FALSE(found) << "more than one timer armed";
            found = entry;
        }
    }
    return found;
}

std::optional<std::chrono::milliseconds> FakeScheduler::armedDelay() const
{
    const auto entry = armed();
    return entry ? std::optional(entry->delay) : std::nullopt;
}

void FakeScheduler::fire()
{
    const auto entry = armed();
    ASSERT_TRUE(entry) << "no timer armed";
    entry->fired = true;
    entry->callback();
}

// --- records ---

OutboxRecord pendingRecord(const QString &mutationId, const QString &batchId, const QString &accountId,
                           const QDateTime &createdAt)
{
    boost::json::object patch;
    patch["pinned"] = true;
    SyncMutation mutation({mutationId, QStringLiteral("CONVERSATION"), QStringLiteral("r-") + mutationId,
                           QStringLiteral("UPDATE"), 2, std::move(patch)});
    return OutboxRecord::pending({accountId, kDevice, batchId, std::move(mutation), createdAt});
}

QList<OutboxRecord> pendingRecords(const QStringList &mutationIds, const QString &batchId,
                                   const QString &accountId)
{
    QList<OutboxRecord> records;
    for (const QString &id : mutationIds)
        records.append(pendingRecord(id, batchId, accountId));
    return records;
}

QString SyncCoordinatorTest::describeStored(const QString &accountId)
{
    QStringList parts;
    for (const OutboxRecord &record : stored(accountId))
        parts.append(record.mutationId() + QLatin1Char(' ') + toWire(record.state()) + QStringLiteral(" a") +
                     QString::number(record.attemptCount()));
    return parts.join(QStringLiteral(", "));
}

} // namespace ovrel::test

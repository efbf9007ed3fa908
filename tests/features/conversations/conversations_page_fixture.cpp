#include "conversations_page_fixture.h"

#include "features/sync/sync_checkpoint_store.h"

#include <QCoreApplication>
#include <QTimer>

namespace ovrel::test {

namespace {

class FakeTimer final : public SyncTimer
{
public:
    explicit FakeTimer(std::shared_ptr<FakeTimers::Entry> entry) : m_entry(std::move(entry)) {}
    ~FakeTimer() override
    {
        if (!m_entry->fired)
            m_entry->cancelled = true;
    }

private:
    std::shared_ptr<FakeTimers::Entry> m_entry;
};

// Resumes on a later turn of the event loop, as a real service answer would.
struct NextTurn
{
    bool await_ready() const noexcept { return false; }
    void await_suspend(std::coroutine_handle<> handle) const
    {
        QTimer::singleShot(0, [handle] { handle.resume(); });
    }
    void await_resume() const noexcept {}
};

class SilentHintStream final : public SyncHintStream
{
public:
    QCoro::Task<std::optional<SyncHint>> next() override
    {
        struct Wait
        {
            SilentHintStream *stream;
            bool await_ready() const noexcept { return stream->m_cancelled; }
            void await_suspend(std::coroutine_handle<> handle) { stream->m_waiting = handle; }
            void await_resume() const noexcept {}
        };
        Wait wait{this};
        co_await wait;
        co_return std::nullopt;
    }
    void cancel() override
    {
        m_cancelled = true;
        if (auto handle = std::exchange(m_waiting, nullptr))
            QTimer::singleShot(0, [handle] { handle.resume(); });
    }
    ~SilentHintStream() override { cancel(); }

private:
    bool m_cancelled = false;
    std::coroutine_handle<> m_waiting;
};

} // namespace

std::unique_ptr<SyncTimer> FakeTimers::schedule(std::chrono::milliseconds delay,
                                                std::function<void()> callback)
{
    auto entry = std::make_shared<Entry>(Entry{delay, std::move(callback)});
    entries.push_back(entry);
    return std::make_unique<FakeTimer>(std::move(entry));
}

std::vector<std::shared_ptr<FakeTimers::Entry>> FakeTimers::armed() const
{
    std::vector<std::shared_ptr<Entry>> result;
    for (const auto &entry : entries)
        if (!entry->cancelled && !entry->fired)
            result.push_back(entry);
    return result;
}

void FakeTimers::fire()
{
    const auto pending = armed();
    if (pending.empty())
        throw std::logic_error("no armed timer");
    pending.front()->fired = true;
    auto callback = pending.front()->callback;
    callback();
}

QCoro::Task<DeviceDescriptor> HeldDeviceDescriptors::resolve()
{
    if (!hold)
        co_return sampleDevice();
    const auto call = held.add();
    DeviceDescriptor device = co_await call->wait();
    co_return device;
}

QCoro::Task<SyncStatus> QuietSyncTransport::getStatus()
{
    co_await NextTurn();
    co_return SyncStatus{sampleDevice().deviceId};
}

QCoro::Task<SyncChangePage> QuietSyncTransport::listChanges(std::optional<QString> cursor)
{
    co_await NextTurn();
    SyncChangePage page;
    page.nextCursor = cursor.value_or(QStringLiteral("c0"));
    if (!changePages.empty()) {
        for (qint64 sequence : changePages.front())
            page.changes.append(SyncChange{sequence});
        changePages.pop_front();
        if (!page.changes.isEmpty())
            page.nextCursor = QStringLiteral("c") + QString::number(page.changes.last().sequence);
    }
    co_return page;
}

QCoro::Task<SyncMutationBatchResult> QuietSyncTransport::applyMutations(ApplyMutationsRequest request)
{
    co_await NextTurn();
    QList<SyncMutationResult> results;
    for (const SyncMutation &mutation : request.mutations) {
        SyncMutationResult::Fields fields;
        fields.mutationId = mutation.mutationId();
        fields.resourceId = mutation.resourceId();
        fields.status = SyncMutationResultStatus::applied;
        fields.resultVersion = mutation.baseVersion() + 1;
        results.append(SyncMutationResult(std::move(fields)));
    }
    co_return SyncMutationBatchResult(std::move(results), QStringLiteral("c0"));
}

std::unique_ptr<SyncHintStream> QuietSyncTransport::streamEvents(qint64)
{
    return std::make_unique<SilentHintStream>();
}

DeviceDescriptor sampleDevice()
{
    DeviceDescriptor device;
    device.deviceId = QStringLiteral("5a1f3c2e-7b9d-4e6f-8a0b-1c2d3e4f5a6b");
    device.deviceName = QStringLiteral("Test PC");
    device.appVersion = QStringLiteral("1.0.0");
    return device;
}

Conversation conversation(const QString &id, const QString &title, bool pinned, ConversationStatus status)
{
    Conversation c;
    c.id = id;
    c.personaId = QStringLiteral("persona-1");
    c.personaVersionId = QStringLiteral("persona-version-1");
    c.title = title;
    c.status = status;
    c.pinned = pinned;
    c.activeBranchId = QStringLiteral("branch-") + id;
    c.version = 3;
    c.createdAt = QDateTime(QDate(2026, 12, 1), QTime(8, 0), Qt::UTC);
    c.updatedAt = QDateTime(QDate(2026, 12, 10), QTime(8, 0), Qt::UTC);
    return c;
}

void ConversationsPageTest::SetUp()
{
    // Noon on the 15th, local time: "today" is the same date in every time zone the test runs in.
    clock->set(QDateTime(QDate(2026, 12, 15), QTime(12, 0), Qt::LocalTime).toUTC());
    coordinator = makeCoordinator();
    OutboxMutationWriterOptions options;
    options.deviceDescriptors = devices;
    int next = 0;
    options.newId = [next]() mutable {
        return QStringLiteral("00000000-0000-4000-8000-%1").arg(++next, 12, 10, QLatin1Char('0'));
    };
    options.clock = clock;
    writer = std::make_unique<OutboxMutationWriter>(
        coordinator.get(), [this] { return account; }, std::move(options));
}

std::unique_ptr<SyncCoordinator> ConversationsPageTest::makeCoordinator()
{
    SyncCoordinatorOptions options;
    options.checkpoints =
        std::make_shared<PreferencesSyncCheckpointStore>(std::make_shared<InMemoryPreferencesStore>());
    options.clock = clock;
    options.scheduler = syncTimers;
    options.random = [] { return 0.5; };
    return std::make_unique<SyncCoordinator>(store, transport, std::move(options));
}

void ConversationsPageTest::drain()
{
    for (std::size_t i = 0; i < client->listConversationsCalls.count(); ++i)
        if (!client->listConversationsCalls.at(i).isDone())
            client->listConversationsCalls.at(i).succeed({});
    for (std::size_t i = 0; i < devices->held.count(); ++i)
        if (!devices->held.at(i).isDone())
            devices->held.at(i).succeed(sampleDevice());
    std::size_t pushes = 0;
    for (const NavigationCall &call : navigator.calls)
        pushes += call.kind == NavigationCall::Kind::push ? 1 : 0;
    for (; m_completedPushes < pushes; ++m_completedPushes)
        navigator.completePush(m_completedPushes);
}

void ConversationsPageTest::layoutNow()
{
    for (int i = 0; i < 4; ++i) {
        QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
        QCoreApplication::processEvents();
    }
}

void ConversationsPageTest::TearDown()
{
    m_page.reset();
    drain();
    writer.reset();
    coordinator.reset();
    settle();
    runDeferredDeletes();
}

ConversationsPage &ConversationsPageTest::page()
{
    if (!m_page) {
        ConversationsPageOptions options;
        options.clock = clock;
        options.timers = timers;
        m_page = std::make_unique<ConversationsPage>(client.get(), coordinator.get(), writer.get(),
                                                     &navigator, options);
        m_page->resize(1000, 800);
    }
    return *m_page;
}

void ConversationsPageTest::showWith(const QList<Conversation> &answer)
{
    page().show();
    ASSERT_EQ(client->listConversationsCalls.count(), 1u);
    client->listConversationsCalls.last().succeed(answer);
    layoutNow();
}

ConversationRow *ConversationsPageTest::row(const QString &id)
{
    layoutNow();
    for (const auto &[index, realised] : page().rowColumn()->realisedRows())
        if (realised->conversation().id == id && realised->isVisible())
            return realised;
    return nullptr;
}

QStringList ConversationsPageTest::menuItems(const QString &id)
{
    QStringList items;
    ConversationRow *shown = row(id);
    if (!shown)
        return items;
    for (QAction *action : shown->menu()->actions())
        items.append(action->text());
    return items;
}

void ConversationsPageTest::choose(const QString &id, const QString &keyPrefix)
{
    ConversationRow *shown = row(id);
    ASSERT_NE(shown, nullptr) << id.toStdString();
    auto *action = shown->findChild<QAction *>(keyPrefix + id);
    ASSERT_NE(action, nullptr) << (keyPrefix + id).toStdString();
    action->trigger();
}

QStringList ConversationsPageTest::ids() const
{
    QStringList result;
    for (const Conversation &c : m_page->conversations())
        result.append(c.id);
    return result;
}

void ConversationsPageTest::settleWrites()
{
    ASSERT_TRUE(waitUntil([this] { return page().busyIds().isEmpty(); }));
}

} // namespace ovrel::test

#pragma once

#include "features/auth/device_descriptor_provider.h"
#include "features/conversations/conversation_row.h"
#include "features/conversations/conversation_row_column.h"
#include "features/conversations/conversations_page.h"
#include "features/sync/memory_outbox_store.h"
#include "features/sync/outbox_mutation_writer.h"
#include "features/sync/sync_coordinator.h"
#include "support/fake_clock.h"
#include "support/fake_conversation_repository.h"
#include "support/in_memory_preferences_store.h"
#include "support/pending_call.h"
#include "support/recording_navigator.h"
#include "support/task_runner.h"

#include <QAction>
#include <QApplication>
#include <QMenu>
#include <deque>
#include <gtest/gtest.h>
#include <memory>
#include <vector>

namespace ovrel::test {

// One-shot timers that fire only when the test says.
class FakeTimers final : public SyncScheduler
{
public:
    struct Entry
    {
        std::chrono::milliseconds delay;
        std::function<void()> callback;
        bool cancelled = false;
        bool fired = false;
    };

    std::unique_ptr<SyncTimer> schedule(std::chrono::milliseconds delay,
                                        std::function<void()> callback) override;
    // The armed timers, oldest first.
    std::vector<std::shared_ptr<Entry>> armed() const;
    // Fires the oldest armed timer.
    void fire();

    std::vector<std::shared_ptr<Entry>> entries;
};

// The device identity, answered at once or held until the test answers.
class HeldDeviceDescriptors final : public DeviceDescriptorProvider
{
public:
    QCoro::Task<DeviceDescriptor> resolve() override;

    bool hold = false;
    CallLog<DeviceDescriptor> held;
};

// A sync service that answers at once: its change feed gives the pages the test queues, pushes are
// applied, and the hint stream stays open without hints.
class QuietSyncTransport final : public SyncTransport
{
public:
    QCoro::Task<SyncStatus> getStatus() override;
    QCoro::Task<SyncChangePage> listChanges(std::optional<QString> cursor) override;
    QCoro::Task<SyncMutationBatchResult> applyMutations(ApplyMutationsRequest request) override;
    std::unique_ptr<SyncHintStream> streamEvents(qint64 lastEventId) override;

    std::deque<QList<qint64>> changePages;
};

inline const QString kAccount = QStringLiteral("account-1");

DeviceDescriptor sampleDevice();
// A conversation with these values; `updatedAt` in UTC.
Conversation conversation(const QString &id, const QString &title, bool pinned = false,
                          ConversationStatus status = ConversationStatus::active);

// The page over a fake chat client, a real coordinator and writer over a memory outbox, a fake
// clock and fake search timers.
class ConversationsPageTest : public ::testing::Test
{
protected:
    void SetUp() override;
    void TearDown() override;

    std::unique_ptr<SyncCoordinator> makeCoordinator();
    ConversationsPage &page();
    // Shows the page (its start) and answers the first load with `answer`.
    void showWith(const QList<Conversation> &answer);
    // The row that shows this conversation now, or null.
    ConversationRow *row(const QString &id);
    // Opens the row's menu and chooses the item with this key.
    void choose(const QString &id, const QString &keyPrefix);
    QStringList menuItems(const QString &id);
    QStringList ids() const;
    // Runs queued work until the writer's answers have arrived.
    void settleWrites();
    // Runs the pending layouts, so the rows follow the geometry.
    void layoutNow();
    // Answers every call still waiting, so no coroutine is left suspended.
    void drain();

    std::shared_ptr<FakeConversationRepository> client = std::make_shared<FakeConversationRepository>();
    std::shared_ptr<MemoryOutboxStore> store = std::make_shared<MemoryOutboxStore>();
    std::shared_ptr<QuietSyncTransport> transport = std::make_shared<QuietSyncTransport>();
    std::shared_ptr<FakeTimers> syncTimers = std::make_shared<FakeTimers>();
    std::shared_ptr<FakeTimers> timers = std::make_shared<FakeTimers>();
    std::shared_ptr<HeldDeviceDescriptors> devices = std::make_shared<HeldDeviceDescriptors>();
    std::shared_ptr<FakeClock> clock = std::make_shared<FakeClock>();
    std::unique_ptr<SyncCoordinator> coordinator;
    std::optional<QString> account = kAccount;
    std::unique_ptr<OutboxMutationWriter> writer;
    RecordingNavigator navigator;
    std::unique_ptr<ConversationsPage> m_page;
    std::size_t m_completedPushes = 0;
};

} // namespace ovrel::test

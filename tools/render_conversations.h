#pragma once

// The conversation list for render_page, with a conversation client that answers at once from sample
// data.
// Pages: conversations (pinned rows and one busy row), conversations-archived, conversations-empty,
// conversations-empty-archived, conversations-no-match, conversations-failed, conversations-loading.

#include "features/auth/device_descriptor_provider.h"
#include "features/chat_client/chat_repository_exception.h"
#include "features/conversations/conversations_page.h"
#include "features/sync/outbox_mutation_writer.h"
#include "navigation/navigator.h"
#include "support/fake_conversation_repository.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QLineEdit>
#include <QString>
#include <coroutine>
#include <vector>

namespace ovrel::render {

// Calls held for the picture; resumed at exit, after the page has gone, so they end cleanly.
struct ParkedCalls
{
    std::vector<std::coroutine_handle<>> handles;
    ~ParkedCalls()
    {
        for (auto handle : handles)
            handle.resume();
    }
};

inline ParkedCalls &parkedCalls()
{
    static ParkedCalls parked;
    return parked;
}

struct Parked
{
    bool await_ready() const noexcept { return false; }
    void await_suspend(std::coroutine_handle<> handle) const { parkedCalls().handles.push_back(handle); }
    void await_resume() const noexcept {}
};

// The sample rows of the list.
struct SampleConversations
{
    static Conversation sample(const char *id, const char *title, bool pinned, int hoursAgo,
                               ConversationStatus status = ConversationStatus::active)
    {
        Conversation c;
        c.id = QString::fromLatin1(id);
        c.title = QString::fromUtf8(title);
        c.pinned = pinned;
        c.status = status;
        c.version = 2;
        c.updatedAt = QDateTime::currentDateTimeUtc().addSecs(-3600 * hoursAgo);
        if (hoursAgo >= 0)
            c.lastMessageAt = c.updatedAt;
        return c;
    }
    static QList<Conversation> active()
    {
        return {sample("c1", "星港夜航", true, 0),
                sample("c2", "山口的早晨：一段很长很长的标题，用来看省略号如何截断这一行文字", true, 30),
                sample("c3", "雨夜书店的约定", false, 1), sample("c4", "旧城区的猫", false, 80),
                sample("c5", "Project Lantern", false, 300)};
    }
    static QList<Conversation> archived()
    {
        return {sample("a1", "旧日信件", false, 200, ConversationStatus::archived),
                sample("a2", "冬季露营计划", false, 900, ConversationStatus::archived)};
    }
};

// The lists of the page named `mode`, answered at once; the loading one is never answered.
inline void scriptConversationLists(test::FakeConversationRepository &client, const QString &mode)
{
    client.listConversationsCalls.script = [mode](test::PendingCall<QList<Conversation>> &call,
                                                  const ListConversationsQuery &query) {
        if (mode == QLatin1String("conversations-loading"))
            return;
        if (mode == QLatin1String("conversations-failed"))
            call.fail(ChatRepositoryException(FailureKind::connectivity,
                                              QStringLiteral("OvrelChat 服务暂时不可用，请稍后重试。")));
        else if (mode.startsWith(QLatin1String("conversations-empty")) ||
                 mode == QLatin1String("conversations-no-match"))
            call.succeed(QList<Conversation>());
        else
            call.succeed(query.status == ConversationStatus::archived ? SampleConversations::archived()
                                                                      : SampleConversations::active());
    };
}

// A device identity that never comes: a change stays busy in the picture.
class PendingDevice final : public DeviceDescriptorProvider
{
public:
    QCoro::Task<DeviceDescriptor> resolve() override
    {
        co_await Parked();
        co_return DeviceDescriptor{};
    }
};

inline QWidget *conversationsRender(const QString &name, Navigator *navigator)
{
    if (!name.startsWith(QLatin1String("conversations")))
        return nullptr;
    parkedCalls(); // made first, so it outlives the client and the writer below
    // Lives to the end of the process: a list left open ends then, after the page has gone.
    static test::FakeConversationRepository client;
    scriptConversationLists(client, name);
    OutboxMutationWriterOptions options;
    options.deviceDescriptors = std::make_shared<PendingDevice>();
    static OutboxMutationWriter writer(
        nullptr, [] { return std::optional<QString>(QStringLiteral("account-1")); }, options);
    return new ConversationsPage(&client, nullptr, &writer, navigator);
}

// What happens once the page is shown.
inline void prepareConversationsRender(const QString &name, QWidget *widget)
{
    auto *page = qobject_cast<ConversationsPage *>(widget);
    if (!page)
        return;
    QCoreApplication::processEvents();
    if (name == QLatin1String("conversations")) {
        page->applyAction(SampleConversations::active()[2], ConversationAction::archive);
    } else if (name == QLatin1String("conversations-archived") ||
               name == QLatin1String("conversations-empty-archived")) {
        page->setStatusFilter(ConversationStatus::archived);
    } else if (name == QLatin1String("conversations-no-match")) {
        page->searchField()->setText(QStringLiteral("不存在的标题"));
        page->load();
    }
    QCoreApplication::processEvents();
}

} // namespace ovrel::render

#include "core/json.h"
#include "e2e_fixture.h"
#include "features/chat/turn_view.h"
#include "support/task_runner.h"
#include "widgets/markdown/selectable_list_view.h"
#include "widgets/markdown/selectable_text.h"

namespace ovrel::test {
namespace {

const QString scriptedReply = QStringLiteral(
    "好的，我明白了。我们沿着小路慢慢往上走，边走边说。**提示**：这是演示服务回放的固定回复。");

// The reply as the live bubble shows it, its Markdown rendered.
const QString shownReply = QString(scriptedReply).remove(QStringLiteral("**"));

class ChatPageFlow : public EndToEnd
{
protected:
    Conversation transcript()
    {
        std::unique_ptr<HttpChatRepository> chat = chatClient();
        for (const Conversation &conversation : run(chat->listConversations()))
            if (conversation.title == transcriptTitle)
                return conversation;
        throw std::runtime_error("no seeded transcript");
    }

    // The text the live reply shows now, or none while it is not shown.
    std::optional<QString> liveText()
    {
        auto *list = find<SelectableListView>(QStringLiteral("chat-message-list"));
        if (!list)
            return std::nullopt;
        const int row = list->rowOf(QStringLiteral("live-reply"));
        SelectableListItem *item = row >= 0 ? list->viewForRow(row) : nullptr;
        if (!item)
            return std::nullopt;
        QString text;
        for (SelectableText *part : item->selectableTexts())
            text += part->copyText(0, part->textLength());
        return text;
    }
};

TEST_F(ChatPageFlow, ARetriedReplyStreamsOnceThroughACutAndAnEarlyEnd)
{
    signInAsDemo();
    const Conversation conversation = transcript();
    app()->router()->go(QStringLiteral("/chat/") + conversation.id);
    ASSERT_TRUE(waitForLocation(QStringLiteral("/chat/") + conversation.id));
    auto *list = static_cast<SelectableListView *>(waitFor(QStringLiteral("chat-message-list")));
    ASSERT_NE(list, nullptr);
    ASSERT_TRUE(waitUntil([&] { return list->rowCount() > 0; }));
    const QList<ChatTurn> turns = run(chatClient()->listTurns(conversation.id));
    const ChatTurn reply = turns.last();
    ASSERT_EQ(reply.role, ChatMessageRole::assistant);

    // The first stream is cut inside a frame after two events; the one that resumes ends early, after
    // the last piece of text and before the commit, so the whole reply stays live until the page
    // resumes once more, however fast the pieces came.
    service().scriptFaults(boost::json::object{{"cut_stream_in_frame_after_events", 2}});
    service().scriptFaults(boost::json::object{{"end_stream_after_events", 8}});
    list->scrollToEnd(false);
    QWidget *retry = waitFor(QStringLiteral("retry-turn-") + reply.id);
    ASSERT_NE(retry, nullptr);
    click(QStringLiteral("retry-turn-") + reply.id);

    // Until the terminal event the live bubble only ever holds a prefix of the scripted reply.
    QString longest;
    bool prefixOnly = true;
    const bool finished = waitUntil(
        [&] {
            if (const std::optional<QString> text = liveText()) {
                const QString plain = text->trimmed();
                if (!shownReply.startsWith(plain))
                    prefixOnly = false;
                if (plain.size() > longest.size())
                    longest = plain;
            }
            return find(QStringLiteral("chat-refresh-button")) &&
                   find(QStringLiteral("chat-refresh-button"))->isEnabled() && !longest.isEmpty();
        },
        std::chrono::seconds(30));
    ASSERT_TRUE(finished);
    EXPECT_TRUE(prefixOnly) << longest.toStdString();
    EXPECT_EQ(longest, shownReply);

    const QList<ChatTurn> after = run(chatClient()->listTurns(conversation.id));
    ASSERT_FALSE(after.isEmpty());
    // The stored reply keeps a blank line where the stream started its second bubble.
    EXPECT_EQ(after.last().plainText().remove(QLatin1Char('\n')), scriptedReply);

    // Every stream after the first resumed from the last event it had applied.
    QStringList resumes;
    for (const auto &entry : service().requestEntries()) {
        const auto &item = entry.as_object();
        const QString path = json::toQString(std::string_view(item.at("path").as_string()));
        if (!path.startsWith(QLatin1String("/v1/generation-runs/")) ||
            !path.endsWith(QLatin1String("/events")))
            continue;
        const auto *id = item.if_contains("last_event_id");
        resumes.append(id ? json::toQString(std::string_view(id->as_string())) : QStringLiteral("-"));
    }
    EXPECT_EQ(resumes, (QStringList{"-", "2", "10"}));
}

} // namespace
} // namespace ovrel::test

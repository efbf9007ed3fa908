#include "core/async.h"
#include "core/json.h"
#include "e2e_fixture.h"
#include "features/chat/chat_page.h"
#include "features/chat_client/http_chat_repository.h"
#include "network/http_client_core.h"
#include "support/chat_page_harness.h"
#include "support/recording_auth_session.h"
#include "support/task_runner.h"

#include <QComboBox>
#include <QLabel>

namespace ovrel::test {
namespace {

class ChatComposerFlow : public EndToEnd
{
protected:
    // A reply is stopped while it streams: the service's own pauses keep it going meanwhile.
    static void SetUpTestSuite() { startService(StandInPacing::real); }

    // The demo account's conversation of that title, read through a session of its own.
    QString conversationId(const QString &title)
    {
        RecordingAuthSession auth;
        const std::unique_ptr<HttpChatRepository> repository = demoChatClient(service(), auth);
        // A query takes one status, so active and archived conversations are listed in turn; the
        // first one with the title is taken.
        for (const ConversationStatus status : {ConversationStatus::active, ConversationStatus::archived}) {
            ListConversationsQuery query;
            query.status = status;
            for (const Conversation &conversation : run(repository->listConversations(query)))
                if (conversation.title == title)
                    return conversation.id;
        }
        // Throwing here keeps an empty id from reaching openChat, which would build a route
        // without a conversation.
        throw std::runtime_error("no such conversation");
    }

    ChatPage *openChat(const QString &id)
    {
        // The push is started without waiting for its result; the wait for the location below
        // tells when the route is reached.
        detail::observe(app()->router()->push(QStringLiteral("/chat/") + id),
                        std::make_shared<Observed<std::any>>());
        EXPECT_TRUE(waitForLocation(QStringLiteral("/chat/") + id));
        EXPECT_NE(waitFor(QStringLiteral("chat-composer")), nullptr);
        // The test opens two chats in a row and an earlier page may still exist, so only a visible
        // one counts. The result is null if there is none, which callers have to check.
        for (ChatPage *page : app()->findChildren<ChatPage *>())
            if (page->isVisible())
                return page;
        return nullptr;
    }

    // Picks the entry with that text as the user would from the open list.
    void choose(const QString &key, const QString &text)
    {
        auto *box = find<QComboBox>(key);
        ASSERT_NE(box, nullptr) << key.toStdString();
        ASSERT_TRUE(box->isEnabled());
        const int index = box->findText(text);
        ASSERT_GE(index, 0) << text.toStdString();
        box->setCurrentIndex(index);
        // Qt emits activated only for a choice made by the user, not for setCurrentIndex, so the
        // signal is sent by hand.
        Q_EMIT box->activated(index);
    }
};

TEST_F(ChatComposerFlow, SendWithAChosenConnectionStopTheNextReplyAndReadAnArchivedConversation)
{
    signInAsDemo();
    ChatPage *page = openChat(conversationId(QStringLiteral("山口的早晨")));
    ASSERT_NE(page, nullptr);
    ChatPageProbe probe(page);
    ASSERT_NE(waitFor(QStringLiteral("chat-composer-field")), nullptr);

    choose(QStringLiteral("chat-connection-dropdown"), QStringLiteral("长文写作服务"));
    choose(QStringLiteral("chat-model-dropdown"), QStringLiteral("Writer Long"));
    choose(QStringLiteral("chat-display-mode-dropdown"), QStringLiteral("沉浸"));
    ASSERT_TRUE(probe.selectedModel());
    EXPECT_EQ(probe.selectedModel()->displayName, QStringLiteral("Writer Long"));

    click(QStringLiteral("chat-composer-field"));
    typeText(QStringLiteral("雾散了吗？"));
    press(Qt::Key_Return);
    typeText(QStringLiteral("我们出发吧"));
    // Return adds a line break and sends nothing: no turn has reached the service yet, and the
    // markdown checked below holds both lines.
    EXPECT_EQ(service().getControl(QStringLiteral("turn-bodies")).at("items").as_array().size(), 0u);
    click(QStringLiteral("send-message-button"));

    // The request may arrive after the click returns, so the recorded bodies are polled until
    // there is one.
    ASSERT_TRUE(waitUntil([&] {
        return service().getControl(QStringLiteral("turn-bodies")).at("items").as_array().size() == 1;
    }));
    const boost::json::object body =
        service().getControl(QStringLiteral("turn-bodies")).at("items").as_array().at(0).as_object();
    EXPECT_EQ(json::toQString(std::string_view(body.at("chat_connection_id").as_string())),
              probe.selectedConnection()->id);
    EXPECT_EQ(json::toQString(std::string_view(body.at("provider_model_id").as_string())),
              probe.selectedModel()->id);
    EXPECT_EQ(std::string_view(body.at("display_mode").as_string()), "IMMERSIVE");
    const boost::json::array &parts = body.at("parts").as_array();
    ASSERT_EQ(parts.size(), 1u);
    EXPECT_EQ(json::toQString(std::string_view(parts.at(0).at("markdown").as_string())),
              QStringLiteral("雾散了吗？\n我们出发吧"));

    // The reply streams in and the run ends; the composer is ready again. A loaded machine can take
    // the whole run in between two looks, so only its end is waited for.
    const auto replied = [&] {
        // No active run alone proves nothing, since that also holds before the run begins; the
        // reply's text has to be there as well. The check for an empty list guards the call to
        // last.
        return !probe.activeRunId() && !probe.turns().isEmpty() &&
               probe.turns().last().plainText().contains(QStringLiteral("我们沿着小路慢慢往上走"));
    };
    ASSERT_TRUE(waitUntil(replied, std::chrono::seconds(20)));
    ASSERT_NE(waitFor(QStringLiteral("send-message-button")), nullptr);
    EXPECT_TRUE(probe.composer()->isEmpty());
    EXPECT_FALSE(probe.statusMessage());

    // A second message is stopped while its reply streams.
    click(QStringLiteral("chat-composer-field"));
    typeText(QStringLiteral("再说一遍"));
    click(QStringLiteral("send-message-button"));
    // Waiting for a streaming bubble makes the stop meet a reply in progress and not a run that
    // has yet to begin.
    ASSERT_TRUE(waitUntil([&] { return !probe.streamingBubbles().empty(); }));
    ASSERT_NE(waitFor(QStringLiteral("stop-generation-button")), nullptr);
    click(QStringLiteral("stop-generation-button"));
    ASSERT_TRUE(waitUntil([&] { return !probe.activeRunId(); }, std::chrono::seconds(20)));
    EXPECT_EQ(probe.statusMessage(), QStringLiteral("已停止生成。"));
    auto *banner = qobject_cast<QLabel *>(waitFor(QStringLiteral("chat-stream-error-text")));
    ASSERT_NE(banner, nullptr);
    EXPECT_EQ(banner->text(), QStringLiteral("已停止生成。"));
    // A stop asked for by the user shares the banner with stream errors but offers nothing to
    // resume.
    EXPECT_EQ(find(QStringLiteral("chat-resume-stream-button")), nullptr);
    EXPECT_NE(find(QStringLiteral("send-message-button")), nullptr);

    // The archived conversation shows only the read-only notice.
    ChatPage *archived = openChat(conversationId(QStringLiteral("旧日信件")));
    ASSERT_NE(archived, nullptr);
    ASSERT_NE(waitFor(QStringLiteral("chat-read-only-notice")), nullptr);
    // The absences are checked only after the notice is up, as the controls would also be missing
    // on a page not yet built.
    for (const char *key : {"chat-composer-field", "send-message-button", "attach-message-button",
                            "chat-connection-dropdown", "chat-no-model-notice"})
        EXPECT_EQ(find(QString::fromLatin1(key)), nullptr) << key;
}

} // namespace
} // namespace ovrel::test

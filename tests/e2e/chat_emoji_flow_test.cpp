/*
 * Drives the chat page of a running application with clicks and typed text while a service held by
 * the fixture answers it. Every test signs in, opens a conversation and wraps the page in a
 * ChatPageProbe, so checks can compare visible widgets with the state behind them. Control calls
 * pace the sticker jobs and have to reach the service before the click or refresh they are meant
 * to affect. What the service keeps is read back through separate clients, so a page that only
 * changed its own display would still fail.
 */
#include "core/json.h"
#include "e2e_fixture.h"
#include "features/auth/auth_controller.h"
#include "features/chat/chat_page.h"
#include "features/chat/emoji_views.h"
#include "features/chat/turn_view.h"
#include "network/http_client_core.h"
#include "support/chat_page_harness.h"
#include "support/task_runner.h"
#include "widgets/buttons.h"
#include "widgets/markdown/selectable_list_view.h"
#include "widgets/snack_bar_host.h"

#include <QLabel>
#include <QLineEdit>

namespace ovrel::test {
namespace {

// The whole program against the stand-in: a sticker generated for a reply, sent and put away; the
// session image grant opened and revoked from the app bar.
class ChatEmojiFlow : public EndToEnd
{
protected:
    // Finds the conversation by title and returns the first match. A missing seed throws, which
    // ends the test before a page is opened for an empty id.
    Conversation morning()
    {
        // run() finishes the request inside this expression, so the temporary client lives long
        // enough for it.
        for (const Conversation &conversation : run(chatClient()->listConversations()))
            if (conversation.title == morningTitle)
                return conversation;
        throw std::runtime_error("no seeded conversation");
    }
    // Returns a value, so it can only use EXPECT checks: a failed step is recorded and the
    // function carries on. Callers therefore assert that the result is not null.
    ChatPage *openChat(const QString &conversationId)
    {
        app()->router()->go(QStringLiteral("/chat/") + conversationId);
        EXPECT_TRUE(waitForLocation(QStringLiteral("/chat/") + conversationId));
        EXPECT_NE(waitFor(QStringLiteral("chat-composer-field"), std::chrono::seconds(15)), nullptr);
        // The search goes through the whole application and can turn up hidden pages too, so
        // visibility decides.
        for (ChatPage *page : app()->findChildren<ChatPage *>())
            if (page->isVisible())
                return page;
        return nullptr;
    }
    // A missing label reads as an empty string, which lets callers poll for a text before its
    // widget exists.
    QString shownText(const QString &key)
    {
        auto *label = find<QLabel>(key);
        return label ? label->text() : QString();
    }
    // Polls for an exact match. The tests read page state straight after it without another wait,
    // so they rely on that state being updated no later than the message.
    bool snackShows(ChatPage *page, const char *message)
    {
        ChatPageProbe probe(page);
        return waitUntil([&] { return probe.snackBar()->currentMessage() == QString::fromUtf8(message); });
    }
    // The service's answer to GET of the conversation's grant: its status and body.
    std::pair<int, QByteArray> grantResponse(const QString &conversationId)
    {
        // A client of its own, using the service's TLS configuration, so the answer does not pass
        // through the page's repository or state.
        HttpClientCore core(service().baseUrl(), {},
                            HttpClientSettings{std::chrono::seconds(10), service().sslConfiguration()});
        // Borrows the app's access token, so the test must have signed in; without one the header
        // is sent with an empty token.
        const QByteArray token = app()->authController()->accessToken().value_or(QString()).toUtf8();
        HttpRequest request{QByteArrayLiteral("GET"),
                            core.resolve(QStringLiteral("conversations/") + conversationId +
                                         QStringLiteral("/image-generation-grant")),
                            {{"authorization", "Bearer " + token}},
                            std::nullopt};
        const HttpResponse response = run(core.send(std::move(request)));
        return {response.status, response.body};
    }
};

TEST_F(ChatEmojiFlow, AGeneratedStickerIsSentUnderTheReplyAndPutAway)
{
    signInAsDemo();
    ChatPage *page = openChat(morning().id);
    ASSERT_NE(page, nullptr);
    ChatPageProbe probe(page);
    // Loading may end before an image connection is there, so both are awaited before the test
    // relies on generation.
    ASSERT_TRUE(waitUntil([&] { return !probe.loading() && !probe.imageConnections().isEmpty(); }));

    click(QStringLiteral("chat-composer-field"));
    typeText(QStringLiteral("给这条回复配一张表情吧"));
    click(QStringLiteral("send-message-button"));

    // The run ends with the service's suggestion: it is offered once, and declined here.
    ASSERT_NE(waitFor(QStringLiteral("confirm-emoji-generation"), std::chrono::seconds(30)), nullptr);
    EXPECT_EQ(shownText(QStringLiteral("dialog-title")), QStringLiteral("为这条回复生成表情？"));
    ASSERT_FALSE(probe.turns().isEmpty());
    // A copy, because the turn list can change later while this id is still needed for widget
    // keys.
    const ChatTurn reply = probe.turns().last();
    ASSERT_EQ(reply.role, ChatMessageRole::assistant);
    EXPECT_EQ(probe.suggestedEmojiTurnIds(), QSet<QString>{reply.id});
    click(QStringLiteral("dialog-no-button"));
    // The next dialog uses the same key. Without this wait, the later waitFor could find the
    // declined dialog and the test would confirm the wrong one.
    ASSERT_TRUE(waitUntil([&] { return !find(QStringLiteral("confirm-emoji-generation")); }));

    // "生成表情" on the reply, confirmed; the job stays running until the test lets it finish.
    service().control(QStringLiteral("sticker-jobs/hold"));
    // The reply is the last turn, so scrolling to the end brings its button into view for the
    // click.
    find<SelectableListView>(QStringLiteral("chat-message-list"))->scrollToEnd(false);
    click(QStringLiteral("emoji-turn-") + reply.id);
    ASSERT_NE(waitFor(QStringLiteral("confirm-emoji-generation")), nullptr);
    EXPECT_EQ(shownText(QStringLiteral("dialog-title")), QStringLiteral("生成一张表情？"));
    // Only the opening is fixed; what follows the slash may vary.
    EXPECT_TRUE(shownText(QStringLiteral("dialog-message")).startsWith(QStringLiteral("将调用“表情生成 / ")))
        << shownText(QStringLiteral("dialog-message")).toStdString();
    click(QStringLiteral("confirm-emoji-generation"));

    // Generations are keyed by the turn they were made for. The wait has to come first because
    // at() throws for a missing key.
    ASSERT_TRUE(waitUntil([&] { return probe.emojiGenerations().count(reply.id) > 0; }));
    const QString jobId = probe.emojiGenerations().at(reply.id).job.id;
    ASSERT_TRUE(waitUntil([&] {
        return shownText(QStringLiteral("emoji-generation-text-") + jobId) == QStringLiteral("正在生成表情");
    })) << shownText(QStringLiteral("emoji-generation-text-") + jobId).toStdString();
    EXPECT_NE(find(QStringLiteral("cancel-emoji-generation-") + jobId), nullptr);
    // While its job is shown the reply offers no second generation.
    QWidget *again = find(QStringLiteral("emoji-turn-") + reply.id);
    ASSERT_NE(again, nullptr);
    EXPECT_FALSE(again->isEnabled());

    service().control(QStringLiteral("sticker-jobs/release"));
    // Looks the entry up afresh on each poll, since it may be replaced or absent. A non-empty
    // asset list is also what makes first() valid below.
    ASSERT_TRUE(waitUntil([&] {
        const auto entry = probe.emojiGenerations().find(reply.id);
        return entry != probe.emojiGenerations().end() && !entry->second.job.outputAssetIds.isEmpty();
    }));
    const QString assetId = probe.emojiGenerations().at(reply.id).job.outputAssetIds.first();
    ASSERT_NE(waitFor(QStringLiteral("generated-emoji-candidate-") + assetId), nullptr);
    // The progress row is keyed by job and the candidate by asset, so both could be on screen
    // together; this checks that one replaced the other.
    EXPECT_EQ(find(QStringLiteral("emoji-generation-") + jobId), nullptr);
    ASSERT_NE(waitFor(QStringLiteral("generated-emoji-image-") + assetId), nullptr);
    click(QStringLiteral("send-once-emoji-") + assetId);

    // The candidate goes; the sent sticker shows under the reply.
    ASSERT_TRUE(snackShows(page, "表情已发送，本次后不会自动复用。"));
    // The state has to be cleared by now, while the candidate's widget may take a little longer to
    // go and is polled for.
    EXPECT_EQ(probe.emojiGenerations().count(reply.id), 0u);
    EXPECT_TRUE(waitUntil([&] { return !find(QStringLiteral("generated-emoji-candidate-") + assetId); }));
    QString sendId;
    // Accepts exactly one send of this asset under this reply. With two sends, or one under
    // another turn, sendId stays empty and the assertion below fails.
    for (const auto &[turnId, sends] : probe.emojiSendsByTurn())
        if (turnId == reply.id && sends.size() == 1 && sends.first().emojiAssetId == assetId)
            sendId = sends.first().id;
    ASSERT_FALSE(sendId.isEmpty());
    QWidget *image = waitFor(QStringLiteral("emoji-image-") + sendId);
    ASSERT_NE(image, nullptr);
    QWidget *under = image;
    // Climbs from the image to the TurnView that encloses it, which proves where the sticker is
    // placed; an image outside any turn ends with null.
    while (under && !qobject_cast<TurnView *>(under))
        under = under->parentWidget();
    ASSERT_NE(under, nullptr);
    // The loop stopped on a successful qobject_cast, so the static_cast needs no check of its own.
    EXPECT_EQ(static_cast<TurnView *>(under)->turn().id, reply.id);

    // "不再使用" puts it away here and on the service.
    click(QStringLiteral("suppress-emoji-") + sendId);
    ASSERT_TRUE(snackShows(page, "已停止使用这个表情。"));
    EXPECT_EQ(find(QStringLiteral("emoji-image-") + sendId), nullptr);
    // The send keeps its view and loses only the image. The list must not be empty, or the loop
    // below would pass without checking anything.
    const QList<EmojiSendView *> views =
        app()->findChildren<EmojiSendView *>(QStringLiteral("emoji-send-") + sendId);
    ASSERT_FALSE(views.isEmpty());
    for (const EmojiSendView *view : views)
        EXPECT_FALSE(view->showsImage());
    // Read with a new client, so this reflects what the service stored and not the page's copy.
    EXPECT_FALSE(run(chatClient()->getEmojiAsset(assetId)).canDisplaySentAsset());
}

TEST_F(ChatEmojiFlow, TheAppBarOpensAGrantOfFiveJobsAndRevokesIt)
{
    signInAsDemo();
    const Conversation conversation = morning();
    {
        // Preferences are changed before the page opens, so it loads with session authorization
        // already allowed. The other values are copied from the stored set to keep them as they
        // were.
        std::unique_ptr<HttpChatRepository> chat = chatClient();
        const EmojiPreferences stored = run(chat->getEmojiPreferences());
        EmojiPreferencesChange change;
        change.autoSendReviewedAssets = stored.autoSendReviewedAssets;
        change.automaticGenerationEnabled = true;
        change.generationAuthorizationMode = EmojiGenerationAuthorizationMode::allowSession;
        change.generationBudget = stored.generationBudget;
        change.minimumMatchConfidence = stored.minimumMatchConfidence;
        run(chat->replaceEmojiPreferences(stored, change));
    }
    ChatPage *page = openChat(conversation.id);
    ASSERT_NE(page, nullptr);
    ChatPageProbe probe(page);
    // The cast relies on this key belonging to an IconButton; a null result stays null and is
    // caught below.
    auto *grant = static_cast<IconButton *>(waitFor(QStringLiteral("chat-session-image-grant-button")));
    ASSERT_NE(grant, nullptr);
    EXPECT_EQ(grant->accessibleName(), QStringLiteral("开启本会话自动生图"));
    // Remembered so that the later checks can tell that the glyph changes and then returns,
    // without naming either glyph.
    const char32_t offGlyph = grant->codePoint();

    click(QStringLiteral("chat-session-image-grant-button"));
    auto *jobs = qobject_cast<QLineEdit *>(waitFor(QStringLiteral("session-image-max-jobs")));
    ASSERT_NE(jobs, nullptr);
    EXPECT_EQ(jobs->text(), QStringLiteral("10"));
    click(QStringLiteral("session-image-max-jobs"));
    // Selects the preset 10 so that the typed 5 replaces it; otherwise the digit would be added to
    // the existing text.
    QTest::keyClick(jobs, Qt::Key_A, Qt::ControlModifier);
    typeText(QStringLiteral("5"));
    click(QStringLiteral("session-image-max-cost"));
    typeText(QStringLiteral("12.5"));
    // Checked after the cost was typed, which also shows that none of those keys landed in the
    // jobs field.
    EXPECT_EQ(jobs->text(), QStringLiteral("5"));
    click(QStringLiteral("confirm-session-image-grant"));

    ASSERT_TRUE(snackShows(page, "本会话自动生图已开启。"));
    EXPECT_EQ(find(QStringLiteral("session-image-grant-dialog")), nullptr);
    EXPECT_EQ(grant->accessibleName(), QStringLiteral("关闭本会话自动生图"));
    EXPECT_NE(grant->codePoint(), offGlyph);
    EXPECT_TRUE(grant->isEnabled());
    const auto [status, body] = grantResponse(conversation.id);
    // Stops here on any other status, because the body is parsed next and at() throws when a
    // member is missing.
    ASSERT_EQ(status, 200);
    const boost::json::object held = json::parseObject(QByteArrayView(body));
    EXPECT_EQ(held.at("max_jobs").as_int64(), 5);
    // The cost is held in minor units: 12.5 typed in the dialog becomes 12.5 × 100 = 1250.
    EXPECT_EQ(held.at("max_cost_minor").as_int64(), 1250);
    EXPECT_EQ(std::string_view(held.at("status").as_string()), "ACTIVE");

    // The same button asks before it revokes.
    click(QStringLiteral("chat-session-image-grant-button"));
    ASSERT_NE(waitFor(QStringLiteral("revoke-session-image-grant")), nullptr);
    EXPECT_EQ(shownText(QStringLiteral("dialog-title")), QStringLiteral("关闭本会话自动生图？"));
    // No job has run under the grant, so 0 are used out of the 5 entered above.
    EXPECT_EQ(shownText(QStringLiteral("dialog-message")),
              QStringLiteral("已使用 0/5 次。关闭后不会影响文字聊天或已提交的任务。"));
    click(QStringLiteral("revoke-session-image-grant"));
    ASSERT_TRUE(snackShows(page, "本会话自动生图已关闭。"));
    EXPECT_EQ(grant->accessibleName(), QStringLiteral("开启本会话自动生图"));
    EXPECT_EQ(grant->codePoint(), offGlyph);
    // The page has dropped its grant, and the service answers 404 instead of returning a revoked
    // one.
    EXPECT_FALSE(probe.sessionImageGrant().has_value());
    EXPECT_EQ(grantResponse(conversation.id).first, 404);
}

// A sticker job whose event stream the service drops after "RUNNING" is read once and keeps its
// spinner; a refresh reads it again, and the finished candidate shows.
TEST_F(ChatEmojiFlow, AJobWhoseStreamWasDroppedEndsOnARefresh)
{
    signInAsDemo();
    ChatPage *page = openChat(morning().id);
    ASSERT_NE(page, nullptr);
    ChatPageProbe probe(page);
    ASSERT_TRUE(waitUntil([&] { return !probe.loading() && !probe.imageConnections().isEmpty(); }));
    std::optional<ChatTurn> reply;
    // Each match overwrites the one before, so the last assistant turn is kept even if a user turn
    // follows it.
    for (const ChatTurn &turn : probe.turns())
        if (turn.role == ChatMessageRole::assistant)
            reply = turn;
    ASSERT_TRUE(reply);

    // Both controls are set before the confirming click creates the job, so its first stream
    // already meets them.
    service().control(QStringLiteral("sticker-jobs/drop-once"));
    // Held at RUNNING, so the one read after the drop finds it running however slow the machine.
    service().control(QStringLiteral("sticker-jobs/hold"));
    find<SelectableListView>(QStringLiteral("chat-message-list"))->scrollToEnd(false);
    ASSERT_NE(waitFor(QStringLiteral("emoji-turn-") + reply->id), nullptr);
    click(QStringLiteral("emoji-turn-") + reply->id);
    ASSERT_NE(waitFor(QStringLiteral("confirm-emoji-generation")), nullptr);
    click(QStringLiteral("confirm-emoji-generation"));
    ASSERT_TRUE(waitUntil([&] { return probe.emojiGenerations().count(reply->id) > 0; }));
    // The stream is gone and the one read found the job still running.
    ASSERT_TRUE(waitUntil([&] {
        // A stream count of 0 would also hold before the stream was opened, so the running status
        // is required in the same poll.
        const auto entry = probe.emojiGenerations().find(reply->id);
        return probe.controller().emoji().jobStreamCount() == 0 && entry != probe.emojiGenerations().end() &&
               entry->second.job.status == EmojiImageGenerationJobStatus::running;
    }));
    saveShot(page, "sticker-dropped");

    // Released before the refresh so that the new read can find the job finished; no stream is
    // open to report it.
    service().control(QStringLiteral("sticker-jobs/release"));
    click(QStringLiteral("chat-refresh-button"));
    ASSERT_TRUE(waitUntil(
        [&] {
            const auto entry = probe.emojiGenerations().find(reply->id);
            return entry != probe.emojiGenerations().end() && !entry->second.job.outputAssetIds.isEmpty();
        },
        std::chrono::seconds(20)));
    const QString assetId = probe.emojiGenerations().at(reply->id).job.outputAssetIds.first();
    ASSERT_NE(waitFor(QStringLiteral("generated-emoji-candidate-") + assetId), nullptr);
    saveShot(page, "sticker-after-refresh");
}

} // namespace
} // namespace ovrel::test

/*
 * Tests the writing area of a chat page at two levels. The first tests call the preview and layout
 * functions, and the model controls widget, without a page. The later ones go through a fixture
 * that opens a page, answers its load with chosen connections, and then finds widgets by key to
 * click them or read their state. Replies from the turn client, picker and navigator are given by
 * hand, so a test can look at the page between a request and its answer. The checks compare the
 * widgets with the state read through probe().
 */
#include "features/chat/chat_status_views.h"
#include "features/chat/composer_panel.h"
#include "support/chat_page_harness.h"
#include "widgets/buttons.h"
#include "widgets/snack_bar_host.h"

#include <QApplication>
#include <QClipboard>
#include <QComboBox>
#include <QKeyEvent>
#include <QLabel>
#include <QMimeData>
#include <QPushButton>
#include <QTest>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextLayout>
#include <QToolButton>

namespace ovrel::test {
namespace {

// Replaces the bubbles of the sample turn with a single one, so that the quoted text depends on
// the given parts alone. An empty list still gives a turn with one bubble.
ChatTurn turnWith(QList<ChatMessagePart> parts)
{
    ChatTurn turn = sampleTurn(QStringLiteral("quoted"), 1, ChatMessageRole::assistant);
    turn.bubbles = {ChatBubble{std::move(parts)}};
    return turn;
}

ChatMessagePart textPart(ChatPartKind kind, const QString &text)
{
    ChatMessagePart part;
    part.kind = kind;
    part.text = text;
    return part;
}

// The first character of the seed, repeated 64 times, becomes the hash, and the keys of the card's
// buttons end in that hash. Seed "a" therefore gives "remove-attachment-" followed by 64 times a.
// The seed must not be empty, and seeds with the same first character share their keys.
std::shared_ptr<ComposerAttachment> attachmentAt(const QString &hexSeed, ComposerAttachmentStage stage)
{
    auto attachment = readyAttachment(QStringLiteral("att-") + hexSeed);
    attachment->file.sha256 = QString(64, hexSeed.at(0));
    attachment->stage = stage;
    // The inner attachment is kept for the ready stage alone; in the other stages the card has a
    // file but no finished attachment.
    if (stage != ComposerAttachmentStage::ready)
        attachment->attachment.reset();
    return attachment;
}

// The preview joins the parts with a blank, shrinks each run of white space to one blank and drops
// blanks at both ends. When nothing is left, a fixed label stands in. The ideographic space U+3000
// and the line separator U+2028 count as white space too, so a rule for ASCII blanks alone would
// fail here.
TEST(QuotePreviewText, MakesEveryRunOfWhiteSpaceOneBlank)
{
    struct Case
    {
        const char *name;
        QList<ChatMessagePart> parts;
        QString expected;
    };
    // The attachment case gives its part a text on purpose: that text must not reach the preview,
    // which falls back to the label as if there were no parts.
    const QList<Case> cases = {
        {"tabs and line breaks",
         {textPart(ChatPartKind::markdown, QStringLiteral("第一行\t\t第二行\n\n 第三行"))},
         QStringLiteral("第一行 第二行 第三行")},
        {"full-width spaces",
         {textPart(ChatPartKind::markdown, QStringLiteral("\u3000山口\u3000\u3000的早晨\u3000"))},
         QStringLiteral("山口 的早晨")},
        {"two parts",
         {textPart(ChatPartKind::markdown, QStringLiteral("甲")),
          textPart(ChatPartKind::code, QStringLiteral("乙"))},
         QStringLiteral("甲 乙")},
        {"line separator",
         {textPart(ChatPartKind::markdown, QStringLiteral("上\u2028下"))},
         QStringLiteral("上 下")},
        {"only blanks",
         {textPart(ChatPartKind::markdown, QStringLiteral(" \t\u3000\n"))},
         QStringLiteral("引用消息")},
        {"attachments only",
         {textPart(ChatPartKind::attachment, QStringLiteral("照片"))},
         QStringLiteral("引用消息")},
        {"no parts", {}, QStringLiteral("引用消息")},
    };
    for (const Case &c : cases)
        EXPECT_EQ(quotePreviewText(turnWith(c.parts)), c.expected) << c.name;
}

// The limit belongs to the one-row side: 559 gives two rows and 560 gives one. A missing width
// means no bound and gives one row, while 0 is a real width and gives two, so the two must not be
// treated alike.
TEST(ModelControlsLayoutRule, OneRowFrom560AndWhenUnbounded)
{
    EXPECT_EQ(modelControlsLayout(559), ModelControlsLayout::twoRows);
    EXPECT_EQ(modelControlsLayout(560), ModelControlsLayout::oneRow);
    EXPECT_EQ(modelControlsLayout(980), ModelControlsLayout::oneRow);
    EXPECT_EQ(modelControlsLayout(std::nullopt), ModelControlsLayout::oneRow);
    EXPECT_EQ(modelControlsLayout(0), ModelControlsLayout::twoRows);
}

TEST(ModelControlsWidget, PlacesTheModeByWidth)
{
    ModelControls controls({});
    ModelControls::Data data;
    data.connections = {chatConnection(QStringLiteral("c1"), {chatModel(QStringLiteral("m1"))})};
    data.selectedConnection = data.connections.first();
    data.models = data.selectedConnection.models;
    data.selectedModel = data.models.first();
    controls.setData(data);
    controls.show();

    // The new size reaches the child widgets through layout events, so these must be processed
    // before any geometry is read. The same holds for the second resize.
    controls.resize(560, 200);
    QApplication::processEvents();
    EXPECT_EQ(controls.currentLayout(), ModelControlsLayout::oneRow);
    EXPECT_EQ(controls.displayModeBox()->width(), 150);
    // The connection box may sit inside another widget, so its centre is mapped to the coordinates
    // of the controls before the heights are compared. Equal centres mean that both boxes stand in
    // one row.
    EXPECT_EQ(controls.displayModeBox()->geometry().center().y(),
              controls.connectionBox()->mapTo(&controls, controls.connectionBox()->rect().center()).y());

    controls.resize(559, 200);
    QApplication::processEvents();
    EXPECT_EQ(controls.currentLayout(), ModelControlsLayout::twoRows);
    EXPECT_GT(controls.displayModeBox()->y(),
              controls.connectionBox()->mapTo(&controls, QPoint(0, controls.connectionBox()->height())).y());
    // In two rows the mode box takes the full width of the controls instead of the fixed 150 of
    // the single row.
    EXPECT_EQ(controls.displayModeBox()->width(), 559);
}

// The order matters beyond the labels, because the page tests choose a mode by its index: index 2
// is the third label and must give the immersive mode. The list is there before setData is called.
TEST(ModelControlsWidget, ListsTheModesInOrder)
{
    ModelControls controls({});
    QStringList labels;
    for (int i = 0; i < controls.displayModeBox()->count(); ++i)
        labels << controls.displayModeBox()->itemText(i);
    EXPECT_EQ(labels, (QStringList{QStringLiteral("即时"), QStringLiteral("自然"), QStringLiteral("沉浸"),
                                   QStringLiteral("立即显示全部")}));
}

// The helpers look a widget up by its key on each call and keep no pointer, so a test can go on
// using them after the page has changed what it shows.
class ChatPageComposerTest : public ChatPageHarness
{
protected:
    // The overlap is deliberate. c1 and c2 share m1, so switching between them can keep the model,
    // while m2 and m3 exist on one side only. c3 has just a disabled model and so offers nothing
    // usable.
    QList<AiServiceConnection> connections() const
    {
        return {chatConnection(QStringLiteral("c1"),
                               {chatModel(QStringLiteral("m1")), chatModel(QStringLiteral("m2"))}),
                chatConnection(QStringLiteral("c2"),
                               {chatModel(QStringLiteral("m1")), chatModel(QStringLiteral("m3"))}),
                chatConnection(QStringLiteral("c3"), {chatModel(QStringLiteral("off"), false)})};
    }
    // open() must come first, since answerLoad() replies to the load that the opened page has
    // started.
    void openLoaded(Conversation conversation = sampleConversation())
    {
        open();
        answerLoad(connections(), {}, {}, std::move(conversation));
    }
    // Asks whether the widget would be visible if the page were, so the answer does not depend on
    // the page being on screen. A missing widget counts as not shown, so a false result covers
    // both absent and hidden.
    bool shown(const QString &key) const
    {
        const QWidget *widget = find(key);
        return widget && widget->isVisibleTo(page());
    }
    // A missing widget counts as not enabled. A false result therefore does not prove that the
    // widget exists, and tests that need this check shown() as well. A disabled parent also makes
    // the result false.
    bool enabled(const QString &key) const
    {
        const QWidget *widget = find(key);
        return widget && widget->isEnabled();
    }
    // Qt ignores click() on a disabled button, which would let a test go on as if it had been
    // pressed; the assertion turns that into a failure. A failed assertion leaves this helper
    // only, not the calling test.
    void click(const QString &key) const
    {
        auto *button = find<QAbstractButton>(key);
        ASSERT_NE(button, nullptr) << key.toStdString();
        ASSERT_TRUE(button->isEnabled()) << key.toStdString();
        button->click();
    }
    void pick(const QString &key, int index) const
    {
        auto *box = find<QComboBox>(key);
        ASSERT_NE(box, nullptr);
        box->setCurrentIndex(index);
        // Qt emits activated() for a choice made by the user and not for setCurrentIndex(), so the
        // signal is sent by hand to act as a real choice.
        Q_EMIT box->activated(index);
    }
    ComposerField *field() const { return find<ComposerField>(QStringLiteral("chat-composer-field")); }
};

// Three rules are checked together. The banner is independent of the rest, an archived
// conversation shows the read-only notice whatever the connections are, and the no-model notice
// appears only when the conversation is not archived. Archived without a connection thus gives the
// read-only notice alone.
TEST_F(ChatPageComposerTest, ComposesThePanelFromTheState)
{
    struct Case
    {
        bool banner;
        bool archived;
        bool connection;
        bool model;
    };
    const QStringList writerKeys = {
        QStringLiteral("chat-connection-dropdown"), QStringLiteral("chat-composer-field"),
        QStringLiteral("attach-message-button"), QStringLiteral("send-message-button")};
    // Each case opens a page of its own and closes it at the end, so no banner or notice is
    // carried into the next case.
    for (const Case c :
         {Case{false, false, true, true}, Case{true, false, true, true}, Case{false, true, true, true},
          Case{true, true, true, true}, Case{true, true, false, false}, Case{false, false, true, false},
          Case{true, false, false, false}}) {
        const std::string name = "banner " + std::to_string(c.banner) + " archived " +
                                 std::to_string(c.archived) + " connection " + std::to_string(c.connection) +
                                 " model " + std::to_string(c.model);
        open();
        Conversation conversation = sampleConversation();
        if (c.archived)
            conversation.status = ConversationStatus::archived;
        QList<AiServiceConnection> list;
        if (c.connection)
            list = {
                chatConnection(QStringLiteral("c1"),
                               {chatModel(QStringLiteral("m1"), c.model)})}; // a disabled model is unusable
        answerLoad(list, {}, {}, conversation);
        if (c.banner)
            probe().setStatusMessage(QStringLiteral("拒绝"));

        EXPECT_EQ(shown(QStringLiteral("chat-stream-error")), c.banner) << name;
        EXPECT_EQ(shown(QStringLiteral("chat-read-only-notice")), c.archived) << name;
        const bool writing = !c.archived && c.connection && c.model;
        // The writing widgets appear and vanish as a group. This includes the connection
        // drop-down: with a single unusable connection there is no other to switch to, unlike the
        // later test that loads three.
        for (const QString &key : writerKeys)
            EXPECT_EQ(shown(key), writing) << name << " " << key.toStdString();
        EXPECT_EQ(shown(QStringLiteral("chat-no-model-notice")), !c.archived && !writing) << name;
        EXPECT_EQ(shown(QStringLiteral("open-ai-settings-button")), !c.archived && !writing) << name;
        closePage();
    }
}

// Sending depends on the attachments: a single one that is not ready blocks it. Attaching depends
// on their number: it is still possible with 17 and no longer with 18. The text is left empty
// throughout, which shows that it plays no part in the button's state.
TEST_F(ChatPageComposerTest, SendIsEnabledByTheRuleAndNotByTheText)
{
    using S = ComposerAttachmentStage;
    struct Case
    {
        const char *name;
        QList<S> stages;
        bool send;
        bool attach;
    };
    const QList<Case> cases = {
        {"nothing", {}, true, true},
        {"one ready", {S::ready}, true, true},
        {"uploading", {S::ready, S::uploading}, false, true},
        {"checking", {S::checking}, false, true},
        {"waiting", {S::waiting}, false, true},
        {"failed", {S::failed}, false, true},
        {"18 ready", QList<S>(18, S::ready), true, false},
        {"17 ready", QList<S>(17, S::ready), true, true},
    };
    openLoaded();
    for (const Case &c : cases) {
        QList<std::shared_ptr<ComposerAttachment>> list;
        // The seeds repeat after ten entries, so the lists of 17 and of 18 contain the same ten
        // hashes. Only the longer one disables attaching, which shows that entries are counted and
        // not distinct files. Cards with equal keys do no harm here, as none is looked up.
        for (qsizetype i = 0; i < c.stages.size(); ++i)
            list.append(attachmentAt(QString::number(i % 10, 16), c.stages[i]));
        // Seeding replaces the former list, so the cases can share one page.
        probe().seedComposerAttachments(list);
        EXPECT_EQ(enabled(QStringLiteral("send-message-button")), c.send) << c.name;
        EXPECT_EQ(probe().canSendMessage(), c.send) << c.name;
        EXPECT_EQ(enabled(QStringLiteral("attach-message-button")), c.attach) << c.name;
    }

    // Removing the one unfinished attachment enables sending again.
    auto waiting = attachmentAt(QStringLiteral("a"), S::waiting);
    probe().seedComposerAttachments({attachmentAt(QStringLiteral("b"), S::ready), waiting});
    EXPECT_FALSE(enabled(QStringLiteral("send-message-button")));
    click(QStringLiteral("remove-attachment-") + QString(64, QLatin1Char('a')));
    // Removal marks the object itself as well as dropping it from the list. The test's own shared
    // pointer keeps it alive so that the mark can still be read.
    EXPECT_TRUE(waiting->removed);
    EXPECT_EQ(probe().composerAttachments().size(), 1);
    EXPECT_TRUE(enabled(QStringLiteral("send-message-button")));

    // An empty text without attachments: enabled, and pressing it sends nothing.
    probe().seedComposerAttachments({});
    EXPECT_TRUE(enabled(QStringLiteral("send-message-button")));
    click(QStringLiteral("send-message-button"));
    EXPECT_EQ(turnClient->createTurnCalls.count(), 0u);
    EXPECT_FALSE(probe().sending());
}

// Covers the time between pressing send and the answer to the create call. Meanwhile the controls
// are locked and the button is busy. A failure unlocks the button, shows the banner and leaves the
// text in place, so the user can send it again.
TEST_F(ChatPageComposerTest, SendingAndPickingDisableWhatTheyShould)
{
    openLoaded();
    probe().composer()->setPlainText(QStringLiteral("你好"));
    click(QStringLiteral("send-message-button"));
    EXPECT_TRUE(probe().sending());
    EXPECT_FALSE(enabled(QStringLiteral("send-message-button")));
    EXPECT_TRUE(find<ComposerActionButton>(QStringLiteral("send-message-button"))->isBusy());
    EXPECT_FALSE(enabled(QStringLiteral("attach-message-button")));
    EXPECT_FALSE(enabled(QStringLiteral("chat-composer-field")));
    EXPECT_FALSE(enabled(QStringLiteral("chat-model-dropdown")));
    turnClient->createTurnCalls.last().fail(
        ChatRepositoryException(FailureKind::connectivity, QStringLiteral("网络不可用")));
    EXPECT_TRUE(enabled(QStringLiteral("send-message-button")));
    EXPECT_FALSE(find<ComposerActionButton>(QStringLiteral("send-message-button"))->isBusy());
    EXPECT_TRUE(shown(QStringLiteral("chat-stream-error")));
    // The failed call never started a run, so there is no stream to resume, and the banner comes
    // without that button.
    EXPECT_FALSE(shown(QStringLiteral("chat-resume-stream-button")));
    EXPECT_EQ(probe().composer()->toPlainText(), QStringLiteral("你好"));
}

TEST_F(ChatPageComposerTest, DuringARunStopReplacesSendAndNothingCanBeRemoved)
{
    open();
    answerLoad(connections());
    probe().setQuotedTurn(turnWith({textPart(ChatPartKind::markdown, QStringLiteral("引用的话"))}));
    probe().composer()->setPlainText(QStringLiteral("你好"));
    probe().send();
    // The answer to the create call is what starts the run; until then the page is merely sending.
    // The checks on the stop button need this step.
    turnClient->createTurnCalls.last().succeed(
        sampleStart(QStringLiteral("run-1"), sampleTurn(QStringLiteral("u1"), 1)));
    // The run cleared the quote; quote again and seed cards, as an edit in flight would leave them.
    probe().setQuotedTurn(turnWith({textPart(ChatPartKind::markdown, QStringLiteral("引用的话"))}));
    auto waiting = attachmentAt(QStringLiteral("c"), ComposerAttachmentStage::waiting);
    auto failed = attachmentAt(QStringLiteral("d"), ComposerAttachmentStage::failed);
    auto uploading = attachmentAt(QStringLiteral("e"), ComposerAttachmentStage::uploading);
    probe().seedComposerAttachments({waiting, failed, uploading});

    EXPECT_FALSE(shown(QStringLiteral("send-message-button")));
    EXPECT_TRUE(shown(QStringLiteral("stop-generation-button")));
    EXPECT_TRUE(enabled(QStringLiteral("stop-generation-button")));
    for (const char *key : {"chat-composer-field", "chat-connection-dropdown", "chat-model-dropdown",
                            "chat-display-mode-dropdown", "remove-quote-button", "attach-message-button"})
        EXPECT_FALSE(enabled(QString::fromLatin1(key))) << key;
    const QString c64(64, QLatin1Char('c')), d64(64, QLatin1Char('d')), e64(64, QLatin1Char('e'));
    // Removing is locked during a run, but the retry button stays visible for the waiting and the
    // failed card. The uploading card has none, as its transfer is still going on.
    EXPECT_FALSE(enabled(QStringLiteral("remove-attachment-") + c64));
    EXPECT_TRUE(shown(QStringLiteral("retry-attachment-") + c64));
    EXPECT_TRUE(shown(QStringLiteral("retry-attachment-") + d64));
    EXPECT_FALSE(shown(QStringLiteral("retry-attachment-") + e64));

    // Stopping takes two steps: the cancel request goes out, then the stream reports the end of
    // the run. In between, the stop button stays in view but is busy and disabled, so it cannot be
    // pressed twice.
    click(QStringLiteral("stop-generation-button"));
    EXPECT_TRUE(probe().stopping());
    EXPECT_FALSE(enabled(QStringLiteral("stop-generation-button")));
    EXPECT_TRUE(find<ComposerActionButton>(QStringLiteral("stop-generation-button"))->isBusy());
    ASSERT_EQ(turnClient->cancelGenerationCalls.count(), 1u);
    turnClient->cancelGenerationCalls.at(0).succeed();

    // With this event the run is over: send returns, and the quote and the cards can be removed
    // again. The message is shown without a resume button, because nothing is left to resume.
    lastStream().feed->push(runEvent("run.stopped", 1));
    EXPECT_EQ(probe().statusMessage(), QStringLiteral("已停止生成。"));
    EXPECT_TRUE(shown(QStringLiteral("send-message-button")));
    EXPECT_FALSE(shown(QStringLiteral("stop-generation-button")));
    EXPECT_TRUE(enabled(QStringLiteral("remove-quote-button")));
    EXPECT_TRUE(enabled(QStringLiteral("remove-attachment-") + c64));
    EXPECT_FALSE(shown(QStringLiteral("chat-resume-stream-button")));
    click(QStringLiteral("remove-quote-button"));
    EXPECT_FALSE(probe().quotedTurn());
    EXPECT_FALSE(shown(QStringLiteral("quote-composer-preview")));
}

// A broken stream does not end the run, so the banner offers to resume, unlike after a failed
// create call or a stopped run. Resuming opens exactly one further stream and takes the banner
// away.
TEST_F(ChatPageComposerTest, TheBannerOffersResumeOnlyDuringARun)
{
    auto feed = openWithRun();
    feed->fail(
        ChatRepositoryException(FailureKind::protocol, QStringLiteral("流式响应格式异常，请重新连接。")));
    EXPECT_TRUE(shown(QStringLiteral("chat-stream-error")));
    ASSERT_TRUE(shown(QStringLiteral("chat-resume-stream-button")));
    const std::size_t streams = turnClient->generationStreams.size();
    click(QStringLiteral("chat-resume-stream-button"));
    EXPECT_EQ(turnClient->generationStreams.size(), streams + 1);
    EXPECT_FALSE(shown(QStringLiteral("chat-stream-error")));
}

TEST_F(ChatPageComposerTest, ChoosingConnectionModelAndModeReachesTheNextMessage)
{
    openLoaded();
    auto *connection = find<QComboBox>(QStringLiteral("chat-connection-dropdown"));
    auto *model = find<QComboBox>(QStringLiteral("chat-model-dropdown"));
    // All three connections are listed, even c3, which has no usable model.
    ASSERT_EQ(connection->count(), 3);
    EXPECT_EQ(connection->currentData().toString(), QStringLiteral("c1"));
    EXPECT_EQ(model->count(), 2);

    // The model chosen so far stays when the new connection has it.
    pick(QStringLiteral("chat-model-dropdown"), 0);
    pick(QStringLiteral("chat-connection-dropdown"), 1);
    EXPECT_EQ(probe().selectedConnection()->id, QStringLiteral("c2"));
    EXPECT_EQ(probe().selectedModel()->id, QStringLiteral("m1"));
    // The index now counts in the list of c2, so 1 means m3 and no longer m2.
    pick(QStringLiteral("chat-model-dropdown"), 1);
    EXPECT_EQ(probe().selectedModel()->id, QStringLiteral("m3"));
    pick(QStringLiteral("chat-display-mode-dropdown"), 2);
    EXPECT_EQ(probe().displayMode(), ChatDisplayMode::immersive);

    probe().composer()->setPlainText(QStringLiteral("第一行\n第二行"));
    click(QStringLiteral("send-message-button"));
    ASSERT_EQ(turnClient->createTurnCalls.count(), 1u);
    // The request must carry the choices made last, and the line break in the text must arrive
    // unchanged.
    const CreateTurnRequest &request = turnClient->createTurnCalls.argsAt(0);
    EXPECT_EQ(request.chatConnectionId, QStringLiteral("c2"));
    EXPECT_EQ(request.providerModelId, QStringLiteral("m3"));
    EXPECT_EQ(request.displayMode, ChatDisplayMode::immersive);
    EXPECT_EQ(request.markdown, QStringLiteral("第一行\n第二行"));
}

// The notice shows at once, and the drop-downs stay so that another connection can be chosen; back
// from the settings, the connection without a model is not chosen again.
TEST_F(ChatPageComposerTest, AConnectionWithoutUsableModelsShowsTheNoticeAndLetsAnotherBeChosen)
{
    openLoaded();
    pick(QStringLiteral("chat-connection-dropdown"), 2);
    EXPECT_EQ(probe().selectedConnection()->id, QStringLiteral("c3"));
    EXPECT_FALSE(probe().selectedModel());
    EXPECT_TRUE(shown(QStringLiteral("chat-no-model-notice")));
    EXPECT_FALSE(shown(QStringLiteral("chat-composer-field")));
    ASSERT_TRUE(shown(QStringLiteral("chat-connection-dropdown")));
    EXPECT_TRUE(find<QComboBox>(QStringLiteral("chat-connection-dropdown"))->isEnabled());
    pick(QStringLiteral("chat-connection-dropdown"), 0);
    EXPECT_EQ(probe().selectedConnection()->id, QStringLiteral("c1"));
    EXPECT_TRUE(shown(QStringLiteral("chat-composer-field")));
    EXPECT_FALSE(shown(QStringLiteral("chat-no-model-notice")));

    // Chooses c3 once more, so that the reload after the settings starts from a selection that
    // cannot be used.
    pick(QStringLiteral("chat-connection-dropdown"), 2);
    click(QStringLiteral("open-ai-settings-button"));
    navigator.completePush(0);
    answerLoad(connections());
    EXPECT_EQ(probe().selectedConnection()->id, QStringLiteral("c1"));
    EXPECT_TRUE(shown(QStringLiteral("chat-composer-field")));
}

// The page loads again when the pushed settings page is finished, not when it is opened: the list
// call count stays at 1 after the click and becomes 2 on return. The second half closes the page
// while the push is still open, and the late completion must not start a load for a page that is
// gone.
TEST_F(ChatPageComposerTest, TheSettingsButtonReloadsOnReturnUnlessThePageIsGone)
{
    open();
    answerLoad({});
    ASSERT_TRUE(shown(QStringLiteral("chat-no-model-notice")));
    click(QStringLiteral("open-ai-settings-button"));
    ASSERT_EQ(navigator.calls.size(), 1u);
    EXPECT_EQ(navigator.calls[0].kind, NavigationCall::Kind::push);
    EXPECT_EQ(navigator.calls[0].location, QStringLiteral("/me/ai-services"));
    EXPECT_EQ(ai->listCalls.count(), 1u);
    navigator.completePush(0);
    ASSERT_EQ(ai->listCalls.count(), 2u);
    EXPECT_TRUE(probe().loading());
    answerLoad(connections());
    EXPECT_TRUE(shown(QStringLiteral("chat-composer-field")));

    closePage();
    open();
    answerLoad({});
    click(QStringLiteral("open-ai-settings-button"));
    const std::size_t loads = ai->listCalls.count();
    closePage();
    // Index 1 is the second push of this test, as the navigator goes on counting across both
    // pages.
    navigator.completePush(1);
    EXPECT_EQ(ai->listCalls.count(), loads);
}

TEST_F(ChatPageComposerTest, ReturnInsertsALineBreakAndSendsNothing)
{
    openLoaded();
    ComposerField *edit = field();
    ASSERT_NE(edit, nullptr);
    // The field edits the very document that the page state holds, which is why tests may set the
    // text through the one and read it through the other.
    EXPECT_EQ(edit->document(), probe().composer());
    EXPECT_EQ(edit->placeholderText(), QStringLiteral("输入消息"));
    edit->setFocus();
    QTest::keyClicks(edit, QStringLiteral("ab"));
    // The return key, the enter key of the number pad and the return key with Ctrl are separate
    // inputs, and each must add one line break: "ab" ends up with three. The events live on the
    // stack, which suits sendEvent() because it delivers them at once and takes no ownership.
    QKeyEvent ret(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier, QStringLiteral("\r"));
    QApplication::sendEvent(edit, &ret);
    QKeyEvent enter(QEvent::KeyPress, Qt::Key_Enter, Qt::KeypadModifier, QStringLiteral("\r"));
    QApplication::sendEvent(edit, &enter);
    QKeyEvent ctrlReturn(QEvent::KeyPress, Qt::Key_Return, Qt::ControlModifier, QStringLiteral("\r"));
    QApplication::sendEvent(edit, &ctrlReturn);
    EXPECT_EQ(probe().composer()->toPlainText(), QStringLiteral("ab\n\n\n"));
    EXPECT_EQ(turnClient->createTurnCalls.count(), 0u);
}

// An empty field counts as one line. Three lines make it taller, nine are capped at six, and
// eleven leave the height as it was. Heights are compared with each other and not with fixed
// numbers, so the font does not matter.
TEST_F(ChatPageComposerTest, TheFieldGrowsToSixLinesThenScrolls)
{
    openLoaded();
    ComposerField *edit = field();
    EXPECT_EQ(edit->visibleLines(), 1);
    const int oneLine = edit->height();
    probe().composer()->setPlainText(QStringLiteral("1\n2\n3"));
    EXPECT_EQ(edit->visibleLines(), 3);
    EXPECT_GT(edit->height(), oneLine);
    probe().composer()->setPlainText(QStringLiteral("1\n2\n3\n4\n5\n6\n7\n8\n9"));
    EXPECT_EQ(edit->visibleLines(), 6);
    const int six = edit->height();
    probe().composer()->setPlainText(QStringLiteral("1\n2\n3\n4\n5\n6\n7\n8\n9\n10\n11"));
    EXPECT_EQ(edit->height(), six);
}

// A draft of one long paragraph keeps its shaped glyphs between keys: the field's cursor and its
// paint would otherwise shape the whole paragraph again on each key.
TEST_F(ChatPageComposerTest, ALongDraftKeepsItsGlyphsBetweenKeys)
{
    openLoaded();
    ComposerField *edit = field();
    // The sentence has 23 characters, so 900 copies make 20700 in a single paragraph, well below
    // the length limit of the field.
    const QString draft = QStringLiteral("这是一段很长的草稿，用来测试输入时的排版开销。").repeated(900);
    probe().composer()->setPlainText(draft);
    edit->moveCursor(QTextCursor::End);
    // The text of the event is what gets inserted, not the key code, so one key press adds the
    // Chinese character.
    QKeyEvent key(QEvent::KeyPress, Qt::Key_A, Qt::NoModifier, QStringLiteral("字"));
    QApplication::sendEvent(edit, &key);
    EXPECT_EQ(probe().composer()->toPlainText(), draft + QStringLiteral("字"));
    EXPECT_EQ(probe().composer()->blockCount(), 1);
    // The flag is read after the key press because it has to survive an edit. With one block in
    // the document, the first layout covers the whole draft.
    EXPECT_TRUE(probe().composer()->firstBlock().layout()->cacheEnabled());
    // Wrapped lines count as well: the draft has no line break and still fills all six lines.
    EXPECT_EQ(edit->visibleLines(), 6);
}

// The limit is 100000 characters as the user sees them, while size() counts UTF-16 units. A text
// may therefore be within the limit and still have a larger size. A paste that goes over is
// shortened to what fits and not refused as a whole.
TEST_F(ChatPageComposerTest, APasteIsCutAtTheLimitOfVisibleCharacters)
{
    openLoaded();
    ComposerField *edit = field();
    auto paste = [edit](const QString &text) {
        QApplication::clipboard()->setText(text);
        edit->paste();
    };
    paste(QString(100001, QLatin1Char('x')));
    EXPECT_EQ(probe().composer()->toPlainText().size(), 100000);
    paste(QStringLiteral("y"));
    EXPECT_EQ(probe().composer()->toPlainText().size(), 100000);

    // Counted as the user sees them: a pair, or a letter with its accent, is one character and is
    // never cut apart.
    probe().composer()->setPlainText(QString(99998, QLatin1Char('x')));
    // Setting the text leaves the cursor at the start, so it must be moved, or the paste would
    // land in front of the filler.
    edit->moveCursor(QTextCursor::End);
    // Two places are left. The emoji takes one and the accented letter the other, though each is
    // two units long, and the z is cut off.
    paste(QStringLiteral("😀e\u0301z"));
    EXPECT_EQ(probe().composer()->toPlainText(),
              QString(99998, QLatin1Char('x')) + QStringLiteral("😀e\u0301"));

    probe().composer()->setPlainText(QString(99999, QLatin1Char('x')));
    edit->moveCursor(QTextCursor::End);
    paste(QStringLiteral("e\u0301"));
    EXPECT_EQ(probe().composer()->toPlainText(),
              QString(99999, QLatin1Char('x')) + QStringLiteral("e\u0301"));
    paste(QStringLiteral("😀"));
    // 99999 letters and one accented letter reach the limit with 100001 units. The emoji no longer
    // fits, so the size stays the same.
    EXPECT_EQ(probe().composer()->toPlainText().size(), 100001);

    // No counter is shown.
    for (const QLabel *label : page()->findChildren<QLabel *>())
        EXPECT_FALSE(label->isVisibleTo(page()) && label->text().contains(QStringLiteral("/100000")));
}

TEST_F(ChatPageComposerTest, TheQuotePreviewShowsTheQuotedText)
{
    openLoaded();
    EXPECT_FALSE(shown(QStringLiteral("quote-composer-preview")));
    // The comma is kept, and the two line breaks after it become one blank, as in the preview
    // function tested above.
    probe().setQuotedTurn(
        turnWith({textPart(ChatPartKind::markdown, QStringLiteral("雾还没散，\n\n我们先走东侧的石阶"))}));
    ASSERT_TRUE(shown(QStringLiteral("quote-composer-preview")));
    EXPECT_EQ(find<QuoteComposerPreview>(QStringLiteral("quote-composer-preview"))->text(),
              QStringLiteral("雾还没散， 我们先走东侧的石阶"));
    // A turn without parts is still a quote, so the preview stays and changes to the fallback
    // label.
    probe().setQuotedTurn(turnWith({}));
    EXPECT_EQ(find<QuoteComposerPreview>(QStringLiteral("quote-composer-preview"))->text(),
              QStringLiteral("引用消息"));
}

TEST_F(ChatPageComposerTest, TheAttachButtonOpensThePicker)
{
    openLoaded();
    click(QStringLiteral("attach-message-button"));
    EXPECT_EQ(picker->pickCalls.count(), 1u);
    EXPECT_TRUE(probe().pickingAttachment());
    // An empty result means that nothing was picked. It must end the picking state without adding
    // a card.
    picker->pickCalls.last().succeed(std::nullopt);
    EXPECT_FALSE(probe().pickingAttachment());
    EXPECT_TRUE(probe().composerAttachments().isEmpty());
}

} // namespace
} // namespace ovrel::test

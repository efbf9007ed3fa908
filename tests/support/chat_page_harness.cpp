/*
 * Lets tests operate a real ChatPage against fake repositories. ChatPageHarness wires the fakes
 * into the page's arguments, opens it, answers its pending calls and winds everything down
 * afterwards, while ChatPageProbe reaches into the page and its controller to trigger actions and
 * find widgets. Free functions build sample models, conversations, turns, events and attachments.
 * The usual order is open(), answerLoad(), then actions through the probe, with the test answering
 * each fake call the action makes; startRun() bundles these steps up to a running reply.
 */
#include "support/chat_page_harness.h"

#include "core/async.h"
#include "core/json.h"
#include "features/chat/chat_scroll_controller.h"
#include "features/chat/transcript_delegate.h"
#include "features/chat/turn_view.h"
#include "support/media_caches.h"
#include "support/next_turn_timers.h"
#include "support/task_runner.h"
#include "widgets/markdown/selectable_list_view.h"
#include "widgets/snack_bar_host.h"

#include <QApplication>
#include <QCoreApplication>
#include <QTextDocument>

namespace ovrel::test {

SnackBarHost *ChatPageProbe::snackBar() const
{
    // Searches all descendants of the page and gives null if there is no such host.
    return m_page->findChild<SnackBarHost *>();
}

// Writes the composer's state directly, so attachments can appear without being picked or
// uploaded.
void ChatPageProbe::seedComposerAttachments(QList<std::shared_ptr<ComposerAttachment>> attachments)
{
    ComposerAttachments &composer = controller().attachments();
    composer.m_state.attachments = std::move(attachments);
    // Writing the state does not announce itself, so listeners learn of the new list from this
    // signal.
    Q_EMIT composer.changed();
}

// An empty optional removes the current quote.
void ChatPageProbe::setQuotedTurn(std::optional<ChatTurn> turn)
{
    if (turn)
        controller().quoteTurn(*turn);
    else
        controller().removeQuote();
}

void ChatPageProbe::editAndResend(const ChatTurn &turn)
{
    // The task is started and not awaited, here and in the similar methods below. The action may
    // still be waiting for a fake call when the method returns, so the test has to answer that
    // call and let events run before checking results, and errors do not come back to the caller.
    fireAndForget(m_page->editAndResend(turn));
}

void ChatPageProbe::retryTurn(const ChatTurn &turn)
{
    fireAndForget(controller().retryTurn(turn));
}

void ChatPageProbe::createBranch(const ChatTurn &turn)
{
    fireAndForget(m_page->createBranch(turn));
}

void ChatPageProbe::deleteTurn(const ChatTurn &turn)
{
    fireAndForget(m_page->deleteTurn(turn));
}

TranscriptDelegate *ChatPageProbe::transcript() const
{
    // The cast is unchecked: the list must exist and its delegate must be a TranscriptDelegate.
    return static_cast<TranscriptDelegate *>(transcriptList()->delegate());
}

SelectableListView *ChatPageProbe::transcriptList() const
{
    // Found by object name, so renaming the list in the page makes this return null.
    return m_page->findChild<SelectableListView *>(QStringLiteral("chat-message-list"));
}

// Gives the live widget of a turn, or null if the turn has no row, the list is hidden or the row's
// view is not a TurnView.
TurnView *ChatPageProbe::turnView(const QString &turnId) const
{
    SelectableListView *list = transcriptList();
    const int row = list->rowOf(turnId);
    if (row < 0 || !list->isVisible())
        return nullptr;
    // Lets pending layout work run first, since the row's view is looked up right after.
    QCoreApplication::processEvents();
    return qobject_cast<TurnView *>(list->viewForRow(row));
}

void ChatPageProbe::requestEmojiGeneration(const ChatTurn &turn, bool suggested)
{
    fireAndForget(m_page->requestEmojiGeneration(turn, suggested));
}

void ChatPageProbe::sendExistingEmoji(const ChatTurn &turn)
{
    // Takes the whole turn for the caller's convenience, but just its id is passed on.
    fireAndForget(controller().emoji().sendExisting(turn.id));
}

void ChatPageProbe::attachQueuedEmojiImageJob(const QString &jobId, const QString &turnId)
{
    fireAndForget(controller().emoji().attachQueued(jobId, turnId));
}

void ChatPageProbe::reviewGeneratedEmoji(const EmojiAsset &asset, EmojiReviewAction action)
{
    fireAndForget(controller().emoji().review(asset, action));
}

void ChatPageProbe::cancelEmojiGeneration(const EmojiImageGenerationJob &job)
{
    fireAndForget(controller().emoji().cancel(job));
}

void ChatPageProbe::toggleSessionImageGrant()
{
    fireAndForget(m_page->toggleSessionImageGrant());
}

void ChatPageProbe::pickAttachment()
{
    fireAndForget(controller().attachments().pick());
}

void ChatPageProbe::retryAttachment(const std::shared_ptr<ComposerAttachment> &attachment)
{
    fireAndForget(controller().attachments().retry(attachment));
}

void ChatPageProbe::removeAttachment(const std::shared_ptr<ComposerAttachment> &attachment)
{
    // Unlike retry(), this is a plain call with no task to start.
    controller().attachments().remove(attachment);
}

void ChatPageProbe::load()
{
    fireAndForget(controller().load());
}

void ChatPageProbe::send()
{
    // Goes through the page rather than the controller, as a user's send does; startRun() fills
    // the composer before calling it.
    fireAndForget(m_page->send());
}

void ChatPageProbe::stop()
{
    fireAndForget(controller().stop());
}

void ChatPageProbe::reloadTurns()
{
    fireAndForget(controller().reload());
}

// The key and the name derive from the id: "m1" gives "key-m1" and "模型 m1", so models with
// different ids differ in all three.
AiServiceModel chatModel(const QString &id, bool enabled, AiServiceModelCapability capability)
{
    AiServiceModel model;
    model.id = id;
    model.providerModelKey = QStringLiteral("key-") + id;
    model.displayName = QStringLiteral("模型 ") + id;
    model.enabled = enabled;
    model.capability = capability;
    model.version = 1;
    return model;
}

AiServiceConnection chatConnection(const QString &id, QList<AiServiceModel> models, AiServiceKind kind,
                                   bool enabled)
{
    AiServiceConnection connection;
    connection.id = id;
    connection.kind = kind;
    connection.name = QStringLiteral("连接 ") + id;
    connection.baseUrl = QStringLiteral("https://llm.example/v1");
    connection.models = std::move(models);
    connection.timeoutSeconds = 60;
    connection.apiKeyConfigured = true;
    connection.verificationStatus = AiServiceVerificationStatus::valid;
    connection.version = 1;
    connection.enabled = enabled;
    // Image settings exist for this kind alone; imageConnection() depends on them being filled
    // here.
    if (kind == AiServiceKind::imageGeneration)
        connection.imageSettings = ImageGenerationSettings{};
    return connection;
}

AiServiceConnection imageConnection(const QString &id, qint64 priority)
{
    AiServiceConnection connection =
        chatConnection(id, {chatModel(id + QStringLiteral("-model"))}, AiServiceKind::imageGeneration);
    // Dereferencing the optional needs a value, which chatConnection() has set because of the kind
    // passed above. An id of "i1" also gives one model named "i1-model".
    connection.imageSettings->priority = priority;
    return connection;
}

Conversation sampleConversation(const QString &id)
{
    Conversation conversation;
    conversation.id = id;
    conversation.personaId = QStringLiteral("persona-1");
    conversation.personaVersionId = QStringLiteral("persona-version-1");
    conversation.title = QStringLiteral("测试会话");
    conversation.activeBranchId = QStringLiteral("branch-1");
    conversation.version = 1;
    // A fixed time in UTC keeps results independent of the clock and the time zone.
    conversation.createdAt = QDateTime::fromMSecsSinceEpoch(0, Qt::UTC);
    conversation.updatedAt = conversation.createdAt;
    return conversation;
}

ChatTurn textTurn(const QString &id, qint64 ordinal, ChatMessageRole role, const QString &markdown)
{
    // The branch argument is left at its default, so these turns share the branch of other sample
    // turns.
    ChatTurn turn = sampleTurn(id, ordinal, role);
    ChatMessagePart part;
    part.kind = ChatPartKind::markdown;
    part.text = markdown;
    // One bubble with a single Markdown part, which is the smallest turn that shows text.
    turn.bubbles = {ChatBubble{{part}}};
    // A run id marks a reply that was generated: assistant turn "a1" gets "run-a1", while turns of
    // other roles keep the default.
    if (role == ChatMessageRole::assistant)
        turn.generationRunId = QStringLiteral("run-") + id;
    return turn;
}

// Handling one event can post another, so there are three passes; work that needs a longer chain
// of events may still be pending afterwards. Deferred deletions are run separately at the end.
void drainEvents()
{
    for (int i = 0; i < 3; ++i)
        QCoreApplication::processEvents();
    runDeferredDeletes();
}

ChatTurn sampleTurn(const QString &id, qint64 ordinal, ChatMessageRole role, const QString &branchId)
{
    ChatTurn turn;
    turn.id = id;
    turn.branchId = branchId;
    turn.role = role;
    turn.ordinal = ordinal;
    turn.status = ChatTurnStatus::completed;
    // The revision id follows the turn id: "u1" gives "u1-rev".
    turn.currentRevisionId = id + QStringLiteral("-rev");
    turn.version = 1;
    return turn;
}

GenerationStart sampleStart(const QString &runId, const ChatTurn &userTurn, const QString &outputTurnId)
{
    return GenerationStart{userTurn, outputTurnId, runId};
}

// The data text must be a JSON object; pass "{}" when the event has no fields of its own.
RunEvent runEvent(const char *name, qint64 seq, const char *data)
{
    RunEvent event;
    event.event = QString::fromUtf8(name);
    event.seq = seq;
    event.data = json::parseObject(QByteArrayView(data));
    // Name and number are repeated inside the data and replace any values given there under these
    // keys, so both places agree.
    event.data["event"] = name;
    event.data["seq"] = seq;
    return event;
}

// Builds an attachment as it stands after a finished upload: local bytes, a server record and the
// ready stage. All three are set by hand, so a change to one must be carried over to the others.
std::shared_ptr<ComposerAttachment> readyAttachment(const QString &attachmentId)
{
    auto attachment = std::make_shared<ComposerAttachment>();
    attachment->file.filename = attachmentId + QStringLiteral(".png");
    attachment->file.mediaType = QStringLiteral("image/png");
    attachment->file.sizeBytes = 4;
    // The length is given explicitly and must match both size fields, which say 4. The hex escape
    // ends before "P", which is not a hex digit.
    attachment->file.bytes = QByteArray("\x89PNG", 4);
    ChatAttachment record;
    record.id = attachmentId;
    record.filename = attachment->file.filename;
    record.declaredMediaType = QStringLiteral("image/png");
    record.detectedMediaType = QStringLiteral("image/png");
    record.sizeBytes = 4;
    record.status = ChatAttachmentStatus::ready;
    record.version = 2;
    attachment->attachment = record;
    attachment->stage = ComposerAttachmentStage::ready;
    return attachment;
}

void ChatPageHarness::TearDown()
{
    // The page goes first, so the answers below reach the tasks it left behind and not a live
    // page.
    closePage();
    // An answered call can resume a task that makes a further call or starts a timer, so one pass
    // is not enough. Each round answers what is open, fires the timers and lets events run before
    // the next.
    for (int round = 0; round < 4; ++round) {
        answerChatCalls();
        // The count is read again on each step because failing one call may add another to the
        // list. Calls that are already done are skipped, as they cannot be answered twice.
        for (std::size_t i = 0; i < ai->listCalls.count(); ++i)
            if (!ai->listCalls.at(i).isDone())
                ai->listCalls.at(i).fail(
                    AiServiceRepositoryException(FailureKind::connectivity, QStringLiteral("closed")));
        usage->answerEverything();
        picker->answerEverything();
        writer->answerEverything();
        // Pauses between attachment reads that are still running end too.
        timers.fire();
        for (int i = 0; i < 4; ++i) {
            QCoreApplication::processEvents();
            runDeferredDeletes();
        }
    }
    // Cleared last, so a late answer cannot refill the caches for the next test.
    clearMediaCaches();
}

ChatPageArguments ChatPageHarness::arguments(std::optional<ChatLaunchOptions> launch)
{
    // The four chat clients and the timer hook write to one journal, so a test can check the order
    // of calls across them. They hold pointers into this harness, which must therefore outlive
    // their use.
    conversationClient->journal = &journal;
    turnClient->journal = &journal;
    attachmentClient->journal = &journal;
    emojiClient->journal = &journal;
    // Stopping a timer is logged like a client call, so its place among the calls can be checked.
    timers.onStop = [this] { journal.push_back(QStringLiteral("stopReconnectTimer")); };
    ChatPageArguments args;
    args.conversationId = QStringLiteral("conv-1");
    args.conversationRepository = conversationClient;
    args.turnRepository = turnClient;
    args.attachmentRepository = attachmentClient;
    args.emojiRepository = emojiClient;
    args.aiServiceRepository = ai;
    args.mutationWriter = writer;
    args.usageRepository = usage;
    args.launchOptions = std::move(launch);
    args.attachmentPicker = picker;
    args.clipboard = clipboard;
    // A short interval and few attempts keep a test of attachments that do not become ready brief.
    args.attachmentPollInterval = std::chrono::milliseconds(1);
    args.attachmentPollAttempts = 3;
    args.navigator = &navigator;
    args.scrollAnimation = std::chrono::milliseconds(220);
    args.timers = timers.factory();
    args.liveFrames = test::nextTurnTimers();
    return args;
}

ChatPage *ChatPageHarness::open(std::optional<ChatLaunchOptions> launch)
{
    return open(arguments(std::move(launch)));
}

ChatPage *ChatPageHarness::open(ChatPageArguments args)
{
    // The new page is built before an earlier one is destroyed; call closePage() first if the two
    // must not overlap. The harness owns the page, so the returned pointer is valid until the page
    // is closed or replaced.
    m_page = std::make_unique<ChatPage>(std::move(args));
    m_page->resize(900, 700);
    m_page->show();
    return m_page.get();
}

// Answers the newest call of each kind, so the page must have issued all four before this runs.
// Older unanswered calls stay open.
void ChatPageHarness::answerLoad(QList<AiServiceConnection> connections, QList<ChatTurn> turns,
                                 QList<EmojiSend> sends, Conversation conversation)
{
    // Answered in reverse, so the last answer is the one that completes the load.
    emojiClient->listEmojiSendsCalls.last().succeed(std::move(sends));
    ai->listCalls.last().succeed(std::move(connections));
    turnClient->listTurnsCalls.last().succeed(std::move(turns));
    conversationClient->getConversationCalls.last().succeed(std::move(conversation));
}

std::shared_ptr<FakeEventFeed<RunEvent>> ChatPageHarness::openWithRun(const QString &runId)
{
    open();
    return startRun(runId);
}

std::shared_ptr<FakeEventFeed<RunEvent>> ChatPageHarness::openWithRun(ChatPageArguments args)
{
    open(std::move(args));
    return startRun(QStringLiteral("run-1"));
}

// Brings an opened page to the point where a reply is streaming. The load must be answered before
// sending, since it supplies the connection and model, and the create call exists only after
// send(). The returned feed lets the test push run events.
std::shared_ptr<FakeEventFeed<RunEvent>> ChatPageHarness::startRun(const QString &runId)
{
    answerLoad({chatConnection(QStringLiteral("c1"), {chatModel(QStringLiteral("m1"))})});
    probe().composer()->setPlainText(QStringLiteral("你好"));
    probe().send();
    // The answer carries turn "u1" with ordinal 1 and the given run id; the output turn id keeps
    // its default.
    turnClient->createTurnCalls.last().succeed(sampleStart(runId, sampleTurn(QStringLiteral("u1"), 1)));
    return lastStream().feed;
}

void ChatPageHarness::closePage()
{
    m_page.reset();
}

// Covers the four chat clients alone; TearDown() settles the services list, usage, picker and
// writer itself.
void ChatPageHarness::answerChatCalls()
{
    conversationClient->answerEverything();
    turnClient->answerEverything();
    attachmentClient->answerEverything();
    emojiClient->answerEverything();
}

// Replaces the fakes and with them their recorded calls. Call it before arguments() or open(),
// because arguments() attaches the journal to the clients present at that moment, and an open page
// keeps using the old ones.
void ChatPageHarness::freshChatClients()
{
    conversationClient = std::make_shared<FakeConversationRepository>();
    turnClient = std::make_shared<FakeTurnRepository>();
    attachmentClient = std::make_shared<FakeAttachmentRepository>();
    emojiClient = std::make_shared<FakeEmojiRepository>();
}

} // namespace ovrel::test

// The actions a turn of the transcript offers: copy, quote, edit and resend, retry, branch, delete
// and the usage of a reply.

#include "core/async.h"
#include "core/failure.h"
#include "core/failure_log.h"
#include "core/settle.h"
#include "core/text.h"
#include "features/chat/chat_conversation_writer.h"
#include "features/chat/chat_log.h"
#include "features/chat/chat_page.h"
#include "features/chat/turn_repository.h"
#include "features/usage/usage_details_surface.h"
#include "platform/clipboard.h"
#include "widgets/confirm_dialog.h"
#include "widgets/snack_bar_host.h"
#include "widgets/text_input_dialog.h"

namespace ovrel {
namespace {

// The answer of a dialog step whose page has gone; its dialog went with it.
QCoro::Task<std::optional<QString>> notSent()
{
    co_return std::nullopt;
}

TextInputDialogOptions branchDialog()
{
    TextInputDialogOptions options;
    options.title = text("创建分支");
    options.initialText = text("从这里继续");
    options.submitLabel = text("创建");
    options.fieldKey = QStringLiteral("branch-name-field");
    options.submitKey = QStringLiteral("branch-create-submit");
    options.minLines = 1;
    options.maxLines = 1;
    options.maxLength = 100;
    options.labelText = text("分支名称");
    return options;
}

TextInputDialogOptions editDialog(const QString &initialText)
{
    TextInputDialogOptions options;
    options.title = text("编辑后重发");
    options.initialText = initialText;
    options.submitLabel = text("重发");
    options.fieldKey = QStringLiteral("edit-turn-field");
    options.submitKey = QStringLiteral("edit-turn-submit");
    options.minLines = 3;
    options.maxLines = 10;
    options.maxLength = 100000;
    options.hintText = text("输入修改后的消息");
    return options;
}

} // namespace

// The revision an edit saved, with its text: sent again when the resend failed and the text stayed.
struct EditProgress
{
    std::optional<std::pair<QString, ChatRevision>> revision;
};

// The branch a branch action made, with its name: only switched to when the switch failed.
struct BranchProgress
{
    std::optional<std::pair<QString, ConversationBranch>> branch;
};

namespace {

// Saves the edited text as a revision of `turn` (unless `done` holds one of this text), then
// resends that on a new branch.
QCoro::Task<GenerationStart> reviseAndResend(std::shared_ptr<TurnRepository> repository, ChatTurn turn,
                                             QString markdown, ResendRevisionRequest request,
                                             std::shared_ptr<EditProgress> done)
{
    if (done->revision && done->revision->first == markdown) {
        request.revision = done->revision->second;
    } else {
        done->revision.reset();
        auto revising = repository->createRevision(std::move(turn), markdown);
        request.revision = co_await std::move(revising);
        done->revision.emplace(std::move(markdown), request.revision);
    }
    auto resending = repository->resendRevision(std::move(request));
    GenerationStart start = co_await std::move(resending);
    co_return start;
}

struct SwitchedBranch
{
    ConversationBranch branch;
    Conversation conversation;
};

// Creates the branch from `turn` (unless `done` holds one of this name) and makes it the
// conversation's active one.
QCoro::Task<SwitchedBranch> createAndSwitchBranch(std::shared_ptr<TurnRepository> repository,
                                                  std::shared_ptr<ChatConversationWriter> writer,
                                                  Conversation conversation, ChatTurn turn, QString name,
                                                  std::shared_ptr<BranchProgress> done)
{
    SwitchedBranch switched;
    if (done->branch && done->branch->first == name) {
        switched.branch = done->branch->second;
    } else {
        done->branch.reset();
        auto creating = repository->createBranch(conversation, std::move(turn), name);
        switched.branch = co_await std::move(creating);
        done->branch.emplace(std::move(name), switched.branch);
    }
    ConversationUpdate update;
    update.activeBranchId = switched.branch.id;
    auto switching = writer->updateConversation(std::move(conversation), std::move(update));
    switched.conversation = co_await std::move(switching);
    co_return switched;
}

} // namespace

void ChatPage::copyTurn(const ChatTurn &turn)
{
    const QString plain = turn.plainText();
    if (plain.isEmpty()) {
        showMessage(text(chat_page_text::nothingToCopy));
        return;
    }
    try {
        m_clipboard->setText(plain);
    } catch (...) {
        logFailure(lcChat(), "turn not copied", std::current_exception());
        showMessage(text(chat_page_text::copyFailed));
        return;
    }
    showMessage(text(chat_page_text::copied));
}

void ChatPage::quoteTurn(const ChatTurn &turn)
{
    m_quotedTurn = turn;
    updateViews();
    showMessage(text(chat_page_text::quoted));
}

QCoro::Task<void> ChatPage::editAndResend(ChatTurn turn)
{
    if (!m_selectedConnection || !m_selectedModel)
        co_return;
    QPointer<ChatPage> self(this);
    // The dialog stays open while the edit is sent, and keeps the text when that fails.
    TextInputDialogOptions options = editDialog(turn.editableText());
    options.submit = [self, turn, done = std::make_shared<EditProgress>()](QString edited) {
        return self ? self->resendEdited(turn, std::move(edited), done) : notSent();
    };
    QCoro::Task<std::optional<QString>> asking = showTextInputDialog(this, std::move(options));
    co_await std::move(asking);
}

QCoro::Task<std::optional<QString>> ChatPage::resendEdited(ChatTurn turn, QString edited,
                                                           std::shared_ptr<EditProgress> done)
{
    if (!m_selectedConnection || !m_selectedModel)
        co_return text(chat_page_text::resendFailed);
    QPointer<ChatPage> self(this);
    const std::shared_ptr<TurnRepository> repository = m_turnRepository;
    ResendRevisionRequest request;
    request.branchName = text(chat_page_text::editBranchName);
    request.chatConnectionId = m_selectedConnection->id;
    request.providerModelId = m_selectedModel->id;
    request.displayMode = m_displayMode;
    m_pendingTurnActionId = turn.id;
    m_statusMessage.reset();
    updateViews();

    auto resending = settle(reviseAndResend(repository, turn, std::move(edited), std::move(request), done));
    Settled<GenerationStart> start = co_await std::move(resending);
    if (!shown(self))
        co_return std::nullopt;
    if (std::optional<QString> failure = failTurnAction(start.failure, chat_page_text::resendFailed))
        co_return failure;
    beginGeneration(std::move(*start.value), true);
    co_return std::nullopt;
}

QCoro::Task<void> ChatPage::retryTurn(ChatTurn turn)
{
    if (!m_selectedConnection || !m_selectedModel)
        co_return;
    QPointer<ChatPage> self(this);
    RetryTurnRequest request;
    request.turn = turn;
    request.chatConnectionId = m_selectedConnection->id;
    request.providerModelId = m_selectedModel->id;
    request.displayMode = m_displayMode;
    const std::shared_ptr<TurnRepository> repository = m_turnRepository;
    m_pendingTurnActionId = turn.id;
    m_statusMessage.reset();
    updateViews();

    auto retrying = settle(repository->retryTurn(std::move(request)));
    Settled<GenerationStart> start = co_await std::move(retrying);
    if (!shown(self) || failTurnAction(start.failure, chat_page_text::retryFailed))
        co_return;
    beginGeneration(std::move(*start.value), true);
}

QCoro::Task<void> ChatPage::createBranch(ChatTurn turn)
{
    if (!m_conversation)
        co_return;
    QPointer<ChatPage> self(this);
    TextInputDialogOptions options = branchDialog();
    options.submit = [self, turn, done = std::make_shared<BranchProgress>()](QString name) {
        return self ? self->branchFrom(turn, std::move(name), done) : notSent();
    };
    QCoro::Task<std::optional<QString>> asking = showTextInputDialog(this, std::move(options));
    co_await std::move(asking);
}

QCoro::Task<void> ChatPage::showSwitchedBranch(QString name)
{
    QPointer<ChatPage> self(this);
    QCoro::Task<void> reloading = reloadTurns();
    co_await std::move(reloading);
    if (shown(self))
        showMessage(text("已切换到分支“") + name + text("”。"));
}

QCoro::Task<std::optional<QString>> ChatPage::branchFrom(ChatTurn turn, QString name,
                                                         std::shared_ptr<BranchProgress> done)
{
    // Without a writer the branch could not be switched to: none is made on the service.
    if (!m_conversation || !m_mutationWriter) {
        const QString failure = text(chat_page_text::branchFailed);
        finishTurnActionWithError(failure);
        co_return failure;
    }
    QPointer<ChatPage> self(this);
    const Conversation conversation = *m_conversation;
    const std::shared_ptr<TurnRepository> repository = m_turnRepository;
    const std::shared_ptr<ChatConversationWriter> writer = m_mutationWriter;
    // A branch made by an earlier attempt from this turn that could not be switched to.
    if (std::shared_ptr<BranchProgress> &kept = m_unswitchedBranches[turn.id]; kept && kept != done)
        done->branch = kept->branch;
    m_unswitchedBranches[turn.id] = done;
    m_pendingTurnActionId = turn.id;
    updateViews();

    auto creating =
        settle(createAndSwitchBranch(repository, writer, conversation, turn, std::move(name), done));
    Settled<SwitchedBranch> switched = co_await std::move(creating);
    if (!shown(self))
        co_return std::nullopt;
    if (switched.failure && done->branch) {
        // The branch exists on the service; only the switch to it failed, and a retry only switches.
        const QString failure =
            text("已创建分支“") + done->branch->second.name + text("”，但未能切换到该分支，请重试。");
        finishTurnActionWithError(failure);
        co_return failure;
    }
    if (std::optional<QString> failure = failTurnAction(switched.failure, chat_page_text::branchFailed))
        co_return failure;
    m_unswitchedBranches.erase(turn.id);
    m_conversation = std::move(switched.value->conversation);
    m_quotedTurn.reset();
    m_pendingTurnActionId.reset();
    updateViews();
    // The dialog closes at once; the turns of the branch follow.
    fireAndForget(lcChat(), showSwitchedBranch(switched.value->branch.name));
    co_return std::nullopt;
}

QCoro::Task<void> ChatPage::deleteTurn(ChatTurn turn)
{
    QPointer<ChatPage> self(this);
    const std::shared_ptr<TurnRepository> repository = m_turnRepository;
    ConfirmDialogOptions question;
    question.title = text("删除消息");
    question.message = text("这条消息将从当前会话删除，并同步到其他设备。");
    question.confirmLabel = text("删除");
    question.confirmKey = QStringLiteral("delete-turn-confirm");
    question.cancelKey = QStringLiteral("delete-turn-cancel");
    QCoro::Task<bool> asking = askToConfirm(this, std::move(question));
    const bool confirmed = co_await std::move(asking);
    if (!confirmed || !shown(self))
        co_return;
    m_pendingTurnActionId = turn.id;
    updateViews();

    auto deleting = settle(repository->deleteTurn(turn));
    const Settled<void> deleted = co_await std::move(deleting);
    if (!shown(self) || failTurnAction(deleted.failure, chat_page_text::deleteFailed))
        co_return;
    m_turns.removeIf([&turn](const ChatTurn &entry) { return entry.id == turn.id; });
    if (m_quotedTurn && m_quotedTurn->id == turn.id)
        m_quotedTurn.reset();
    m_pendingTurnActionId.reset();
    updateViews();
    showMessage(text(chat_page_text::deleted));
}

void ChatPage::openGenerationRunUsage(const QString &generationRunId)
{
    fireAndForget(lcChat(), showGenerationRunUsageDetails(this, generationRunId, m_usageRepository.get()));
}

void ChatPage::openConversationUsage()
{
    fireAndForget(lcChat(), showConversationUsageDetails(this, m_conversationId, m_usageRepository.get()));
}

void ChatPage::finishTurnActionWithError(const QString &message)
{
    m_pendingTurnActionId.reset();
    updateViews();
    showMessage(message);
}

std::optional<QString> ChatPage::failTurnAction(const std::exception_ptr &error, const char *fallback)
{
    if (!error)
        return std::nullopt;
    logFailure(lcChat(), "turn action failed", error);
    const QString message = userTextOf(error, text(fallback));
    finishTurnActionWithError(message);
    return message;
}

} // namespace ovrel

// The actions a turn of the transcript offers: copy, quote, edit and resend, retry, branch, delete
// and the usage of a reply.

#include "core/async.h"
#include "features/account_security/account_security_views.h"
#include "features/chat/chat_conversation_writer.h"
#include "features/chat/chat_page.h"
#include "features/chat/chat_repository.h"
#include "features/chat/chat_repository_exception.h"
#include "features/usage/usage_details_surface.h"
#include "platform/clipboard.h"
#include "widgets/snack_bar_host.h"
#include "widgets/text_input_dialog.h"

namespace ovrel {
namespace {

QString text(const char *utf8)
{
    return QString::fromUtf8(utf8);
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
    const QString connectionId = m_selectedConnection->id;
    const QString modelId = m_selectedModel->id;
    const std::shared_ptr<ChatRepository> repository = m_chatRepository;

    QCoro::Task<std::optional<QString>> asking = showTextInputDialog(this, editDialog(turn.editableText()));
    const std::optional<QString> edited = co_await std::move(asking);
    if (!edited || !shown(self))
        co_return;
    const ChatDisplayMode displayMode = m_displayMode;
    m_pendingTurnActionId = turn.id;
    m_statusMessage.reset();
    updateViews();

    std::optional<GenerationStart> start;
    std::exception_ptr failure;
    try {
        auto revising = repository->createRevision(turn, *edited);
        const ChatRevision revision = co_await std::move(revising);
        ResendRevisionRequest request;
        request.revision = revision;
        request.branchName = text(chat_page_text::editBranchName);
        request.chatConnectionId = connectionId;
        request.providerModelId = modelId;
        request.displayMode = displayMode;
        auto resending = repository->resendRevision(std::move(request));
        start.emplace(co_await std::move(resending));
    } catch (...) {
        failure = std::current_exception();
    }
    if (!shown(self))
        co_return;
    if (failure) {
        failTurnAction(failure, chat_page_text::resendFailed);
        co_return;
    }
    beginGeneration(std::move(*start), true);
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
    const std::shared_ptr<ChatRepository> repository = m_chatRepository;
    m_pendingTurnActionId = turn.id;
    m_statusMessage.reset();
    updateViews();

    std::optional<GenerationStart> start;
    std::exception_ptr failure;
    try {
        auto retrying = repository->retryTurn(std::move(request));
        start.emplace(co_await std::move(retrying));
    } catch (...) {
        failure = std::current_exception();
    }
    if (!shown(self))
        co_return;
    if (failure) {
        failTurnAction(failure, chat_page_text::retryFailed);
        co_return;
    }
    beginGeneration(std::move(*start), true);
}

QCoro::Task<void> ChatPage::createBranch(ChatTurn turn)
{
    if (!m_conversation)
        co_return;
    QPointer<ChatPage> self(this);
    const Conversation conversation = *m_conversation;
    const std::shared_ptr<ChatRepository> repository = m_chatRepository;
    const std::shared_ptr<ChatConversationWriter> writer = m_mutationWriter;

    QCoro::Task<std::optional<QString>> asking = showTextInputDialog(this, branchDialog());
    const std::optional<QString> name = co_await std::move(asking);
    if (!name || !shown(self))
        co_return;
    m_pendingTurnActionId = turn.id;
    updateViews();

    std::optional<ConversationBranch> branch;
    std::optional<Conversation> updated;
    std::exception_ptr failure;
    try {
        auto creating = repository->createBranch(conversation, turn, *name);
        branch.emplace(co_await std::move(creating));
        if (!writer)
            throw std::logic_error("no conversation writer");
        ConversationUpdate update;
        update.activeBranchId = branch->id;
        auto switching = writer->updateConversation(conversation, update);
        updated.emplace(co_await std::move(switching));
    } catch (...) {
        failure = std::current_exception();
    }
    if (!shown(self))
        co_return;
    if (failure) {
        failTurnAction(failure, chat_page_text::branchFailed);
        co_return;
    }
    m_conversation = std::move(*updated);
    m_quotedTurn.reset();
    m_pendingTurnActionId.reset();
    updateViews();

    QCoro::Task<void> reloading = reloadTurns();
    co_await std::move(reloading);
    if (shown(self))
        showMessage(text("已切换到分支“") + branch->name + text("”。"));
}

QCoro::Task<void> ChatPage::deleteTurn(ChatTurn turn)
{
    QPointer<ChatPage> self(this);
    const std::shared_ptr<ChatRepository> repository = m_chatRepository;
    QCoro::Task<bool> asking = askConfirmation(
        this, text("删除消息"), text("这条消息将从当前会话删除，并同步到其他设备。"), text("删除"),
        QStringLiteral("delete-turn-confirm"), QStringLiteral("delete-turn-cancel"));
    const bool confirmed = co_await std::move(asking);
    if (!confirmed || !shown(self))
        co_return;
    m_pendingTurnActionId = turn.id;
    updateViews();

    std::exception_ptr failure;
    try {
        auto deleting = repository->deleteTurn(turn);
        co_await std::move(deleting);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!shown(self))
        co_return;
    if (failure) {
        failTurnAction(failure, chat_page_text::deleteFailed);
        co_return;
    }
    m_turns.removeIf([&turn](const ChatTurn &entry) { return entry.id == turn.id; });
    if (m_quotedTurn && m_quotedTurn->id == turn.id)
        m_quotedTurn.reset();
    m_pendingTurnActionId.reset();
    updateViews();
    showMessage(text(chat_page_text::deleted));
}

void ChatPage::openGenerationRunUsage(const QString &generationRunId)
{
    fireAndForget(showGenerationRunUsageDetails(this, generationRunId, m_usageRepository.get()));
}

void ChatPage::openConversationUsage()
{
    fireAndForget(showConversationUsageDetails(this, m_conversationId, m_usageRepository.get()));
}

void ChatPage::finishTurnActionWithError(const QString &message)
{
    m_pendingTurnActionId.reset();
    updateViews();
    showMessage(message);
}

void ChatPage::failTurnAction(std::exception_ptr error, const char *fallback)
{
    QString message = text(fallback);
    try {
        std::rethrow_exception(error);
    } catch (const ChatRepositoryException &failure) {
        message = failure.message();
    } catch (...) {
    }
    finishTurnActionWithError(message);
}

} // namespace ovrel

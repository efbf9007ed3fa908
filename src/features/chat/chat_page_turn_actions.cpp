// The dialogs of a turn's actions (edit and resend, branch, delete) and the usage of a reply; the
// controller runs the steps on the service.

#include "core/async.h"
#include "core/log_categories.h"
#include "features/chat/chat_page.h"
#include "features/usage/usage_details_surface.h"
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
    options.title = QStringLiteral("创建分支");
    options.initialText = QStringLiteral("从这里继续");
    options.submitLabel = QStringLiteral("创建");
    options.fieldKey = QStringLiteral("branch-name-field");
    options.submitKey = QStringLiteral("branch-create-submit");
    options.minLines = 1;
    options.maxLines = 1;
    options.maxLength = 100;
    options.labelText = QStringLiteral("分支名称");
    return options;
}

TextInputDialogOptions editDialog(const QString &initialText)
{
    TextInputDialogOptions options;
    options.title = QStringLiteral("编辑后重发");
    options.initialText = initialText;
    options.submitLabel = QStringLiteral("重发");
    options.fieldKey = QStringLiteral("edit-turn-field");
    options.submitKey = QStringLiteral("edit-turn-submit");
    options.minLines = 3;
    options.maxLines = 10;
    options.maxLength = 100000;
    options.hintText = QStringLiteral("输入修改后的消息");
    return options;
}

} // namespace

QCoro::Task<void> ChatPage::editAndResend(ChatTurn turn)
{
    const ConversationState &state = m_controller->state();
    if (!state.selectedConnection || !state.selectedModel)
        co_return;
    QPointer<ConversationController> controller(m_controller);
    // The dialog stays open while the edit is sent, and keeps the text when that fails.
    TextInputDialogOptions options = editDialog(turn.editableText());
    options.submit = [controller, turn, done = std::make_shared<EditProgress>()](QString edited) {
        return controller ? controller->resendEdited(turn, std::move(edited), done) : notSent();
    };
    QCoro::Task<std::optional<QString>> asking = showTextInputDialog(this, std::move(options));
    co_await std::move(asking);
}

QCoro::Task<void> ChatPage::createBranch(ChatTurn turn)
{
    if (!m_controller->state().conversation)
        co_return;
    QPointer<ConversationController> controller(m_controller);
    TextInputDialogOptions options = branchDialog();
    options.submit = [controller, turn, done = std::make_shared<BranchProgress>()](QString name) {
        return controller ? controller->branchFrom(turn, std::move(name), done) : notSent();
    };
    QCoro::Task<std::optional<QString>> asking = showTextInputDialog(this, std::move(options));
    co_await std::move(asking);
}

QCoro::Task<void> ChatPage::deleteTurn(ChatTurn turn)
{
    QPointer<ChatPage> self(this);
    ConfirmDialogOptions question;
    question.title = QStringLiteral("删除消息");
    question.message = QStringLiteral("这条消息将从当前会话删除，并同步到其他设备。");
    question.confirmLabel = QStringLiteral("删除");
    question.confirmKey = QStringLiteral("delete-turn-confirm");
    question.cancelKey = QStringLiteral("delete-turn-cancel");
    QCoro::Task<bool> asking = askToConfirm(this, std::move(question));
    const bool confirmed = co_await std::move(asking);
    if (!confirmed || !shown(self))
        co_return;
    auto deleting = m_controller->deleteTurn(std::move(turn));
    co_await std::move(deleting);
}

void ChatPage::openGenerationRunUsage(const QString &generationRunId)
{
    fireAndForget(lcChat(), showGenerationRunUsageDetails(this, generationRunId, m_usageRepository.get()));
}

void ChatPage::openConversationUsage()
{
    fireAndForget(lcChat(), showConversationUsageDetails(this, m_controller->conversationId(),
                                                         m_usageRepository.get()));
}

} // namespace ovrel

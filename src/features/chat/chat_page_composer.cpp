// The composer panel under the transcript: what it shows, and the handlers of its controls.

#include "core/async.h"
#include "features/chat/chat_log.h"
#include "features/chat/chat_page.h"
#include "features/chat/composer_attachments.h"
#include "features/chat/composer_panel.h"
#include "navigation/navigator.h"

#include <QPointer>
#include <QTextDocument>

namespace ovrel {

ComposerPanel *ChatPage::buildComposer()
{
    ComposerPanelCallbacks callbacks;
    callbacks.onResume = [this] { resumeStream(); };
    callbacks.controls.onConnectionChanged = [this](const QString &id) { chooseConnection(id); };
    callbacks.controls.onModelChanged = [this](const QString &id) { chooseModel(id); };
    callbacks.controls.onDisplayModeChanged = [this](ChatDisplayMode mode) { chooseDisplayMode(mode); };
    callbacks.onRemoveQuote = [this] { removeQuote(); };
    callbacks.onRetryAttachment = [this](std::shared_ptr<ComposerAttachment> attachment) {
        fireAndForget(lcChat(), m_attachments->retry(std::move(attachment)));
    };
    callbacks.onRemoveAttachment = [this](std::shared_ptr<ComposerAttachment> attachment) {
        m_attachments->remove(std::move(attachment));
    };
    callbacks.onAttach = [this] { fireAndForget(lcChat(), m_attachments->pick()); };
    callbacks.onSend = [this] { fireAndForget(lcChat(), send()); };
    callbacks.onStop = [this] { fireAndForget(lcChat(), stopGeneration()); };
    callbacks.onOpenSettings = [this] { fireAndForget(lcChat(), openAiSettings()); };
    m_composerPanel = new ComposerPanel(m_composerController.get(), std::move(callbacks));
    return m_composerPanel;
}

void ChatPage::updateComposer()
{
    const bool idle = !m_activeRunId && !m_sending;
    ComposerPanelData data;
    data.statusMessage = m_statusMessage;
    data.canResume = m_activeRunId.has_value();
    data.archived = m_conversation && m_conversation->status == ConversationStatus::archived;
    if (m_selectedConnection && m_selectedModel) {
        ModelControls::Data controls;
        controls.connections = m_chatConnections;
        controls.selectedConnection = *m_selectedConnection;
        controls.selectedModel = *m_selectedModel;
        controls.models = usableModels(m_selectedConnection);
        controls.displayMode = m_displayMode;
        controls.enabled = idle;
        data.controls = std::move(controls);
    }
    data.quotedTurn = m_quotedTurn;
    data.canRemoveQuote = idle;
    const ComposerAttachmentsState &attachments = m_attachments->state();
    for (const std::shared_ptr<ComposerAttachment> &attachment : attachments.attachments) {
        const bool retry = attachment->stage == ComposerAttachmentStage::waiting ||
                           attachment->stage == ComposerAttachmentStage::failed;
        data.attachments.append({attachment, retry, idle});
    }
    data.attachEnabled =
        idle && !attachments.picking && attachments.attachments.size() < composer_text::maxAttachments;
    data.picking = attachments.picking;
    data.fieldEnabled = idle;
    data.running = m_activeRunId.has_value();
    data.sendEnabled = canSendMessage();
    data.sending = m_sending;
    data.stopping = m_stopping;
    m_composerPanel->setData(data);
}

bool ChatPage::canSendMessage() const
{
    // The text is not part of it: send() itself sends nothing without text or attachments.
    return !m_sending && !m_attachments->state().picking && !m_activeRunId && m_selectedConnection &&
           m_selectedModel && m_attachments->allReady();
}

void ChatPage::chooseConnection(const QString &connectionId)
{
    std::optional<AiServiceConnection> chosen;
    for (const AiServiceConnection &connection : std::as_const(m_chatConnections))
        if (connection.id == connectionId) {
            chosen = connection;
            break;
        }
    // The model choice reads the model chosen so far, so the connection goes first.
    m_selectedConnection = std::move(chosen);
    m_selectedModel = initialModel(m_selectedConnection);
    updateViews();
}

void ChatPage::chooseModel(const QString &modelId)
{
    std::optional<AiServiceModel> chosen;
    for (const AiServiceModel &model : usableModels(m_selectedConnection))
        if (model.id == modelId) {
            chosen = model;
            break;
        }
    m_selectedModel = std::move(chosen);
    updateViews();
}

void ChatPage::chooseDisplayMode(ChatDisplayMode mode)
{
    m_displayMode = mode;
    updateViews();
}

void ChatPage::removeQuote()
{
    if (m_activeRunId || m_sending)
        return;
    m_quotedTurn.reset();
    updateViews();
}

QCoro::Task<void> ChatPage::openAiSettings()
{
    QPointer<ChatPage> self(this);
    if (!m_navigator)
        co_return;
    auto settings = m_navigator->push(QStringLiteral("/me/ai-services"));
    co_await std::move(settings);
    // Back from the settings: connections and models may have changed.
    if (!shown(self))
        co_return;
    co_await self->load();
}

} // namespace ovrel

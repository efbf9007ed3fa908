// The composer panel under the transcript: what it shows, and the handlers of its controls.

#include "core/async.h"
#include "core/log_categories.h"
#include "features/chat/chat_page.h"
#include "features/chat/composer_attachments.h"
#include "features/chat/composer_panel.h"
#include "navigation/navigator.h"

#include <QAbstractButton>
#include <QApplication>
#include <QPointer>
#include <QTextDocument>

namespace ovrel {

ComposerPanel *ChatPage::buildComposer()
{
    ComposerPanelCallbacks callbacks;
    callbacks.onResume = [this] { m_controller->resume(); };
    callbacks.controls.onConnectionChanged = [this](const QString &id) {
        m_controller->chooseConnection(id);
    };
    callbacks.controls.onModelChanged = [this](const QString &id) { m_controller->chooseModel(id); };
    callbacks.controls.onDisplayModeChanged = [this](ChatDisplayMode mode) {
        m_controller->chooseDisplayMode(mode);
    };
    callbacks.onRemoveQuote = [this] { m_controller->removeQuote(); };
    callbacks.onRetryAttachment = [this](std::shared_ptr<ComposerAttachment> attachment) {
        fireAndForget(lcChat(), m_controller->attachments().retry(std::move(attachment)));
    };
    callbacks.onRemoveAttachment = [this](std::shared_ptr<ComposerAttachment> attachment) {
        m_controller->attachments().remove(std::move(attachment));
    };
    callbacks.onAttach = [this] { fireAndForget(lcChat(), m_controller->attachments().pick()); };
    callbacks.onSend = [this] { fireAndForget(lcChat(), send()); };
    callbacks.onStop = [this] { fireAndForget(lcChat(), m_controller->stop()); };
    callbacks.onOpenSettings = [this] { fireAndForget(lcChat(), openAiSettings()); };
    m_composerPanel = new ComposerPanel(m_composerDocument.get(), std::move(callbacks));
    return m_composerPanel;
}

void ChatPage::updateComposer()
{
    const ConversationState &state = m_controller->state();
    const GenerationRunState &run = m_controller->run().state();
    const bool running = m_controller->isRunActive();
    const bool idle = !running && !state.sending;
    ComposerPanelData data;
    data.statusMessage = state.statusMessage;
    data.canResume = running;
    data.archived = state.conversation && state.conversation->status == ConversationStatus::archived;
    // A connection without a usable model keeps the drop-downs, so another one can be chosen.
    if (state.selectedConnection && (state.selectedModel || state.chatConnections.size() > 1)) {
        ModelControls::Data controls;
        controls.connections = state.chatConnections;
        controls.selectedConnection = *state.selectedConnection;
        controls.selectedModel = state.selectedModel.value_or(AiServiceModel{});
        controls.models = ConversationController::usableModels(state.selectedConnection);
        controls.displayMode = state.displayMode;
        controls.enabled = idle;
        data.controls = std::move(controls);
    }
    data.canWrite = state.selectedConnection && state.selectedModel;
    data.quotedTurn = state.quotedTurn;
    data.canRemoveQuote = idle;
    const ComposerAttachmentsState &attachments = m_controller->attachments().state();
    for (const std::shared_ptr<ComposerAttachment> &attachment : attachments.attachments) {
        const bool retry = attachment->stage == ComposerAttachmentStage::waiting ||
                           attachment->stage == ComposerAttachmentStage::failed;
        data.attachments.append({attachment, retry, idle});
    }
    data.attachEnabled =
        idle && !attachments.picking && attachments.attachments.size() < composer_limits::maxAttachments;
    data.picking = attachments.picking;
    data.fieldEnabled = idle;
    data.running = running;
    data.sendEnabled = m_controller->canSend();
    data.sending = state.sending;
    data.stopping = run.stopping;
    // A send disables the field the user typed in: the stop button takes the focus while the reply
    // runs, and the field has it back once the reply ended, so what is typed next goes somewhere.
    // Where the user moved the focus meanwhile, it stays.
    QWidget *field = m_composerPanel->field();
    QAbstractButton *stop = m_composerPanel->stopButton();
    // Sent from the field or from the focused send button.
    const bool composerFocused = field->hasFocus() || m_composerPanel->sendButton()->hasFocus();
    // Judged before the views change: hiding the widget that holds the focus moves it on.
    QWidget *before = QApplication::focusWidget();
    const bool untouched = m_refocusField && (!before || before == m_focusParkedOn || !before->isVisible());
    // The panel holds the focus while the field and the send button are off: left on them, Qt would
    // hand it to whatever follows them in the window's order.
    const bool panelFocused = before && m_composerPanel->isAncestorOf(before);
    if (composerFocused && !data.fieldEnabled)
        m_composerPanel->setFocus(Qt::OtherFocusReason);
    m_composerPanel->setData(data);
    // A control of the composer hid itself as its work began ("继续接收"): the control the user will
    // use next takes the focus, not whatever follows in the window's order.
    if (QWidget *now = QApplication::focusWidget();
        panelFocused && !composerFocused && (!now || !m_composerPanel->isAncestorOf(now))) {
        if (data.running && stop->isVisible() && stop->isEnabled()) {
            stop->setFocus(Qt::OtherFocusReason);
            m_refocusField = true;
            m_focusParkedOn = stop;
        } else if (data.fieldEnabled) {
            field->setFocus(Qt::OtherFocusReason);
        }
        return;
    }
    if (composerFocused && !data.fieldEnabled) {
        m_refocusField = true;
        m_focusParkedOn = QApplication::focusWidget();
        return;
    }
    if (!m_refocusField)
        return;
    if (data.fieldEnabled) {
        m_refocusField = false;
        m_focusParkedOn.clear();
        if (untouched)
            field->setFocus(Qt::OtherFocusReason);
    } else if (untouched) {
        if (data.running && stop->isVisible() && stop->isEnabled())
            stop->setFocus(Qt::OtherFocusReason);
        m_focusParkedOn = QApplication::focusWidget();
    }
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
    co_await self->m_controller->load();
}

} // namespace ovrel

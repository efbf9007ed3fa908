#include "widgets/dialog_submission.h"

#include "widgets/buttons.h"
#include "widgets/modal_host.h"

#include <QWidget>

namespace ovrel {

DialogSubmission::DialogSubmission(QWidget *dialog, OvrelButton *submit, std::function<void(bool)> lock,
                                   std::function<void(const QString &)> refused)
    : QObject(dialog), m_dialog(dialog), m_lock(std::move(lock))
{
    m_save.setButton(submit);
    m_save.setSettled([this] {
        if (ModalOverlay *overlay = ModalOverlay::of(m_dialog))
            overlay->setDismissible(m_dismissible);
        if (m_lock)
            m_lock(false);
    });
    m_save.setFailureShown(std::move(refused));
}

void DialogSubmission::run(QCoro::Task<std::optional<QString>> submitting, std::any answer)
{
    if (!m_save.begin())
        return;
    // The task ends by itself and reports to nobody: follow() catches everything.
    follow(std::move(submitting), std::move(answer));
}

QCoro::Task<void> DialogSubmission::follow(QCoro::Task<std::optional<QString>> submitting, std::any answer)
{
    QPointer<DialogSubmission> self(this);
    QPointer<ModalOverlay> overlay = ModalOverlay::of(m_dialog);
    m_dismissible = overlay && overlay->options().dismissible;
    if (overlay)
        overlay->setDismissible(false);
    if (m_lock)
        m_lock(true);

    std::optional<QString> refusal;
    try {
        refusal = co_await std::move(submitting);
    } catch (...) {
        refusal = QStringLiteral("操作未完成，请稍后重试。");
    }
    if (!self || !overlay || overlay->isFinished())
        co_return;
    if (!refusal) {
        // The dialog closes with the submission still marked: nothing more starts from it.
        overlay->finish(std::move(answer));
        co_return;
    }
    m_save.end(refusal);
}

} // namespace ovrel

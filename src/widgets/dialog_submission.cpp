#include "widgets/dialog_submission.h"

#include "widgets/buttons.h"
#include "widgets/modal_host.h"

#include <QWidget>

namespace ovrel {

DialogSubmission::DialogSubmission(QWidget *dialog, OvrelButton *submit, std::function<void(bool)> lock,
                                   std::function<void(const QString &)> refused)
    : QObject(dialog), m_dialog(dialog), m_submit(submit), m_lock(std::move(lock)),
      m_refused(std::move(refused))
{
}

void DialogSubmission::run(QCoro::Task<std::optional<QString>> submitting, std::any answer)
{
    if (m_running)
        return;
    // The task ends by itself and reports to nobody: follow() catches everything.
    follow(std::move(submitting), std::move(answer));
}

QCoro::Task<void> DialogSubmission::follow(QCoro::Task<std::optional<QString>> submitting, std::any answer)
{
    QPointer<DialogSubmission> self(this);
    m_running = true;
    QPointer<ModalOverlay> overlay = ModalOverlay::of(m_dialog);
    const bool dismissible = overlay && overlay->options().dismissible;
    if (overlay)
        overlay->setDismissible(false);
    if (m_submit)
        m_submit->setBusy(true);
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
    m_running = false;
    if (!refusal) {
        overlay->finish(std::move(answer));
        co_return;
    }
    overlay->setDismissible(dismissible);
    if (m_submit)
        m_submit->setBusy(false);
    if (m_lock)
        m_lock(false);
    if (m_refused)
        m_refused(*refusal);
}

} // namespace ovrel

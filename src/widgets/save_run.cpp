/*
 * Lets one save run at a time: begin() validates and makes the button busy, end() frees it and
 * runs the callbacks.
 */
#include "widgets/save_run.h"

#include "widgets/buttons.h"

namespace ovrel {

void SaveRun::setButton(OvrelButton *button)
{
    m_button = button;
}

bool SaveRun::begin()
{
    if (m_running)
        return false;
    if (m_validate && !m_validate())
        return false;
    m_running = true;
    setBusy(true);
    return true;
}

void SaveRun::end(const std::optional<QString> &failure)
{
    if (!m_running)
        return;
    // Cleared before the callbacks, so they find isRunning() false and the button back.
    m_running = false;
    setBusy(false);
    // Copies run: either may take the form down.
    if (const std::function<void()> settled = m_settled)
        settled();
    if (failure) {
        if (const std::function<void(const QString &)> show = m_showFailure)
            show(*failure);
    }
}

void SaveRun::setBusy(bool busy)
{
    if (m_button)
        m_button->setBusy(busy);
}

} // namespace ovrel

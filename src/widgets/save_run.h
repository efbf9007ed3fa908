#pragma once

#include <QPointer>
#include <QString>
#include <functional>
#include <optional>

namespace ovrel {

class OvrelButton;

// The steps of every save, of a page's form or of a dialog: the fields are checked first (each marks
// its own fault), one save runs at a time with its button busy, and at the end the button comes back
// and a failure's text goes to whoever shows it. It never touches the fields, so what was typed stays
// for another try.
class SaveRun
{
public:
    // The button that saves: busy while a save runs (see OvrelButton::setBusyLabel).
    void setButton(OvrelButton *button);
    // Whether the fields hold something that may be saved; none: they always do.
    void setValidator(std::function<bool()> validate) { m_validate = std::move(validate); }
    // Runs when a save ends, before a failure is shown.
    void setSettled(std::function<void()> settled) { m_settled = std::move(settled); }
    // Shows a failed save's text.
    void setFailureShown(std::function<void(const QString &text)> show) { m_showFailure = std::move(show); }

    bool isRunning() const { return m_running; }
    // False during a save or when the validator refuses; otherwise the save has begun.
    bool begin();
    // The save that runs has ended (nothing when none runs).
    void end(const std::optional<QString> &failure);

private:
    void setBusy(bool busy);

    QPointer<OvrelButton> m_button;
    std::function<bool()> m_validate;
    std::function<void()> m_settled;
    std::function<void(const QString &)> m_showFailure;
    bool m_running = false;
};

} // namespace ovrel

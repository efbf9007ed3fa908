#pragma once

#include <QCoro/QCoroTask>
#include <QObject>
#include <QPointer>
#include <QString>
#include <any>
#include <functional>
#include <optional>

class QWidget;

namespace ovrel {

class OvrelButton;

// What a dialog runs on its submit while it stays open: none when the request went through, else
// the message to show in the dialog beside what was typed.
template <typename T> using SubmitFunction = std::function<QCoro::Task<std::optional<QString>>(T)>;

// One submission at a time of a dialog held by a ModalOverlay. While it runs the submit button is
// busy, `lock` hears true and neither Escape nor a click beside the dialog closes it. When it went
// through, the overlay finishes with the answer; when refused, `lock` hears false and `refused` the
// message, and everything typed stays for another try. A dialog closed meanwhile ends it quietly.
class DialogSubmission : public QObject
{
public:
    DialogSubmission(QWidget *dialog, OvrelButton *submit, std::function<void(bool locked)> lock,
                     std::function<void(const QString &message)> refused);

    bool isRunning() const { return m_running; }
    // Awaits `submitting` (already started); `answer` closes the overlay when it went through.
    void run(QCoro::Task<std::optional<QString>> submitting, std::any answer);

private:
    QCoro::Task<void> follow(QCoro::Task<std::optional<QString>> submitting, std::any answer);

    QPointer<QWidget> m_dialog;
    QPointer<OvrelButton> m_submit;
    std::function<void(bool)> m_lock;
    std::function<void(const QString &)> m_refused;
    bool m_running = false;
};

} // namespace ovrel

#pragma once

#include "widgets/save_run.h"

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

// The submission of a dialog held by a ModalOverlay, on the steps of SaveRun (one at a time, the
// submit button busy, everything typed kept). While it runs `lock` hears true and neither Escape nor
// a click beside the dialog closes it. When it went through, the overlay finishes with the answer;
// when refused, `lock` hears false and `refused` the message. A dialog closed meanwhile ends it
// quietly.
class DialogSubmission : public QObject
{
public:
    DialogSubmission(QWidget *dialog, OvrelButton *submit, std::function<void(bool locked)> lock,
                     std::function<void(const QString &message)> refused);

    bool isRunning() const { return m_save.isRunning(); }
    // Awaits `submitting` (already started); `answer` closes the overlay when it went through.
    void run(QCoro::Task<std::optional<QString>> submitting, std::any answer);

private:
    QCoro::Task<void> follow(QCoro::Task<std::optional<QString>> submitting, std::any answer);

    QPointer<QWidget> m_dialog;
    std::function<void(bool)> m_lock;
    SaveRun m_save;
    bool m_dismissible = true; // the overlay's own, given back when a submission is refused
};

} // namespace ovrel

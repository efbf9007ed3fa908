#pragma once

#include "features/ai_services/ai_service_connection.h"
#include "widgets/confirm_dialog.h"
#include "widgets/dialog_submission.h"
#include "widgets/switch_row.h"

#include <QCoro/QCoroTask>
#include <QFrame>
#include <QString>
#include <QWidget>
#include <optional>

class QVBoxLayout;

namespace ovrel {

class Form;
class OvrelButton;
class Switch;
class TextField;

// The answer of the edit-connection dialog.
struct ConnectionEditDraft
{
    QString name; // trimmed
    qint64 timeoutSeconds = 0;
    bool enabled = false;
};

// The answer of the edit-model dialog.
struct ModelEditDraft
{
    QString displayName; // trimmed
    bool enabled = false;
};

// A switch with its label and an optional description, in a thin outlined box; a click anywhere on
// the row flips it. The key goes on the switch.
class FormSwitch : public SwitchRow
{
    Q_OBJECT

public:
    FormSwitch(const QString &label, const QString &description, bool checked, const QString &key,
               QWidget *parent = nullptr);

    Switch *control() const { return toggle(); }
    bool isChecked() const;

protected:
    void paintEvent(QPaintEvent *event) override;
};

// The common look of this page's dialogs: the title, the content and the buttons at the end. A dialog
// given a submit function stays open while that runs and keeps its fields when it is refused.
class DialogBody : public DialogFrame
{
    Q_OBJECT

public:
    using DialogFrame::DialogFrame;

protected:
    // Sends through `submit` from `button` when one was given, else answers at once.
    template <typename T> void setUpSubmission(SubmitFunction<T> submit, OvrelButton *button);
    template <typename T> void answer(const T &value);

private:
    std::function<void(std::any)> m_send;
    DialogSubmission *m_submission = nullptr;
};

class EditConnectionDialog : public DialogBody
{
    Q_OBJECT

public:
    explicit EditConnectionDialog(const AiServiceConnection &connection, QWidget *parent = nullptr);
    EditConnectionDialog(const AiServiceConnection &connection, SubmitFunction<ConnectionEditDraft> submit,
                         QWidget *parent = nullptr);
    ~EditConnectionDialog() override;

    // The draft, when every field is valid; the errors show otherwise.
    std::optional<ConnectionEditDraft> validated();

private:
    Form *m_form;
    TextField *m_name;
    TextField *m_timeout;
    TextField *m_apiKey;
    FormSwitch *m_enabled;
};

class EditModelDialog : public DialogBody
{
    Q_OBJECT

public:
    explicit EditModelDialog(const AiServiceModel &model, QWidget *parent = nullptr);
    EditModelDialog(const AiServiceModel &model, SubmitFunction<ModelEditDraft> submit,
                    QWidget *parent = nullptr);
    ~EditModelDialog() override;

    std::optional<ModelEditDraft> validated();

private:
    Form *m_form;
    TextField *m_displayName;
    FormSwitch *m_enabled;
};

class AddModelDialog : public DialogBody
{
    Q_OBJECT

public:
    explicit AddModelDialog(QWidget *parent = nullptr);
    explicit AddModelDialog(SubmitFunction<QString> submit, QWidget *parent = nullptr);
    ~AddModelDialog() override;

    // The trimmed model id, none when it is blank; without a submit function the field is then
    // emptied.
    std::optional<QString> take();

private:
    TextField *m_modelId;
    bool m_keepsText = false;
};

// The dialogs over `page`; dismissing one answers none (false for the confirmation).
QCoro::Task<std::optional<ConnectionEditDraft>> showEditConnectionForm(QWidget *page,
                                                                       AiServiceConnection connection);
QCoro::Task<std::optional<ModelEditDraft>> showEditModelForm(QWidget *page, AiServiceModel model);
QCoro::Task<std::optional<QString>> showAddModelForm(QWidget *page);
// The same, each open until `submit` went through or it is closed.
QCoro::Task<std::optional<ConnectionEditDraft>>
showEditConnectionForm(QWidget *page, AiServiceConnection connection,
                       SubmitFunction<ConnectionEditDraft> submit);
QCoro::Task<std::optional<ModelEditDraft>> showEditModelForm(QWidget *page, AiServiceModel model,
                                                             SubmitFunction<ModelEditDraft> submit);
QCoro::Task<std::optional<QString>> showAddModelForm(QWidget *page, SubmitFunction<QString> submit);
// True only when "删除" was chosen.
QCoro::Task<bool> confirmAction(QWidget *page, QString title, QString message);

template <typename T> void DialogBody::setUpSubmission(SubmitFunction<T> submit, OvrelButton *button)
{
    if (!submit)
        return;
    m_submission = new DialogSubmission(
        this, button, [this](bool locked) { lockForSubmission(locked); },
        [this](const QString &message) { showError(message); });
    m_send = [this, submit = std::move(submit)](std::any value) {
        const T &typed = std::any_cast<const T &>(value);
        m_submission->run(submit(typed), std::move(value));
    };
}

template <typename T> void DialogBody::answer(const T &value)
{
    if (!m_send) {
        finishWith(value);
        return;
    }
    if (!m_submission->isRunning())
        m_send(value);
}

} // namespace ovrel

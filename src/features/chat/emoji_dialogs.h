#pragma once

#include "widgets/confirm_dialog.h"
#include "widgets/dialog_submission.h"

#include <QCoro/QCoroTask>
#include <QString>
#include <QWidget>
#include <any>
#include <optional>

class QVBoxLayout;

namespace ovrel {

class Form;
class OvrelButton;
class TextField;

// The answers of the no-image-provider dialog; closing it otherwise answers none.
enum class NoImageProviderAction
{
    openSettings,
    useExisting
};
// "NoImageProviderAction." and the value's name.
QString qualifiedName(NoImageProviderAction action);

// The answer of the session image grant dialog.
struct SessionGrantInput
{
    int maxJobs = 0;                    // 1 to 100
    std::optional<qint64> maxCostMinor; // CNY minor units; none: no cost limit

    bool operator==(const SessionGrantInput &) const = default;
};

// The common look of the chat screen's emoji dialogs.
class EmojiDialog : public DialogFrame
{
    Q_OBJECT

public:
    using DialogFrame::DialogFrame;
};

// Opens the grant of one conversation: how many jobs, and optionally a cost limit in yuan.
class SessionImageGrantDialog : public EmojiDialog
{
    Q_OBJECT

public:
    explicit SessionImageGrantDialog(QWidget *parent = nullptr);
    // With `submit`, the dialog stays open while it opens the grant and keeps the fields on a refusal.
    explicit SessionImageGrantDialog(SubmitFunction<SessionGrantInput> submit, QWidget *parent = nullptr);

    TextField *maxJobsField() const { return m_maxJobs; }
    TextField *maxCostField() const { return m_maxCost; }
    // Validates both fields (their errors show); the answer when both are valid.
    std::optional<SessionGrantInput> validated();
    void confirm();

    // Trimmed yuan text to minor units: "12" 1200, "12.5" 1250, "12.05" 1205; empty gives none.
    static std::optional<qint64> parseCostMinor(const QString &text);
    static std::optional<QString> maxJobsError(const QString &text);
    static std::optional<QString> maxCostError(const QString &text);
    // Whether an edit may leave the cost field with this text.
    static bool isCostTypingAllowed(const QString &text);

private:
    SubmitFunction<SessionGrantInput> m_submit;
    DialogSubmission *m_submission = nullptr;
    Form *m_form;
    TextField *m_maxJobs;
    TextField *m_maxCost;
};

// A yes-or-no question with a text button for no and a filled button for yes; dismissal is no.
struct EmojiQuestion
{
    QString title;
    QString message;
    QString noLabel;
    QString yesLabel;
    QString yesKey;
    char32_t yesGlyph = 0; // 0: no icon
};
QCoro::Task<bool> askEmojiQuestion(QWidget *owner, EmojiQuestion question);
// "使用现有表情" is offered only when `offerExisting`.
QCoro::Task<std::optional<NoImageProviderAction>> showNoImageProviderDialog(QWidget *owner,
                                                                            bool offerExisting);
QCoro::Task<std::optional<SessionGrantInput>> showSessionImageGrantDialog(QWidget *owner);
// The same, open until `submit` went through or the dialog is closed.
QCoro::Task<std::optional<SessionGrantInput>>
showSessionImageGrantDialog(QWidget *owner, SubmitFunction<SessionGrantInput> submit);

} // namespace ovrel

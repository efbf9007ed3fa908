#pragma once

#include <QCoro/QCoroTask>
#include <QString>
#include <QWidget>
#include <any>
#include <optional>

class QLabel;
class QVBoxLayout;

namespace ovrel {

class OvrelButton;

// The common look of a modal dialog: the title, content that scrolls only where the window is too
// short for it, and the buttons at the end.
class DialogFrame : public QWidget
{
    Q_OBJECT

public:
    explicit DialogFrame(const QString &title, QWidget *parent = nullptr);

    QVBoxLayout *content() const { return m_content; }
    QWidget *contentParent() const;
    void addButton(OvrelButton *button);
    // Closes the overlay that holds this dialog with `value` as its answer.
    void finishWith(std::any value);
    // Closes the overlay that holds this dialog without an answer.
    void dismiss();
    // A refusal at the end of the content ("dialog-error"), or none to hide it.
    void showError(const std::optional<QString> &message);
    QLabel *errorLabel() const { return m_error; }
    // While a submission runs: the content and every button but the busy one take no input.
    void lockForSubmission(bool locked);

private:
    QVBoxLayout *m_content;
    QWidget *m_buttons;
    QLabel *m_error = nullptr;
};

struct ConfirmDialogOptions
{
    QString title;
    QString message;
    QString confirmLabel;
    QString confirmKey;
    char32_t confirmGlyph = 0; // 0: no icon
    QString cancelLabel = QStringLiteral("取消");
    QString cancelKey = QStringLiteral("confirm-cancel-button");
};

// A modal question with a text button to cancel and a filled one to confirm; true only for the
// confirm button. A click beside it or Escape closes it, which counts as no.
QCoro::Task<bool> askToConfirm(QWidget *owner, ConfirmDialogOptions options);

} // namespace ovrel

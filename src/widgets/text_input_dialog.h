#pragma once

#include "widgets/dialog_submission.h"

#include <QCoro/QCoroTask>
#include <QString>
#include <QWidget>
#include <optional>

class QLabel;
class QPlainTextEdit;

namespace ovrel {

class OvrelButton;

struct TextInputDialogOptions
{
    QString title;
    QString initialText;
    QString submitLabel;
    QString fieldKey;
    QString submitKey;
    int minLines = 1;
    int maxLines = 1;
    int maxLength = 0; // in user-perceived characters; the field shows its counter
    std::optional<QString> hintText;
    std::optional<QString> labelText;
    // When set, the dialog stays open while this sends the text, and closes only when it went
    // through; a refusal shows under the field with the text kept.
    SubmitFunction<QString> submit;
};

// An alert dialog with one text field. "取消" closes it without a result; the filled submit button
// closes it with the trimmed text (after `submit` went through, when given), and does nothing while
// that is empty. With one line, Return
// submits and pasted line breaks become spaces; with more, Return adds a line.
class TextInputDialog : public QWidget
{
    Q_OBJECT

public:
    explicit TextInputDialog(TextInputDialogOptions options, QWidget *parent = nullptr);

    QPlainTextEdit *field() const { return m_field; }
    OvrelButton *submitButton() const { return m_submit; }
    OvrelButton *cancelButton() const { return m_cancel; }
    QLabel *counter() const { return m_counter; }
    // The refusal of the last submission, under the field; hidden while there is none.
    QLabel *errorLabel() const { return m_error; }
    // The field's height for its current text: from minLines to maxLines lines.
    int fieldLines() const { return m_lines; }

    void submit();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    void showEvent(QShowEvent *event) override;

private:
    void onTextChanged();
    void fitHeight();
    void lock(bool locked);

    TextInputDialogOptions m_options;
    QWidget *m_box;
    QPlainTextEdit *m_field;
    QLabel *m_counter;
    QLabel *m_error;
    DialogSubmission *m_submission = nullptr;
    OvrelButton *m_cancel;
    OvrelButton *m_submit;
    int m_lines = 1;
    bool m_adjusting = false;
};

// The number of user-perceived characters (grapheme clusters) of a text.
int perceivedLength(const QString &text);
// The text cut to at most `limit` user-perceived characters.
QString cutToPerceivedLength(const QString &text, int limit);

// Opens the dialog over `owner` and waits: the trimmed text, or none when cancelled or dismissed.
QCoro::Task<std::optional<QString>> showTextInputDialog(QWidget *owner, TextInputDialogOptions options);

} // namespace ovrel

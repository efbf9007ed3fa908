#pragma once

#include "widgets/text_field.h"

#include <QFont>
#include <QPlainTextEdit>
#include <QString>
#include <QTextBlock>
#include <QTextOption>
#include <QValidator>
#include <QWidget>
#include <optional>

class QLabel;

namespace ovrel {

class FieldBottomLine;

// `text` cut to at most `limit` UTF-16 units; a surrogate pair at the cut is dropped whole.
QString cutToUtf16Limit(const QString &text, int limit);

// The lines `block` of a plain-text editor wraps into at `width`, counted up to `stopAfter`: the
// editor's own layout where it has laid the block out, else a layout of no more of the block's start
// than those lines need (a long paragraph is never shaped whole). At least 1.
int wrappedLineCount(const QTextBlock &block, const QFont &font, const QTextOption &option, qreal width,
                     int stopAfter);

// The plain-text editor inside a MultiLineTextField. It refuses whatever would take the text past
// its limit, whether typed, pasted, dropped or committed by an input method: the insert is cut to
// the room left, never inside a surrogate pair.
class LimitedPlainTextEdit : public QPlainTextEdit
{
    Q_OBJECT

public:
    explicit LimitedPlainTextEdit(QWidget *parent = nullptr);

    // 0: no limit.
    void setMaxLength(int limit);
    int maxLength() const { return m_maxLength; }
    // How much of `insert` fits in place of the current selection.
    virtual QString fitting(const QString &insert) const;

protected:
    // Whether typed, composed and pasted text is cut to what fits.
    virtual bool limitsInput() const { return m_maxLength > 0; }

    void keyPressEvent(QKeyEvent *event) override;
    void inputMethodEvent(QInputMethodEvent *event) override;
    void insertFromMimeData(const QMimeData *source) override;

private:
    int m_maxLength = 0;
};

// A filled multi-line text field: a floating label, a hint (shown while the label floats over an
// empty field), a helper or error line and a counter. With a length limit the counter shows
// "length/limit" in UTF-16 units and input stops at the limit. The box grows with the text from
// `minLines` to `maxLines` lines, then the text scrolls. Validated only when asked.
// The key goes on the editor (setKey), not on this wrapper.
class MultiLineTextField : public QWidget
{
    Q_OBJECT

public:
    explicit MultiLineTextField(const QString &label = QString(), QWidget *parent = nullptr);

    QPlainTextEdit *editor() const { return m_edit; }
    void setKey(const QString &key);

    QString text() const { return m_edit->toPlainText(); }
    // Cut to the limit like typed text.
    void setText(const QString &text);
    void clear() { m_edit->clear(); }

    QString label() const { return m_label; }
    void setLabel(const QString &label);
    void setHint(const QString &hint);
    void setHelperText(const QString &helper);
    // A hard limit in UTF-16 units, shown by the counter; 0 removes both. Text already longer is cut.
    void setMaxLength(int limit);
    int maxLength() const { return m_edit->maxLength(); }
    // Both at least 1; maxLines is raised to minLines when below it.
    void setLineRange(int minLines, int maxLines);
    int minLines() const { return m_minLines; }
    int maxLines() const { return m_maxLines; }
    // The lines the box shows now, between minLines and maxLines.
    int visibleLines() const { return m_visibleLines; }

    void setValidator(FieldValidator validator) { m_validator = std::move(validator); }
    bool validate();
    void clearError();
    const std::optional<QString> &errorText() const { return m_error; }

    bool isLabelFloating() const;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

Q_SIGNALS:
    void textChanged(const QString &text);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    void changeEvent(QEvent *event) override;

private:
    friend class MultiLineFieldBox;
    void updateBottomLine();
    void updateHint();
    void updateHeight();
    int countLines(int stopAfter) const;
    void layoutBox();

    QWidget *m_box;
    LimitedPlainTextEdit *m_edit;
    FieldBottomLine *m_bottomLine;
    QString m_label;
    QString m_hint;
    QString m_helper;
    int m_minLines = 3;
    int m_maxLines = 6;
    int m_visibleLines = 3;
    FieldValidator m_validator;
    std::optional<QString> m_error;
};

// An input filter for a single-line TextField: cuts typed and pasted text to `limit` UTF-16 units
// without splitting a surrogate pair.
class Utf16LimitFilter : public QValidator
{
public:
    explicit Utf16LimitFilter(int limit, QObject *parent = nullptr);
    State validate(QString &input, int &position) const override;

private:
    int m_limit;
};

} // namespace ovrel

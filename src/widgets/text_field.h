#pragma once

#include <QLineEdit>
#include <QString>
#include <QValidator>
#include <QWidget>
#include <functional>
#include <optional>

class QLabel;

namespace ovrel {

class FieldBottomLine;
class IconButton;

// What the keyboard's Return key does in a field.
enum class TextInputAction
{
    none,
    next,
    done
};

// Gives the error text for a field's text, or none when it is valid.
using FieldValidator = std::function<std::optional<QString>(const QString &text)>;

// A filled text field: a floating label, an optional hint (shown while the label floats over an
// empty field), a helper line, an error line, a counter and a trailing action. It is validated only
// when asked (validate()); the error line then stays until the next validation or clearError().
// The key goes on the QLineEdit (setKey), not on this wrapper.
class TextField : public QWidget
{
    Q_OBJECT

public:
    explicit TextField(const QString &label = QString(), QWidget *parent = nullptr);

    QLineEdit *lineEdit() const { return m_edit; }
    void setKey(const QString &key);

    QString text() const { return m_edit->text(); }
    void setText(const QString &text) { m_edit->setText(text); }
    void clear() { m_edit->clear(); }

    QString label() const { return m_label; }
    void setLabel(const QString &label);
    void setHint(const QString &hint);
    void setHelperText(const QString &helper);
    // Shows "length/limit" (UTF-16 units) under the field; 0 hides it. It does not limit the text.
    void setCounterLimit(int limit);

    void setValidator(FieldValidator validator) { m_validator = std::move(validator); }
    // Runs the validator and shows its error line; true when the text is valid.
    bool validate();
    void clearError();
    const std::optional<QString> &errorText() const { return m_error; }

    // Filters what is typed or pasted (QValidator may rewrite the text). Takes ownership.
    void setInputFilter(QValidator *filter);
    // The button at the field's end; replaces an earlier one.
    IconButton *setTrailingAction(char32_t codePoint, const QString &toolTip, std::function<void()> action);
    IconButton *trailingButton() const { return m_trailing; }
    // next: Return moves to the next text field; done: Return runs `onDone`.
    void setTextInputAction(TextInputAction action, std::function<void()> onDone = {});

    bool isLabelFloating() const;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

Q_SIGNALS:
    void textChanged(const QString &text);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    void changeEvent(QEvent *event) override;

private:
    friend class TextFieldBox;
    void updateBottomLine();
    void updateHint();
    void onReturn();
    void layoutBox();

    QWidget *m_box;
    QLineEdit *m_edit;
    IconButton *m_trailing = nullptr;
    FieldBottomLine *m_bottomLine;
    QString m_label;
    QString m_hint;
    QString m_helper;
    int m_counterLimit = 0;
    FieldValidator m_validator;
    std::optional<QString> m_error;
    TextInputAction m_action = TextInputAction::none;
    std::function<void()> m_onDone;
    bool m_styleSeen = false;
};

// A validator for input filters: keeps only the characters `accept` allows and cuts the text to
// `maxLength` UTF-16 units, for typed and pasted text alike.
class CharacterFilter : public QValidator
{
public:
    CharacterFilter(std::function<bool(QChar)> accept, int maxLength, QObject *parent = nullptr);

    State validate(QString &input, int &position) const override;
    // The text as the filter would leave it.
    QString apply(const QString &input) const;

private:
    std::function<bool(QChar)> m_accept;
    int m_maxLength;
};

// A text field with hidden text and a show/hide button at its end ("显示密码" / "隐藏密码").
// Every new field starts hidden.
class PasswordField : public TextField
{
    Q_OBJECT

public:
    explicit PasswordField(const QString &label = QString(), QWidget *parent = nullptr);

    bool isObscured() const { return m_obscured; }
    void setObscured(bool obscured);
    // The toggle's tooltip while the text is hidden and while it is shown.
    void setToggleToolTips(const QString &whileHidden, const QString &whileShown);

private:
    void updateToggle();

    bool m_obscured = true;
    QString m_showTip = QStringLiteral("显示密码");
    QString m_hideTip = QStringLiteral("隐藏密码");
};

} // namespace ovrel

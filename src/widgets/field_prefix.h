#pragma once

#include <QLabel>
#include <QValidator>
#include <functional>

class QLineEdit;

namespace ovrel {

// Text before a field's own (a currency sign), shown while the field's label floats over it.
class FieldPrefix : public QLabel
{
public:
    FieldPrefix(const QString &prefix, QLineEdit *edit);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void place();

    QLineEdit *m_edit;
};

// Refuses an edit whose result `allowed` does not accept; the text then stays as it was.
class TypingFilter : public QValidator
{
public:
    explicit TypingFilter(std::function<bool(const QString &)> allowed, QObject *parent = nullptr);

    State validate(QString &input, int &position) const override;

private:
    std::function<bool(const QString &)> m_allowed;
};

} // namespace ovrel

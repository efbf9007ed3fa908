/*
 * Keeps a prefix label inside a line edit, and separately screens what may be typed. The label is
 * a child of the edit and follows its focus, size and text through an event filter and a signal,
 * each leading to place(), which works out position, visibility and text margin afresh.
 */
#include "widgets/field_prefix.h"

#include "theme/styling.h"

#include <QEvent>
#include <QLineEdit>

namespace ovrel {

FieldPrefix::FieldPrefix(const QString &prefix, QLineEdit *edit) : QLabel(prefix, edit), m_edit(edit)
{
    setTextFormat(Qt::PlainText);
    setTextRole(this, TextRole::bodyLarge);
    setAttribute(Qt::WA_TransparentForMouseEvents);
    edit->installEventFilter(this);
    connect(edit, &QLineEdit::textChanged, this, [this] { place(); });
    place();
}

bool FieldPrefix::eventFilter(QObject *, QEvent *event)
{
    const QEvent::Type type = event->type();
    if (type == QEvent::FocusIn || type == QEvent::FocusOut || type == QEvent::Resize || type == QEvent::Show)
        place();
    return false;
}

void FieldPrefix::place()
{
    const bool shown = m_edit->hasFocus() || !m_edit->text().isEmpty();
    const int width = fontMetrics().horizontalAdvance(text());
    // QLineEdit keeps 2 pixels before its text.
    setGeometry(2, 0, width, m_edit->height());
    setVisible(shown);
    // The margin moves the typed text clear of the prefix, and returns to 0 when the prefix hides.
    m_edit->setTextMargins(shown ? width : 0, 0, 0, 0);
}

TypingFilter::TypingFilter(std::function<bool(const QString &)> allowed, QObject *parent)
    : QValidator(parent), m_allowed(std::move(allowed))
{
}

QValidator::State TypingFilter::validate(QString &input, int &) const
{
    // There is no Intermediate state, so `allowed` must also accept the partial texts on the way
    // to a full value.
    return m_allowed(input) ? Acceptable : Invalid;
}

} // namespace ovrel

/*
 * Paints the box around a text field and ties it to the editor inside. FieldBox watches its editor
 * through an event filter: a focus change there only schedules a repaint, and the paint asks
 * look() for the state and hands it to paintFieldBox(), so the box keeps no copy of the focus that
 * could go stale. A press on the box moves the focus to the editor, which comes back through the
 * same filter. The line below the field is separate and takes its texts through showState().
 */
#include "widgets/field_box.h"

#include "theme/styling.h"
#include "theme/theme_controller.h"
#include "widgets/box_frame.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPainter>
#include <QWidget>

namespace ovrel {

void paintFieldBox(QWidget *box, const FieldBoxLook &look)
{
    const OvrelTheme &theme = currentTheme();
    const OvrelColorScheme &c = theme.colors();

    QPainter painter(box);
    painter.setRenderHint(QPainter::Antialiasing);
    // Set before the drawing below, since a painter's opacity affects only what is drawn after it.
    if (!box->isEnabled())
        painter.setOpacity(0.5);
    const qreal radius = look.radius.value_or(theme.shapes().fieldRadius);
    // The width follows the focus alone, while a failure outranks the focus for the colour: a
    // failed field with the focus gets a border 2 wide in the error colour.
    const qreal borderWidth = look.focused ? 2.0 : 1.0;
    paintBox(painter, box->rect(),
             {look.fill == FieldFill::page ? &OvrelColorScheme::pageBackground : &OvrelColorScheme::surface,
              1.0,
              look.failed ? &OvrelColorScheme::error
                          : (look.focused ? &OvrelColorScheme::primary : &OvrelColorScheme::outline),
              1.0, radius, borderWidth, borderWidth / 2});

    if (look.label.isEmpty())
        return;
    painter.setFont(OvrelTheme::font(look.floating ? TextRole::bodySmall : TextRole::bodyLarge));
    painter.setPen(look.failed ? c.error : (look.focused ? c.primary : c.mutedText));
    const QRect area = look.floating ? look.floatingArea : look.restingArea;
    // The font has to be set by now, because the metrics are those of the painter's current font.
    // A label wider than its area ends in an ellipsis.
    const QString text = painter.fontMetrics().elidedText(look.label, Qt::ElideRight, area.width());
    painter.drawText(area, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, text);
}

void prepareFieldEditor(QWidget *editor)
{
    // The theme's stylesheet leaves editors with this property bare.
    editor->setProperty("ovrelField", QStringLiteral("true"));
    if (auto *line = qobject_cast<QLineEdit *>(editor))
        line->setFrame(false);
    else if (auto *frame = qobject_cast<QFrame *>(editor))
        frame->setFrameShape(QFrame::NoFrame);
    editor->setAttribute(Qt::WA_MacShowFocusRect, false);
}

QString fieldPlaceholder(bool labelFloating, const QString &label, const QString &hint)
{
    // The condition is the whole `||`: only a resting label that is not empty suppresses the hint,
    // which would otherwise show together with it.
    return labelFloating || label.isEmpty() ? hint : QString();
}

FieldBox::FieldBox(QWidget *parent) : QWidget(parent)
{
    setCursor(Qt::IBeamCursor);
}

void FieldBox::setEditor(QWidget *editor)
{
    // The old editor drops the filter first, or its focus changes would still reach this box. Null
    // is accepted and leaves a box that never looks focused.
    if (m_editor)
        m_editor->removeEventFilter(this);
    m_editor = editor;
    if (m_editor)
        m_editor->installEventFilter(this);
    update();
}

void FieldBox::setFocusOnClick(bool focusOnClick)
{
    m_focusOnClick = focusOnClick;
    if (focusOnClick)
        setCursor(Qt::IBeamCursor);
    else
        unsetCursor();
}

FieldBoxLook FieldBox::look() const
{
    FieldBoxLook look;
    look.focused = m_editor && m_editor->hasFocus();
    return look;
}

void FieldBox::paintEvent(QPaintEvent *)
{
    paintFieldBox(this, look());
}

void FieldBox::mousePressEvent(QMouseEvent *event)
{
    // QWidget's own handler ignores the press, and that is what lets it travel on to the parent.
    if (!m_focusOnClick || !m_editor) {
        QWidget::mousePressEvent(event);
        return;
    }
    m_editor->setFocus(Qt::MouseFocusReason);
    event->accept();
}

bool FieldBox::eventFilter(QObject *watched, QEvent *event)
{
    // The event is only observed: the base filter returns false, so the editor still handles its
    // own focus change.
    if (watched == m_editor && (event->type() == QEvent::FocusIn || event->type() == QEvent::FocusOut))
        update();
    return QWidget::eventFilter(watched, event);
}

FieldBottomLine::FieldBottomLine(QWidget *field) : QWidget(field)
{
    auto *bottom = new QHBoxLayout(this);
    bottom->setContentsMargins(14, 0, 14, 0);
    bottom->setSpacing(12);
    m_helper = new QLabel(this);
    m_helper->setTextFormat(Qt::PlainText);
    m_helper->setWordWrap(true);
    setTextRole(m_helper, TextRole::bodySmall);
    m_counter = new QLabel(this);
    m_counter->setTextFormat(Qt::PlainText);
    m_counter->setAlignment(Qt::AlignRight | Qt::AlignTop);
    setTextRole(m_counter, TextRole::bodySmall);
    // The stretch gives the helper the spare width, which keeps the counter at the right edge.
    bottom->addWidget(m_helper, 1);
    bottom->addWidget(m_counter, 0, Qt::AlignTop);
}

void FieldBottomLine::showState(const std::optional<QString> &error, const QString &helper, qsizetype length,
                                int limit)
{
    // An error that is set but empty still replaces the helper, so no text shows then, not even
    // the helper's.
    const QString line = error ? *error : helper;
    m_helper->setText(line);
    m_helper->setVisible(!line.isEmpty());
    setTone(m_helper, error ? Tone::error : Tone::muted);
    m_counter->setVisible(limit > 0);
    if (limit > 0)
        m_counter->setText(QStringLiteral("%1/%2").arg(length).arg(limit));
    // With no text and a limit of 0 the whole widget hides. A length of 12 with a limit of 100
    // keeps it for "12/100" alone; a length over the limit is shown as it is.
    setVisible(!line.isEmpty() || limit > 0);
}

} // namespace ovrel

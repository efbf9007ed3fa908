#include "widgets/field_box.h"

#include "theme/styling.h"
#include "theme/theme_controller.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QWidget>

namespace ovrel {

void paintFieldBox(QWidget *box, const FieldBoxLook &look)
{
    const OvrelTheme &theme = currentTheme();
    const OvrelColorScheme &c = theme.colors();

    QPainter painter(box);
    painter.setRenderHint(QPainter::Antialiasing);
    if (!box->isEnabled())
        painter.setOpacity(0.5);
    const qreal radius = theme.shapes().fieldRadius;
    const qreal borderWidth = look.focused ? 2.0 : 1.0;
    const QRectF outer =
        QRectF(box->rect()).adjusted(borderWidth / 2, borderWidth / 2, -borderWidth / 2, -borderWidth / 2);
    QPainterPath path;
    path.addRoundedRect(outer, radius, radius);
    painter.fillPath(path, c.surface);
    const QColor border = look.failed ? c.error : (look.focused ? c.primary : c.outline);
    painter.strokePath(path, QPen(border, borderWidth));

    if (look.label.isEmpty())
        return;
    painter.setFont(OvrelTheme::font(look.floating ? TextRole::bodySmall : TextRole::bodyLarge));
    painter.setPen(look.failed ? c.error : (look.focused ? c.primary : c.mutedText));
    const QRect area = look.floating ? look.floatingArea : look.restingArea;
    const QString text = painter.fontMetrics().elidedText(look.label, Qt::ElideRight, area.width());
    painter.drawText(area, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, text);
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
    bottom->addWidget(m_helper, 1);
    bottom->addWidget(m_counter, 0, Qt::AlignTop);
}

void FieldBottomLine::showState(const std::optional<QString> &error, const QString &helper, qsizetype length,
                                int limit)
{
    const QString line = error ? *error : helper;
    m_helper->setText(line);
    m_helper->setVisible(!line.isEmpty());
    setTone(m_helper, error ? Tone::error : Tone::muted);
    m_counter->setVisible(limit > 0);
    if (limit > 0)
        m_counter->setText(QStringLiteral("%1/%2").arg(length).arg(limit));
    setVisible(!line.isEmpty() || limit > 0);
}

} // namespace ovrel

/*
 * Lays out and paints plain text on a limited number of lines. lines() does the wrapping and
 * cutting, and both heightForWidth() and paintEvent() go through it, so the reserved height and
 * the drawn text agree. Changes of text or font call updateGeometry() so that the parent layout
 * asks for the size again; a new colour only repaints.
 */
#include "features/chat/clamped_text.h"

#include <QEvent>
#include <QFontMetrics>
#include <QPainter>
#include <QTextLayout>

namespace ovrel {

// A limit below 1 is raised to 1, so lines() always has a last line on which to cut.
ClampedText::ClampedText(const QString &text, TextRole role, int maxLines, QWidget *parent)
    : QWidget(parent), m_text(text), m_role(role), m_maxLines(qMax(1, maxLines))
{
    setFont(OvrelTheme::font(role));
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
}

void ClampedText::setText(const QString &text)
{
    if (text == m_text)
        return;
    m_text = text;
    updateGeometry();
    QWidget::update();
}

void ClampedText::setColor(const QColor &color)
{
    m_color = color;
    QWidget::update();
}

// Returns nothing for empty text or a width of 0 or less. Otherwise it wraps at word boundaries,
// or inside a word too long for the line.
QStringList ClampedText::lines(int width) const
{
    QStringList out;
    if (width <= 0 || m_text.isEmpty())
        return out;
    // Line breaks of the text count as spaces: a file name is one run of text.
    QString flat = m_text;
    flat.replace(QLatin1Char('\n'), QLatin1Char(' '));
    QTextLayout layout(flat, font());
    QTextOption option;
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout.setTextOption(option);
    layout.beginLayout();
    for (;;) {
        QTextLine line = layout.createLine();
        if (!line.isValid())
            break;
        line.setLineWidth(width);
        // The last permitted line takes all the remaining text, not just what the layout put
        // there, so elidedText adds the ellipsis only when the rest does not fit. With a limit of
        // 2, this happens once one line is stored.
        if (out.size() == m_maxLines - 1) {
            out.append(QFontMetrics(font()).elidedText(flat.mid(line.textStart()), Qt::ElideRight, width));
            break;
        }
        out.append(flat.mid(line.textStart(), line.textLength()));
    }
    layout.endLayout();
    return out;
}

int ClampedText::heightForWidth(int width) const
{
    // Empty text still takes one line of height.
    const qsizetype count = qMax<qsizetype>(1, lines(width).size());
    return static_cast<int>(count) * QFontMetrics(font()).lineSpacing();
}

QSize ClampedText::sizeHint() const
{
    const QFontMetrics metrics(font());
    // The spare pixel keeps text of exactly the measured width from wrapping.
    const int wanted = metrics.horizontalAdvance(m_text) + 1;
    const int width = qMin(wanted, 480);
    return QSize(width, heightForWidth(width));
}

QSize ClampedText::minimumSizeHint() const
{
    return QSize(qMin(sizeHint().width(), 40), QFontMetrics(font()).lineSpacing());
}

void ClampedText::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setFont(font());
    painter.setPen(m_color.isValid() ? m_color : palette().color(QPalette::WindowText));
    const QFontMetrics metrics(font());
    // drawText takes the baseline as y, so the first line starts one ascent below the top edge.
    int y = metrics.ascent();
    for (const QString &line : lines(width())) {
        painter.drawText(0, y, line);
        y += metrics.lineSpacing();
    }
}

void ClampedText::changeEvent(QEvent *event)
{
    QWidget::changeEvent(event);
    if (event->type() == QEvent::FontChange)
        updateGeometry();
}

} // namespace ovrel

#include "moc_clamped_text.cpp"

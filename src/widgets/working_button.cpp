#include "widgets/working_button.h"

#include "widgets/progress_ring.h"

#include <QPixmap>

namespace ovrel {
namespace {

constexpr int iconSide = 18;
constexpr int ringSide = 16;

} // namespace

WorkingButton::WorkingButton(const QString &label, const QString &workingLabel, char32_t glyph,
                             QWidget *parent, ButtonKind kind)
    : OvrelButton(kind, label, parent), m_idleLabel(label), m_workingLabel(workingLabel), m_glyph(glyph)
{
    showGlyph();
    m_ring = new ProgressRing(ringSide, 2, this);
    m_ring->setColorRole(kind == ButtonKind::filled ? QPalette::HighlightedText : QPalette::Link);
    m_ring->setAttribute(Qt::WA_TransparentForMouseEvents);
    m_ring->hide();
}

void WorkingButton::setWorking(bool working)
{
    if (working == m_working)
        return;
    m_working = working;
    setLabel(working ? m_workingLabel : m_idleLabel);
    if (working) {
        // An empty icon keeps the room the ring takes.
        QPixmap blank(iconSide, iconSide);
        blank.fill(Qt::transparent);
        setIcon(QIcon(blank));
        setIconSize(QSize(iconSide, iconSide));
    } else {
        showGlyph();
    }
    m_ring->setVisible(working);
    placeRing();
}

void WorkingButton::setGlyphColor(QColor OvrelColorScheme::*themeColor)
{
    m_glyphColor = themeColor;
    m_ring->setThemeColor(themeColor);
    if (!m_working)
        showGlyph();
}

void WorkingButton::showGlyph()
{
    if (!m_glyph)
        setIcon(QIcon());
    else if (m_glyphColor)
        setGlyph(m_glyph, m_glyphColor);
    else
        setGlyph(m_glyph);
}

void WorkingButton::resizeEvent(QResizeEvent *event)
{
    OvrelButton::resizeEvent(event);
    placeRing();
}

void WorkingButton::placeRing()
{
    const int content = iconSide + 4 + fontMetrics().horizontalAdvance(text());
    const int x = (width() - content) / 2 + (iconSide - ringSide) / 2;
    m_ring->move(qMax(0, x), (height() - ringSide) / 2);
}

} // namespace ovrel

#include "moc_working_button.cpp"

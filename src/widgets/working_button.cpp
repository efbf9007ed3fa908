#include "widgets/working_button.h"

#include "widgets/progress_ring.h"

#include <QPixmap>

namespace ovrel {
namespace {

constexpr int iconSide = 18;
constexpr int ringSide = 16;

} // namespace

WorkingButton::WorkingButton(const QString &label, const QString &workingLabel, char32_t glyph,
                             QWidget *parent)
    : OvrelButton(ButtonKind::filled, label, parent), m_idleLabel(label), m_workingLabel(workingLabel),
      m_glyph(glyph)
{
    if (glyph)
        setGlyph(glyph);
    m_ring = new ProgressRing(ringSide, 2, this);
    m_ring->setColorRole(QPalette::HighlightedText);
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
    } else if (m_glyph) {
        setGlyph(m_glyph);
    } else {
        setIcon(QIcon());
    }
    m_ring->setVisible(working);
    placeRing();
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

#include "widgets/working_button.h"

#include "widgets/progress_ring.h"

namespace ovrel {

WorkingButton::WorkingButton(const QString &label, const QString &workingLabel, char32_t glyph,
                             QWidget *parent, ButtonKind kind)
    : OvrelButton(kind, label, parent), m_glyph(glyph)
{
    if (m_glyph)
        setGlyph(m_glyph);
    setBusyLabel(workingLabel);
    setBusyRing(16, kind == ButtonKind::filled ? QPalette::HighlightedText : QPalette::Link);
}

void WorkingButton::setGlyphColor(QColor OvrelColorScheme::*themeColor)
{
    ring()->setThemeColor(themeColor);
    if (m_glyph && !isBusy())
        setGlyph(m_glyph, themeColor);
}

} // namespace ovrel

#include "moc_working_button.cpp"

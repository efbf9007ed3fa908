/*
 * Configures the inherited busy state with a running label and a ring in the highlighted-text
 * colour, which setRunning switches; the idle label is also the accessible name.
 */
#include "widgets/main_action_button.h"

#include "widgets/progress_ring.h"

namespace ovrel {

MainActionButton::MainActionButton(const QString &label, const QString &runningLabel, char32_t glyph,
                                   QWidget *parent)
    : OvrelButton(ButtonKind::filled, label, parent)
{
    setGlyph(glyph);
    setAccessibleName(label);
    setBusyLabel(runningLabel);
    setBusyRing(16, QPalette::HighlightedText);
    ring()->setObjectName(QStringLiteral("main-action-progress"));
}

} // namespace ovrel

#include "moc_main_action_button.cpp"

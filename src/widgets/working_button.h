#pragma once

#include "widgets/buttons.h"

#include <QString>

namespace ovrel {

class ProgressRing;

// A button (filled unless told) with a glyph before its label that, while working, reads its busy
// label ("正在保存") with the busy ring in the glyph's place, and is disabled.
class WorkingButton : public OvrelButton
{
    Q_OBJECT

public:
    WorkingButton(const QString &label, const QString &workingLabel, char32_t glyph = 0,
                  QWidget *parent = nullptr, ButtonKind kind = ButtonKind::filled);

    // The icon and the ring in a colour of the theme's scheme, for a button whose label has it.
    void setGlyphColor(QColor OvrelColorScheme::*themeColor);

    bool isWorking() const { return isBusy(); }
    void setWorking(bool working) { setBusy(working); }
    ProgressRing *workingRing() const { return ring(); }

private:
    char32_t m_glyph;
};

} // namespace ovrel

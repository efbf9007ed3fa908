#pragma once

#include "widgets/buttons.h"

#include <QString>

namespace ovrel {

class ProgressRing;

// A button (filled unless told) that, while working, keeps a label of its own ("正在保存") with a
// small progress ring in place of its icon, and is disabled.
class WorkingButton : public OvrelButton
{
    Q_OBJECT

public:
    WorkingButton(const QString &label, const QString &workingLabel, char32_t glyph = 0,
                  QWidget *parent = nullptr, ButtonKind kind = ButtonKind::filled);

    // The icon and the ring in a colour of the theme's scheme, for a button whose label has it.
    void setGlyphColor(QColor OvrelColorScheme::*themeColor);

    bool isWorking() const { return m_working; }
    void setWorking(bool working);
    ProgressRing *workingRing() const { return m_ring; }

protected:
    void resizeEvent(QResizeEvent *event) override;

private:
    void placeRing();
    void showGlyph();

    QString m_idleLabel;
    QString m_workingLabel;
    char32_t m_glyph;
    QColor OvrelColorScheme::*m_glyphColor = nullptr;
    bool m_working = false;
    ProgressRing *m_ring;
};

} // namespace ovrel

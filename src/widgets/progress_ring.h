#pragma once

#include "theme/ovrel_theme.h"

#include <QBasicTimer>
#include <QPalette>
#include <QWidget>

namespace ovrel {

// An indeterminate circular progress indicator of a fixed diameter and stroke, in a palette role's colour.
class ProgressRing : public QWidget
{
    Q_OBJECT

public:
    explicit ProgressRing(int diameter = 24, int stroke = 2, QWidget *parent = nullptr);

    int diameter() const { return m_diameter; }
    int stroke() const { return m_stroke; }
    void setColorRole(QPalette::ColorRole role);
    // A colour of the theme's scheme instead, taken from the theme in force at every paint.
    void setThemeColor(QColor OvrelColorScheme::*role);
    QColor paintedColor() const;
    // Says the ring sits wholly inside a flat, opaque fill of this theme colour that what is under it
    // paints (an outlined box's surface). The ring then paints that fill under its arc itself, and
    // a frame of its spin repaints the ring alone instead of everything under it.
    void setOpaqueOn(QColor OvrelColorScheme::*fill);

    QSize sizeHint() const override { return QSize(m_diameter, m_diameter); }
    QSize minimumSizeHint() const override { return sizeHint(); }

    // One turn of the arc's growth and its frames: each frame is one fixed step of the turn (the
    // arc's length and 28.8 degrees of rotation), drawn once and then copied. 18 frames a second
    // still read as a smooth spin at these sizes.
    static constexpr int turnMilliseconds = 1400;
    static constexpr int framesPerTurn = 25;
    // The time between two frames of the spin while the ring can be seen, and between two looks
    // whether it can be seen again while it cannot (scrolled away, covered, its window minimised).
    static constexpr int frameMilliseconds = turnMilliseconds / framesPerTurn;
    static constexpr int unseenCheckMilliseconds = 250;

protected:
    void paintEvent(QPaintEvent *event) override;
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;
    void timerEvent(QTimerEvent *event) override;

private:
    bool seen() const;

    int m_diameter;
    int m_stroke;
    QPalette::ColorRole m_role = QPalette::Highlight;
    QColor OvrelColorScheme::*m_themeRole = nullptr;
    QColor OvrelColorScheme::*m_fill = nullptr;
    QBasicTimer m_frames;
    int m_interval = frameMilliseconds;
    int m_frame = 0; // of the turn, 0 to framesPerTurn - 1
};

} // namespace ovrel

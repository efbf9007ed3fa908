#pragma once

#include "theme/ovrel_theme.h"

#include <QObject>
#include <QPointer>
#include <QVariantAnimation>

namespace ovrel {

enum class ThemeMode
{
    dark,
    light,
    system
};

// The theme in force; the dark theme until another one is applied.
const OvrelTheme &currentTheme();
// Fusion style, the theme's palette and stylesheet, and the default font, on the whole application.
void applyTheme(const OvrelTheme &theme);

// Holds the theme mode for the life of the program (it is never stored; every start is dark) and
// applies the theme it selects, animating the colours of a switch.
class ThemeController : public QObject
{
    Q_OBJECT

public:
    explicit ThemeController(QObject *parent = nullptr);

    ThemeMode mode() const { return m_mode; }
    void setMode(ThemeMode mode);
    // The theme the mode selects (light or dark), not an intermediate step of an animation.
    OvrelTheme selectedTheme() const;
    // Applies the selected theme at once, ending an animation.
    void applyNow();
    void setAnimationDuration(int milliseconds) { m_animationMilliseconds = milliseconds; }

Q_SIGNALS:
    void modeChanged(ovrel::ThemeMode mode);

private:
    ThemeMode m_mode = ThemeMode::dark;
    bool m_systemIsDark = true;
    int m_animationMilliseconds = 200;
    QPointer<QVariantAnimation> m_animation;
};

} // namespace ovrel

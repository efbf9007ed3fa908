#pragma once

#include "theme/ovrel_theme.h"

#include <functional>

class QWidget;

namespace ovrel {

enum class Tone
{
    normal,
    muted,
    error,
    primary,
    info
};

// Opt-ins to the rules of the generated stylesheet, through dynamic properties.
void setTextRole(QWidget *widget, TextRole role);
void setTone(QWidget *widget, Tone tone);
// "page": the page background; "transparent": no background and no border.
void setSurface(QWidget *widget, const char *surface);
// Re-applies the stylesheet after a property that selectors read has changed.
void repolish(QWidget *widget);

// A widget stylesheet made from the theme's colours: set now from the theme in force and made again
// after every theme change, as the application's own stylesheet is.
void setThemedStyleSheet(QWidget *widget, std::function<QString(const OvrelTheme &theme)> make);

} // namespace ovrel

#pragma once

#include "theme/ovrel_theme.h"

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

} // namespace ovrel

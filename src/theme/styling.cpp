#include "theme/styling.h"

#include <QStyle>
#include <QWidget>

namespace ovrel {
namespace {

const char *toneProperty(Tone tone)
{
    switch (tone) {
    case Tone::normal:
        return "";
    case Tone::muted:
        return "muted";
    case Tone::error:
        return "error";
    case Tone::primary:
        return "primary";
    case Tone::info:
        return "info";
    }
    return "";
}

} // namespace

void repolish(QWidget *widget)
{
    if (!widget->testAttribute(Qt::WA_WState_Polished))
        return;
    widget->style()->unpolish(widget);
    widget->style()->polish(widget);
    widget->update();
}

void setTextRole(QWidget *widget, TextRole role)
{
    widget->setProperty("ovrelText", QString::fromLatin1(textRoleName(role)));
    // Without a stylesheet (tests, tools) the font still follows the role.
    widget->setFont(OvrelTheme::font(role));
    repolish(widget);
}

void setTone(QWidget *widget, Tone tone)
{
    widget->setProperty("ovrelTone", QString::fromLatin1(toneProperty(tone)));
    repolish(widget);
}

void setSurface(QWidget *widget, const char *surface)
{
    widget->setProperty("ovrelSurface", QString::fromLatin1(surface));
    repolish(widget);
}

} // namespace ovrel

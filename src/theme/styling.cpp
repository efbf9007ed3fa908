#include "theme/styling.h"

#include "theme/theme_controller.h"

#include <QEvent>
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

// Makes the stylesheet of the widget it watches again when the theme changes: the palette's change
// reaches widgets that take their colours from the palette, the style's change every other one.
class ThemedStyleSheet final : public QObject
{
public:
    ThemedStyleSheet(QWidget *widget, std::function<QString(const OvrelTheme &)> make)
        : QObject(widget), m_widget(widget), m_make(std::move(make))
    {
        widget->installEventFilter(this);
        apply();
    }

    void setMake(std::function<QString(const OvrelTheme &)> make)
    {
        m_make = std::move(make);
        apply();
    }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        const QEvent::Type type = event->type();
        if (watched == m_widget && (type == QEvent::PaletteChange ||
                                    type == QEvent::ApplicationPaletteChange || type == QEvent::StyleChange))
            apply();
        return QObject::eventFilter(watched, event);
    }

private:
    void apply()
    {
        // Setting a stylesheet sends another style change: the same text ends the round.
        const QString sheet = m_make(currentTheme());
        if (m_widget->styleSheet() != sheet)
            m_widget->setStyleSheet(sheet);
    }

    QWidget *m_widget;
    std::function<QString(const OvrelTheme &)> m_make;
};

} // namespace

void setThemedStyleSheet(QWidget *widget, std::function<QString(const OvrelTheme &theme)> make)
{
    for (QObject *child : widget->children())
        if (auto *existing = dynamic_cast<ThemedStyleSheet *>(child)) {
            existing->setMake(std::move(make));
            return;
        }
    new ThemedStyleSheet(widget, std::move(make));
}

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

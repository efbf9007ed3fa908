#pragma once

#include "theme/ovrel_theme.h"

#include <QIcon>
#include <QPalette>
#include <QString>
#include <QWidget>

namespace ovrel {

// Code points of the Lucide icon font (the pinned lucide-static package).
namespace glyph {
inline constexpr char32_t mark = 0xE668;
inline constexpr char32_t refresh = 0xE145; // refresh-cw
inline constexpr char32_t circleAlert = 0xE077;
inline constexpr char32_t circleCheck = 0xE226;
inline constexpr char32_t eye = 0xE0BA;
inline constexpr char32_t eyeOff = 0xE0BB;
inline constexpr char32_t close = 0xE1B2; // x
inline constexpr char32_t info = 0xE0F9;
inline constexpr char32_t inbox = 0xE0F7;
inline constexpr char32_t image = 0xE0F6;
inline constexpr char32_t fileText = 0xE0CC;
inline constexpr char32_t send = 0xE152;
} // namespace glyph

// The family of the embedded icon font ("lucide"), loaded from the resources on first use.
QString iconFontFamily();
QFont iconFont(qreal pixelSize);
QString glyphText(char32_t codePoint);

// One glyph of the icon font, painted in the current colour of a palette role of the widget, so it
// follows the theme. Decorative unless given an accessible name.
class GlyphIcon : public QWidget
{
    Q_OBJECT

public:
    explicit GlyphIcon(char32_t codePoint, int pixelSize = 24, QWidget *parent = nullptr);

    char32_t codePoint() const { return m_codePoint; }
    void setCodePoint(char32_t codePoint);
    int pixelSize() const { return m_pixelSize; }
    void setPixelSize(int pixelSize);
    void setColorRole(QPalette::ColorRole role);
    // A fixed colour instead of a palette role (for colours the palette does not carry).
    void setColor(const QColor &color);
    // A colour of the theme's scheme (&OvrelColorScheme::error), taken from the theme in force at
    // every paint, so it follows a theme switch as palette roles do.
    void setThemeColor(QColor OvrelColorScheme::*role);
    // The colour it paints in now.
    QColor paintedColor() const;

    QSize sizeHint() const override { return QSize(m_pixelSize, m_pixelSize); }
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent *event) override;
    void changeEvent(QEvent *event) override;

private:
    char32_t m_codePoint;
    int m_pixelSize;
    QPalette::ColorRole m_role = QPalette::WindowText;
    QColor m_color;
    QColor OvrelColorScheme::*m_themeRole = nullptr;
};

// An icon for buttons: the glyph painted at paint time in the application palette's colour of `role`
// (the disabled group for disabled buttons), so it follows a theme switch.
QIcon glyphIcon(char32_t codePoint, QPalette::ColorRole role = QPalette::ButtonText);
// The same in a colour of the theme's scheme (&OvrelColorScheme::error), taken from the theme in force.
QIcon glyphIcon(char32_t codePoint, QColor OvrelColorScheme::*themeColor);

} // namespace ovrel

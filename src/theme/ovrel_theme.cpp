/*
 * Turns one compact set of colours for light and one for dark into a whole theme, and renders that
 * theme for Qt Widgets. build() spreads the set over the colour scheme and the semantic colours,
 * and lerp() blends two finished themes. Type sizes and weights come from textStyle(), which
 * font() and styleSheet() both read, so a change there reaches them together. The style sheet
 * picks most of its widgets by dynamic properties such as ovrelText and ovrelButton, and the order
 * of its rules matters.
 */
#include "theme/ovrel_theme.h"

#include <QtGlobal>
#include <algorithm>
#include <cmath>

namespace ovrel {
namespace {

// Rounds to the nearest step and clamps, so a `t` outside 0 to 1 still gives a valid channel. From
// 34 to 255 at t = 0.08: 34 + 221 * 0.08 = 51.68, which becomes 52.
int lerpChannel(int a, int b, double t)
{
    return std::clamp(static_cast<int>(std::lround(a + (b - a) * t)), 0, 255);
}

// Opaque colours become #rrggbb; others carry their alpha on the 0 to 255 scale, not as a
// fraction. An opacity of 0.38 is therefore written as 97.
QString css(const QColor &color)
{
    if (color.alpha() == 255)
        return color.name(QColor::HexRgb);
    return QStringLiteral("rgba(%1, %2, %3, %4)")
        .arg(color.red())
        .arg(color.green())
        .arg(color.blue())
        .arg(color.alpha());
}

// The roles styleSheet() writes a rule for. A new role needs an entry here as well as a case in
// textStyle() and textRoleName().
constexpr TextRole allRoles[] = {TextRole::headlineMedium, TextRole::headlineSmall, TextRole::titleLarge,
                                 TextRole::bodyLarge,      TextRole::bodyMedium,    TextRole::bodySmall,
                                 TextRole::labelLarge};

} // namespace

QColor lerpColor(const QColor &a, const QColor &b, double t)
{
    return QColor(lerpChannel(a.red(), b.red(), t), lerpChannel(a.green(), b.green(), t),
                  lerpChannel(a.blue(), b.blue(), t), lerpChannel(a.alpha(), b.alpha(), t));
}

QColor withOpacity(const QColor &color, double opacity)
{
    QColor result = color;
    result.setAlpha(std::clamp(static_cast<int>(std::lround(opacity * 255.0)), 0, 255));
    return result;
}

OvrelSemanticColors OvrelSemanticColors::lerp(const OvrelSemanticColors *other, double t) const
{
    // With nothing to blend towards, the colours stay as they are for any `t`.
    if (!other)
        return *this;
    return OvrelSemanticColors{lerpColor(info, other->info, t), lerpColor(muted, other->muted, t),
                               lerpColor(border, other->border, t)};
}

// The values fill Column by position, and nearly all are of one type, so two swapped colours would
// still compile. QColor ignores the alpha bits of such a number and makes the colour opaque.
// dark() follows the same order.
OvrelTheme OvrelTheme::light()
{
    return build(Column{Brightness::light, QColor(0xF4F7F5), QColor(0xFFFFFF), QColor(0xEAF0EC),
                        QColor(0x17201C), QColor(0x58665F), QColor(0xD5DDD8), QColor(0x226B49),
                        QColor(0xFFFFFF), QColor(0x94620B), QColor(0xFFFFFF), QColor(0xB42318),
                        QColor(0x1F6F88)});
}

OvrelTheme OvrelTheme::dark()
{
    return build(Column{Brightness::dark, QColor(0x0F1412), QColor(0x171D1A), QColor(0x202823),
                        QColor(0xF3F6F4), QColor(0xA8B2AC), QColor(0x354139), QColor(0x74D3A0),
                        QColor(0x0B2115), QColor(0xE7B85C), QColor(0x0F1412), QColor(0xFF8A80),
                        QColor(0x70B7D1)});
}

// Some entries serve several roles: the container colour also becomes surfaceContainerHigh, the
// outline also outlineVariant, and one colour stands on both secondary and error. The shapes are
// not touched and keep their defaults.
OvrelTheme OvrelTheme::build(const Column &column)
{
    OvrelTheme theme;
    OvrelColorScheme &c = theme.m_colors;
    c.brightness = column.brightness;
    c.pageBackground = column.pageBackground;
    c.surface = column.surface;
    c.surfaceContainer = column.surfaceContainer;
    c.surfaceContainerHigh = column.surfaceContainer;
    c.text = column.text;
    c.mutedText = column.mutedText;
    c.outline = column.outline;
    c.outlineVariant = column.outline;
    c.primary = column.primary;
    c.onPrimary = column.onPrimary;
    c.secondary = column.secondary;
    c.onSecondary = column.onSecondaryAndError;
    c.error = column.error;
    c.onError = column.onSecondaryAndError;
    // Muted text and outline are used again here, so changing either in a column changes the
    // semantic colours too.
    theme.m_semantic = OvrelSemanticColors{column.information, column.mutedText, column.outline};
    return theme;
}

OvrelTheme OvrelTheme::lerp(const OvrelTheme &a, const OvrelTheme &b, double t)
{
    // Starts as a copy of the nearer theme, so whatever is not blended below, such as the
    // brightness, switches at once at t = 0.5, where `b` already applies. A colour added to the
    // scheme needs its own line here or it will jump as well. The red channel of the page
    // background, from 244 in light to 15 in dark, is 244 - 229 * 0.25 = 186.75, so 187, at t =
    // 0.25.
    OvrelTheme theme = t < 0.5 ? a : b;
    OvrelColorScheme &c = theme.m_colors;
    const OvrelColorScheme &x = a.m_colors;
    const OvrelColorScheme &y = b.m_colors;
    c.pageBackground = lerpColor(x.pageBackground, y.pageBackground, t);
    c.surface = lerpColor(x.surface, y.surface, t);
    c.surfaceContainer = lerpColor(x.surfaceContainer, y.surfaceContainer, t);
    c.surfaceContainerHigh = lerpColor(x.surfaceContainerHigh, y.surfaceContainerHigh, t);
    c.text = lerpColor(x.text, y.text, t);
    c.mutedText = lerpColor(x.mutedText, y.mutedText, t);
    c.outline = lerpColor(x.outline, y.outline, t);
    c.outlineVariant = lerpColor(x.outlineVariant, y.outlineVariant, t);
    c.primary = lerpColor(x.primary, y.primary, t);
    c.onPrimary = lerpColor(x.onPrimary, y.onPrimary, t);
    c.secondary = lerpColor(x.secondary, y.secondary, t);
    c.onSecondary = lerpColor(x.onSecondary, y.onSecondary, t);
    c.error = lerpColor(x.error, y.error, t);
    c.onError = lerpColor(x.onError, y.onError, t);
    theme.m_semantic = a.m_semantic.lerp(&b.m_semantic, t);
    return theme;
}

// Order is preference: Qt takes the first family that is installed and turns to later ones for
// missing characters. Latin text is therefore also drawn in a Chinese family where one is present,
// and the emoji font comes last so that it only fills gaps.
QStringList OvrelTheme::fontFamilies()
{
    return {QStringLiteral("Noto Sans CJK SC"),   QStringLiteral("Noto Sans SC"),
            QStringLiteral("Microsoft YaHei UI"), QStringLiteral("Microsoft YaHei"),
            QStringLiteral("Segoe UI"),           QStringLiteral("Noto Color Emoji")};
}

OvrelTextStyle OvrelTheme::textStyle(TextRole role)
{
    // Without a default case, a compiler can warn about a role that has no style. Of the roles
    // listed, only bodySmall is marked muted, which moves its colour from text to mutedText in
    // textColor() and styleSheet().
    switch (role) {
    case TextRole::headlineMedium:
        return {28, 600, 38, false};
    case TextRole::headlineSmall:
        return {24, 600, 32, false};
    case TextRole::titleLarge:
        return {18, 600, 26, false};
    case TextRole::bodyLarge:
        return {16, 400, 24, false};
    case TextRole::bodyMedium:
        return {14, 400, 21, false};
    case TextRole::bodySmall:
        return {12, 400, 18, true};
    case TextRole::labelLarge:
        return {14, 500, 20, false};
    }
    return {};
}

QColor OvrelTheme::textColor(TextRole role) const
{
    return textStyle(role).muted ? m_colors.mutedText : m_colors.text;
}

QFont OvrelTheme::font(TextRole role)
{
    const OvrelTextStyle style = textStyle(role);
    // Families, spacing and style hint come from the default font; only size and weight depend on
    // the role. The cast works because QFont's weights use the same scale as the table, where 400
    // is normal and 600 demi-bold.
    QFont font = defaultFont();
    font.setPixelSize(style.pixelSize);
    font.setWeight(static_cast<QFont::Weight>(style.weight));
    return font;
}

QFont OvrelTheme::defaultFont()
{
    QFont font;
    font.setFamilies(fontFamilies());
    // The same size as bodyMedium in textStyle(), repeated as a number, so the two have to be
    // changed together.
    font.setPixelSize(14);
    font.setLetterSpacing(QFont::AbsoluteSpacing, 0);
    font.setStyleHint(QFont::SansSerif);
    return font;
}

QPalette OvrelTheme::palette() const
{
    const OvrelColorScheme &c = m_colors;
    QPalette p;
    // The disabled group first gets the full colours as well, so that each role is set in it; the
    // overrides after the loop must stay after it.
    for (QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled}) {
        p.setColor(group, QPalette::Window, c.pageBackground);
        p.setColor(group, QPalette::WindowText, c.text);
        p.setColor(group, QPalette::Base, c.surface);
        p.setColor(group, QPalette::AlternateBase, c.surfaceContainer);
        p.setColor(group, QPalette::ToolTipBase, c.surfaceContainerHigh);
        p.setColor(group, QPalette::ToolTipText, c.text);
        p.setColor(group, QPalette::PlaceholderText, c.mutedText);
        p.setColor(group, QPalette::Text, c.text);
        p.setColor(group, QPalette::Button, c.surfaceContainer);
        p.setColor(group, QPalette::ButtonText, c.text);
        p.setColor(group, QPalette::BrightText, c.error);
        p.setColor(group, QPalette::Light, c.surfaceContainerHigh);
        p.setColor(group, QPalette::Midlight, c.outlineVariant);
        p.setColor(group, QPalette::Mid, c.outline);
        p.setColor(group, QPalette::Dark, c.outline);
        p.setColor(group, QPalette::Shadow, QColor(0, 0, 0));
        p.setColor(group, QPalette::Highlight, c.primary);
        p.setColor(group, QPalette::HighlightedText, c.onPrimary);
        p.setColor(group, QPalette::Link, c.primary);
        p.setColor(group, QPalette::LinkVisited, c.primary);
    }
    // Disabled text keeps its hue and drops to alpha 97 (0.38 * 255 = 96.9), and the disabled
    // highlight to 31 (0.12 * 255 = 30.6). styleSheet() repeats both opacities for its disabled
    // buttons.
    const QColor disabledText = withOpacity(c.text, 0.38);
    p.setColor(QPalette::Disabled, QPalette::WindowText, disabledText);
    p.setColor(QPalette::Disabled, QPalette::Text, disabledText);
    p.setColor(QPalette::Disabled, QPalette::ButtonText, disabledText);
    p.setColor(QPalette::Disabled, QPalette::Highlight, withOpacity(c.text, 0.12));
    p.setColor(QPalette::Disabled, QPalette::HighlightedText, disabledText);
    return p;
}

// Builds the sheet as one string, a rule per line. Most selectors match dynamic properties, and Qt
// does not re-evaluate these by itself when a property changes later: the widget has to be
// polished again.
QString OvrelTheme::styleSheet() const
{
    const OvrelColorScheme &c = m_colors;
    const OvrelShapes &s = m_shapes;
    QString sheet;
    auto add = [&sheet](const QString &rule) { sheet += rule + QLatin1Char('\n'); };

    // One arg() call with several strings fills the markers in a single pass. Chained calls each
    // fill the lowest marker left, so their order must follow the numbers.
    add(QStringLiteral(
            "QToolTip { background-color: %1; color: %2; border: 1px solid %3; padding: 4px 8px; }")
            .arg(css(c.surfaceContainerHigh), css(c.text), css(c.outline)));

    // Type scale, then tones (later rules of equal weight win).
    for (TextRole role : allRoles) {
        // For headlineMedium in the light theme this gives font-size: 28px; font-weight: 600;
        // color: #17201c.
        const OvrelTextStyle style = textStyle(role);
        add(QStringLiteral("*[ovrelText=\"%1\"] { font-size: %2px; font-weight: %3; color: %4; }")
                .arg(QLatin1String(textRoleName(role)))
                .arg(style.pixelSize)
                .arg(style.weight)
                .arg(css(style.muted ? c.mutedText : c.text)));
    }
    // A widget with both ovrelText="bodySmall" and ovrelTone="error" takes its 12px size from the
    // role rule and its colour from the tone rule. Moved above the loop, the tones would lose to
    // the role colours.
    add(QStringLiteral("*[ovrelTone=\"muted\"] { color: %1; }").arg(css(c.mutedText)));
    add(QStringLiteral("*[ovrelTone=\"error\"] { color: %1; }").arg(css(c.error)));
    add(QStringLiteral("*[ovrelTone=\"primary\"] { color: %1; }").arg(css(c.primary)));
    add(QStringLiteral("*[ovrelTone=\"info\"] { color: %1; }").arg(css(m_semantic.info)));

    // Surfaces.
    add(QStringLiteral("*[ovrelSurface=\"page\"] { background-color: %1; }").arg(css(c.pageBackground)));
    add(QStringLiteral("*[ovrelSurface=\"transparent\"] { background: transparent; border: none; }"));
    add(QStringLiteral("QScrollArea[ovrelSurface=\"page\"] { border: none; }"));
    add(QStringLiteral(
            "QFrame[ovrelCard=\"true\"] { background-color: %1; border: 1px solid %2; border-radius: %3px; }")
            .arg(css(c.surface), css(c.outline))
            .arg(s.cardRadius));
    // A card that opens something takes the focus: its border shows it.
    add(QStringLiteral("QFrame[ovrelCard=\"true\"]:focus { border: 2px solid %1; }").arg(css(c.primary)));
    // The one thickness fills both %2 markers; equal minimum and maximum fix the height, so a
    // layout cannot stretch the line.
    add(QStringLiteral(
            "QFrame[ovrelDivider=\"true\"] { background-color: %1; border: none; min-height: %2px; "
            "max-height: %2px; }")
            .arg(css(c.outline))
            .arg(s.dividerThickness));

    // Buttons.
    const QString buttonFont = QStringLiteral("font-size: %1px; font-weight: %2;")
                                   .arg(textStyle(TextRole::labelLarge).pixelSize)
                                   .arg(textStyle(TextRole::labelLarge).weight);
    // In Qt's box model min-height leaves out the padding, so the button is at least 12 + 20 + 12
    // = 44 pixels high.
    add(QStringLiteral("QPushButton[ovrelButton=\"filled\"] { background-color: %1; color: %2; border: none; "
                       "border-radius: %3px; padding: 12px 24px; min-height: 20px; outline: none; %4 }")
            .arg(css(c.primary), css(c.onPrimary))
            .arg(s.buttonRadius)
            .arg(buttonFont));
    // Blends towards the label colour instead of using alpha, so the button stays opaque. In the
    // light theme #226b49 becomes the lighter #347758; in the dark theme the label colour is dark
    // and the button darkens.
    add(QStringLiteral("QPushButton[ovrelButton=\"filled\"]:hover { background-color: %1; }")
            .arg(css(lerpColor(c.primary, c.onPrimary, 0.08))));
    add(QStringLiteral("QPushButton[ovrelButton=\"filled\"]:pressed { background-color: %1; }")
            .arg(css(lerpColor(c.primary, c.onPrimary, 0.14))));
    // The 2px border is taken out of the padding, 2 + 10 = 12 and 2 + 22 = 24, so the button keeps
    // its size when it gains the focus. The background is not set, so the hover and pressed
    // colours still show.
    add(QStringLiteral(
            "QPushButton[ovrelButton=\"filled\"]:focus { border: 2px solid %1; padding: 10px 22px; }")
            .arg(css(lerpColor(c.primary, c.text, 0.5))));
    add(QStringLiteral("QPushButton[ovrelButton=\"filled\"]:disabled { background-color: %1; color: %2; }")
            .arg(css(withOpacity(c.text, 0.12)), css(withOpacity(c.text, 0.38))));
    // A busy button keeps its colour: the ring inside it says why it does not react.
    add(QStringLiteral(
            "QPushButton[ovrelButton=\"filled\"][ovrelBusy=\"true\"]:disabled { background-color: %1; }")
            .arg(css(withOpacity(c.primary, 0.7))));

    // The minimum is for the whole button, so the padding and the 1px border on both sides are
    // subtracted first. With a minimum of 44 and a padding of 10, for example, 44 - 20 - 2 = 22 is
    // left for the content. The padding must stay small enough for this not to fall below zero.
    add(QStringLiteral("QPushButton[ovrelButton=\"outlined\"] { background-color: transparent; color: %1; "
                       "border: 1px solid %2; border-radius: %3px; padding: %4px %5px; min-height: %6px; "
                       "min-width: %7px; outline: none; %8 }")
            .arg(css(c.primary), css(c.outline))
            .arg(s.buttonRadius)
            .arg(s.outlinedButtonPaddingVertical)
            .arg(s.outlinedButtonPaddingHorizontal)
            .arg(s.outlinedButtonMinimum - 2 * s.outlinedButtonPaddingVertical - 2)
            .arg(s.outlinedButtonMinimum - 2 * s.outlinedButtonPaddingHorizontal - 2)
            .arg(buttonFont));
    add(QStringLiteral("QPushButton[ovrelButton=\"outlined\"]:hover { background-color: %1; }")
            .arg(css(withOpacity(c.primary, 0.08))));
    // Placed after the hover rule, which has equal weight, so a focused button under the pointer
    // shows the focus colour.
    add(QStringLiteral(
            "QPushButton[ovrelButton=\"outlined\"]:focus, QPushButton[ovrelButton=\"outlined\"]:pressed "
            "{ background-color: %1; }")
            .arg(css(focusColor())));
    // Only the border's colour changes; its width and radius still come from the base rule.
    add(QStringLiteral("QPushButton[ovrelButton=\"outlined\"]:disabled { color: %1; border-color: %2; }")
            .arg(css(withOpacity(c.text, 0.38)), css(withOpacity(c.text, 0.12))));

    add(QStringLiteral(
            "QPushButton[ovrelButton=\"text\"] { background-color: transparent; color: %1; border: none; "
            "border-radius: %2px; padding: 10px 12px; min-height: 20px; outline: none; %3 }")
            .arg(css(c.primary))
            .arg(s.buttonRadius)
            .arg(buttonFont));
    // Hover must come before focus and pressed here too. The tint is translucent, with alpha 20
    // (0.08 * 255 = 20.4), so the surface behind shows through.
    add(QStringLiteral("QPushButton[ovrelButton=\"text\"]:hover { background-color: %1; }")
            .arg(css(withOpacity(c.primary, 0.08))));
    add(QStringLiteral("QPushButton[ovrelButton=\"text\"]:focus, QPushButton[ovrelButton=\"text\"]:pressed "
                       "{ background-color: %1; }")
            .arg(css(focusColor())));
    add(QStringLiteral("QPushButton[ovrelButton=\"text\"]:disabled { color: %1; }")
            .arg(css(withOpacity(c.text, 0.38))));

    add(QStringLiteral("QToolButton[ovrelIconButton=\"true\"] { background-color: transparent; border: none; "
                       "border-radius: 6px; padding: 4px; outline: none; }"));
    // Tinted with the text colour, unlike the outlined and text buttons, which use the primary
    // colour.
    add(QStringLiteral("QToolButton[ovrelIconButton=\"true\"]:hover { background-color: %1; }")
            .arg(css(withOpacity(c.text, 0.08))));
    add(QStringLiteral(
            "QToolButton[ovrelIconButton=\"true\"]:focus, QToolButton[ovrelIconButton=\"true\"]:pressed "
            "{ background-color: %1; }")
            .arg(css(focusColor())));

    // The text field draws its own box; its line edit is bare.
    add(QStringLiteral(
            "QLineEdit[ovrelField=\"true\"], QPlainTextEdit[ovrelField=\"true\"] { background: "
            "transparent; border: none; padding: 0px; color: %1; font-size: %2px; "
            "selection-background-color: %3; selection-color: %4; lineedit-password-character: 8226; }")
            .arg(css(c.text))
            .arg(textStyle(TextRole::bodyLarge).pixelSize)
            .arg(css(c.primary), css(c.onPrimary)));

    // Menus (popups of later screens).
    add(QStringLiteral("QMenu { background-color: %1; color: %2; border: 1px solid %3; border-radius: %4px; "
                       "padding: 6px 0px; }")
            .arg(css(c.surface), css(c.text), css(c.outline))
            .arg(s.cardRadius));
    add(QStringLiteral("QMenu::item { padding: 8px 16px; min-height: 20px; }"));
    // The selected item has the same colour as a focused outlined or text button, so keyboard
    // position looks alike in both.
    add(QStringLiteral("QMenu::item:selected { background-color: %1; }").arg(css(focusColor())));
    add(QStringLiteral("QMenu::item:disabled { color: %1; }").arg(css(withOpacity(c.text, 0.38))));
    add(QStringLiteral("QMenu::separator { height: 1px; background: %1; margin: 6px 0px; }")
            .arg(css(c.outline)));

    // Slim scroll bars in the theme's colours.
    add(QStringLiteral("QScrollBar:vertical { background: transparent; width: 10px; margin: 0px; }"));
    add(QStringLiteral("QScrollBar:horizontal { background: transparent; height: 10px; margin: 0px; }"));
    // The 2px margin on both sides leaves 10 - 4 = 6 pixels of the bar's width, and a radius of 3
    // is half of that, so the ends are round. The minimum length keeps the handle easy to grab in
    // long content.
    add(QStringLiteral("QScrollBar::handle:vertical { background: %1; border-radius: 3px; min-height: 32px; "
                       "margin: 2px; }")
            .arg(css(c.outline)));
    add(QStringLiteral("QScrollBar::handle:horizontal { background: %1; border-radius: 3px; min-width: 32px; "
                       "margin: 2px; }")
            .arg(css(c.outline)));
    // Names no orientation, so it covers both bars.
    add(QStringLiteral("QScrollBar::handle:hover { background: %1; }").arg(css(c.mutedText)));
    // Gives the arrow buttons no room, so the handle can travel the full length of the bar.
    add(QStringLiteral(
        "QScrollBar::add-line, QScrollBar::sub-line { width: 0px; height: 0px; border: none; }"));
    add(QStringLiteral("QScrollBar::add-page, QScrollBar::sub-page { background: none; }"));
    return sheet;
}

// These names form the ovrelText selectors, so a widget's property value must match them letter
// for letter; renaming one here silently drops the style from widgets that still use the old name.
const char *textRoleName(TextRole role)
{
    switch (role) {
    case TextRole::headlineMedium:
        return "headlineMedium";
    case TextRole::headlineSmall:
        return "headlineSmall";
    case TextRole::titleLarge:
        return "titleLarge";
    case TextRole::bodyLarge:
        return "bodyLarge";
    case TextRole::bodyMedium:
        return "bodyMedium";
    case TextRole::bodySmall:
        return "bodySmall";
    case TextRole::labelLarge:
        return "labelLarge";
    }
    // A value outside the enum still gets a usable name, never a null pointer.
    return "bodyMedium";
}

} // namespace ovrel

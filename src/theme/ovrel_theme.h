#pragma once

#include <QColor>
#include <QFont>
#include <QPalette>
#include <QString>
#include <QStringList>

namespace ovrel {

enum class Brightness
{
    light,
    dark
};

// The colour roles of one theme. Roles the program does not use are not modelled; where a
// component wants the on-surface-variant role, `text` serves.
struct OvrelColorScheme
{
    Brightness brightness = Brightness::dark;
    QColor pageBackground; // behind every page; app bars
    QColor surface;        // cards, text fields, bottom navigation bar
    QColor surfaceContainer;
    QColor surfaceContainerHigh;
    QColor text; // on surface
    QColor mutedText;
    QColor outline; // also dividers and borders
    QColor outlineVariant;
    QColor primary;
    QColor onPrimary;
    QColor secondary;
    QColor onSecondary;
    QColor error;
    QColor onError;

    bool operator==(const OvrelColorScheme &) const = default;
};

// The colours that have no place in the colour scheme, registered with both themes.
struct OvrelSemanticColors
{
    QColor info;
    QColor muted;
    QColor border;

    // Linear in every colour by the same factor; towards nothing it stays as it is.
    OvrelSemanticColors lerp(const OvrelSemanticColors *other, double t) const;

    bool operator==(const OvrelSemanticColors &) const = default;
};

enum class TextRole
{
    headlineMedium,
    headlineSmall,
    titleLarge,
    bodyLarge,
    bodyMedium,
    bodySmall,
    labelLarge
};

// The role's name as the generated stylesheet and widget properties spell it.
const char *textRoleName(TextRole role);

struct OvrelTextStyle
{
    int pixelSize = 14;
    int weight = 400; // CSS weight
    int lineHeight = 21;
    bool muted = false; // drawn in the muted text colour

    bool operator==(const OvrelTextStyle &) const = default;
};

// Shapes and sizes of the components; the same in both themes.
struct OvrelShapes
{
    int cardRadius = 8;
    int fieldRadius = 6;
    int fieldPaddingHorizontal = 14;
    int fieldPaddingVertical = 12;
    int buttonRadius = 6;
    int outlinedButtonMinimum = 48;
    int outlinedButtonPaddingHorizontal = 18;
    int outlinedButtonPaddingVertical = 12;
    int dividerThickness = 1;
    int navigationBarHeight = 68;
    double navigationIndicatorOpacity = 0.16;
    int listTileRadius = 6;
    int listTilePaddingHorizontal = 16;
    int listTileMinimumHeight = 52;
    double focusOpacity = 0.18;
};

QColor lerpColor(const QColor &a, const QColor &b, double t);
QColor withOpacity(const QColor &color, double opacity);

class OvrelTheme
{
public:
    // A fresh theme on every call.
    static OvrelTheme light();
    static OvrelTheme dark();
    // Every colour of `a` moved towards `b` by `t`, for the animated switch between themes.
    static OvrelTheme lerp(const OvrelTheme &a, const OvrelTheme &b, double t);

    // "Noto Sans CJK SC" first: without it the CJK fonts pick Japanese glyph forms. The colour emoji
    // font last, for the emoji none of the others has.
    static QStringList fontFamilies();

    Brightness brightness() const { return m_colors.brightness; }
    const OvrelColorScheme &colors() const { return m_colors; }
    const OvrelSemanticColors &semanticColors() const { return m_semantic; }
    const OvrelShapes &shapes() const { return m_shapes; }
    static OvrelTextStyle textStyle(TextRole role);
    QColor textColor(TextRole role) const;
    QColor focusColor() const { return withOpacity(m_colors.primary, m_shapes.focusOpacity); }

    static QFont font(TextRole role);
    static QFont defaultFont();

    QPalette palette() const;
    // The one application stylesheet; widgets opt in through the dynamic properties of theme/styling.h.
    QString styleSheet() const;

    bool operator==(const OvrelTheme &other) const
    {
        return m_colors == other.m_colors && m_semantic == other.m_semantic;
    }

private:
    struct Column
    {
        Brightness brightness;
        QColor pageBackground, surface, surfaceContainer, text, mutedText, outline, primary, onPrimary,
            secondary, onSecondaryAndError, error, information;
    };
    static OvrelTheme build(const Column &column);

    OvrelColorScheme m_colors;
    OvrelSemanticColors m_semantic;
    OvrelShapes m_shapes;
};

} // namespace ovrel

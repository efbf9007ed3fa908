#include "support/task_runner.h"
#include "theme/ovrel_theme.h"
#include "theme/theme_controller.h"

#include <QApplication>
#include <QFontDatabase>
#include <QFontInfo>
#include <QGlyphRun>
#include <QRawFont>
#include <QTextLayout>
#include <functional>
#include <gtest/gtest.h>

namespace ovrel {
namespace {

struct RoleRow
{
    const char *role;
    std::function<QColor(const OvrelTheme &)> read;
    QRgb light;
    QRgb dark;
};

TEST(OvrelThemeTest, BothPalettesGiveEveryRoleItsColour)
{
    const std::vector<RoleRow> rows = {
        {"page background", [](const OvrelTheme &t) { return t.colors().pageBackground; }, 0xF4F7F5,
         0x0F1412},
        {"surface", [](const OvrelTheme &t) { return t.colors().surface; }, 0xFFFFFF, 0x171D1A},
        {"surface container", [](const OvrelTheme &t) { return t.colors().surfaceContainer; }, 0xEAF0EC,
         0x202823},
        {"surface container high", [](const OvrelTheme &t) { return t.colors().surfaceContainerHigh; },
         0xEAF0EC, 0x202823},
        {"text", [](const OvrelTheme &t) { return t.colors().text; }, 0x17201C, 0xF3F6F4},
        {"muted text", [](const OvrelTheme &t) { return t.colors().mutedText; }, 0x58665F, 0xA8B2AC},
        {"outline", [](const OvrelTheme &t) { return t.colors().outline; }, 0xD5DDD8, 0x354139},
        {"outline variant", [](const OvrelTheme &t) { return t.colors().outlineVariant; }, 0xD5DDD8,
         0x354139},
        {"primary", [](const OvrelTheme &t) { return t.colors().primary; }, 0x226B49, 0x74D3A0},
        {"on primary", [](const OvrelTheme &t) { return t.colors().onPrimary; }, 0xFFFFFF, 0x0B2115},
        {"secondary", [](const OvrelTheme &t) { return t.colors().secondary; }, 0x94620B, 0xE7B85C},
        {"on secondary", [](const OvrelTheme &t) { return t.colors().onSecondary; }, 0xFFFFFF, 0x0F1412},
        {"error", [](const OvrelTheme &t) { return t.colors().error; }, 0xB42318, 0xFF8A80},
        {"on error", [](const OvrelTheme &t) { return t.colors().onError; }, 0xFFFFFF, 0x0F1412},
        {"info", [](const OvrelTheme &t) { return t.semanticColors().info; }, 0x1F6F88, 0x70B7D1},
        {"semantic muted", [](const OvrelTheme &t) { return t.semanticColors().muted; }, 0x58665F, 0xA8B2AC},
        {"semantic border", [](const OvrelTheme &t) { return t.semanticColors().border; }, 0xD5DDD8,
         0x354139},
    };
    const OvrelTheme light = OvrelTheme::light();
    const OvrelTheme dark = OvrelTheme::dark();
    EXPECT_EQ(light.brightness(), Brightness::light);
    EXPECT_EQ(dark.brightness(), Brightness::dark);
    for (const RoleRow &row : rows) {
        SCOPED_TRACE(row.role);
        EXPECT_EQ(row.read(light), QColor(row.light)) << row.read(light).name().toStdString();
        EXPECT_EQ(row.read(dark), QColor(row.dark)) << row.read(dark).name().toStdString();
        EXPECT_EQ(row.read(light).alpha(), 255);
    }
}

TEST(OvrelThemeTest, QtPaletteCarriesTheRolesWidgetsRead)
{
    for (const OvrelTheme &theme : {OvrelTheme::light(), OvrelTheme::dark()}) {
        const QPalette palette = theme.palette();
        const OvrelColorScheme &c = theme.colors();
        EXPECT_EQ(palette.color(QPalette::Window), c.pageBackground);
        EXPECT_EQ(palette.color(QPalette::WindowText), c.text);
        EXPECT_EQ(palette.color(QPalette::Base), c.surface);
        EXPECT_EQ(palette.color(QPalette::Text), c.text);
        EXPECT_EQ(palette.color(QPalette::ButtonText), c.text);
        EXPECT_EQ(palette.color(QPalette::PlaceholderText), c.mutedText);
        EXPECT_EQ(palette.color(QPalette::Highlight), c.primary);
        EXPECT_EQ(palette.color(QPalette::HighlightedText), c.onPrimary);
        EXPECT_EQ(palette.color(QPalette::Inactive, QPalette::Highlight), c.primary);
        EXPECT_EQ(palette.color(QPalette::Mid), c.outline);
        EXPECT_EQ(palette.color(QPalette::ToolTipText), c.text);
    }
}

TEST(OvrelThemeTest, TypeScaleAndFontFallbacks)
{
    struct Row
    {
        TextRole role;
        OvrelTextStyle style;
    };
    const Row rows[] = {
        {TextRole::headlineMedium, {28, 600, 38, false}}, {TextRole::headlineSmall, {24, 600, 32, false}},
        {TextRole::titleLarge, {18, 600, 26, false}},     {TextRole::bodyLarge, {16, 400, 24, false}},
        {TextRole::bodyMedium, {14, 400, 21, false}},     {TextRole::bodySmall, {12, 400, 18, true}},
        {TextRole::labelLarge, {14, 500, 20, false}},
    };
    const QStringList families = {"Noto Sans CJK SC", "Noto Sans SC", "Microsoft YaHei UI",
                                  "Microsoft YaHei",  "Segoe UI",     "Noto Color Emoji"};
    EXPECT_EQ(OvrelTheme::fontFamilies(), families);
    for (const Row &row : rows) {
        EXPECT_EQ(OvrelTheme::textStyle(row.role), row.style);
        const QFont font = OvrelTheme::font(row.role);
        EXPECT_EQ(font.pixelSize(), row.style.pixelSize);
        EXPECT_EQ(static_cast<int>(font.weight()), row.style.weight);
        EXPECT_EQ(font.families(), families);
        EXPECT_EQ(font.letterSpacing(), 0);
    }
    const OvrelTheme dark = OvrelTheme::dark();
    EXPECT_EQ(dark.textColor(TextRole::bodySmall), dark.colors().mutedText);
    EXPECT_EQ(dark.textColor(TextRole::bodyMedium), dark.colors().text);
}

TEST(OvrelThemeTest, ChineseTextResolvesToTheSimplifiedChineseFont)
{
    if (!QFontDatabase::families().contains(QStringLiteral("Noto Sans CJK SC")))
        GTEST_SKIP() << "Noto Sans CJK SC is not installed";
    // Asked for first, so the shared CJK fonts draw the Simplified Chinese glyph forms.
    EXPECT_EQ(QFontInfo(OvrelTheme::font(TextRole::bodyMedium)).family(), QStringLiteral("Noto Sans CJK SC"));
    EXPECT_EQ(QFontInfo(OvrelTheme::defaultFont()).family(), QStringLiteral("Noto Sans CJK SC"));
}

TEST(OvrelThemeTest, EmojiResolveToTheColourEmojiFont)
{
    if (!QFontDatabase::families().contains(QStringLiteral("Noto Color Emoji")))
        GTEST_SKIP() << "Noto Color Emoji is not installed";
    // The glyph a text in the theme's font takes for an emoji comes from the colour font, not a box.
    QTextLayout layout(QStringLiteral("你好😀"), OvrelTheme::font(TextRole::bodyMedium));
    layout.beginLayout();
    layout.createLine();
    layout.endLayout();
    QStringList families;
    for (const QGlyphRun &run : layout.glyphRuns())
        families << run.rawFont().familyName();
    EXPECT_TRUE(families.contains(QStringLiteral("Noto Color Emoji"))) << families.join(", ").toStdString();
    EXPECT_TRUE(families.contains(QStringLiteral("Noto Sans CJK SC"))) << families.join(", ").toStdString();
}

TEST(OvrelThemeTest, ComponentShapesAreSharedByBothThemes)
{
    const OvrelShapes light = OvrelTheme::light().shapes();
    const OvrelShapes dark = OvrelTheme::dark().shapes();
    for (const OvrelShapes &s : {light, dark}) {
        EXPECT_EQ(s.cardRadius, 8);
        EXPECT_EQ(s.fieldRadius, 6);
        EXPECT_EQ(s.fieldPaddingHorizontal, 14);
        EXPECT_EQ(s.fieldPaddingVertical, 12);
        EXPECT_EQ(s.buttonRadius, 6);
        EXPECT_EQ(s.outlinedButtonMinimum, 48);
        EXPECT_EQ(s.navigationBarHeight, 68);
        EXPECT_EQ(s.listTileMinimumHeight, 52);
    }
    EXPECT_EQ(OvrelTheme::dark().focusColor(), QColor(0x74, 0xD3, 0xA0, 46)); // 18 % of 255, rounded
}

TEST(OvrelThemeTest, SemanticColoursInterpolateEachColourByTheSameFactor)
{
    const OvrelSemanticColors a{QColor(0, 0, 0), QColor(100, 200, 50), QColor(255, 255, 255)};
    const OvrelSemanticColors b{QColor(200, 100, 10), QColor(0, 0, 250), QColor(55, 5, 255)};
    EXPECT_EQ(a.lerp(&b, 0.0), a);
    EXPECT_EQ(a.lerp(&b, 1.0), b);
    const OvrelSemanticColors half = a.lerp(&b, 0.5);
    EXPECT_EQ(half.info, QColor(100, 50, 5));
    EXPECT_EQ(half.muted, QColor(50, 100, 150));
    EXPECT_EQ(half.border, QColor(155, 130, 255));
    const OvrelSemanticColors quarter = a.lerp(&b, 0.25);
    EXPECT_EQ(quarter.info, QColor(50, 25, 3)); // 2.5 rounds up
    // Towards anything else: unchanged.
    EXPECT_EQ(a.lerp(nullptr, 0.7), a);

    // The themes' own extensions, as a theme switch runs through them.
    const OvrelTheme light = OvrelTheme::light();
    const OvrelTheme dark = OvrelTheme::dark();
    const OvrelSemanticColors between = light.semanticColors().lerp(&dark.semanticColors(), 0.5);
    EXPECT_EQ(between.info, lerpColor(QColor(0x1F6F88), QColor(0x70B7D1), 0.5));
    EXPECT_EQ(OvrelTheme::lerp(light, dark, 0.5).semanticColors(), between);
    EXPECT_EQ(OvrelTheme::lerp(light, dark, 1.0), dark);
    EXPECT_EQ(OvrelTheme::lerp(light, dark, 0.0), light);
}

TEST(OvrelThemeTest, StylesheetIsGeneratedFromTheThemesColours)
{
    const QString light = OvrelTheme::light().styleSheet();
    const QString dark = OvrelTheme::dark().styleSheet();
    EXPECT_TRUE(light.contains(QStringLiteral("#226b49")));
    EXPECT_FALSE(light.contains(QStringLiteral("#74d3a0")));
    EXPECT_TRUE(dark.contains(QStringLiteral("#74d3a0")));
    EXPECT_TRUE(dark.contains(
        QStringLiteral("*[ovrelText=\"headlineMedium\"] { font-size: 28px; font-weight: 600;")));
}

class ThemeControllerTest : public ::testing::Test
{
protected:
    void TearDown() override { applyTheme(OvrelTheme::dark()); }
};

TEST_F(ThemeControllerTest, StartsDarkAndSwitchesTheWholeApplication)
{
    ThemeController controller;
    EXPECT_EQ(controller.mode(), ThemeMode::dark);
    controller.applyNow();
    EXPECT_EQ(currentTheme(), OvrelTheme::dark());
    EXPECT_EQ(QApplication::palette().color(QPalette::Window), QColor(0x0F1412));
    EXPECT_EQ(qApp->styleSheet(), OvrelTheme::dark().styleSheet());

    controller.setAnimationDuration(0);
    controller.setMode(ThemeMode::light);
    EXPECT_EQ(controller.mode(), ThemeMode::light);
    EXPECT_EQ(currentTheme(), OvrelTheme::light());
    EXPECT_EQ(QApplication::palette().color(QPalette::Base), QColor(0xFFFFFF));
}

TEST_F(ThemeControllerTest, AnimatedSwitchStaysBetweenTheThemesAndEndsOnTheTarget)
{
    ThemeController controller;
    controller.applyNow();
    controller.setAnimationDuration(60);
    std::vector<QColor> seen;
    controller.setMode(ThemeMode::light);
    ASSERT_TRUE(test::waitUntil([&] {
        seen.push_back(currentTheme().colors().pageBackground);
        return currentTheme() == OvrelTheme::light();
    }));
    EXPECT_EQ(QApplication::palette().color(QPalette::Window), QColor(0xF4F7F5));
    // Every step lies between the two page colours.
    for (const QColor &colour : seen) {
        EXPECT_GE(colour.red(), 0x0F);
        EXPECT_LE(colour.red(), 0xF4);
    }
}

} // namespace
} // namespace ovrel

/*
 * Builds the style that rendered message text is drawn with: tints derived from the caller's text
 * colour, code colours from the theme's scheme, and fonts with line heights looked up by text
 * role.
 */
#include "widgets/markdown/markdown_style.h"

namespace ovrel {

QFont MarkdownStyle::monospaceFont(int pixelSize)
{
    QFont font;
    font.setFamilies({QStringLiteral("Noto Sans Mono CJK SC"), QStringLiteral("Cascadia Mono"),
                      QStringLiteral("Consolas"), QStringLiteral("DejaVu Sans Mono"),
                      QStringLiteral("Noto Sans CJK SC"), QStringLiteral("Microsoft YaHei UI")});
    // The hint and the fixed pitch guide Qt's font matching when none of the families above is
    // installed.
    font.setStyleHint(QFont::Monospace);
    font.setFixedPitch(true);
    font.setPixelSize(pixelSize);
    return font;
}

// Spacings such as paragraphGap and listIndent are not set here, so they keep the defaults of the
// struct.
MarkdownStyle MarkdownStyle::fromTheme(const OvrelTheme &theme, const QColor &text)
{
    const OvrelColorScheme &c = theme.colors();
    MarkdownStyle style;
    style.text = text;
    style.mutedText = withOpacity(text, 0.62);
    // Code sits on its own surface box, so its colours come from the scheme and not from `text`.
    style.codeText = c.text;
    style.codeBackground = c.surface;
    style.quoteBar = withOpacity(text, 0.55);
    style.rule = withOpacity(text, 0.22);
    style.selection = withOpacity(text, 0.26);

    style.body = OvrelTheme::font(TextRole::bodyLarge);
    style.bodyLineHeight = OvrelTheme::textStyle(TextRole::bodyLarge).lineHeight;
    style.quotePart = OvrelTheme::font(TextRole::bodyMedium);
    style.quotePartLineHeight = OvrelTheme::textStyle(TextRole::bodyMedium).lineHeight;
    style.code = monospaceFont(13);
    style.codeLineHeight = 20;

    // h1 to h6 along the type scale, all semi-bold.
    const TextRole roles[6] = {TextRole::headlineSmall, TextRole::titleLarge, TextRole::bodyLarge,
                               TextRole::bodyMedium,    TextRole::bodyMedium, TextRole::bodySmall};
    // The index is the heading level less one: headings[0] is h1, and h4 and h5 (3 and 4) share
    // bodyMedium, so they look the same.
    for (int level = 0; level < 6; ++level) {
        QFont font = OvrelTheme::font(roles[level]);
        font.setWeight(QFont::DemiBold);
        style.headings[level] = font;
        style.headingLineHeights[level] = OvrelTheme::textStyle(roles[level]).lineHeight;
    }
    return style;
}

} // namespace ovrel

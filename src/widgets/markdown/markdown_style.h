#pragma once

#include "theme/ovrel_theme.h"

#include <QColor>
#include <QFont>
#include <array>

namespace ovrel {

// Fonts, colours and spacings of rendered message text, derived from the theme and the colour of the
// text's bubble.
struct MarkdownStyle
{
    QColor text;           // paragraphs, headings, lists, links
    QColor mutedText;      // image alternative texts
    QColor codeText;       // code blocks and inline code (on surface)
    QColor codeBackground; // their box (surface)
    QColor quoteBar;       // the text colour at 55 %
    QColor rule;           // horizontal rules and table borders
    QColor selection;      // behind selected text

    QFont body; // the large body style
    int bodyLineHeight = 24;
    QFont quotePart; // a quote part: the medium body style
    int quotePartLineHeight = 21;
    QFont code; // monospace 13
    int codeLineHeight = 20;
    std::array<QFont, 6> headings;
    std::array<int, 6> headingLineHeights{};

    int paragraphGap = 8;
    int headingGapAbove = 14;
    int codePadding = 12;
    int codeRadius = 4;
    int quoteBarWidth = 3;
    int quoteGap = 10;    // between the bar and the text
    int listIndent = 26;  // per level; the marker sits inside it
    int tightItemGap = 2; // between the items of a tight list
    int tableCellPadding = 6;

    static MarkdownStyle fromTheme(const OvrelTheme &theme, const QColor &text);
    // The monospace font of code, asking for the Simplified Chinese forms first.
    static QFont monospaceFont(int pixelSize);

    bool operator==(const MarkdownStyle &) const = default;
};

} // namespace ovrel

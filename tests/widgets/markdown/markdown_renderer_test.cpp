/*
 * Renders markdown through MarkdownDocument and checks the result at four depths: the raw text,
 * the block and character formats, the copied text and the painted pixels. Text goes in by
 * setContent; most checks on text and formats read it back through Rendered, while the tests that
 * paint or change the style build a document of their own, the painting ones drawing it with
 * paint(). Apart from the theme test, all of them start from markdownTestStyle(), so the pixel
 * sizes, margins and colours expected here are tied to that style. Tests that measure give the
 * document a text width first, as block rectangles depend on it.
 */
#include "support/markdown_test_style.h"
#include "theme/ovrel_theme.h"
#include "widgets/markdown/markdown_document.h"
#include "widgets/markdown/markdown_renderer.h"

#include <QAbstractTextDocumentLayout>
#include <QFontInfo>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextFrame>
#include <QTextTable>
#include <gtest/gtest.h>

namespace ovrel {
namespace {

namespace prop = markdown_property;

// toRawText() keeps these two characters where plain text would have newlines, so the cases can
// tell a break within a block (ls) from a new block (ps).
const QString ls(QChar::LineSeparator);
const QString ps(QChar::ParagraphSeparator);

// A document rendered on construction, with readers for its text, blocks and formats. Blocks,
// tables and cursors taken from it are handles into the document, so the Rendered has to outlive
// them.
struct Rendered
{
    std::unique_ptr<MarkdownDocument> document = std::make_unique<MarkdownDocument>(nullptr);

    explicit Rendered(const QString &markdown, TextKind kind = TextKind::markdown)
    {
        document->setContent(kind, markdown, test::markdownTestStyle());
    }
    // Blocks apart by U+2029, line breaks as U+2028, nothing converted; up to the last position.
    QString raw() const { return document->toRawText().left(document->textLength()); }
    // Blocks in document order, those inside table cells included. The loop ends at the invalid
    // block that next() gives after the last one.
    std::vector<QTextBlock> blocks() const
    {
        std::vector<QTextBlock> all;
        for (QTextBlock block = document->begin(); block.isValid(); block = block.next())
            all.push_back(block);
        return all;
    }
    // The format of the needle's first character, at its first occurrence in the document. The
    // needle has to be in the rendered text, without markup: the link in the autolink test is
    // looked up by its label alone.
    QTextCharFormat formatAt(const QString &needle) const
    {
        const QTextCursor found = document->find(needle);
        QTextCursor cursor(document.get());
        // charFormat() describes the character before the cursor, so the cursor goes one past the
        // start: a needle at 5 is read from position 6.
        cursor.setPosition(found.selectionStart() + 1);
        return cursor.charFormat();
    }
};

struct TextCase
{
    // Becomes part of the test's name once its spaces are underscores, so it has to be unique
    // among the cases and made of letters, digits and spaces.
    const char *name;
    QString markdown;
    QString raw;
};

class MarkdownTextTest : public ::testing::TestWithParam<TextCase>
{
};

TEST_P(MarkdownTextTest, RendersTheText)
{
    const TextCase &c = GetParam();
    EXPECT_EQ(Rendered(c.markdown).raw(), c.raw) << c.name;
}

// What the text becomes before any layout. Of the entities, 0 and 1114112 (one past U+10FFFF) turn
// into U+FFFD, while an unknown name stays as typed. HTML stays visible as text, and an image
// without a loader leaves its alt text. Code loses its fences, its info string and its closing
// line end but keeps blank lines, so "a", blank, "b" has two separators in a row. CRLF counts as
// one line end, not two.
INSTANTIATE_TEST_SUITE_P(
    Facts, MarkdownTextTest,
    ::testing::Values(
        TextCase{"soft break", QStringLiteral("第一行\n第二行"),
                 QStringLiteral("第一行") + ls + QStringLiteral("第二行")},
        TextCase{"hard break by spaces", QStringLiteral("a  \nb"),
                 QStringLiteral("a") + ls + QStringLiteral("b")},
        TextCase{"hard break by backslash", QStringLiteral("a\\\nb"),
                 QStringLiteral("a") + ls + QStringLiteral("b")},
        TextCase{"paragraphs", QStringLiteral("a\n\nb"), QStringLiteral("a") + ps + QStringLiteral("b")},
        TextCase{"crlf", QStringLiteral("a\r\nb\r\n\r\nc"),
                 QStringLiteral("a") + ls + QStringLiteral("b") + ps + QStringLiteral("c")},
        TextCase{"empty", QString(), QString()},
        TextCase{"entities", QStringLiteral("&amp; &#x1F600; &#0; &nosuch; &#1114112; &copy;"),
                 QStringLiteral("& \U0001F600 \uFFFD &nosuch; \uFFFD \u00A9")},
        TextCase{"nul", QStringLiteral("a") + QChar(0) + QStringLiteral("b"), QStringLiteral("a\uFFFDb")},
        TextCase{"raw html literal", QStringLiteral("<img src=x onerror=alert(1)> <b>粗</b>"),
                 QStringLiteral("<img src=x onerror=alert(1)> <b>粗</b>")},
        TextCase{"html block literal", QStringLiteral("<div>\n<script>x</script>\n</div>"),
                 QStringLiteral("<div>") + ls + QStringLiteral("<script>x</script>") + ls +
                     QStringLiteral("</div>")},
        TextCase{"chinese with a zwj sequence", QStringLiteral("你好👨‍👩‍👧‍👦世界"),
                 QStringLiteral("你好👨‍👩‍👧‍👦世界")},
        TextCase{"fence with info string", QStringLiteral("```cpp title=x\nint a;\n\n  b();\n```"),
                 QStringLiteral("int a;") + ls + ls + QStringLiteral("  b();")},
        TextCase{"indented code", QStringLiteral("    x = 1\n    y = 2"),
                 QStringLiteral("x = 1") + ls + QStringLiteral("y = 2")},
        TextCase{"code lines with crlf and blank lines",
                 QStringLiteral("```\r\na\r\n\r\nb\r\n```\n\n    c\n    d\n"),
                 QStringLiteral("a") + ls + ls + QStringLiteral("b") + ps + QStringLiteral("c") + ls +
                     QStringLiteral("d")},
        TextCase{"image without loader", QStringLiteral("![一张图](https://example.com/a.png)"),
                 QStringLiteral("一张图")}),
    [](const ::testing::TestParamInfo<TextCase> &info) {
        // gtest takes only letters, digits and underscores in the name of a parameterised test, so
        // "soft break" has to become "soft_break".
        std::string name = info.param.name;
        std::replace(name.begin(), name.end(), ' ', '_');
        return name;
    });

TEST(MarkdownRendererTest, ParagraphsUseTheLargeBodyStyleAndTheGivenColour)
{
    Rendered r(QStringLiteral("正文 *斜* **粗** ~~删~~ `code`"));
    const QTextCharFormat body = r.formatAt(QStringLiteral("正文"));
    EXPECT_EQ(body.font().pixelSize(), 16);
    EXPECT_EQ(body.foreground().color(), QColor(0x12, 0x34, 0x56));
    EXPECT_TRUE(r.formatAt(QStringLiteral("斜")).fontItalic());
    EXPECT_GE(r.formatAt(QStringLiteral("粗")).fontWeight(), QFont::Bold);
    EXPECT_TRUE(r.formatAt(QStringLiteral("删")).fontStrikeOut());
    const QTextCharFormat code = r.formatAt(QStringLiteral("code"));
    EXPECT_EQ(code.font().pixelSize(), 13);
    EXPECT_TRUE(code.font().fixedPitch());
    // Inline code takes its colours from the theme, not the 0x123456 given for the text around it.
    EXPECT_EQ(code.foreground().color(), OvrelTheme::light().colors().text);
    EXPECT_EQ(code.background().color(), OvrelTheme::light().colors().surface);
}

TEST(MarkdownRendererTest, HeadingsFollowTheTypeScale)
{
    Rendered r(QStringLiteral("# 一\n## 二\n### 三\n正文"));
    const auto blocks = r.blocks();
    // Four blocks although no blank line parts them: a heading ends with its line, so the text
    // after the third one starts a paragraph of its own.
    ASSERT_EQ(blocks.size(), 4u);
    EXPECT_EQ(blocks[0].blockFormat().headingLevel(), 1);
    EXPECT_EQ(r.formatAt(QStringLiteral("一")).font().pixelSize(), 24);
    EXPECT_EQ(r.formatAt(QStringLiteral("二")).font().pixelSize(), 18);
    EXPECT_EQ(r.formatAt(QStringLiteral("三")).font().pixelSize(), 16);
    // At 16 px a third-level heading is no larger than body text; its weight is what sets it
    // apart.
    EXPECT_GE(r.formatAt(QStringLiteral("三")).fontWeight(), QFont::DemiBold);
}

TEST(MarkdownRendererTest, AutolinksAreStyledButInert)
{
    Rendered r(QStringLiteral("见 www.example.com 与 https://example.com/a?b=1 或 "
                              "someone@example.com，[链接](javascript:alert(1))"));
    // An address without a scheme, a full one, a mail address and a labelled link all get the same
    // look: underlined, in the colour of the text and not one of their own.
    for (const QString &link :
         {QStringLiteral("www.example.com"), QStringLiteral("https://example.com/a?b=1"),
          QStringLiteral("someone@example.com"), QStringLiteral("链接")}) {
        const QTextCharFormat format = r.formatAt(link);
        EXPECT_TRUE(format.fontUnderline()) << link.toStdString();
        EXPECT_EQ(format.foreground().color(), QColor(0x12, 0x34, 0x56)) << link.toStdString();
    }
    // The underline has to be mere formatting. Every fragment is checked, so an anchor left on any
    // piece of text would fail here, the javascript: target included.
    for (QTextBlock block = r.document->begin(); block.isValid(); block = block.next())
        for (auto it = block.begin(); !it.atEnd(); ++it) {
            EXPECT_FALSE(it.fragment().charFormat().isAnchor());
            EXPECT_TRUE(it.fragment().charFormat().anchorHref().isEmpty());
        }
    // The same seen from the layout, which is what a click would ask: no link under a point in the
    // first line.
    EXPECT_EQ(r.document->documentLayout()->anchorAt(QPointF(40, 10)), QString());
}

TEST(MarkdownRendererTest, ListsNestWithTheirStartAndTasks)
{
    // The nested items are indented to the text of their parent: three columns under "4. ", two
    // more under "- ".
    Rendered r(QStringLiteral("3. 三\n4. 四\n   - 内\n     - 更内\n\n- [ ] 待办\n- [x] 完成"));
    const auto blocks = r.blocks();
    ASSERT_EQ(blocks.size(), 6u);
    // The marker is a property of the block and not part of its text. A block without one gives an
    // empty string.
    const auto marker = [](const QTextBlock &b) {
        return b.blockFormat().property(prop::listMarker).toString();
    };
    EXPECT_EQ(marker(blocks[0]), QStringLiteral("3."));
    EXPECT_EQ(marker(blocks[1]), QStringLiteral("4."));
    EXPECT_EQ(marker(blocks[2]), QStringLiteral("\u2022"));
    EXPECT_EQ(marker(blocks[3]), QStringLiteral("\u25E6"));
    // Margins are compared only with each other: a deeper list has to start further right, by
    // whatever step the style sets.
    EXPECT_LT(blocks[1].blockFormat().leftMargin(), blocks[2].blockFormat().leftMargin());
    EXPECT_LT(blocks[2].blockFormat().leftMargin(), blocks[3].blockFormat().leftMargin());
    // 1 is an open task and 2 a finished one. A block without the property would read as 0, so an
    // item that lost its task state fails too.
    EXPECT_EQ(blocks[4].blockFormat().property(prop::taskState).toInt(), 1);
    EXPECT_EQ(blocks[5].blockFormat().property(prop::taskState).toInt(), 2);
    // The "[x]" is consumed: it lives on in the property alone and would not be copied with the
    // text.
    EXPECT_EQ(blocks[5].text(), QStringLiteral("完成"));
}

TEST(MarkdownRendererTest, NestedQuotesCarryABarPerLevel)
{
    Rendered r(QStringLiteral("> 外\n>\n> > 内\n\n后"));
    const auto blocks = r.blocks();
    ASSERT_EQ(blocks.size(), 3u);
    // The x offset of each bar beside the block, outermost first. A block outside any quote has no
    // such property, which reads as an empty list.
    const auto bars = [](const QTextBlock &b) {
        return b.blockFormat().property(prop::quoteBars).value<QList<qreal>>();
    };
    EXPECT_EQ(bars(blocks[0]), QList<qreal>({0}));
    EXPECT_EQ(bars(blocks[1]), QList<qreal>({0, 13}));
    EXPECT_TRUE(bars(blocks[2]).isEmpty());
    // Each level takes 13 px: the bars of two levels stand at 0 and 13, and the text starts at 2 ×
    // 13 = 26.
    EXPECT_EQ(blocks[1].blockFormat().leftMargin(), 26);
}

TEST(MarkdownRendererTest, TablesKeepTheColumnAlignment)
{
    Rendered r(QStringLiteral("| 左 | 中 | 右 |\n|:--|:-:|--:|\n| 1 | 2 | 3 |\n\n后"));
    QTextTable *table = nullptr;
    // A table is a child frame of the root frame. The first one found is kept.
    for (QTextFrame *frame : r.document->rootFrame()->childFrames())
        table = table ? table : qobject_cast<QTextTable *>(frame);
    ASSERT_NE(table, nullptr);
    // The head and one row: the line of dashes and colons sets the alignment and is no row itself.
    EXPECT_EQ(table->rows(), 2);
    EXPECT_EQ(table->columns(), 3);
    const Qt::Alignment expected[] = {Qt::AlignLeft, Qt::AlignHCenter, Qt::AlignRight};
    // Both rows are checked, as the alignment sits on the block in each cell and not on the
    // column. The mask drops any vertical flags before comparing.
    for (int row = 0; row < 2; ++row)
        for (int column = 0; column < 3; ++column)
            EXPECT_EQ(table->cellAt(row, column).firstCursorPosition().blockFormat().alignment() &
                          Qt::AlignHorizontal_Mask,
                      expected[column]);
    EXPECT_EQ(table->cellAt(1, 2).firstCursorPosition().block().text(), QStringLiteral("3"));
    EXPECT_GE(r.formatAt(QStringLiteral("中")).fontWeight(), QFont::DemiBold);
    // Cells are copied with tabs between them and rows with newlines; the paragraph after the
    // table follows on the next line.
    EXPECT_EQ(r.document->copyText(), QStringLiteral("左\t中\t右\n1\t2\t3\n后"));
}

// An empty cell's line is as tall as a line of text, in the head and below it, whatever the
// application's font: the font of a cell's block mark comes from the document, the body's.
TEST(MarkdownRendererTest, AnEmptyCellIsAsTallAsOneWithText)
{
    const QFont font = QGuiApplication::font();
    QFont large = font;
    // QFontInfo gives the pixel size in use even when the font is set in points, where
    // QFont::pixelSize() would be -1. Four times that size makes a cell that took the
    // application's font plainly taller than its neighbour.
    large.setPixelSize(4 * QFontInfo(font).pixelSize());
    QGuiApplication::setFont(large);
    Rendered r(QStringLiteral("| 甲 |  |\n|---|---|\n|  | 乙 |\n"));
    // Put back at once, since the font belongs to the whole application and would carry over into
    // later tests. The document has to be built between the two calls to meet the large font.
    QGuiApplication::setFont(font);
    r.document->setTextWidth(320);
    // value(0) gives null when there is no child frame, so a missing table ends in the assertion
    // below and not in an index out of range.
    const auto *table = qobject_cast<QTextTable *>(r.document->rootFrame()->childFrames().value(0));
    ASSERT_NE(table, nullptr);
    const auto height = [&](int row, int column) {
        return r.document->documentLayout()
            ->blockBoundingRect(table->cellAt(row, column).firstCursorPosition().block())
            .height();
    };
    EXPECT_EQ(height(0, 1), height(0, 0));
    EXPECT_EQ(height(1, 0), height(1, 1));
}

// A long table is built as tables of a few rows each, one below the other: it copies as one table
// does, whole or from inside one part to inside another, and its columns line up from part to part.
TEST(MarkdownRendererTest, ALongTableCopiesAndLinesUpAsOneTable)
{
    QString markdown = QStringLiteral("前\n\n| 序号 | 内容 |\n|---|---|\n");
    QString copied = QStringLiteral("前\n序号\t内容");
    // Every seventh row has a longer text, so the parts hold different contents and would get
    // different column widths if each were sized by itself.
    for (int i = 1; i <= 70; ++i) {
        markdown += QStringLiteral("| %1 | %2 |\n")
                        .arg(i)
                        .arg(i % 7 == 0 ? QStringLiteral("长一些的说明文字") : QStringLiteral("短"));
        copied += QStringLiteral("\n%1\t%2")
                      .arg(i)
                      .arg(i % 7 == 0 ? QStringLiteral("长一些的说明文字") : QStringLiteral("短"));
    }
    Rendered r(markdown + QStringLiteral("\n后"));
    EXPECT_EQ(r.document->copyText(), copied + QStringLiteral("\n后"));
    std::vector<QTextTable *> parts;
    for (QTextFrame *frame : r.document->rootFrame()->childFrames())
        if (auto *table = qobject_cast<QTextTable *>(frame))
            parts.push_back(table);
    // An assertion, since parts[1] is used below.
    ASSERT_GE(parts.size(), 2u);
    // From the last row of the first part (the head and rows 1 to 31) into the second part's second row.
    const int from = parts.front()->cellAt(31, 1).firstPosition();
    // Row 0 of the second part is row 32 of the source, so its row 1 is 33. The selection runs
    // from the text of row 31 to the number of row 33, and the seam between the parts has to copy
    // as a plain newline.
    const int to = parts[1]->cellAt(1, 0).lastPosition();
    EXPECT_EQ(r.document->copyText(from, to), QStringLiteral("短\n32\t短\n33"));
    // Narrow, middling and wide, as the columns are worked out anew for each width.
    for (const int width : {200, 320, 800}) {
        r.document->setTextWidth(width);
        const auto left = [&](const QTextTable *table, int row, int column) {
            return r.document->documentLayout()
                ->blockBoundingRect(table->cellAt(row, column).firstCursorPosition().block())
                .left();
        };
        // One cell of a part stands for its whole column; it is compared with the second column in
        // the head of the first part.
        for (const QTextTable *part : parts)
            EXPECT_EQ(left(part, part->rows() - 1, 1), left(parts.front(), 0, 1)) << "at " << width;
    }
}

TEST(MarkdownRendererTest, CodeBlocksAreOneBoxedMonospaceBlock)
{
    Rendered r(QStringLiteral("前\n\n```\na\nb\n```\n\n后"));
    const auto blocks = r.blocks();
    ASSERT_EQ(blocks.size(), 3u);
    EXPECT_TRUE(blocks[1].blockFormat().hasProperty(prop::codeBox));
    EXPECT_FALSE(blocks[0].blockFormat().hasProperty(prop::codeBox));
    EXPECT_EQ(blocks[1].blockFormat().leftMargin(), 12);
    EXPECT_EQ(r.formatAt(QStringLiteral("a")).font().pixelSize(), 13);
    // The line separator inside the block and the block boundaries around it all copy as a single
    // newline, with no blank line for the space around the box.
    EXPECT_EQ(r.document->copyText(), QStringLiteral("前\na\nb\n后"));
}

// A long code block is blocks of a few lines each, so that a growing one lays out only its last
// block again: one box over them, its space above the first line and below the last, copied as the
// lines are.
TEST(MarkdownRendererTest, ALongCodeBlockIsOneBoxOverBlocksOfLines)
{
    QString code;
    QString copied;
    for (int i = 1; i <= 70; ++i) {
        code += QStringLiteral("line %1\n").arg(i);
        copied += QStringLiteral("line %1\n").arg(i);
    }
    Rendered r(QStringLiteral("前\n\n```\n") + code + QStringLiteral("```\n\n后"));
    const auto blocks = r.blocks();
    // Eight lines a block: 70 lines in nine, the last with six.
    ASSERT_EQ(blocks.size(), 11u);
    // Blocks 0 and 10 are the paragraphs around the code. The parts between them share one box
    // value and one left margin, which keeps the box even from top to bottom.
    for (int part = 1; part <= 9; ++part) {
        EXPECT_EQ(blocks[part].blockFormat().intProperty(prop::codeBox), 1) << part;
        EXPECT_EQ(blocks[part].blockFormat().leftMargin(), 12) << part;
    }
    // Separators stand between lines only: eight lines have seven, and the six of the last block
    // have five. The break between two parts is the block boundary itself.
    EXPECT_EQ(blocks[1].text().count(ls), 7);
    EXPECT_EQ(blocks[9].text().count(ls), 5);
    EXPECT_GT(blocks[1].blockFormat().topMargin(), 0);
    EXPECT_EQ(blocks[1].blockFormat().bottomMargin(), 0);
    // Inner parts have no margins, or gaps would open between lines of the same code. Only the
    // first part's top and the last part's bottom carry the space, equal in size.
    EXPECT_EQ(blocks[2].blockFormat().topMargin(), 0);
    EXPECT_EQ(blocks[2].blockFormat().bottomMargin(), 0);
    EXPECT_EQ(blocks[9].blockFormat().topMargin(), 0);
    EXPECT_EQ(blocks[9].blockFormat().bottomMargin(), blocks[1].blockFormat().topMargin());
    EXPECT_EQ(r.document->copyText(), QStringLiteral("前\n") + copied + QStringLiteral("后"));
}

// Of the three kinds used here only markdown is parsed. Code and quote keep "#" and "*" as typed
// and take just the look of a code box or a quote, with line ends still inside one block.
TEST(MarkdownRendererTest, CodeAndQuotePartsAreTakenAsTheyStand)
{
    Rendered code(QStringLiteral("# 不是标题\n*x*"), TextKind::code);
    EXPECT_EQ(code.raw(), QStringLiteral("# 不是标题") + ls + QStringLiteral("*x*"));
    EXPECT_TRUE(code.blocks()[0].blockFormat().hasProperty(prop::codeBox));

    Rendered quote(QStringLiteral("引用 **原文**\n第二行"), TextKind::quote);
    EXPECT_EQ(quote.raw(), QStringLiteral("引用 **原文**") + ls + QStringLiteral("第二行"));
    EXPECT_EQ(quote.blocks()[0].blockFormat().property(prop::quoteBars).value<QList<qreal>>(),
              QList<qreal>({0}));
    EXPECT_EQ(quote.formatAt(QStringLiteral("引用")).font().pixelSize(), 14);
}

// Draws the whole document on white at the given width, one image pixel to a unit of layout, so
// that block rectangles can be used as pixel positions.
QImage paint(MarkdownDocument &document, int width)
{
    // Has to come before size(), since the height follows from how the text wraps at this width.
    // The cast below drops any fraction of that height, and the added pixel makes room for it.
    document.setTextWidth(width);
    QImage image(width, static_cast<int>(document.size().height()) + 1, QImage::Format_ARGB32);
    image.fill(Qt::white);
    QPainter painter(&image);
    document.draw(&painter, QRectF(QPointF(0, 0), image.size()), std::nullopt, width);
    return image;
}

TEST(MarkdownRendererTest, PaintsTheCodeBoxAndTheQuoteBarUnderTheText)
{
    MarkdownStyle s = test::markdownTestStyle();
    // A colour nothing else in this document uses, so a pixel that matches it can only come from
    // the box.
    s.codeBackground = QColor(0xFF, 0x00, 0xFF);
    MarkdownDocument document(nullptr);
    document.setContent(TextKind::markdown, QStringLiteral("> 引\n\n```\nx\n```"), s);
    const QImage image = paint(document, 300);
    const QRectF quote = document.documentLayout()->blockBoundingRect(document.begin());
    const QRectF code = document.documentLayout()->blockBoundingRect(document.begin().next());
    // The bar: 3 px of the text colour at 55 % over white, beside the quote's text.
    const QColor bar = image.pixelColor(1, static_cast<int>(quote.center().y()));
    // White has a red of 255. The body colour's 0x12 at 55 % over it gives about 0.55 × 18 + 0.45
    // × 255 = 125, so 200 leaves room for rounding.
    EXPECT_LT(bar.red(), 200);
    // x = 8 lies past the 3 px bar and short of the text, where the page has to show through.
    EXPECT_EQ(image.pixelColor(8, static_cast<int>(quote.center().y())), QColor(Qt::white));
    // The box: from the padding left of the code to the right edge, above and below its line.
    EXPECT_EQ(image.pixelColor(4, static_cast<int>(code.center().y())), s.codeBackground);
    EXPECT_EQ(image.pixelColor(296, static_cast<int>(code.top()) - 6), s.codeBackground);
    EXPECT_EQ(image.pixelColor(150, static_cast<int>(code.bottom()) + 6), s.codeBackground);
    // The padding of a box that ends the document counts towards the height; without it an image
    // or widget sized by the document would cut the box off.
    EXPECT_GE(document.size().height(), code.bottom() + 12);
}

// Only blocks that meet the clip are painted: a band painted alone looks as that band of the whole
// text does, wherever it falls (in the gap between two parts of a quote, in a code box's padding or
// between its blocks, across a table).
TEST(MarkdownRendererTest, ABandPaintedAloneLooksAsItDoesInTheWhole)
{
    QString text;
    // Every kind of block, twenty times over. The fence in the quoted list grows by two lines a
    // round, to 2 × 19 = 38, so that later boxes span several blocks.
    for (int i = 0; i < 20; ++i)
        text +=
            QStringLiteral("段落 %1。\n\n> 引用一\n>\n> 引用二\n\n- 项目\n- [x] 完成\n\n```\ncode\n```\n\n"
                           "| a | b |\n|---|---|\n| 1 | 2 |\n\n---\n\n> - ```\n%2>   ```\n\n")
                .arg(i)
                .arg(QStringLiteral(">   行\n>\n").repeated(i));
    MarkdownDocument document(nullptr);
    document.setContent(TextKind::markdown, text, test::markdownTestStyle());
    const QImage whole = paint(document, 300);
    constexpr int bandHeight = 5;
    // Bands of 5 px every 11 px fall at ever different places within the blocks. The bound keeps
    // each band inside the image, as copy() fills whatever lies outside with transparent pixels
    // that would not match.
    for (int top = 0; top + bandHeight <= whole.height(); top += 11) {
        const QRect clip(0, top, whole.width(), bandHeight);
        QImage band(clip.size(), QImage::Format_ARGB32);
        band.fill(Qt::white);
        QPainter painter(&band);
        // Before the clip, which is given in document coordinates: the row at top lands on row 0
        // of the band.
        painter.translate(0, -top);
        painter.setClipRect(clip);
        // The clip goes to draw() as well as to the painter. Were a block that meets the band
        // skipped, its pixels would be missing here but present in the whole.
        document.draw(&painter, clip, std::nullopt, whole.width());
        painter.end();
        ASSERT_TRUE(band == whole.copy(clip)) << "the band from " << top;
    }
}

TEST(MarkdownRendererTest, ARuleIsPaintedAcrossTheWidth)
{
    MarkdownStyle s = test::markdownTestStyle();
    s.rule = QColor(0x00, 0xFF, 0x00);
    MarkdownDocument document(nullptr);
    document.setContent(TextKind::markdown, QStringLiteral("上\n\n---\n\n下"), s);
    const QImage image = paint(document, 200);
    const QRectF rule = document.documentLayout()->blockBoundingRect(document.begin().next());
    bool found = false;
    // The rule is thinner than its block, so every row of the block is searched. x = 190 of 200
    // shows that it reaches towards the right edge.
    for (int y = static_cast<int>(rule.top()); y <= static_cast<int>(rule.bottom()); ++y)
        found |= image.pixelColor(190, y) == s.rule;
    EXPECT_TRUE(found);
}

// A table's rules are one pixel at every edge of its cells, the colour laid on once where they
// cross, unbroken and single where one part of a long table meets the next, and the right one
// within a table as wide as the text.
TEST(MarkdownRendererTest, ATableIsRuledOnceAtEveryEdge)
{
    MarkdownStyle s = test::markdownTestStyle();
    // Half transparent, so that a second coat shows: over white, green drops to about 127 after
    // one and about 63 after two. An opaque colour would hide a crossing painted twice.
    s.rule = QColor(0xFF, 0x00, 0x00, 0x80);
    QString markdown = QStringLiteral("| 序号 | 内容 |\n|---|---|\n");
    for (int i = 1; i <= 70; ++i)
        markdown += QStringLiteral("| %1 | 第 %1 行 |\n").arg(i);
    MarkdownDocument document(nullptr);
    document.setContent(TextKind::markdown, markdown, s);
    const QImage image = paint(document, 300);
    QImage once(1, 1, QImage::Format_ARGB32);
    once.fill(Qt::white);
    // One coat painted by QPainter itself, so that the expected colour is rounded as in the image.
    // The temporary painter ends with the statement, before the pixel is read.
    QPainter(&once).fillRect(0, 0, 1, 1, s.rule);
    const QColor ruled = once.pixelColor(0, 0);

    std::vector<QTextTable *> parts;
    for (QTextFrame *frame : document.rootFrame()->childFrames())
        if (auto *table = qobject_cast<QTextTable *>(frame))
            parts.push_back(table);
    // At least three parts, so there are two seams or more to check.
    ASSERT_GE(parts.size(), 3u);
    const QRectF first = document.documentLayout()->blockBoundingRect(
        parts.front()->cellAt(0, 0).firstCursorPosition().block());
    // Across the first row's top padding, and down the first column's left padding: where a rule
    // is, and nothing else but the page.
    const auto lines = [&](bool across) {
        std::vector<int> at;
        const int length = across ? image.width() : image.height();
        for (int i = 0; i < length; ++i) {
            const QColor color = across ? image.pixelColor(i, int(first.top()) - 2)
                                        : image.pixelColor(int(first.left()) - 2, i);
            if (color == ruled)
                at.push_back(i);
            else
                EXPECT_EQ(color, QColor(Qt::white)) << (across ? "x " : "y ") << i;
        }
        return at;
    };
    const std::vector<int> xs = lines(true);
    const std::vector<int> ys = lines(false);
    // Two columns have three edges: left, middle and right.
    ASSERT_EQ(xs.size(), 3u);
    ASSERT_EQ(ys.size(), 72u); // the head, 70 rows and the bottom
    // The right rule falls on the last column of pixels, inside the image and not just beyond it.
    EXPECT_EQ(xs.back(), image.width() - 1);
    // Neighbouring rows of pixels, such as 40 and 41, would mean that two parts each drew the edge
    // they share.
    for (std::size_t i = 1; i < ys.size(); ++i)
        EXPECT_GT(ys[i] - ys[i - 1], 1) << "a double rule at " << ys[i];
    // Each rule is followed from end to end, so a gap at a seam or a crossing coated twice is
    // found wherever it is.
    for (const int x : xs)
        for (int y = ys.front(); y <= ys.back(); ++y)
            ASSERT_EQ(image.pixelColor(x, y), ruled) << x << ", " << y;
    for (const int y : ys)
        for (int x = xs.front(); x <= xs.back(); ++x)
            ASSERT_EQ(image.pixelColor(x, y), ruled) << x << ", " << y;
}

TEST(MarkdownRendererTest, AThemeChangeRendersWithTheNewStyle)
{
    MarkdownDocument document(nullptr);
    document.setContent(TextKind::markdown, QStringLiteral("`x`"),
                        MarkdownStyle::fromTheme(OvrelTheme::light(), Qt::black));
    int rerendered = 0;
    // Connected after setContent, so the first rendering is not counted.
    QObject::connect(&document, &MarkdownDocument::rerendered, [&] { ++rerendered; });
    document.setStyle(MarkdownStyle::fromTheme(OvrelTheme::dark(), Qt::white));
    EXPECT_EQ(rerendered, 1);
    // Made after the change, so it reads the new rendering; position 1 is just behind the "x".
    QTextCursor cursor(&document);
    cursor.setPosition(1);
    EXPECT_EQ(cursor.charFormat().background().color(), OvrelTheme::dark().colors().surface);
    // A separately built but equal style: it is compared by value, and the unchanged text is not
    // rendered again.
    document.setStyle(MarkdownStyle::fromTheme(OvrelTheme::dark(), Qt::white));
    EXPECT_EQ(rerendered, 1);
}

} // namespace
} // namespace ovrel

#include "support/markdown_test_style.h"
#include "theme/ovrel_theme.h"
#include "widgets/markdown/markdown_document.h"
#include "widgets/markdown/markdown_renderer.h"
#include "widgets/markdown/selectable_text.h"

#include <QAbstractTextDocumentLayout>
#include <QApplication>
#include <QImage>
#include <QPaintEvent>
#include <QPixmap>
#include <QRegion>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextFrame>
#include <QTextLayout>
#include <QTextTable>
#include <algorithm>
#include <cmath>
#include <gtest/gtest.h>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace ovrel {
namespace {

std::string where(const QTextBlock &block)
{
    return "block at " + std::to_string(block.position()) + " \"" + block.text().toStdString() + "\"";
}

// Object indices only name tables and frames, and grow with every one a document ever held.
bool same(QTextFormat a, QTextFormat b)
{
    a.setObjectIndex(-1);
    b.setObjectIndex(-1);
    return a == b;
}

std::string dump(const QTextFormat &format)
{
    std::string out;
    const auto properties = format.properties();
    for (auto it = properties.cbegin(); it != properties.cend(); ++it)
        out += std::to_string(it.key()) + "=" + it.value().toString().toStdString() + " ";
    return out;
}

// The first way two documents differ in text, structure, formats or laid-out size; none if alike.
std::optional<std::string> difference(QTextDocument &a, QTextDocument &b)
{
    if (!same(a.rootFrame()->frameFormat(), b.rootFrame()->frameFormat()))
        return "root frame format";
    if (a.characterCount() != b.characterCount() || a.blockCount() != b.blockCount())
        return "size: " + std::to_string(a.characterCount()) + " characters in " +
               std::to_string(a.blockCount()) + " blocks, not " + std::to_string(b.characterCount()) +
               " in " + std::to_string(b.blockCount());
    for (QTextBlock x = a.begin(), y = b.begin(); x.isValid(); x = x.next(), y = y.next()) {
        if (x.position() != y.position() || x.text() != y.text())
            return where(x) + " is " + where(y);
        if (!same(x.blockFormat(), y.blockFormat()) || !same(x.charFormat(), y.charFormat()))
            return "formats of " + where(x) + ": " + dump(x.blockFormat()) + " / " + dump(y.blockFormat()) +
                   " chars " + dump(x.charFormat()) + " / " + dump(y.charFormat());
        const QTextTable *tx = QTextCursor(x).currentTable();
        const QTextTable *ty = QTextCursor(y).currentTable();
        if (bool(tx) != bool(ty) ||
            (tx && (!same(tx->format(), ty->format()) ||
                    tx->cellAt(x.position()).row() != ty->cellAt(y.position()).row() ||
                    tx->cellAt(x.position()).column() != ty->cellAt(y.position()).column())))
            return "table around " + where(x);
        QTextBlock::iterator i = x.begin();
        QTextBlock::iterator j = y.begin();
        for (; !i.atEnd() && !j.atEnd(); ++i, ++j)
            if (i.fragment().position() != j.fragment().position() ||
                i.fragment().length() != j.fragment().length() ||
                !same(i.fragment().charFormat(), j.fragment().charFormat()))
                return "fragment at " + std::to_string(i.fragment().position()) + " in " + where(x);
        if (!i.atEnd() || !j.atEnd())
            return "fragments of " + where(x);
    }
    a.setTextWidth(320);
    b.setTextWidth(320);
    if (a.size() != b.size())
        return "laid-out height " + std::to_string(a.size().height()) + ", not " +
               std::to_string(b.size().height());
    return std::nullopt;
}

struct Growing
{
    const char *name;
    QString markdown;
};

// Sentences of CJK text with spans and Latin words, as a long paragraph of a reply holds.
QString longSentences(int count)
{
    QString text;
    for (int i = 1; i <= count; ++i)
        text += i % 3 == 0 ? QStringLiteral("第 %1 句有**加粗的词**和 `代码`，").arg(i)
                           : QStringLiteral("模型会根据上下文继续生成 words %1 这一段文字。").arg(i);
    return text;
}

class MarkdownIncrementalTest : public ::testing::TestWithParam<Growing>
{
};

// The live reply grows by pieces of any size; every prefix rendered on top of the one before must
// give what a whole render of it gives, including where later text changes earlier blocks.
TEST_P(MarkdownIncrementalTest, EveryPrefixRendersAsAWholeRenderDoes)
{
    const Growing &c = GetParam();
    for (int step : {1, 7}) {
        MarkdownDocument growing(nullptr);
        for (qsizetype length = 0;; length = std::min(length + step, c.markdown.size())) {
            // Cut between code points: a delta never splits a character.
            if (length < c.markdown.size() && c.markdown.at(length).isLowSurrogate())
                ++length;
            const QString prefix = c.markdown.left(length);
            growing.updateContent(TextKind::markdown, prefix, test::markdownTestStyle());
            MarkdownDocument whole(nullptr);
            whole.setContent(TextKind::markdown, prefix, test::markdownTestStyle());
            const std::optional<std::string> diff = difference(growing, whole);
            ASSERT_FALSE(diff) << c.name << ", step " << step << ", after \"" << prefix.toStdString()
                               << "\": " << *diff;
            if (length == c.markdown.size())
                break;
        }
    }
}

// The live text measures what a whole render of the same text measures: at its own width, at a
// narrower one, and at one wider than its ideal width (which its measuring copy falls behind for).
TEST_P(MarkdownIncrementalTest, TheLiveTextMeasuresAsAWholeRenderDoes)
{
    const Growing &c = GetParam();
    constexpr int own = 320;
    SelectableText live;
    live.resize(own, 10);
    for (qsizetype length = 7;; length = std::min(length + 7, c.markdown.size())) {
        if (length < c.markdown.size() && c.markdown.at(length).isLowSurrogate())
            ++length;
        const QString prefix = c.markdown.left(length);
        live.setLiveMarkdown(prefix);
        live.resize(own, live.heightForWidth(own));
        SelectableText whole;
        whole.setContent(TextKind::markdown, prefix);
        whole.resize(own, whole.heightForWidth(own));
        EXPECT_EQ(std::min(live.sizeHint().width(), own), std::min(whole.sizeHint().width(), own))
            << c.name << ", after \"" << prefix.toStdString() << "\"";
        for (const int width : {own, 200, 2000})
            ASSERT_EQ(live.heightForWidth(width), whole.heightForWidth(width))
                << c.name << " at " << width << ", after \"" << prefix.toStdString() << "\"";
        if (length == c.markdown.size())
            break;
    }
}

// The live text in the width its row gives it (its own, up to the lane's) paints what a whole render
// of the same text paints there, whatever width its document is laid out at.
TEST_P(MarkdownIncrementalTest, TheLiveTextPaintsAsAWholeRenderDoes)
{
    const Growing &c = GetParam();
    constexpr int lane = 320;
    SelectableText live;
    for (qsizetype length = 7;; length = std::min(length + 7, c.markdown.size())) {
        if (length < c.markdown.size() && c.markdown.at(length).isLowSurrogate())
            ++length;
        const QString prefix = c.markdown.left(length);
        live.setLiveMarkdown(prefix);
        const int width = std::min(lane, live.sizeHint().width());
        live.resize(width, live.heightForWidth(width));
        SelectableText whole;
        whole.setContent(TextKind::markdown, prefix);
        whole.resize(width, whole.heightForWidth(width));
        ASSERT_EQ(live.height(), whole.height()) << c.name << ", after \"" << prefix.toStdString() << "\"";
        ASSERT_TRUE(live.grab().toImage() == whole.grab().toImage())
            << c.name << " at " << width << ", after \"" << prefix.toStdString() << "\"";
        if (length == c.markdown.size())
            break;
    }
}

// Lines that only get longer, as code does while it streams, lay the live text out once: it is laid
// out far wider than it is while nothing in it wraps, and at its row's width once something does.
TEST(MarkdownLiveWidthTest, ALiveTextGrowingWiderIsLaidOutOnceUntilItWraps)
{
    constexpr int lane = 320;
    SelectableText live;
    QString text = QStringLiteral("代码：\n\n```py\n");
    std::optional<qreal> laidOut;
    for (int i = 1; i <= 60; ++i) {
        text += QStringLiteral("x = \"") + QString(i, QLatin1Char('a')) + QStringLiteral("\"\n");
        live.setLiveMarkdown(text);
        const int width = std::min(lane, live.sizeHint().width());
        live.resize(width, live.heightForWidth(width));
        if (live.sizeHint().width() < lane) {
            if (!laidOut)
                laidOut = live.document()->textWidth();
            ASSERT_EQ(live.document()->textWidth(), *laidOut) << "line " << i;
            ASSERT_GT(*laidOut, lane);
        } else {
            ASSERT_EQ(live.document()->textWidth(), lane) << "line " << i;
        }
    }
    EXPECT_TRUE(laidOut);
    EXPECT_EQ(live.document()->textWidth(), lane);
}

// A long table's last chunk sets the live text's ideal width as the table's whole render does,
// while the measuring copy stays behind it: the width grows with a long cell, and comes back when the
// widest cell narrows (a link's marks go once it closes) or the table ends.
TEST(MarkdownLiveWidthTest, ALongTableMeasuresAsItsWholeRenderWhileItsLastChunkGrows)
{
    QString text = QStringLiteral("前。\n\n| 号 | 容 | 注 |\n|:--|:-:|--:|\n");
    for (int i = 1; i <= 70; ++i)
        text += i == 45 ? QStringLiteral("| 45 | [一段很长的链接文字，比别的格子都宽](/u) | 丙 |\n")
                : i == 52 ? QStringLiteral("| 第五十二行，这一格也写得很长 | 甲乙 | 丙 |\n")
                : i == 62
                    ? QStringLiteral("| 62 | 甲乙 | 这一格更长，比前面的链接还要长出许多，一直写到这里 |\n")
                    : QStringLiteral("| %1 | 甲乙 | 丙 |\n").arg(i);
    text += QStringLiteral("\n后。");
    constexpr int lane = 2000;
    SelectableText live;
    MarkdownDocument copy(nullptr); // what the live text measured by before: a copy kept up to date
    std::set<int> widths;
    for (qsizetype length = text.indexOf(QStringLiteral("| 30 |"));;
         length = std::min(length + 3, text.size())) {
        const QString prefix = text.left(length);
        live.setLiveMarkdown(prefix);
        const int width = std::min(lane, live.sizeHint().width());
        live.resize(width, live.heightForWidth(width));
        copy.updateContent(TextKind::markdown, prefix, live.document()->style());
        ASSERT_EQ(live.sizeHint().width(), static_cast<int>(std::ceil(copy.idealWidth())))
            << "after \"" << prefix.toStdString() << "\"";
        widths.insert(live.sizeHint().width());
        if (length == text.size())
            break;
    }
    // It grew and narrowed: more than the two widths of the short rows and the longest cell.
    EXPECT_GT(widths.size(), 3u);
    SelectableText whole;
    whole.setContent(TextKind::markdown, text);
    EXPECT_EQ(live.sizeHint().width(), whole.sizeHint().width());
}

// A new live row is sized to its text before it has any, so the text gets no width at first: it is
// not laid out there (a long one would break at every character), and once given a width it paints
// as a whole render does.
TEST(MarkdownLiveWidthTest, ALiveTextWithNoWidthIsNotLaidOut)
{
    SelectableText live;
    live.setLiveMarkdown(QString());
    live.resize(0, 0);
    const QString text =
        QStringLiteral("代码：\n\n```py\n") + QStringLiteral("total += item * 2  # 说明\n").repeated(200);
    live.setLiveMarkdown(text);
    EXPECT_TRUE(live.document()->pageSize().isNull());
    const int width = live.sizeHint().width();
    live.resize(width, live.heightForWidth(width));
    SelectableText whole;
    whole.setContent(TextKind::markdown, text);
    whole.resize(width, whole.heightForWidth(width));
    ASSERT_EQ(live.height(), whole.height());
    EXPECT_TRUE(live.grab().toImage() == whole.grab().toImage());
}

// Where each laid-out line of a document stands: its text and its rectangle.
std::vector<std::pair<QString, QRect>> linesOf(const QTextDocument &document)
{
    std::vector<std::pair<QString, QRect>> lines;
    for (QTextBlock block = document.begin(); block.isValid(); block = block.next()) {
        const QPointF origin = document.documentLayout()->blockBoundingRect(block).topLeft();
        for (int i = 0; block.layout() && i < block.layout()->lineCount(); ++i) {
            const QTextLine line = block.layout()->lineAt(i);
            lines.emplace_back(block.text().mid(line.textStart(), line.textLength()),
                               line.rect().translated(origin).toAlignedRect());
        }
    }
    return lines;
}

// The regions a widget is painted in.
class PaintedRegions : public QObject
{
public:
    QRegion painted;

protected:
    bool eventFilter(QObject *, QEvent *event) override
    {
        if (event->type() == QEvent::Paint)
            painted += static_cast<QPaintEvent *>(event)->region();
        return false;
    }
};

// A delta onto a long paragraph paints again every line that looks different after it, however far
// back in the paragraph the render went again, and not the lines far above.
TEST(MarkdownLiveTextTest, ADeltaOntoALongParagraphPaintsEveryLineThatChanged)
{
    const QString text =
        QStringLiteral("第一段。\n\n") +
        QStringLiteral("模型继续生成 **这一段** 文字，还有 `代码` 与 *斜体*。words wrap here, ").repeated(40);
    // Inside a window taller than it: a window that grows is painted whole.
    QWidget window;
    window.resize(400, 4000);
    SelectableText live(&window);
    live.resize(320, 10);
    window.show();
    PaintedRegions regions;
    live.installEventFilter(&regions);
    qsizetype length = text.size() / 2;
    live.setLiveMarkdown(text.left(length));
    live.resize(320, live.heightForWidth(320));
    QApplication::processEvents();
    for (int step = 0; step < 40 && length < text.size(); ++step) {
        const auto before = linesOf(*live.document());
        regions.painted = QRegion();
        length = std::min(length + 7, text.size());
        live.setLiveMarkdown(text.left(length));
        live.resize(320, live.heightForWidth(320));
        QApplication::processEvents();
        const auto after = linesOf(*live.document());
        ASSERT_GT(after.size(), 20u);
        for (std::size_t i = 0; i < after.size(); ++i) {
            if (i < before.size() && before[i] == after[i])
                continue;
            ASSERT_TRUE(regions.painted.contains(after[i].second.intersected(live.rect())))
                << "line " << i << " \"" << after[i].first.toStdString() << "\" after " << length
                << " characters";
        }
        EXPECT_FALSE(regions.painted.contains(after[2].second)) << "after " << length << " characters";
    }
}

// What a person and a screen reader get of two texts differs nowhere: their looks (with a
// selection too), text, copies, positions under the pointer, character boxes and words.
void expectAlike(SelectableText &live, SelectableText &whole, const std::string &at, bool deeply)
{
    ASSERT_EQ(live.height(), whole.height()) << at;
    ASSERT_EQ(live.textLength(), whole.textLength()) << at;
    ASSERT_EQ(live.accessibleText(), whole.accessibleText()) << at;
    ASSERT_TRUE(live.grab().toImage() == whole.grab().toImage()) << at;
    if (!deeply)
        return;
    const int length = whole.textLength();
    const std::pair<int, int> range(length / 3, 2 * length / 3);
    ASSERT_EQ(live.copyText(0, length), whole.copyText(0, length)) << at;
    ASSERT_EQ(live.copyText(range.first, range.second), whole.copyText(range.first, range.second)) << at;
    for (SelectableText *text : {&live, &whole})
        text->setSelection(range);
    ASSERT_TRUE(live.grab().toImage() == whole.grab().toImage()) << at << ", selected";
    for (SelectableText *text : {&live, &whole})
        text->setSelection(std::nullopt);
    for (int y = 1; y < whole.height(); y += 7)
        for (const int x : {2, whole.width() / 2, whole.width() - 3}) {
            ASSERT_EQ(live.hitTest(QPointF(x, y)), whole.hitTest(QPointF(x, y)))
                << at << " at " << x << "," << y;
            ASSERT_EQ(live.characterAt(QPointF(x, y)), whole.characterAt(QPointF(x, y))) << at;
        }
    for (int position = 0; position <= length; position += 5) {
        ASSERT_EQ(live.characterRect(position), whole.characterRect(position)) << at << " at " << position;
        ASSERT_EQ(live.wordAt(position), whole.wordAt(position)) << at << " at " << position;
    }
}

// A long live paragraph is held as blocks split where its lines start (so a delta lays out its last
// lines only); outside it stays the paragraph a whole render makes: while it grows, once later text
// turns much of it into a link, and at another width.
TEST(MarkdownLiveTextTest, ALongLiveParagraphIsOneParagraphOutside)
{
    const QString sentence = QStringLiteral("模型继续生成**这一段**文字，还有 `代码` 与 words that wrap "
                                            "here, 🙂 再来一句。");
    const QString text = QStringLiteral("第一段。\n\n[链接从这里开始，") + sentence.repeated(22) +
                         QStringLiteral("到这里结束](https://example.com/) 之后") + sentence.repeated(14);
    SelectableText live;
    int lane = 320;
    live.resize(lane, 10);
    int most = 0; // blocks the live text held
    int step = 0;
    for (qsizetype length = 11;; length = std::min(length + 11, text.size()), ++step) {
        if (length < text.size() && text.at(length).isLowSurrogate())
            ++length;
        // Narrower for a while, then back: each width breaks the lines elsewhere.
        if (step == 150 || step == 170)
            lane = step == 150 ? 210 : 320;
        const QString prefix = text.left(length);
        live.setLiveMarkdown(prefix);
        live.resize(lane, live.heightForWidth(lane));
        SelectableText whole;
        whole.setContent(TextKind::markdown, prefix);
        whole.resize(lane, whole.heightForWidth(lane));
        most = std::max(most, live.document()->blockCount());
        expectAlike(live, whole, "after " + std::to_string(length) + " characters at " + std::to_string(lane),
                    step % 10 == 0 || length == text.size());
        if (length == text.size())
            break;
    }
    EXPECT_GE(most, 4); // the first paragraph, and the long one in three blocks at least
}

struct Extent
{
    const char *name;
    QString before; // rendered first
    QString after;  // then, grown from it
    QString from;   // where the second render parses from: the text from here on, or all of it
};

class MarkdownParseExtentTest : public ::testing::TestWithParam<Extent>
{
};

// A growing text is parsed again from the start of its last top-level block, unless nothing before
// that block is known to end where it does, or a definition may change any block.
TEST_P(MarkdownParseExtentTest, ParsesAgainOnlyFromTheLastBlockThatCanChange)
{
    const Extent &c = GetParam();
    QTextDocument document;
    MarkdownRenderState state;
    MarkdownRenderer::renderIncrementally(&document, c.before, test::markdownTestStyle(), state);
    MarkdownRenderer::renderIncrementally(&document, c.after, test::markdownTestStyle(), state);
    const qsizetype expected = c.from.isEmpty() ? 0 : c.after.lastIndexOf(c.from);
    ASSERT_GE(expected, 0) << c.name;
    EXPECT_EQ(state.parsedFrom, expected) << c.name;
    QTextDocument whole;
    MarkdownRenderer::render(&whole, TextKind::markdown, c.after, test::markdownTestStyle());
    EXPECT_FALSE(difference(document, whole)) << c.name;
}

// A long paragraph is parsed again from the last place inside it before the change, not from its
// start: no place lies after text that may still open markup.
TEST(MarkdownParseExtentTest, ALongParagraphIsParsedAgainFromInsideIt)
{
    const QString clean = QStringLiteral("前。\n\n") + longSentences(60);
    const QString starred = clean + QStringLiteral("一个 * 星号") + longSentences(60);
    for (const QString &before : {clean, starred}) {
        QTextDocument document;
        MarkdownRenderState state;
        MarkdownRenderer::renderIncrementally(&document, before, test::markdownTestStyle(), state);
        MarkdownRenderer::renderIncrementally(&document, before + QStringLiteral("再来"),
                                              test::markdownTestStyle(), state);
        EXPECT_GT(state.parsedFrom, clean.size() / 2);
        EXPECT_LT(state.parsedFrom, clean.size());
        QTextDocument whole;
        MarkdownRenderer::render(&whole, TextKind::markdown, before + QStringLiteral("再来"),
                                 test::markdownTestStyle());
        EXPECT_FALSE(difference(document, whole));
    }
}

struct Tail
{
    const char *name;
    QString text;  // rendered first
    QString delta; // then added
};

class MarkdownResumeTest : public ::testing::TestWithParam<Tail>
{
};

// A delta onto a long last block builds again only the end of it (from a resume point a few hundred
// characters back at most), and gives what a whole render gives.
TEST_P(MarkdownResumeTest, ADeltaBuildsAgainOnlyTheEndOfALongBlock)
{
    const Tail &c = GetParam();
    MarkdownDocument document(nullptr);
    document.updateContent(TextKind::markdown, c.text, test::markdownTestStyle());
    const int from = document.updateContent(TextKind::markdown, c.text + c.delta, test::markdownTestStyle());
    EXPECT_GT(from, 0) << c.name;
    EXPECT_LE(document.characterCount() - from, 600) << c.name << ", of " << document.characterCount();
    MarkdownDocument whole(nullptr);
    whole.setContent(TextKind::markdown, c.text + c.delta, test::markdownTestStyle());
    const std::optional<std::string> diff = difference(document, whole);
    EXPECT_FALSE(diff) << c.name << ": " << *diff;
}

// A delta onto the last row of a long table changes the document from that row on: the chunk it
// is in keeps its format, so the rows above it keep their laid-out lines.
TEST(MarkdownTableResumeTest, ADeltaOntoTheLastRowChangesTheDocumentFromThatRow)
{
    const QString text = QStringLiteral("前。\n\n|甲|乙|\n|---|--:|\n") +
                         QStringLiteral("| 一行 **粗** | 12 |\n").repeated(45) +
                         QStringLiteral("| 又一行 | 3");
    MarkdownDocument document(nullptr);
    document.updateContent(TextKind::markdown, text, test::markdownTestStyle());
    std::optional<int> changed;
    QObject::connect(&document, &QTextDocument::contentsChange, [&](int position, int, int) {
        changed = std::min(changed.value_or(position), position);
    });
    const int from =
        document.updateContent(TextKind::markdown, text + QStringLiteral("4"), test::markdownTestStyle());
    const QTextCursor row = document.find(QStringLiteral("又一行"));
    ASSERT_NE(row.currentTable(), nullptr);
    const QTextTable *table = row.currentTable();
    const int rowStart = table->cellAt(table->cellAt(row.position()).row(), 0).firstPosition();
    EXPECT_GE(from, rowStart - 1);
    ASSERT_TRUE(changed);
    EXPECT_GE(*changed, rowStart - 1);
    MarkdownDocument whole(nullptr);
    whole.setContent(TextKind::markdown, text + QStringLiteral("4"), test::markdownTestStyle());
    const std::optional<std::string> diff = difference(document, whole);
    EXPECT_FALSE(diff) << *diff;
}

INSTANTIATE_TEST_SUITE_P(
    Blocks, MarkdownResumeTest,
    ::testing::Values(
        Tail{"a fenced code block",
             QStringLiteral("前。\n\n```python\n") +
                 QStringLiteral("    total += item.value * 37  # 说明\n").repeated(400),
             QStringLiteral("    if total:\n        br")},
        Tail{"an indented code block in a quoted list",
             QStringLiteral("> 1. 项\n>\n>        x = [1, 2]\n").repeated(1) +
                 QStringLiteral(">        y = 2\n").repeated(300),
             QStringLiteral(">        z")},
        Tail{"a paragraph with spans",
             QStringLiteral("第一段。\n\n") + QStringLiteral("模型继续生成 **这一段** 文字，").repeated(200),
             QStringLiteral("还有 `代码`")},
        Tail{"a list nested deep",
             QStringLiteral("- ").repeated(300) + QStringLiteral("最深的一段，*斜体*，").repeated(100),
             QStringLiteral("继续")},
        Tail{"a long table",
             QStringLiteral("前。\n\n|甲|乙|\n|---|--:|\n") +
                 QStringLiteral("| 一行 **粗** | 12 |\n").repeated(300),
             QStringLiteral("| 又一行 | 3")},
        Tail{"a list that goes on", QStringLiteral("- 一项 **粗**\n").repeated(300),
             QStringLiteral("- 又一项")}),
    [](const ::testing::TestParamInfo<Tail> &info) {
        std::string name = info.param.name;
        std::replace(name.begin(), name.end(), ' ', '_');
        return name;
    });

INSTANTIATE_TEST_SUITE_P(
    Texts, MarkdownParseExtentTest,
    ::testing::Values(
        Extent{"paragraphs", QStringLiteral("一。\n\n二。\n\n三\n"), QStringLiteral("一。\n\n二。\n\n三\n四"),
               QStringLiteral("三\n四")},
        Extent{"a first line still growing", QStringLiteral("一。\n\n二。\n\n三"),
               QStringLiteral("一。\n\n二。\n\n三四"), QStringLiteral("三四")},
        Extent{"a growing line that can go on a list", QStringLiteral("一。\n\n- 二\n\n-"),
               QStringLiteral("一。\n\n- 二\n\n- 三"), QStringLiteral("- 二")},
        Extent{"after a closed fence", QStringLiteral("前。\n\n```py\nx = 1\n```\n\n后\n"),
               QStringLiteral("前。\n\n```py\nx = 1\n```\n\n后\n续"), QStringLiteral("后\n续")},
        Extent{"inside a fence with an info string", QStringLiteral("前。\n\n```py\nx = 1\n"),
               QStringLiteral("前。\n\n```py\nx = 1\ny = 2\n"), QStringLiteral("```py")},
        Extent{"inside a fence, from its last whole line before the change",
               QStringLiteral("前。\n\n```py\nx = 1\ny = 2\n"),
               QStringLiteral("前。\n\n```py\nx = 1\ny = 2\nz"), QStringLiteral("y = 2\nz")},
        Extent{"inside a fence, from the line of an edit",
               QStringLiteral("前。\n\n```py\nx = 1\ny = 2\nz = 3\n"),
               QStringLiteral("前。\n\n```py\nx = 1\ny = 4\nz = 3\n"), QStringLiteral("y = 4")},
        Extent{"a fence without one may have begun earlier", QStringLiteral("前。\n\n```\nx = 1\n"),
               QStringLiteral("前。\n\n```\nx = 1\ny = 2\n"), QStringLiteral("前。")},
        Extent{"after a rule", QStringLiteral("一。\n\n---\n\n## 题\n"),
               QStringLiteral("一。\n\n---\n\n## 题\n\n续"), QStringLiteral("## 题")},
        Extent{"a line still growing can join the block before", QStringLiteral("一。\n\n二。\n\n三\n#"),
               QStringLiteral("一。\n\n二。\n\n三\n#a"), QStringLiteral("三\n#a")},
        Extent{"a list that may go on", QStringLiteral("一。\n\n- 甲\n\n- 乙"),
               QStringLiteral("一。\n\n- 甲\n\n- 乙丙"), QStringLiteral("- 甲")},
        Extent{"inside a table, from its last row before the change",
               QStringLiteral("前。\n\n| a | b |\n|---|---|\n| 1 | 2 |\n| 3 |"),
               QStringLiteral("前。\n\n| a | b |\n|---|---|\n| 1 | 2 |\n| 3 | 4 |\n| 5"),
               QStringLiteral("| 3 | 4 |")},
        Extent{"inside a table, from the row of an edit",
               QStringLiteral("前。\n\n| a | b |\n|---|---|\n| 1 | 2 |\n| 3 | 4 |\n"),
               QStringLiteral("前。\n\n| a | b |\n|---|---|\n| 1 | 9 |\n| 3 | 4 |\n"),
               QStringLiteral("| 1 | 9 |")},
        Extent{"a table ended by a blank line", QStringLiteral("前。\n\n| a |\n|---|\n| 1 |\n| 2 |\n"),
               QStringLiteral("前。\n\n| a |\n|---|\n| 1 |\n| 2 |\n\n后"), QStringLiteral("| 2 |\n\n后")},
        Extent{"a table whose delimiter line ends in a carriage return",
               QStringLiteral("前。\n\n| a |\n|---|\r\n| 1 |\n"),
               QStringLiteral("前。\n\n| a |\n|---|\r\n| 1 |\n| 2"), QStringLiteral("| a |")},
        Extent{"a table in a list", QStringLiteral("前。\n\n- | a |\n  |---|\n  | 1 |\n"),
               QStringLiteral("前。\n\n- | a |\n  |---|\n  | 1 |\n  | 2"), QStringLiteral("- | a |")},
        Extent{"a definition in a table row", QStringLiteral("[甲] 前。\n\n| a |\n|---|\n| 1 |\n"),
               QStringLiteral("[甲] 前。\n\n| a |\n|---|\n| 1 |\n[甲]: /u"), QString()},
        Extent{"a definition anywhere", QStringLiteral("[甲]: /a\n\n一。\n\n二"),
               QStringLiteral("[甲]: /a\n\n一。\n\n二三"), QString()},
        Extent{"a definition arriving", QStringLiteral("[甲] 一。\n\n二"),
               QStringLiteral("[甲] 一。\n\n二\n\n[甲]: /a"), QString()},
        Extent{"an edit before the last block", QStringLiteral("一。\n\n二。\n\n三"),
               QStringLiteral("一。\n\n贰。\n\n三"), QStringLiteral("一。")},
        Extent{"a definition mark inside a fence", QStringLiteral("前。\n\n```py\nfor x in a[1:]:\n"),
               QStringLiteral("前。\n\n```py\nfor x in a[1:]:\n    y[x]: int = 2\n"),
               QStringLiteral("```py")},
        Extent{"a definition mark arriving inside a fence", QStringLiteral("前。\n\n```py\nd[k"),
               QStringLiteral("前。\n\n```py\nd[k]: int"), QStringLiteral("```py")},
        Extent{"a definition mark inside an indented code block",
               QStringLiteral("前。\n\n    d[k]: 1\n\n后\n"), QStringLiteral("前。\n\n    d[k]: 1\n\n后\n续"),
               QStringLiteral("后\n续")},
        Extent{"a definition after a mark in code", QStringLiteral("```\na[1]: b\n```\n\n[一] 二\n\n三"),
               QStringLiteral("```\na[1]: b\n```\n\n[一] 二\n\n三\n\n[一]: /u"), QString()},
        Extent{"a definition mark after a fence closed", QStringLiteral("```\na\n```\n\n一\n\n二"),
               QStringLiteral("```\na\n```\n\n一\n\n二]: /u"), QString()}),
    [](const ::testing::TestParamInfo<Extent> &info) {
        std::string name = info.param.name;
        std::replace(name.begin(), name.end(), ' ', '_');
        std::replace(name.begin(), name.end(), ',', '_');
        return name;
    });

INSTANTIATE_TEST_SUITE_P(
    Documents, MarkdownIncrementalTest,
    ::testing::Values(
        Growing{"reply", QStringLiteral("## 方案\n\n好的，我们先把需求整理一下：**粗体**、*斜体*和 `代码`。\n"
                                        "第二行。\n\n1. 打开设置\n2. 选择“AI 服务”\n   - 填写地址\n\n"
                                        "   - 填写密钥\n3. 保存\n\n```cpp\nint sum(int a, int b)\n{\n\n"
                                        "    return a + b;\n}\n```\n\n> 引用一段\n继续引用\n\n"
                                        "| 项 | 值 |\n|:--|--:|\n| 甲 | 1 |\n| 乙 | 2 |\n\n---\n\n结束。")},
        Growing{"later text changing earlier blocks",
                QStringLiteral("见 [文档] 与 [链接][ref]。\n\n标题\n===\n\n- 一\n- 二\n\n- 三\n\n"
                               "    缩进代码\n\n    继续\n\n~~~\n未闭合\n\n[ref]: https://example.com\n"
                               "[文档]: /docs \"标题\"\n")},
        Growing{"starts with code, ends in a table",
                QStringLiteral("```\nx\n```\n第一段 www.example.com ![图](https://example.com/a.png)\n\n"
                               "* [ ] 待办\n* [x] 完成\n\n| a |\n|---|\n| 1 |")},
        // Blocks that later lines reach back into: a list that goes on after blank lines (md4c reads
        // an item that began with two blank lines by the offset of its text), fences closing and
        // opening, HTML blocks (text here), a rule, and a definition that comes last.
        Growing{
            "html blocks, fences and a late definition",
            QStringLiteral(
                "<div align=\"center\">\n\n**居中**\n\n</div>\n\n第一段。\n\n10. 十\n\n\n     续\n"
                "11. 十一\n\n- 甲\n\n- 乙\n\n  乙续\n\n```python\nprint(1)\n\n```\n\n```\n"
                "```\n\n~~~~\n~~~\n\n尾~~~~\n\n---\n\n<!-- 注释 -->\n<details>\n<summary>摘要</summary>\n\n"
                "| 列 | 值 |\n|---|---|\n| [甲] | 1 |\n\n[甲]: https://example.com/a\n\n结束")},
        // The last block keeps growing: table rows, code lines (some with "]:", the mark of a link
        // reference definition), list items, the
        // lines of one paragraph with spans across them, and deep nesting.
        Growing{"a growing table",
                QStringLiteral("表：\n\n| 序号 | 数值 | 说明 |\n|:--|--:|:-:|\n") +
                    [] {
                        QString rows;
                        for (int i = 1; i <= 24; ++i)
                            rows += i % 6 == 0 ? QStringLiteral("| %1 | 少一格 |\n").arg(i)
                                    : i % 7 == 0
                                        ? QStringLiteral("| **%1** | `a\\|b` | [链](/u) | 多一格 |\n").arg(i)
                                        : QStringLiteral("| 第 %1 行 | %2 | 说明 |\n").arg(i).arg(i * 37);
                        return rows;
                    }() +
                    QStringLiteral("\n表后。")},
        // Past the rows of the builder's first chunk (the head and 31 rows) and the next (8 rows): a
        // table in a list with spans and escaped pipes in the cells around the chunks' ends and a row
        // short of cells; then one whose last row comes and goes (a fence opening breaks the table)
        // right after its first chunk ends.
        Growing{"a table of chunks",
                QStringLiteral("- 表：\n\n  |号|容|注|\n  |:--|:-:|--:|\n") +
                    [] {
                        QString rows;
                        for (int i = 1; i <= 42; ++i)
                            rows += i == 33                          ? QStringLiteral("  |%1|\n").arg(i)
                                    : (i < 29 || (i > 34 && i < 39)) ? QStringLiteral("  |%1|甲|乙|\n").arg(i)
                                    : i % 2
                                        ? QStringLiteral("  | **%1** | `x\\|y` \\| 线 | [链](/u) |\n").arg(i)
                                        : QStringLiteral("  | %1 | *斜 %1* | 丙 |\n").arg(i);
                        return rows;
                    }() +
                    QStringLiteral("\n  表后。")},
        // A top-level table is parsed again from its last row before the change, behind its head and
        // delimiter lines: rows of every shape across the chunks' ends (short, long, empty cells,
        // escaped pipes, spans, entities), then what ends it: a blank line, or a line that starts
        // another block right below its last row.
        Growing{
            "a table at the top level parsed from its rows",
            QStringLiteral("前。\n\n| 号 | 容 | 注 |\n|:--|:-:|--:|\n") +
                [] {
                    QString rows;
                    for (int i = 1; i <= 50; ++i)
                        rows +=
                            i % 11 == 0  ? QStringLiteral("| %1 |\n").arg(i)
                            : i % 9 == 0 ? QStringLiteral("|%1||| 多 | 余 |\n").arg(i)
                            : i % 5 == 0
                                ? QStringLiteral("| **%1** | `x\\|y` \\| 线 | [链](/u) &amp; *斜 |\n").arg(i)
                            : i % 7 == 0 ? QStringLiteral("%1 | 无边 | %2\n")
                                               .arg(i)
                                               .arg(i == 49 ? QStringLiteral("![图](/p.png)") : QString())
                                         : QStringLiteral("| 第 %1 行 | %2 | 说明 |\n").arg(i).arg(i * 37);
                    return rows;
                }() +
                QStringLiteral("\n表后。")},
        // Every prefix of a document is rendered whole as well, so a document costs the square of its
        // length: the tables after the long one stand in a document of their own.
        Growing{
            "tables ended by a list item, a code fence, a quote and a rule",
            QStringLiteral("表后。\n\n|甲|乙|\n|---|---|\n") + QStringLiteral("|1|2|\n").repeated(40) +
                QStringLiteral("- 列表项\n\n|丙|\n|---|\n") + QStringLiteral("|3|\n").repeated(36) +
                QStringLiteral("```\n代码\n```\n\n|丁|\n|---|\n|4|\n> 引用\n\n|戊|\n|---|\n|5|\n---\n尾")},
        Growing{"a table in a quote", QStringLiteral("> |甲|乙|\n> |---|---|\n") +
                                          QStringLiteral("> | 1 | **2** |\n").repeated(45) +
                                          QStringLiteral(">\n> 后")},
        Growing{"a table that ends as its first chunk does", QStringLiteral("|甲|\n|---|\n") +
                                                                 QStringLiteral("|行|\n").repeated(31) +
                                                                 QStringLiteral("```\n代码\n```\n")},
        Growing{"a code block of many lines", QStringLiteral("代码：\n\n```c\n") +
                                                  [] {
                                                      QString lines;
                                                      for (int i = 1; i <= 105; ++i)
                                                          lines +=
                                                              i % 13 == 0 ? QStringLiteral("\n")
                                                              : i % 17 == 0
                                                                  ? QStringLiteral("a[%1]: b;\r\n").arg(i)
                                                              : i % 19 == 0
                                                                  ? QStringLiteral("  ``` 非尾\n")
                                                                  : QStringLiteral("v%1; // 行\n").arg(i);
                                                      return lines;
                                                  }() +
                                                  QStringLiteral("```\n\n尾。")},
        Growing{"a growing code block with definition marks",
                QStringLiteral("代码：\n\n```python\n") +
                    QStringLiteral("for item in items[1:]:\n    total[k]: int = item * 2\n\n    if total:\n")
                        .repeated(6) +
                    QStringLiteral("```\n\n见 [甲]。\n\n    d[k]: 1\n\n[甲]: /a\n")},
        Growing{"a growing list", QStringLiteral("- 第一项\n") +
                                      QStringLiteral("- 一项 **粗** `码`\n  续行\n").repeated(12) +
                                      QStringLiteral("\n- 松散的一项\n\n  第二段\n") +
                                      QStringLiteral("1. 有序\n2. 第二\n   - 嵌套\n")},
        // Long enough that parsing goes on from places inside the paragraph's text, and later text
        // that changes all of it: markup opened after such a place, a heading underline, a table's
        // delimiter row, a lone star that stops new places, a definition.
        Growing{"a long paragraph parsed on from inside it",
                QStringLiteral("前。\n\n") + longSentences(45) + QStringLiteral("后面**一个粗体开始") +
                    longSentences(20) + QStringLiteral("在这里闭合**。\n\n后一段。")},
        Growing{"a long paragraph turned into a heading",
                QStringLiteral("前。\n\n") + longSentences(45) + QStringLiteral("\n===\n")},
        Growing{"a long line turned into the head of a table",
                QStringLiteral("前。\n\n甲 | 乙") + longSentences(45) +
                    QStringLiteral("\n|---|---|\n| 1 | 2 |\n")},
        Growing{"a long paragraph with a lone star and a definition",
                QStringLiteral("前。\n\n") + longSentences(30) + QStringLiteral("一个 * 星号") +
                    longSentences(30) + QStringLiteral("见 [甲]。\n\n[甲]: /a\n")},
        Growing{
            "a long paragraph",
            QStringLiteral("这是一个很长的段落，**加粗的词\n跨过一行**，`代码\n跨行`，[链接\n文字](/u)，") +
                QStringLiteral("模型继续生成文字，*斜体*与~~删除~~。\n").repeated(20) +
                QStringLiteral("结尾。")},
        // Longer than the builder's steps between resume points: a delta builds again only from the
        // last one before its first change, and later text can still change what came before it.
        Growing{"a long code block in a quoted list item",
                QStringLiteral("> - 代码：\n>\n>   ```js\n") +
                    [] {
                        QString lines;
                        for (int i = 1; i <= 36; ++i)
                            lines += i % 9 == 0 ? QStringLiteral(">\n")
                                     : i % 7 == 0
                                         ? QStringLiteral(">   let s = \"%1\";\r\n").arg(QChar(0))
                                         : QStringLiteral(">   const a%1 = [%1, \"第 %1 行\"];\n").arg(i);
                        return lines;
                    }() +
                    QStringLiteral(">   ```\n>\n>   后\n\n```\n") +
                    QStringLiteral("x = 1 # 顶层的代码\n").repeated(30) +
                    QStringLiteral("\n  ~~~\n```\n结束")},
        // Parsed again from a line inside the fence, after its opening line: line ends of every kind,
        // blank and indented lines, fences that do not close it, then text after it closes.
        Growing{"a long fenced code block and what follows it",
                QStringLiteral("前。\n\n~~~~ py 说明\n") +
                    [] {
                        QString lines;
                        for (int i = 1; i <= 40; ++i)
                            lines += i % 10 == 0  ? QStringLiteral("  ~~~ 不是结尾\n")
                                     : i % 9 == 0 ? QStringLiteral("\t\n   \n")
                                     : i % 8 == 0 ? QStringLiteral("x\r\ry = %1\r\n").arg(i)
                                     : i % 7 == 0
                                         ? QStringLiteral("    s[k]: str = \"%1\"\n").arg(QChar(0))
                                         : QStringLiteral("   def f%1(): return [%1, \"第 %1 行\"]\n").arg(i);
                        return lines;
                    }() +
                    QStringLiteral("  ~~~~~\n- 项\n\n\n  续\n\n```js\nlet a = 1;\n") +
                    QStringLiteral("let b = [1, 2]; // 注释\n").repeated(30)},
        // Lines that get longer until they wrap, then a line set right to left and a table, which
        // are placed by the width.
        Growing{"code growing wider until it wraps",
                QStringLiteral("代码：\n\n```py\n") +
                    [] {
                        QString lines;
                        for (int i = 1; i <= 12; ++i)
                            lines +=
                                QStringLiteral("v%1 = \"%2\"\n").arg(i).arg(QString(i * 4, QLatin1Char('x')));
                        return lines;
                    }() +
                    QStringLiteral("```\n\n\u05E9\u05DC\u05D5\u05DD \u05E2\u05D5\u05DC\u05DD\n\n| a | b "
                                   "|\n|---|:-:|\n| 1 | 2 |\n")},
        Growing{"spans closed long after they open",
                QStringLiteral("*开头") + QStringLiteral("很长的一段文字，").repeated(90) +
                    QStringLiteral("结尾*，[链接") + QStringLiteral("文字").repeated(150) +
                    QStringLiteral("](/u) 与 **粗") + QStringLiteral("体").repeated(300) +
                    QStringLiteral("**")},
        Growing{"long text deep in a list",
                QStringLiteral("- ").repeated(30) +
                    QStringLiteral("最深的一段，**加粗**与 `代码`，").repeated(30) + QStringLiteral("\n") +
                    QStringLiteral("  ").repeated(29) + QStringLiteral("- 下一项\n")},
        Growing{"deep nesting", QStringLiteral("- ").repeated(40) + QStringLiteral("最深\n") +
                                    QStringLiteral("> ").repeated(25) + QStringLiteral("- 引用里的列表\n\n") +
                                    QStringLiteral("1. > - > ").repeated(8) + QStringLiteral("混合\n")},
        Growing{
            "a long reply",
            QStringLiteral("## 第一节\n\n说明文字，**粗体**与 `代码`。\n\n1. 第一步\n2. 第二步\n   - 细节\n\n"
                           "```cpp\nint main()\n{\n    return 0;\n}\n```\n\n> 引用\n> 第二行\n\n"
                           "| 甲 | 乙 |\n|:-:|--:|\n| 1 | 2 |\n\n## 第二节\n\n另一段文字。\n继续一行。\n\n"
                           "- [ ] 待办\n- [x] 完成\n\n***\n\n最后一段，以 `代码` 结束。")}),
    [](const ::testing::TestParamInfo<Growing> &info) {
        std::string name = info.param.name;
        std::replace(name.begin(), name.end(), ' ', '_');
        std::replace(name.begin(), name.end(), ',', '_');
        return name;
    });

} // namespace
} // namespace ovrel

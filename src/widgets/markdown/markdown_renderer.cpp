#include "widgets/markdown/markdown_renderer.h"

#include "widgets/markdown/html_entities.h"
#include "widgets/markdown/markdown_image_loader.h"

#include <QByteArrayView>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextTable>
#include <algorithm>
#include <functional>
#include <iterator>
#include <md4c.h>
#include <optional>
#include <utility>
#include <vector>

namespace ovrel {
namespace {

namespace prop = markdown_property;

constexpr QChar lineSeparator(QChar::LineSeparator);
constexpr QChar replacement(QChar::ReplacementCharacter);

QString fromUtf8(const MD_CHAR *text, MD_SIZE size)
{
    return QString::fromUtf8(text, static_cast<qsizetype>(size));
}

QString attributeText(const MD_ATTRIBUTE &attribute)
{
    QString text;
    for (int i = 0; attribute.substr_offsets[i] < attribute.size; ++i) {
        const MD_OFFSET begin = attribute.substr_offsets[i];
        const MD_OFFSET end = attribute.substr_offsets[i + 1];
        const QString piece = fromUtf8(attribute.text + begin, end - begin);
        switch (attribute.substr_types[i]) {
        case MD_TEXT_ENTITY:
            text += MarkdownRenderer::decodeEntity(piece);
            break;
        case MD_TEXT_NULLCHAR:
            text += replacement;
            break;
        default:
            text += piece;
            break;
        }
    }
    return text;
}

struct Indent
{
    bool quote = false; // a quote level, else a list level
    qreal before = 0;   // the indent outside it
};

struct ListState
{
    bool ordered = false;
    bool tight = false;
    unsigned next = 1;
    QChar delimiter = QLatin1Char('.');
};

MD_PARSER markdownParser()
{
    MD_PARSER parser{};
    parser.abi_version = 0;
    parser.flags = MD_DIALECT_GITHUB | MD_FLAG_NOHTML;
    return parser;
}

// Where a top-level block's text lies in the parsed bytes: offsets of the pieces md4c handed over
// from the input itself (line breaks, indents and decoded attributes come from elsewhere).
struct Extent
{
    qsizetype first = -1;     // the first piece's start
    qsizetype lastStart = -1; // the last piece's start
    qsizetype info = -1;      // a fenced code block's info string
    char fence = 0;           // a fenced code block's fence character
    bool rule = false;        // a thematic break
};

// md4c's callbacks written down per top-level block: two blocks with the same record give the same
// output from the same starting state.
class Recorder
{
public:
    std::vector<MarkdownRenderState::Block> record(QByteArrayView utf8)
    {
        m_begin = utf8.data();
        m_end = utf8.data() + utf8.size();
        MD_PARSER parser = markdownParser();
        parser.enter_block = [](MD_BLOCKTYPE type, void *detail, void *self) {
            static_cast<Recorder *>(self)->enterBlock(type, detail);
            return 0;
        };
        parser.leave_block = [](MD_BLOCKTYPE type, void *, void *self) {
            static_cast<Recorder *>(self)->leaveBlock(type);
            return 0;
        };
        parser.enter_span = [](MD_SPANTYPE type, void *detail, void *self) {
            static_cast<Recorder *>(self)->span('S', type, detail);
            return 0;
        };
        parser.leave_span = [](MD_SPANTYPE type, void *, void *self) {
            static_cast<Recorder *>(self)->span('s', type, nullptr);
            return 0;
        };
        parser.text = [](MD_TEXTTYPE type, const MD_CHAR *text, MD_SIZE size, void *self) {
            auto *recorder = static_cast<Recorder *>(self);
            recorder->put('T');
            recorder->put(type);
            recorder->put(text, size);
            recorder->touch(text, size);
            if (recorder->m_codeBlocks > 0 && type == MD_TEXT_CODE)
                if (const qsizetype at = recorder->offsetOf(text, size); at >= 0)
                    recorder->m_codeText.emplace_back(at, at + qsizetype(size));
            return 0;
        };
        md_parse(utf8.data(), static_cast<MD_SIZE>(utf8.size()), &parser, this);
        return std::move(m_blocks);
    }

    // One per recorded block.
    const std::vector<Extent> &extents() const { return m_extents; }
    // Where the text of code blocks lies in the input, in order: a line of a code block is code
    // whatever follows it.
    const std::vector<std::pair<qsizetype, qsizetype>> &codeText() const { return m_codeText; }

private:
    void put(unsigned value) { m_out->append(reinterpret_cast<const char *>(&value), sizeof value); }
    void put(const MD_CHAR *text, MD_SIZE size)
    {
        put(size);
        m_out->append(text, static_cast<qsizetype>(size));
    }
    void put(const MD_ATTRIBUTE &attribute)
    {
        put(attribute.text, attribute.size);
        for (int i = 0; attribute.substr_offsets[i] < attribute.size; ++i) {
            put(attribute.substr_types[i]);
            put(attribute.substr_offsets[i]);
        }
    }

    // Offset of a piece inside the input, or -1.
    qsizetype offsetOf(const MD_CHAR *text, MD_SIZE size) const
    {
        if (size == 0 || m_extents.empty() || text < m_begin || text >= m_end)
            return -1;
        return text - m_begin;
    }
    void touch(const MD_CHAR *text, MD_SIZE size)
    {
        const qsizetype at = offsetOf(text, size);
        if (at < 0)
            return;
        Extent &extent = m_extents.back();
        if (extent.first < 0)
            extent.first = at;
        extent.lastStart = std::max(extent.lastStart, at);
    }

    void enterBlock(MD_BLOCKTYPE type, void *detail)
    {
        if (type == MD_BLOCK_DOC)
            return;
        if (m_depth++ == 0) {
            m_blocks.emplace_back();
            m_out = &m_blocks.back().events;
            m_extents.emplace_back();
            m_extents.back().rule = type == MD_BLOCK_HR;
        }
        put('B');
        put(type);
        if (type == MD_BLOCK_CODE)
            ++m_codeBlocks;
        switch (type) {
        case MD_BLOCK_UL: {
            const auto *ul = static_cast<const MD_BLOCK_UL_DETAIL *>(detail);
            put(unsigned(ul->is_tight));
            put(unsigned(ul->mark));
            break;
        }
        case MD_BLOCK_OL: {
            const auto *ol = static_cast<const MD_BLOCK_OL_DETAIL *>(detail);
            put(ol->start);
            put(unsigned(ol->is_tight));
            put(unsigned(ol->mark_delimiter));
            break;
        }
        case MD_BLOCK_LI: {
            const auto *li = static_cast<const MD_BLOCK_LI_DETAIL *>(detail);
            put(unsigned(li->is_task));
            put(unsigned(li->is_task ? li->task_mark : 0));
            break;
        }
        case MD_BLOCK_H:
            put(static_cast<const MD_BLOCK_H_DETAIL *>(detail)->level);
            break;
        case MD_BLOCK_CODE: {
            const auto *code = static_cast<const MD_BLOCK_CODE_DETAIL *>(detail);
            put(unsigned(code->fence_char));
            touch(code->info.text, code->info.size);
            if (m_depth == 1) {
                m_extents.back().fence = code->fence_char;
                m_extents.back().info = offsetOf(code->info.text, code->info.size);
            }
            break;
        }
        case MD_BLOCK_TABLE: {
            const auto *table = static_cast<const MD_BLOCK_TABLE_DETAIL *>(detail);
            put(table->col_count);
            put(table->head_row_count);
            put(table->body_row_count);
            break;
        }
        case MD_BLOCK_TH:
        case MD_BLOCK_TD:
            put(static_cast<const MD_BLOCK_TD_DETAIL *>(detail)->align);
            break;
        default:
            break;
        }
    }

    void leaveBlock(MD_BLOCKTYPE type)
    {
        if (type == MD_BLOCK_DOC)
            return;
        put('b');
        put(type);
        if (type == MD_BLOCK_CODE)
            --m_codeBlocks;
        --m_depth;
    }

    void span(char mark, MD_SPANTYPE type, void *detail)
    {
        put(mark);
        put(type);
        if (detail && type == MD_SPAN_IMG) {
            // What an image shows depends on the loader at the time of rendering.
            m_blocks.back().stable = false;
            const MD_ATTRIBUTE &source = static_cast<const MD_SPAN_IMG_DETAIL *>(detail)->src;
            put(source);
            touch(source.text, source.size);
        } else if (detail && type == MD_SPAN_A) {
            const MD_ATTRIBUTE &target = static_cast<const MD_SPAN_A_DETAIL *>(detail)->href;
            touch(target.text, target.size);
        }
    }

    std::vector<MarkdownRenderState::Block> m_blocks;
    std::vector<Extent> m_extents;
    std::vector<std::pair<qsizetype, qsizetype>> m_codeText;
    int m_codeBlocks = 0; // code blocks open around the text
    const char *m_begin = nullptr;
    const char *m_end = nullptr;
    QByteArray m_scratch;
    QByteArray *m_out = &m_scratch;
    int m_depth = 0;
};

class Builder
{
public:
    Builder(QTextDocument *document, const MarkdownStyle &style, MarkdownImageLoader *images,
            MarkdownDocument *waiting)
        : m_document(document), m_style(style), m_images(images), m_waiting(waiting), m_cursor(document)
    {
        QTextCharFormat base;
        base.setFont(style.body);
        base.setForeground(style.text);
        m_chars.push_back(base);
    }

    // Renders the top-level blocks from `skip` on, counting the first block of `utf8` as block
    // `first`; `state`, if given, receives where each starts.
    void renderMarkdown(QByteArrayView utf8, MarkdownRenderState *state = nullptr, int skip = 0,
                        int first = 0)
    {
        m_state = state;
        m_skip = skip;
        m_top = first - 1;
        MD_PARSER parser = markdownParser();
        parser.enter_block = [](MD_BLOCKTYPE type, void *detail, void *self) {
            auto *builder = static_cast<Builder *>(self);
            if (type == MD_BLOCK_DOC)
                return 0;
            if (builder->m_depth++ == 0 && ++builder->m_top >= builder->m_skip)
                builder->recordBoundary();
            if (!builder->skipping())
                builder->enterBlock(type, detail);
            return 0;
        };
        parser.leave_block = [](MD_BLOCKTYPE type, void *detail, void *self) {
            auto *builder = static_cast<Builder *>(self);
            if (type == MD_BLOCK_DOC)
                return 0;
            --builder->m_depth;
            if (!builder->skipping())
                builder->leaveBlock(type, detail);
            return 0;
        };
        parser.enter_span = [](MD_SPANTYPE type, void *detail, void *self) {
            auto *builder = static_cast<Builder *>(self);
            if (!builder->skipping())
                builder->enterSpan(type, detail);
            return 0;
        };
        parser.leave_span = [](MD_SPANTYPE type, void *detail, void *self) {
            auto *builder = static_cast<Builder *>(self);
            if (!builder->skipping())
                builder->leaveSpan(type, detail);
            return 0;
        };
        parser.text = [](MD_TEXTTYPE type, const MD_CHAR *text, MD_SIZE size, void *self) {
            auto *builder = static_cast<Builder *>(self);
            if (!builder->skipping())
                builder->text(type, text, size);
            return 0;
        };
        md_parse(utf8.data(), static_cast<MD_SIZE>(utf8.size()), &parser, this);
        ++m_top;
        recordBoundary();
        finish();
    }

    // Continues a document cut at a boundary of an earlier render.
    void resumeAt(const MarkdownRenderState::Boundary &boundary)
    {
        m_cursor.movePosition(QTextCursor::End);
        m_codeBoxes = boundary.codeBoxes;
        m_chars.front() = boundary.chars;
        m_reuseBlock = boundary.reuseBlock;
    }

    void renderCode(const QString &source)
    {
        m_code = source;
        openCodeBlock();
        closeCodeBlock();
        finish();
    }

    void renderQuote(const QString &source)
    {
        pushIndent(true);
        QTextBlockFormat format = blockFormat(m_style.quotePartLineHeight, 0, 0);
        QTextCharFormat chars = m_chars.front();
        chars.setFont(m_style.quotePart);
        openBlock(format, chars);
        QString text = source;
        text.replace(QLatin1String("\r\n"), QStringLiteral("\n"));
        text.replace(QLatin1Char('\n'), lineSeparator);
        text.replace(QChar(0), replacement);
        m_cursor.insertText(text, chars);
        popIndent();
        finish();
    }

private:
    bool skipping() const { return m_top < m_skip; }

    void recordBoundary()
    {
        if (!m_state)
            return;
        const QTextBlock last = m_document->lastBlock();
        m_state->boundaries.push_back(MarkdownRenderState::Boundary{m_cursor.position(), m_codeBoxes,
                                                                    m_chars.front(), m_reuseBlock,
                                                                    last.blockFormat(), last.charFormat()});
    }

    // Kept as levels open and close: a block deep inside lists and quotes costs no walk through them.
    void pushIndent(bool quote)
    {
        m_indents.push_back(Indent{quote, m_indent});
        if (quote) {
            m_bars.append(m_indent);
            m_indent += m_style.quoteBarWidth + m_style.quoteGap;
        } else {
            m_indent += m_style.listIndent;
        }
    }
    void popIndent()
    {
        m_indent = m_indents.back().before;
        if (m_indents.back().quote)
            m_bars.removeLast();
        m_indents.pop_back();
    }

    QTextBlockFormat blockFormat(int lineHeight, qreal above, qreal below)
    {
        QTextBlockFormat format;
        const qreal indent = m_indent;
        format.setLeftMargin(indent);
        format.setTopMargin(above);
        format.setBottomMargin(below);
        format.setLineHeight(lineHeight, QTextBlockFormat::MinimumHeight);
        if (!m_bars.isEmpty())
            format.setProperty(prop::quoteBars, QVariant::fromValue(m_bars));
        if (m_marker) {
            format.setProperty(prop::listMarker, *m_marker);
            format.setProperty(prop::markerRight, indent - 8);
            if (m_task)
                format.setProperty(prop::taskState, m_task);
            m_marker.reset();
            m_task = 0;
        }
        return format;
    }

    bool inTightList() const { return !m_lists.empty() && m_lists.back().tight; }

    qreal paragraphGap() const { return inTightList() ? m_style.tightItemGap : m_style.paragraphGap; }

    void openBlock(const QTextBlockFormat &format, const QTextCharFormat &chars)
    {
        if (m_reuseBlock) {
            m_cursor.setBlockFormat(format);
            m_cursor.setBlockCharFormat(chars);
            m_reuseBlock = false;
        } else {
            m_cursor.insertBlock(format, chars);
        }
        m_chars.resize(1);
        m_chars.front() = chars;
        m_blockOpen = true;
    }

    void openParagraph()
    {
        QTextCharFormat chars;
        chars.setFont(m_style.body);
        chars.setForeground(m_style.text);
        if (m_cellAlignment)
            chars.setFontWeight(m_inHeadCell ? QFont::DemiBold : QFont::Normal);
        QTextBlockFormat format = blockFormat(m_style.bodyLineHeight, paragraphGap(), paragraphGap());
        if (m_cellAlignment) {
            format.setAlignment(*m_cellAlignment);
            format.setLeftMargin(0);
            format.setTopMargin(0);
            format.setBottomMargin(0);
        }
        openBlock(format, chars);
    }

    // Text outside a paragraph: the items of a tight list.
    void ensureBlock()
    {
        if (!m_blockOpen)
            openParagraph();
    }

    void openCodeBlock()
    {
        const qreal pad = m_style.codePadding;
        QTextBlockFormat format =
            blockFormat(m_style.codeLineHeight, m_style.paragraphGap + pad, m_style.paragraphGap + pad);
        format.setLeftMargin(format.leftMargin() + pad);
        format.setRightMargin(pad);
        format.setProperty(prop::codeBox, ++m_codeBoxes);
        QTextCharFormat chars;
        chars.setFont(m_style.code);
        chars.setForeground(m_style.codeText);
        openBlock(format, chars);
        m_inCode = true;
    }

    void closeCodeBlock()
    {
        QString code = std::exchange(m_code, QString());
        code.replace(QLatin1String("\r\n"), QStringLiteral("\n"));
        if (code.endsWith(QLatin1Char('\n')))
            code.chop(1);
        code.replace(QLatin1Char('\n'), lineSeparator);
        code.replace(QChar(0), replacement);
        m_cursor.insertText(code, m_chars.front());
        m_inCode = false;
        m_blockOpen = false;
    }

    void enterBlock(MD_BLOCKTYPE type, void *detail)
    {
        switch (type) {
        case MD_BLOCK_DOC:
            break;
        case MD_BLOCK_QUOTE:
            flushMarker();
            m_blockOpen = false;
            pushIndent(true);
            break;
        case MD_BLOCK_UL: {
            flushMarker();
            m_blockOpen = false;
            const auto *ul = static_cast<const MD_BLOCK_UL_DETAIL *>(detail);
            m_lists.push_back(ListState{false, ul->is_tight != 0, 1, QLatin1Char('.')});
            ++m_bulletDepth;
            pushIndent(false);
            break;
        }
        case MD_BLOCK_OL: {
            flushMarker();
            m_blockOpen = false;
            const auto *ol = static_cast<const MD_BLOCK_OL_DETAIL *>(detail);
            m_lists.push_back(
                ListState{true, ol->is_tight != 0, ol->start, QChar::fromLatin1(ol->mark_delimiter)});
            pushIndent(false);
            break;
        }
        case MD_BLOCK_LI: {
            m_blockOpen = false;
            const auto *li = static_cast<const MD_BLOCK_LI_DETAIL *>(detail);
            ListState &list = m_lists.back();
            if (li->is_task) {
                m_marker = QString();
                m_task = (li->task_mark == 'x' || li->task_mark == 'X') ? 2 : 1;
            } else if (list.ordered) {
                m_marker = QString::number(list.next++) + list.delimiter;
            } else {
                static const QString bullets[] = {QStringLiteral("\u2022"), QStringLiteral("\u25E6"),
                                                  QStringLiteral("\u25AA")};
                m_marker = bullets[(m_bulletDepth - 1) % 3];
            }
            break;
        }
        case MD_BLOCK_HR: {
            flushMarker();
            QTextBlockFormat format = blockFormat(1, m_style.paragraphGap + 4, m_style.paragraphGap + 4);
            format.setLineHeight(9, QTextBlockFormat::FixedHeight);
            format.setProperty(prop::rule, true);
            QTextCharFormat chars = m_chars.front();
            chars.setFont(m_style.body);
            openBlock(format, chars);
            m_blockOpen = false;
            break;
        }
        case MD_BLOCK_H: {
            const auto *h = static_cast<const MD_BLOCK_H_DETAIL *>(detail);
            const int level = std::clamp(static_cast<int>(h->level), 1, 6) - 1;
            QTextBlockFormat format =
                blockFormat(m_style.headingLineHeights[level], m_style.headingGapAbove, m_style.paragraphGap);
            format.setHeadingLevel(level + 1);
            QTextCharFormat chars;
            chars.setFont(m_style.headings[level]);
            chars.setForeground(m_style.text);
            openBlock(format, chars);
            break;
        }
        case MD_BLOCK_CODE:
            openCodeBlock();
            break;
        case MD_BLOCK_HTML:
        case MD_BLOCK_P:
            openParagraph();
            break;
        case MD_BLOCK_TABLE: {
            flushMarker();
            const auto *table = static_cast<const MD_BLOCK_TABLE_DETAIL *>(detail);
            const int rows = static_cast<int>(table->head_row_count + table->body_row_count);
            const int columns = static_cast<int>(table->col_count);
            if (rows <= 0 || columns <= 0)
                break;
            QTextTableFormat format;
            format.setBorder(1);
            format.setBorderBrush(m_style.rule);
            format.setBorderStyle(QTextFrameFormat::BorderStyle_Solid);
            format.setBorderCollapse(true);
            format.setCellPadding(m_style.tableCellPadding);
            format.setCellSpacing(0);
            format.setHeaderRowCount(static_cast<int>(table->head_row_count));
            format.setLeftMargin(m_indent);
            format.setTopMargin(m_style.paragraphGap);
            format.setBottomMargin(m_style.paragraphGap);
            const std::optional<QTextBlock> unused =
                m_reuseBlock ? std::optional<QTextBlock>(m_cursor.block()) : std::nullopt;
            m_table = m_cursor.insertTable(rows, columns, format);
            if (unused && unused->isValid() && unused->length() <= 1 && !QTextCursor(*unused).currentTable())
                collapse(*unused);
            m_reuseBlock = false;
            m_row = -1;
            m_blockOpen = false;
            break;
        }
        case MD_BLOCK_THEAD:
        case MD_BLOCK_TBODY:
            break;
        case MD_BLOCK_TR:
            ++m_row;
            m_column = -1;
            break;
        case MD_BLOCK_TH:
        case MD_BLOCK_TD: {
            ++m_column;
            if (!m_table || m_row >= m_table->rows() || m_column >= m_table->columns()) {
                m_skipCell = true;
                break;
            }
            const auto *cell = static_cast<const MD_BLOCK_TD_DETAIL *>(detail);
            switch (cell->align) {
            case MD_ALIGN_CENTER:
                m_cellAlignment = Qt::AlignHCenter;
                break;
            case MD_ALIGN_RIGHT:
                m_cellAlignment = Qt::AlignRight;
                break;
            default:
                m_cellAlignment = Qt::AlignLeft;
                break;
            }
            m_inHeadCell = type == MD_BLOCK_TH;
            m_cursor = m_table->cellAt(m_row, m_column).firstCursorPosition();
            m_reuseBlock = true;
            openParagraph();
            break;
        }
        }
    }

    void leaveBlock(MD_BLOCKTYPE type, void *)
    {
        switch (type) {
        case MD_BLOCK_QUOTE:
            flushMarker();
            popIndent();
            m_blockOpen = false;
            break;
        case MD_BLOCK_UL:
        case MD_BLOCK_OL:
            if (!m_lists.back().ordered)
                --m_bulletDepth;
            m_lists.pop_back();
            popIndent();
            m_blockOpen = false;
            break;
        case MD_BLOCK_LI:
            flushMarker();
            m_blockOpen = false;
            break;
        case MD_BLOCK_CODE:
            closeCodeBlock();
            break;
        case MD_BLOCK_H:
        case MD_BLOCK_P:
        case MD_BLOCK_HTML:
            m_blockOpen = false;
            break;
        case MD_BLOCK_TH:
        case MD_BLOCK_TD:
            m_blockOpen = false;
            m_skipCell = false;
            m_cellAlignment.reset();
            break;
        case MD_BLOCK_TABLE:
            if (m_table) {
                // The empty block Qt keeps after the table takes no room; the next block follows it.
                m_cursor = m_table->lastCursorPosition();
                m_cursor.movePosition(QTextCursor::NextBlock);
                collapse(m_cursor.block());
                m_reuseBlock = false;
                m_table = nullptr;
            }
            m_blockOpen = false;
            break;
        default:
            break;
        }
    }

    // A list item whose marker has no block yet (empty, or a list or quote right inside it).
    void flushMarker()
    {
        if (m_marker) {
            openParagraph();
            m_blockOpen = false;
        }
    }

    void pushChars(const std::function<void(QTextCharFormat &)> &change)
    {
        QTextCharFormat format = m_chars.back();
        change(format);
        m_chars.push_back(format);
    }

    void enterSpan(MD_SPANTYPE type, void *detail)
    {
        if (m_image > 0) {
            if (type == MD_SPAN_IMG)
                ++m_image;
            return;
        }
        if (!m_skipCell)
            ensureBlock();
        switch (type) {
        case MD_SPAN_EM:
            pushChars([](QTextCharFormat &f) { f.setFontItalic(true); });
            break;
        case MD_SPAN_STRONG:
            pushChars([](QTextCharFormat &f) { f.setFontWeight(QFont::Bold); });
            break;
        case MD_SPAN_DEL:
            pushChars([](QTextCharFormat &f) { f.setFontStrikeOut(true); });
            break;
        case MD_SPAN_U:
            pushChars([](QTextCharFormat &f) { f.setFontUnderline(true); });
            break;
        case MD_SPAN_A:
            // Styled, never active: no anchor, so nothing reacts to it.
            pushChars([this](QTextCharFormat &f) {
                f.setFontUnderline(true);
                f.setUnderlineColor(m_style.text);
                f.setForeground(m_style.text);
            });
            break;
        case MD_SPAN_CODE:
            pushChars([this](QTextCharFormat &f) {
                const bool bold = f.fontWeight() >= QFont::DemiBold;
                const bool italic = f.fontItalic();
                f.setFont(m_style.code);
                if (bold)
                    f.setFontWeight(QFont::Bold);
                f.setFontItalic(italic);
                f.setForeground(m_style.codeText);
                f.setBackground(m_style.codeBackground);
            });
            break;
        case MD_SPAN_IMG: {
            const auto *image = static_cast<const MD_SPAN_IMG_DETAIL *>(detail);
            m_image = 1;
            m_alt.clear();
            m_imageSource = attributeText(image->src);
            break;
        }
        default:
            pushChars([](QTextCharFormat &) {});
            break;
        }
    }

    void leaveSpan(MD_SPANTYPE type, void *)
    {
        if (m_image > 0) {
            if (type == MD_SPAN_IMG && --m_image == 0)
                insertImage();
            return;
        }
        if (m_chars.size() > 1)
            m_chars.pop_back();
    }

    void insertImage()
    {
        const QString alt = m_alt;
        const QString source = m_imageSource;
        if (m_skipCell)
            return;
        ensureBlock();
        const MarkdownImageLoader::State state =
            m_images ? m_images->request(source, m_waiting) : MarkdownImageLoader::State::failed;
        if (state == MarkdownImageLoader::State::ready) {
            QTextCharFormat format = m_chars.back();
            format.setObjectType(markdownImageObject);
            format.setProperty(prop::imageSource, source);
            format.setProperty(prop::imageAlt, alt);
            format.setToolTip(QString());
            m_cursor.insertText(QString(QChar::ObjectReplacementCharacter), format);
            return;
        }
        if (alt.isEmpty())
            return;
        QTextCharFormat format = m_chars.back();
        format.setForeground(m_style.mutedText);
        format.setProperty(prop::altText, true);
        m_cursor.insertText(alt, format);
    }

    void text(MD_TEXTTYPE type, const MD_CHAR *data, MD_SIZE size)
    {
        QString piece;
        switch (type) {
        case MD_TEXT_NULLCHAR:
            piece = replacement;
            break;
        case MD_TEXT_BR:
        case MD_TEXT_SOFTBR:
            piece = m_image > 0 ? QStringLiteral(" ") : QString(lineSeparator);
            break;
        case MD_TEXT_ENTITY:
            piece = MarkdownRenderer::decodeEntity(fromUtf8(data, size));
            break;
        case MD_TEXT_CODE:
            if (m_inCode) {
                m_code += fromUtf8(data, size);
                return;
            }
            piece = fromUtf8(data, size);
            break;
        default:
            piece = fromUtf8(data, size);
            break;
        }
        if (m_inCode) {
            m_code += piece;
            return;
        }
        if (m_image > 0) {
            m_alt += piece;
            return;
        }
        if (m_skipCell)
            return;
        ensureBlock();
        piece.replace(QChar(0), replacement);
        m_cursor.insertText(piece, m_chars.back());
    }

    // An empty block that Qt keeps beside a table: it takes no room and is never copied.
    static void collapse(QTextBlock block)
    {
        QTextCursor cursor(block);
        QTextBlockFormat format;
        format.setLineHeight(0, QTextBlockFormat::FixedHeight);
        format.setProperty(prop::collapsed, true);
        cursor.setBlockFormat(format);
        QTextCharFormat tiny;
        tiny.setProperty(QTextFormat::FontPixelSize, 1);
        cursor.setBlockCharFormat(tiny);
    }

    void finish()
    {
        // No space above the first block or below the last one, except the code box's padding (Qt
        // drops the outer margins of the outermost blocks). Above, the root frame's margin holds it.
        // Below, the box keeps that much of its margin and an empty block after it takes no room: a
        // box that begins or ends at the end of a growing text then changes only the end, where a
        // change of the frame would lay out the whole document again.
        const qreal pad = m_style.codePadding;
        QTextBlock first = m_document->firstBlock();
        QTextBlock last = m_document->lastBlock();
        const bool codeLast = last.blockFormat().hasProperty(prop::codeBox);
        // Formats are set only when they differ, for the same reason.
        QTextFrameFormat frame = m_document->rootFrame()->frameFormat();
        frame.setTopMargin(first.blockFormat().hasProperty(prop::codeBox) ? pad : 0);
        frame.setBottomMargin(0);
        if (frame != m_document->rootFrame()->frameFormat())
            m_document->rootFrame()->setFrameFormat(frame);
        for (QTextBlock block : {first, last}) {
            QTextBlockFormat format = block.blockFormat();
            if (block == first)
                format.setTopMargin(0);
            if (block == last)
                format.setBottomMargin(codeLast ? pad : 0);
            if (format != block.blockFormat())
                QTextCursor(block).setBlockFormat(format);
        }
        if (codeLast) {
            QTextCursor end(m_document);
            end.movePosition(QTextCursor::End);
            end.insertBlock();
            collapse(end.block());
            QTextBlockFormat spacer = end.blockFormat();
            spacer.setProperty(prop::padBelow, true);
            end.setBlockFormat(spacer);
        }
    }

    QTextDocument *m_document;
    const MarkdownStyle &m_style;
    MarkdownImageLoader *m_images;
    MarkdownDocument *m_waiting;
    QTextCursor m_cursor;
    std::vector<QTextCharFormat> m_chars;
    std::vector<Indent> m_indents;
    qreal m_indent = 0;  // the space the quotes and lists around take before the text
    QList<qreal> m_bars; // the x of each quote bar around
    std::vector<ListState> m_lists;
    int m_bulletDepth = 0; // unordered lists around
    std::optional<QString> m_marker;
    int m_task = 0;
    bool m_reuseBlock = true; // the document's own first block is still empty
    bool m_blockOpen = false;
    bool m_inCode = false;
    QString m_code;
    int m_codeBoxes = 0;
    int m_image = 0;
    QString m_alt;
    QString m_imageSource;
    QTextTable *m_table = nullptr;
    int m_row = -1;
    int m_column = -1;
    bool m_skipCell = false;
    bool m_inHeadCell = false;
    std::optional<Qt::Alignment> m_cellAlignment;
    MarkdownRenderState *m_state = nullptr;
    int m_skip = 0;
    int m_depth = 0; // inside the document
    int m_top = -1;  // the top-level block being parsed
};

} // namespace

QString MarkdownRenderer::decodeEntity(QStringView entity)
{
    if (entity.size() < 3 || entity.front() != QLatin1Char('&') || entity.back() != QLatin1Char(';'))
        return entity.toString();
    const QStringView body = entity.mid(1, entity.size() - 2);
    if (body.startsWith(QLatin1Char('#'))) {
        const bool hex = body.size() > 1 && (body[1] == QLatin1Char('x') || body[1] == QLatin1Char('X'));
        const QStringView digits = body.mid(hex ? 2 : 1);
        if (digits.isEmpty() || digits.size() > (hex ? 6 : 7))
            return entity.toString();
        char32_t value = 0;
        for (QChar c : digits) {
            const char16_t u = c.unicode();
            int digit = -1;
            if (u >= '0' && u <= '9')
                digit = u - '0';
            else if (hex && u >= 'a' && u <= 'f')
                digit = u - 'a' + 10;
            else if (hex && u >= 'A' && u <= 'F')
                digit = u - 'A' + 10;
            if (digit < 0)
                return entity.toString();
            value = value * (hex ? 16 : 10) + static_cast<char32_t>(digit);
        }
        if (value == 0 || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF))
            return QString(replacement);
        return QString::fromUcs4(&value, 1);
    }
    const QByteArray name = body.toLatin1();
    if (std::optional<QString> text = namedEntity(std::string_view(name.constData(), name.size())))
        return *text;
    return entity.toString();
}

namespace {

void prepare(QTextDocument *document, const MarkdownStyle &style)
{
    document->clear();
    document->setDocumentMargin(0);
    document->setDefaultFont(style.body);
    QTextOption option = document->defaultTextOption();
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    document->setDefaultTextOption(option);
}

} // namespace

void MarkdownRenderer::render(QTextDocument *document, TextKind kind, const QString &source,
                              const MarkdownStyle &style, MarkdownImageLoader *images,
                              MarkdownDocument *waiting)
{
    const bool undo = document->isUndoRedoEnabled();
    document->setUndoRedoEnabled(false);
    prepare(document, style);
    QTextCursor edit(document);
    edit.beginEditBlock();
    Builder builder(document, style, images, waiting);
    switch (kind) {
    case TextKind::markdown:
        builder.renderMarkdown(source.toUtf8());
        break;
    case TextKind::code:
        builder.renderCode(source);
        break;
    case TextKind::quote:
        builder.renderQuote(source);
        break;
    }
    edit.endEditBlock();
    document->setUndoRedoEnabled(undo);
}

namespace {

using Cut = MarkdownRenderState::Cut;

bool isBlank(QByteArrayView line)
{
    return std::all_of(line.begin(), line.end(), [](char c) { return c == ' ' || c == '\t' || c == '\r'; });
}

// Up to three spaces, then three or more of `mark` and nothing but white space: a closing fence or,
// for '-', '*' and '_' with spaces anywhere, a thematic break.
bool isRun(QByteArrayView line, char mark, bool spacesBetween)
{
    qsizetype i = 0;
    while (i < line.size() && i < 3 && line[i] == ' ')
        ++i;
    int marks = 0;
    for (; i < line.size(); ++i) {
        if (line[i] == mark)
            ++marks;
        else if (line[i] == ' ' || line[i] == '\t' || line[i] == '\r')
            break;
        else
            return false;
    }
    for (; i < line.size(); ++i) {
        if (line[i] == mark && spacesBetween)
            ++marks;
        else if (line[i] != ' ' && line[i] != '\t' && line[i] != '\r')
            return false;
    }
    return marks >= 3;
}

// UTF-16 lengths of UTF-8 text produced from a QString, counted up to growing byte offsets.
class Utf16Counter
{
public:
    explicit Utf16Counter(QByteArrayView utf8) : m_utf8(utf8) {}
    qsizetype at(qsizetype offset)
    {
        for (; m_offset < offset; ++m_offset) {
            const auto byte = static_cast<unsigned char>(m_utf8[m_offset]);
            if ((byte & 0xC0) != 0x80)
                m_units += byte >= 0xF0 ? 2 : 1;
        }
        return m_units;
    }

private:
    QByteArrayView m_utf8;
    qsizetype m_offset = 0;
    qsizetype m_units = 0;
};

// The cuts inside `utf8`, the source from `start` (`byteStart` in UTF-8) on, whose blocks were recorded as
// `extents` and count from `firstBlock`. A line starts a top-level block with nothing open before it when a
// blank line comes right before it, the block before it owns the last line that is not blank (its
// text is there, or it is a fence or rule that ends it), and its own text begins on the line. Only
// a fenced code block can hold a blank line without text of its own and go on past it, so a fenced
// block must also open on the line.
std::vector<Cut> findCuts(QByteArrayView utf8, const std::vector<Extent> &extents, std::size_t firstBlock,
                          qsizetype start, qsizetype byteStart)
{
    std::vector<Cut> cuts;
    Utf16Counter units(utf8);
    QByteArrayView lastText; // the last line that is not blank
    qsizetype lastTextStart = -1;
    bool afterBlank = false;
    std::size_t block = 1;
    for (qsizetype line = 0; line < utf8.size() && block < extents.size();) {
        const qsizetype end = utf8.indexOf('\n', line);
        if (end < 0)
            break; // a line still growing can become part of the block before
        const QByteArrayView text = utf8.sliced(line, end - line);
        if (isBlank(text)) {
            afterBlank = true;
        } else {
            if (afterBlank && lastTextStart >= 0 && text.front() != ' ' && text.front() != '\t') {
                while (block < extents.size() && extents[block].first < line)
                    ++block;
                if (block < extents.size() && extents[block].first < end) {
                    const Extent &before = extents[block - 1];
                    const Extent &extent = extents[block];
                    const bool endsBefore =
                        (before.lastStart >= lastTextStart &&
                         before.lastStart < lastTextStart + lastText.size()) ||
                        (before.fence && isRun(lastText, before.fence, false)) ||
                        (before.rule && (isRun(lastText, '-', true) || isRun(lastText, '*', true) ||
                                         isRun(lastText, '_', true)));
                    const bool opensHere = !extent.fence || (extent.info >= line && extent.info < end);
                    if (endsBefore && opensHere)
                        cuts.push_back(Cut{firstBlock + block, start + units.at(line), start + units.at(end),
                                           byteStart + line});
                }
            }
            afterBlank = false;
            lastText = text;
            lastTextStart = line;
        }
        line = end + 1;
    }
    return cuts;
}

// The length of the text both strings start with.
qsizetype commonPrefix(const QString &a, const QString &b)
{
    const qsizetype size = std::min(a.size(), b.size());
    if (QStringView(a).first(size) == QStringView(b).first(size))
        return size;
    return std::mismatch(a.cbegin(), a.cbegin() + size, b.cbegin()).first - a.cbegin();
}

} // namespace

int MarkdownRenderer::renderIncrementally(QTextDocument *document, const QString &source,
                                          const MarkdownStyle &style, MarkdownRenderState &state,
                                          MarkdownImageLoader *images, MarkdownDocument *waiting)
{
    if (!state.valid || state.boundaries.size() != state.blocks.size() + 1)
        state = MarkdownRenderState();
    const qsizetype same = state.valid ? commonPrefix(state.source, source) : 0;
    // A link reference definition anywhere changes what a label means in every block; "]:" is part
    // of every one. One inside a code block defines nothing, and stays code whatever comes after it.
    const qsizetype scanFrom = std::max<qsizetype>(0, std::min(same, state.withoutDefinitions) - 1);
    const qsizetype firstMark = source.indexOf(QLatin1String("]:"), scanFrom);

    // The last cut before the first change, and before any block whose output depends on more than
    // its text.
    const auto lastCut = [&] {
        std::size_t firstUnstable = 0;
        while (firstUnstable < state.blocks.size() && state.blocks[firstUnstable].stable)
            ++firstUnstable;
        for (auto it = state.cuts.rbegin(); it != state.cuts.rend(); ++it)
            if (it->lineEnd < same && it->block <= firstUnstable && it->block < state.blocks.size())
                return *it;
        return Cut();
    };
    Cut cut = lastCut();
    if (firstMark >= 0 && firstMark < cut.start)
        cut = Cut();

    // md4c reads the last line record of a list item's paragraph as if it were a block record (to
    // tell a list item that began with two blank lines), so its result depends on the paragraph's
    // offset modulo 256: blank lines in front keep every offset as it is in the whole text.
    QByteArray utf8;
    std::optional<Recorder> recorder;
    std::vector<MarkdownRenderState::Block> parsed;
    const auto parseFrom = [&](const Cut &from) {
        const qsizetype pad = from.byteStart % 256;
        utf8 = QByteArray(pad, '\n');
        utf8 += QStringView(source).sliced(from.start).toUtf8();
        parsed = recorder.emplace().record(utf8);
        return pad;
    };
    qsizetype pad = parseFrom(cut);
    // The first "]:" from `firstMark` on outside the text of a code block, parsed from the cut: the
    // text from there parses into the blocks of the whole text.
    qsizetype definition = -1;
    if (firstMark >= 0) {
        Utf16Counter units(utf8);
        const std::vector<std::pair<qsizetype, qsizetype>> &code = recorder->codeText();
        auto piece = code.cbegin();
        for (qsizetype at = utf8.indexOf("]:", pad); at >= 0; at = utf8.indexOf("]:", at + 1)) {
            const qsizetype position = cut.start - pad + units.at(at);
            if (position < firstMark)
                continue;
            while (piece != code.cend() && piece->second < at + 2)
                ++piece;
            if (piece == code.cend() || piece->first > at) {
                definition = position;
                break;
            }
        }
    }
    state.withoutDefinitions = definition < 0 ? source.size() : definition;
    const bool mayDefine = definition >= 0;
    if (mayDefine && cut.start > 0) {
        cut = Cut();
        pad = parseFrom(cut);
    }
    std::erase_if(state.cuts, [&](const Cut &c) { return mayDefine || c.block > cut.block; });
    if (!mayDefine) {
        std::vector<Cut> found =
            findCuts(utf8, recorder->extents(), cut.block, cut.start - pad, cut.byteStart - pad);
        state.cuts.insert(state.cuts.end(), found.begin(), found.end());
    }
    // The leading blocks parsed as before; md4c resolves what later text changes in earlier blocks
    // (a list going on, a closing fence) before it reports them.
    std::size_t kept = cut.block;
    if (state.valid)
        while (kept - cut.block < parsed.size() && kept < state.blocks.size() &&
               parsed[kept - cut.block].stable && state.blocks[kept].stable &&
               parsed[kept - cut.block].events == state.blocks[kept].events)
            ++kept;
    state.blocks.resize(cut.block);
    state.blocks.insert(state.blocks.end(), std::make_move_iterator(parsed.begin()),
                        std::make_move_iterator(parsed.end()));

    const bool undo = document->isUndoRedoEnabled();
    document->setUndoRedoEnabled(false);
    if (kept == 0)
        prepare(document, style);
    const int from = kept == 0 ? 0 : state.boundaries[kept].position;
    QTextCursor edit(document);
    edit.beginEditBlock();
    Builder builder(document, style, images, waiting);
    if (kept == 0) {
        state.boundaries.clear();
    } else {
        const MarkdownRenderState::Boundary boundary = state.boundaries[kept];
        QTextCursor cutAt(document);
        cutAt.setPosition(boundary.position);
        cutAt.movePosition(QTextCursor::End, QTextCursor::KeepAnchor);
        cutAt.removeSelectedText();
        QTextCursor last(document->lastBlock());
        if (last.blockFormat() != boundary.lastBlock)
            last.setBlockFormat(boundary.lastBlock);
        if (last.blockCharFormat() != boundary.lastBlockChars)
            last.setBlockCharFormat(boundary.lastBlockChars);
        state.boundaries.resize(kept);
        builder.resumeAt(boundary);
    }
    state.valid = true;
    state.source = source;
    state.parsedFrom = cut.start;
    builder.renderMarkdown(utf8, &state, static_cast<int>(kept), static_cast<int>(cut.block));
    edit.endEditBlock();
    document->setUndoRedoEnabled(undo);
    return from;
}

} // namespace ovrel

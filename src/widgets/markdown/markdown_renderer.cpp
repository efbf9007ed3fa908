#include "widgets/markdown/markdown_renderer.h"

#include "widgets/markdown/html_entities.h"
#include "widgets/markdown/markdown_image_loader.h"

#include <QByteArrayView>
#include <QFontMetricsF>
#include <QList>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextTable>
#include <algorithm>
#include <cstring>
#include <functional>
#include <iterator>
#include <limits>
#include <md4c.h>
#include <optional>
#include <utility>
#include <vector>

namespace ovrel {
namespace markdown_build {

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

// What the builder knows between two events, all of which a resume point keeps.
struct Flow
{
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
    QString m_code; // the code block's line not yet placed
    int m_codeLines = 0;
    QTextBlockFormat m_codeLine; // a code block's lines after its first
    int m_codeBoxes = 0;
    int m_image = 0;
    QString m_alt;
    QString m_imageSource;
    QTextTable *m_table = nullptr; // the table, or its chunk, whose cells are being built
    int m_row = -1;                // in it
    // A table's columns while one is open, its head rows, its chunks so far and the rows of the last,
    // the last chunk once closed, and the widths of the columns from its second chunk on.
    int m_tableColumns = 0;
    int m_tableHeadRows = 0;
    int m_chunks = 0;
    int m_chunkRows = 0;
    QTextTable *m_closedChunk = nullptr;
    QList<QTextLength> m_columnWidths;
    int m_column = -1;
    bool m_skipCell = false;
    bool m_inHeadCell = false;
    std::optional<Qt::Alignment> m_cellAlignment;
};

} // namespace markdown_build

struct MarkdownRenderState::Resume
{
    std::size_t block = 0;
    qsizetype offset = 0;
    Boundary boundary;
    markdown_build::Flow flow;
};

namespace {

namespace prop = markdown_property;
using markdown_build::Indent;
using markdown_build::ListState;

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
            if (recorder->m_paragraph)
                recorder->paragraphText(type, text, size);
            else
                recorder->putText(type, text, size);
            recorder->touch(text, size);
            if (recorder->m_codeBlocks > 0 && type == MD_TEXT_CODE)
                if (const qsizetype at = recorder->offsetOf(text, size); at >= 0)
                    recorder->m_codeText.emplace_back(at, at + qsizetype(size));
            if (recorder->m_lineStart >= 0 && recorder->m_depth == 1 && type == MD_TEXT_CODE)
                recorder->codeLinePiece(text, size);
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
    // The last block, when it is a top-level fenced code block with an info string: after each line
    // feed of its code, the offset reached in its events and where the next line starts in the input.
    const std::vector<std::pair<qsizetype, qsizetype>> &codeLines() const { return m_codeLines; }
    // Whether those are a top-level paragraph's instead: places inside its text from which the text
    // parses alone into the rest of its events (no opening line before it).
    bool linesInParagraph() const { return m_paragraphLines; }
    // A recorded block that is a top-level table: the offset of each of its rows in its events, the
    // head's first. None for any other block.
    const std::vector<qsizetype> &tableRows(std::size_t block) const { return m_tableRows[block]; }

private:
    void put(unsigned value) { m_out->append(reinterpret_cast<const char *>(&value), sizeof value); }
    void putText(MD_TEXTTYPE type, const MD_CHAR *text, MD_SIZE size)
    {
        put('T');
        put(type);
        put(text, size);
    }

    // A top-level paragraph's text, recorded with a place to parse again from every so many bytes:
    // between two CJK characters in plain text outside any span, while nothing before it in the
    // paragraph could still open markup that later text closes (no delimiter, bracket, angle
    // bracket, entity or escape is left as text). The text from there starts no block and joins no
    // markup of the text before, so it parses alone into what follows in the whole paragraph.
    void paragraphText(MD_TEXTTYPE type, const MD_CHAR *text, MD_SIZE size)
    {
        constexpr qsizetype spacing = 2048;
        const qsizetype at = offsetOf(text, size);
        if (type == MD_TEXT_CODE || type == MD_TEXT_SOFTBR || type == MD_TEXT_BR) {
            putText(type, text, size);
            m_sinceCut += size;
            return;
        }
        if (type != MD_TEXT_NORMAL || at < 0) {
            putText(type, text, size);
            m_paragraphClean = false;
            return;
        }
        MD_SIZE from = 0;
        for (MD_SIZE i = 0; i < size && m_paragraphClean; ++i) {
            if (std::strchr("*_~`[]<>!&\\", text[i]) && text[i] != 0) {
                m_paragraphClean = false;
                break;
            }
            if (m_spans > 0 || m_sinceCut + (i - from) < spacing || i < 3 || i + 3 > size ||
                !cjkAt(text + i - 3) || !cjkAt(text + i) ||
                (uchar(text[i]) == 0xe3 && uchar(text[i + 1]) == 0x80 && uchar(text[i + 2]) == 0x80))
                continue;
            putText(type, text + from, i - from);
            m_codeLines.emplace_back(m_out->size(), at + i);
            m_paragraphLines = true;
            from = i;
            m_sinceCut = 0;
        }
        putText(type, text + from, size - from);
        m_sinceCut += size - from;
    }
    // Whether a three-byte character of CJK punctuation, kana, ideographs or full-width forms starts
    // at `c`.
    static bool cjkAt(const MD_CHAR *c)
    {
        const auto lead = uchar(c[0]);
        if ((uchar(c[1]) & 0xc0) != 0x80 || (uchar(c[2]) & 0xc0) != 0x80)
            return false;
        return (lead >= 0xe3 && lead <= 0xe9) || (lead == 0xef && uchar(c[1]) >= 0xbc && uchar(c[1]) <= 0xbf);
    }
    void put(const MD_CHAR *text, MD_SIZE size)
    {
        put(size);
        m_out->append(text, static_cast<qsizetype>(size));
    }
    void put(const MD_ATTRIBUTE &attribute)
    {
        put(attribute.text, attribute.size);
        unsigned pieces = 0;
        while (attribute.substr_offsets[pieces] < attribute.size)
            ++pieces;
        put(pieces);
        for (unsigned i = 0; i < pieces; ++i) {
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

    // Where the line that holds `at` ends in the input: past its line feed, carriage return, or both.
    qsizetype lineEndAfter(qsizetype at) const
    {
        const qsizetype size = m_end - m_begin;
        for (; at < size; ++at)
            if (m_begin[at] == '\n' || m_begin[at] == '\r')
                return at + (m_begin[at] == '\r' && at + 1 < size && m_begin[at + 1] == '\n' ? 2 : 1);
        return size;
    }
    // md4c hands each line of code over in pieces of the input and of its own (indents), then a line
    // feed of its own.
    void codeLinePiece(const MD_CHAR *text, MD_SIZE size)
    {
        if (const qsizetype at = offsetOf(text, size); at >= 0) {
            m_pieceEnd = at + qsizetype(size);
        } else if (size == 1 && text[0] == '\n') {
            const qsizetype next = lineEndAfter(std::max(m_lineStart, m_pieceEnd));
            m_codeLines.emplace_back(m_out->size(), next);
            m_lineStart = next;
            m_pieceEnd = -1;
        }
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
            m_codeLines.clear();
            m_paragraphLines = false;
            m_paragraph = type == MD_BLOCK_P;
            m_paragraphClean = true;
            m_sinceCut = 0;
            m_lineStart = -1;
            m_tableRows.emplace_back();
            m_inTable = type == MD_BLOCK_TABLE;
        }
        if (type == MD_BLOCK_TR && m_inTable && m_depth == 3)
            m_tableRows.back().push_back(m_out->size());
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
                if (code->fence_char && m_extents.back().info >= 0)
                    m_lineStart = lineEndAfter(m_extents.back().info);
            }
            break;
        }
        case MD_BLOCK_TABLE: {
            const auto *table = static_cast<const MD_BLOCK_TABLE_DETAIL *>(detail);
            // Not its body rows: they grow with the text, and the builder adds rows as they come.
            put(table->col_count);
            put(table->head_row_count);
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
        if (--m_depth == 0)
            m_paragraph = false;
    }

    void span(char mark, MD_SPANTYPE type, void *detail)
    {
        put(mark);
        put(type);
        m_spans += mark == 'S' ? 1 : -1;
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
    std::vector<std::pair<qsizetype, qsizetype>> m_codeLines;
    std::vector<std::vector<qsizetype>> m_tableRows; // by block
    bool m_inTable = false;                          // the top-level block is a table
    qsizetype m_lineStart = -1;                      // of the code line being recorded, in such a block
    qsizetype m_pieceEnd = -1;                       // of its last piece from the input
    int m_codeBlocks = 0;                            // code blocks open around the text
    bool m_paragraph = false;                        // the top-level block is a paragraph
    bool m_paragraphClean = true;                    // with no markup left open as text so far
    bool m_paragraphLines = false;                   // m_codeLines are its places
    qsizetype m_sinceCut = 0;                        // bytes of its text since its last place
    int m_spans = 0;                                 // spans open around the text
    const char *m_begin = nullptr;
    const char *m_end = nullptr;
    QByteArray m_scratch;
    QByteArray *m_out = &m_scratch;
    int m_depth = 0;
};

class Builder : private markdown_build::Flow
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

    // Renders Markdown into the empty document.
    void renderMarkdown(QByteArrayView utf8)
    {
        MD_PARSER parser = markdownParser();
        parser.enter_block = [](MD_BLOCKTYPE type, void *detail, void *self) {
            static_cast<Builder *>(self)->enterBlock(type, detail);
            return 0;
        };
        parser.leave_block = [](MD_BLOCKTYPE type, void *detail, void *self) {
            static_cast<Builder *>(self)->leaveBlock(type, detail);
            return 0;
        };
        parser.enter_span = [](MD_SPANTYPE type, void *detail, void *self) {
            static_cast<Builder *>(self)->enterSpan(type, detail);
            return 0;
        };
        parser.leave_span = [](MD_SPANTYPE type, void *detail, void *self) {
            static_cast<Builder *>(self)->leaveSpan(type, detail);
            return 0;
        };
        parser.text = [](MD_TEXTTYPE type, const MD_CHAR *text, MD_SIZE size, void *self) {
            static_cast<Builder *>(self)->text(type, text, size);
            return 0;
        };
        md_parse(utf8.data(), static_cast<MD_SIZE>(utf8.size()), &parser, this);
        finish();
    }

    // Builds the recorded top-level blocks of `state` from `first` on, that one from `offset` in its
    // events (0, or a resume point's), and notes where each block starts and resume points on the way.
    void replay(MarkdownRenderState &state, std::size_t first, qsizetype offset)
    {
        m_state = &state;
        for (std::size_t k = first; k < state.blocks.size(); ++k) {
            if (k != first || offset == 0)
                m_state->boundaries.push_back(boundary());
            const MarkdownRenderState::Block &block = state.blocks[k];
            qsizetype at = k == first ? offset : 0;
            qsizetype resumed = at;
            while (at < block.events.size()) {
                // Inside a table the builder stands in a cell, not at the end: there, only a row's
                // start is a resume point (see reopenRow), kept for the chunk being built alone.
                const bool row = m_tableColumns > 0 && startsRow(block.events, at);
                if (block.stable && (row || (!m_table && at - resumed >= resumeSpacing))) {
                    if (row)
                        dropRowsOfClosedChunks();
                    auto resume = std::make_shared<MarkdownRenderState::Resume>();
                    resume->block = k;
                    resume->offset = at;
                    resume->boundary = boundary();
                    resume->flow = static_cast<const Flow &>(*this);
                    m_state->resumes.push_back(std::move(resume));
                    resumed = at;
                }
                at = replayEvent(block.events, at);
            }
        }
        m_state->boundaries.push_back(boundary());
        finish();
    }

    // The first position before the end that the build changed, if any.
    int changedFrom() const { return m_changedFrom; }

    // Continues a document cut at a resume point of an earlier render, or one whose table chunk goes
    // on from the point's row.
    void resumeAt(const MarkdownRenderState::Resume &resume)
    {
        m_cursor.movePosition(QTextCursor::End);
        static_cast<Flow &>(*this) = resume.flow;
        if (m_table)
            reopenRow();
    }

    // Whether the document is cut at the point, or its table chunk goes on from there.
    static bool cutsAt(const MarkdownRenderState::Resume &resume) { return !resume.flow.m_table; }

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
        openCodeBlock();
        codeText(source);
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
    // Events of a block replayed between two resume points at most: the block's output past a
    // resume point is built again.
    static constexpr qsizetype resumeSpacing = 512;

    static bool startsRow(const QByteArray &events, qsizetype at)
    {
        unsigned words[2] = {};
        if (at + qsizetype(sizeof words) > events.size())
            return false;
        std::memcpy(words, events.constData() + at, sizeof words);
        return words[0] == 'B' && words[1] == MD_BLOCK_TR;
    }

    // The resume points inside the chunks before the one being built: going on from there would
    // remove the chunks after, which costs what building them again does.
    void dropRowsOfClosedChunks()
    {
        auto &resumes = m_state->resumes;
        while (!resumes.empty() && resumes.back()->flow.m_table && resumes.back()->flow.m_table != m_table)
            resumes.pop_back();
    }

    // The chunk goes on at the start of its row after `m_row`, which an earlier render built: that
    // row's cells are emptied, and the rows and blocks after it go. When the row was the document's
    // last, as in a growing table, only text goes: a frame coming or going makes Qt walk every
    // fragment of the document again to find the frames.
    void reopenRow()
    {
        const int row = m_row + 1;
        QTextCursor after(m_document);
        after.setPosition(m_table->lastPosition() + 1);
        after.movePosition(QTextCursor::End, QTextCursor::KeepAnchor);
        if (after.hasSelection())
            after.removeSelectedText();
        if (m_table->rows() > row + 1)
            m_table->removeRows(row + 1, m_table->rows() - row - 1);
        for (int column = 0; column < m_table->columns() && row < m_table->rows(); ++column) {
            const QTextTableCell cell = m_table->cellAt(row, column);
            QTextCursor text = cell.firstCursorPosition();
            text.setPosition(cell.lastCursorPosition().position(), QTextCursor::KeepAnchor);
            if (text.hasSelection())
                text.removeSelectedText();
        }
    }

    MarkdownRenderState::Boundary boundary() const
    {
        const QTextBlock last = m_document->lastBlock();
        return MarkdownRenderState::Boundary{m_cursor.position(), m_codeBoxes,        m_chars.front(),
                                             m_reuseBlock,        last.blockFormat(), last.charFormat()};
    }

    // One recorded event given to the builder as md4c gave it; returns the offset of the next.
    qsizetype replayEvent(const QByteArray &events, qsizetype at)
    {
        const auto word = [&] {
            unsigned value = 0;
            std::memcpy(&value, events.constData() + at, sizeof value);
            at += sizeof value;
            return value;
        };
        const auto bytes = [&] {
            const unsigned size = word();
            const char *data = events.constData() + at;
            at += size;
            return std::make_pair(data, size);
        };
        const unsigned mark = word();
        switch (mark) {
        case 'B': {
            const auto type = static_cast<MD_BLOCKTYPE>(word());
            switch (type) {
            case MD_BLOCK_UL: {
                MD_BLOCK_UL_DETAIL detail{};
                detail.is_tight = static_cast<int>(word());
                detail.mark = static_cast<MD_CHAR>(word());
                enterBlock(type, &detail);
                break;
            }
            case MD_BLOCK_OL: {
                MD_BLOCK_OL_DETAIL detail{};
                detail.start = word();
                detail.is_tight = static_cast<int>(word());
                detail.mark_delimiter = static_cast<MD_CHAR>(word());
                enterBlock(type, &detail);
                break;
            }
            case MD_BLOCK_LI: {
                MD_BLOCK_LI_DETAIL detail{};
                detail.is_task = static_cast<int>(word());
                detail.task_mark = static_cast<MD_CHAR>(word());
                enterBlock(type, &detail);
                break;
            }
            case MD_BLOCK_H: {
                MD_BLOCK_H_DETAIL detail{};
                detail.level = word();
                enterBlock(type, &detail);
                break;
            }
            case MD_BLOCK_CODE: {
                MD_BLOCK_CODE_DETAIL detail{};
                detail.fence_char = static_cast<MD_CHAR>(word());
                enterBlock(type, &detail);
                break;
            }
            case MD_BLOCK_TABLE: {
                MD_BLOCK_TABLE_DETAIL detail{};
                detail.col_count = word();
                detail.head_row_count = word();
                enterBlock(type, &detail);
                break;
            }
            case MD_BLOCK_TH:
            case MD_BLOCK_TD: {
                MD_BLOCK_TD_DETAIL detail{};
                detail.align = static_cast<MD_ALIGN>(word());
                enterBlock(type, &detail);
                break;
            }
            default:
                enterBlock(type, nullptr);
                break;
            }
            break;
        }
        case 'b':
            leaveBlock(static_cast<MD_BLOCKTYPE>(word()), nullptr);
            break;
        case 'S': {
            const auto type = static_cast<MD_SPANTYPE>(word());
            if (type != MD_SPAN_IMG) {
                enterSpan(type, nullptr);
                break;
            }
            const auto [text, size] = bytes();
            const unsigned pieces = word();
            std::vector<MD_TEXTTYPE> types;
            std::vector<MD_OFFSET> offsets;
            for (unsigned i = 0; i < pieces; ++i) {
                types.push_back(static_cast<MD_TEXTTYPE>(word()));
                offsets.push_back(word());
            }
            offsets.push_back(size);
            MD_SPAN_IMG_DETAIL detail{};
            detail.src.text = text;
            detail.src.size = size;
            detail.src.substr_types = types.data();
            detail.src.substr_offsets = offsets.data();
            enterSpan(type, &detail);
            break;
        }
        case 's':
            leaveSpan(static_cast<MD_SPANTYPE>(word()), nullptr);
            break;
        default: {
            const auto type = static_cast<MD_TEXTTYPE>(word());
            const auto [text, size] = bytes();
            this->text(type, text, size);
            break;
        }
        }
        return at;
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

    // `mark` is the format of the block's own mark, `chars` that of its text.
    void openBlock(const QTextBlockFormat &format, const QTextCharFormat &chars, const QTextCharFormat &mark)
    {
        if (m_reuseBlock) {
            m_cursor.setBlockFormat(format);
            m_cursor.setBlockCharFormat(mark);
            m_reuseBlock = false;
        } else {
            m_cursor.insertBlock(format, mark);
        }
        m_chars.resize(1);
        m_chars.front() = chars;
        m_blockOpen = true;
    }
    void openBlock(const QTextBlockFormat &format, const QTextCharFormat &chars)
    {
        openBlock(format, chars, chars);
    }

    void openParagraph()
    {
        QTextCharFormat chars;
        chars.setFont(m_style.body);
        chars.setForeground(m_style.text);
        if (m_cellAlignment)
            chars.setFontWeight(m_inHeadCell ? QFont::DemiBold : QFont::Normal);
        QTextBlockFormat format = blockFormat(m_style.bodyLineHeight, paragraphGap(), paragraphGap());
        if (!m_cellAlignment) {
            openBlock(format, chars);
            return;
        }
        format.setAlignment(*m_cellAlignment);
        format.setLeftMargin(0);
        format.setTopMargin(0);
        format.setBottomMargin(0);
        // A cell's block mark is the cell's own mark, whose format Qt's table layout and painting copy
        // dozens of times per cell: it keeps only the weight, and the document's default font (the
        // body's) gives an empty cell's line the height the full format gives it.
        QTextCharFormat mark;
        mark.setFontWeight(chars.fontWeight());
        openBlock(format, chars, mark);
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
        // The space below goes to the last line when the block closes.
        QTextBlockFormat format = blockFormat(m_style.codeLineHeight, m_style.paragraphGap + pad, 0);
        format.setLeftMargin(format.leftMargin() + pad);
        format.setRightMargin(pad);
        format.setProperty(prop::codeBox, ++m_codeBoxes);
        QTextCharFormat chars;
        chars.setFont(m_style.code);
        chars.setForeground(m_style.codeText);
        openBlock(format, chars);
        m_codeLine = format;
        m_codeLine.setTopMargin(0);
        m_codeLine.setBottomMargin(0);
        m_codeLine.clearProperty(prop::listMarker);
        m_codeLine.clearProperty(prop::markerRight);
        m_codeLine.clearProperty(prop::taskState);
        m_codeLines = 0;
        m_code.clear();
        m_inCode = true;
    }

    // Code as it arrives: each line placed once its line feed has come. A block holds a few lines
    // (the box spans the blocks): a growing code block shapes and lays out only its last block
    // again, and a long one is not a block per line for every layout to walk.
    static constexpr int codeLinesPerBlock = 8;

    void codeText(QStringView piece)
    {
        for (qsizetype end = piece.indexOf(QLatin1Char('\n')); end >= 0;
             end = piece.indexOf(QLatin1Char('\n'))) {
            m_code += piece.first(end);
            if (m_code.endsWith(QLatin1Char('\r')))
                m_code.chop(1);
            placeCodeLine();
            piece = piece.sliced(end + 1);
        }
        m_code += piece;
    }

    void placeCodeLine()
    {
        if (m_codeLines > 0 && m_codeLines % codeLinesPerBlock == 0)
            m_cursor.insertBlock(m_codeLine, m_chars.front());
        else if (m_codeLines > 0)
            m_cursor.insertText(QString(lineSeparator), m_chars.front());
        ++m_codeLines;
        m_code.replace(QChar(0), replacement);
        m_cursor.insertText(m_code, m_chars.front());
        m_code.clear();
    }

    void closeCodeBlock()
    {
        // A last line feed ends the last line; text after it is one more line.
        if (!m_code.isEmpty())
            placeCodeLine();
        QTextBlockFormat last = m_cursor.blockFormat();
        last.setBottomMargin(m_style.paragraphGap + m_style.codePadding);
        m_cursor.setBlockFormat(last);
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
            const int columns = static_cast<int>(table->col_count);
            if (columns <= 0)
                break;
            m_tableColumns = columns;
            m_tableHeadRows = static_cast<int>(table->head_row_count);
            m_chunks = 0;
            m_closedChunk = nullptr;
            m_columnWidths.clear();
            openChunk();
            break;
        }
        case MD_BLOCK_THEAD:
        case MD_BLOCK_TBODY:
            break;
        case MD_BLOCK_TR:
            if (!m_table && m_tableColumns > 0)
                openChunk();
            ++m_row;
            if (m_table && m_row >= m_table->rows())
                m_table->appendRows(1);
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
        case MD_BLOCK_TR:
            if (m_table && ++m_chunkRows >= (m_chunks == 1 ? firstChunkRows : chunkRows)) {
                closeChunk();
                // As a chunk with more below: a growing table that goes on from here leaves it as
                // it is. The columns are fixed from here on.
                if (m_chunks == 1)
                    m_columnWidths = columnWidths(m_closedChunk);
                setChunkFormat(m_closedChunk, chunkFormat(m_chunks == 1, false));
            }
            break;
        case MD_BLOCK_TABLE:
            if (m_table)
                closeChunk();
            // Its last chunk ends the table, whatever a render before made of it; a table of one
            // chunk keeps the widths its texts give.
            if (m_chunks == 1)
                m_columnWidths.clear();
            if (m_closedChunk)
                setChunkFormat(m_closedChunk, chunkFormat(m_chunks == 1, true));
            m_tableColumns = 0;
            m_closedChunk = nullptr;
            m_blockOpen = false;
            break;
        default:
            break;
        }
    }

    // A table is built in chunks, each its own QTextTable right below the one before: a growing table
    // lays out its last chunk again, not the whole table. A table of one chunk is laid out as Qt
    // lays out any table; one that outgrows it has its columns fixed at the shares its first chunk's
    // texts take, and goes on in smaller chunks (a delta lays out a chunk of 8 rows in about a third
    // of the time one of 32 takes).
    static constexpr int firstChunkRows = 32;
    static constexpr int chunkRows = 8;

    // Without borders: Qt resolves collapsed borders cell by cell through lookups that cost more the
    // longer the document, in every layout and paint of a chunk. The document draws the rules
    // itself, in the half pixel of padding each side of a cell that a border took.
    QTextTableFormat chunkFormat(bool first, bool last) const
    {
        QTextTableFormat format;
        format.setBorder(0);
        format.setBorderStyle(QTextFrameFormat::BorderStyle_None);
        format.setCellPadding(m_style.tableCellPadding + 0.5);
        format.setCellSpacing(0);
        format.setProperty(prop::tableChunk,
                           (first ? 0 : prop::tableGoesOnAbove) | (last ? 0 : prop::tableGoesOnBelow));
        if (first)
            format.setHeaderRowCount(m_tableHeadRows);
        format.setLeftMargin(m_indent);
        format.setTopMargin(first ? m_style.paragraphGap : 0);
        format.setBottomMargin(last ? m_style.paragraphGap : 0);
        if (!m_columnWidths.isEmpty())
            format.setColumnWidthConstraints(m_columnWidths);
        return format;
    }

    // The columns' shares of the width: each as wide as its widest text in the first chunk.
    QList<QTextLength> columnWidths(const QTextTable *table) const
    {
        const QFontMetricsF metrics(m_style.body);
        std::vector<qreal> widths(std::size_t(table->columns()), 0);
        for (int row = 0; row < table->rows(); ++row)
            for (int column = 0; column < table->columns(); ++column) {
                QTextCursor cell = table->cellAt(row, column).firstCursorPosition();
                cell.setPosition(table->cellAt(row, column).lastCursorPosition().position(),
                                 QTextCursor::KeepAnchor);
                widths[std::size_t(column)] =
                    std::max(widths[std::size_t(column)], metrics.horizontalAdvance(cell.selectedText()));
            }
        const qreal pad = 2 * m_style.tableCellPadding + metrics.averageCharWidth();
        qreal total = 0;
        for (qreal &width : widths)
            total += (width += pad);
        QList<QTextLength> lengths;
        for (const qreal width : widths)
            lengths.append(QTextLength(QTextLength::PercentageLength, 100 * width / total));
        return lengths;
    }

    // Only when it differs: a table given a format is laid out again, all its cells from their text
    // on, and the document counts as changed from its start. A chunk before the end changed this way
    // is where the document changed from. Qt keeps the column count in the format it was given.
    void setChunkFormat(QTextTable *table, const QTextTableFormat &format)
    {
        QTextTableFormat now = table->format();
        now.setObjectIndex(-1);
        now.clearProperty(QTextFormat::TableColumns);
        if (now == format)
            return;
        table->setFormat(format);
        m_changedFrom = std::min(m_changedFrom, table->firstPosition() - 1);
    }

    // A table's first chunk, or the next one below the chunk before.
    void openChunk()
    {
        if (m_closedChunk)
            setChunkFormat(m_closedChunk, chunkFormat(m_chunks == 1, false));
        const std::optional<QTextBlock> unused =
            m_reuseBlock ? std::optional<QTextBlock>(m_cursor.block()) : std::nullopt;
        m_table = m_cursor.insertTable(1, m_tableColumns, chunkFormat(m_chunks == 0, true));
        if (unused && unused->isValid() && unused->length() <= 1 && !QTextCursor(*unused).currentTable())
            collapse(*unused);
        ++m_chunks;
        m_chunkRows = 0;
        m_reuseBlock = false;
        m_row = -1;
        m_blockOpen = false;
    }

    void closeChunk()
    {
        // Rows a render before built past the table's end (see reopenRow).
        if (m_table->rows() > m_row + 1)
            m_table->removeRows(m_row + 1, m_table->rows() - m_row - 1);
        // The empty block Qt keeps after the table takes no room; the next block follows it.
        m_cursor = m_table->lastCursorPosition();
        m_cursor.movePosition(QTextCursor::NextBlock);
        collapse(m_cursor.block());
        m_reuseBlock = false;
        m_closedChunk = m_table;
        m_table = nullptr;
        m_blockOpen = false;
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
                codeText(fromUtf8(data, size));
                return;
            }
            piece = fromUtf8(data, size);
            break;
        default:
            piece = fromUtf8(data, size);
            break;
        }
        if (m_inCode) {
            codeText(piece);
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
    MarkdownRenderState *m_state = nullptr;
    int m_changedFrom = std::numeric_limits<int>::max();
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
// Whether a line that starts so is a paragraph of its own after a blank line, whatever follows on it:
// a letter or a CJK character opens no other block and goes on with none.
bool startsAlone(QByteArrayView line)
{
    if (line.isEmpty())
        return false;
    const auto c = uchar(line.front());
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'))
        return true;
    if (line.size() < 3 || (uchar(line[1]) & 0xc0) != 0x80 || (uchar(line[2]) & 0xc0) != 0x80)
        return false;
    // From U+3400 on to U+9FFF: ideographs (not the CJK punctuation and spaces before them).
    return (c == 0xe3 && uchar(line[1]) >= 0x90) || (c >= 0xe4 && c <= 0xe9);
}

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
        qsizetype end = utf8.indexOf('\n', line);
        // A line still growing can become part of the block before, unless it starts with a letter
        // or a CJK character, as no block goes on with after a blank line. Its block is cut where
        // it starts: no more of its first line need be there.
        const bool growing = end < 0;
        if (growing && !startsAlone(utf8.sliced(line)))
            break;
        if (growing)
            end = utf8.size();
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
                        cuts.push_back(Cut{firstBlock + block, start + units.at(line),
                                           start + units.at(growing ? line : end), byteStart + line});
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

// The length of the bytes both start with, compared a page at a time.
qsizetype commonLength(QByteArrayView a, QByteArrayView b)
{
    constexpr qsizetype page = 4096;
    const qsizetype size = std::min(a.size(), b.size());
    qsizetype at = 0;
    while (at + page <= size && std::memcmp(a.data() + at, b.data() + at, page) == 0)
        at += page;
    const qsizetype end = std::min(size, at + page);
    return std::mismatch(a.begin() + at, a.begin() + end, b.begin() + at).first - a.begin();
}

using CodeLine = MarkdownRenderState::CodeLine;

// Inside a top-level table that opens at `cut`, the last body row that starts before the first change
// (and before any "]:" that may define), while the table's events say no more than its text.
std::optional<CodeLine> tableRowBefore(const MarkdownRenderState &state, const Cut &cut, qsizetype same,
                                       qsizetype firstMark)
{
    if (cut.block == 0 || state.tableBlock != cut.block || cut.block >= state.blocks.size() ||
        !state.blocks[cut.block].stable)
        return std::nullopt;
    for (auto it = state.tableRows.rbegin(); it != state.tableRows.rend(); ++it)
        if (it->start < same && (firstMark < 0 || firstMark >= it->start))
            return it->events <= state.blocks[cut.block].events.size() ? std::optional(*it) : std::nullopt;
    return std::nullopt;
}

// The table's cut with its first line running on to its first body row: its head and delimiter lines.
Cut tableHead(const MarkdownRenderState &state, Cut cut)
{
    cut.lineEnd = state.tableRows.front().start - 1;
    return cut;
}

// The length of the head's events in the table parsed first, up to its first body row, when they are
// the events `before` starts with and end no later than `rowEvents` there; else 0.
qsizetype headEvents(QByteArrayView before, const std::vector<MarkdownRenderState::Block> &parsed,
                     const Recorder &recorder, qsizetype rowEvents)
{
    if (parsed.empty() || recorder.tableRows(0).size() < 2)
        return 0;
    const qsizetype head = recorder.tableRows(0)[1];
    if (head > rowEvents || head > before.size() ||
        QByteArrayView(parsed.front().events).first(head) != before.first(head))
        return 0;
    return head;
}

// The start of the line after the one that starts at `at` in `utf8`, or -1 when there is none or the
// line holds a carriage return, which md4c also takes for a line end.
qsizetype nextLine(QByteArrayView utf8, qsizetype at)
{
    const qsizetype end = utf8.indexOf('\n', at);
    return end < 0 || utf8.sliced(at, end - at).contains('\r') ? -1 : end + 1;
}

// The line after the two that start at `at` in `utf8` (a table's head and delimiter lines), or -1.
qsizetype afterTwoLines(QByteArrayView utf8, qsizetype at)
{
    for (int line = 0; line < 2 && at >= 0; ++line)
        at = nextLine(utf8, at);
    return at;
}

// Notes where the body rows of the last block parsed start, when it is a top-level table opened at a
// cut: its rows parsed again from `row` (the first block, its head's events cut off), or all of them.
void noteTableRows(MarkdownRenderState &state, const Cut &cut, const std::optional<CodeLine> &row,
                   QByteArrayView utf8, const std::vector<MarkdownRenderState::Block> &parsed,
                   const Recorder &recorder, qsizetype origin, qsizetype byteOrigin, qsizetype headEvents)
{
    const bool goesOn = row && parsed.size() == 1;
    const std::size_t last = cut.block + parsed.size() - 1;
    const bool table = !parsed.empty() && recorder.tableRows(parsed.size() - 1).size() > 1;
    qsizetype body = -1; // its first body row's line in `utf8`
    if (table && goesOn)
        body = row->byteStart - byteOrigin;
    else if (table && parsed.size() == 1 && !row && cut.block > 0)
        body = afterTwoLines(utf8, cut.byteStart - byteOrigin);
    else if (table && parsed.size() > 1 && !state.cuts.empty() && state.cuts.back().block == last)
        body = afterTwoLines(utf8, state.cuts.back().byteStart - byteOrigin);
    if (goesOn && body >= 0)
        while (!state.tableRows.empty() && state.tableRows.back().events >= row->events)
            state.tableRows.pop_back();
    else
        state.tableRows.clear();
    state.tableBlock = std::size_t(-1);
    if (body < 0)
        return;
    const std::vector<qsizetype> &rows = recorder.tableRows(parsed.size() - 1);
    const qsizetype shift = goesOn ? row->events - headEvents : 0;
    Utf16Counter units(utf8);
    qsizetype at = body;
    for (std::size_t k = 1; k < rows.size() && at >= 0; ++k) {
        state.tableRows.push_back(CodeLine{rows[k] + shift, origin + units.at(at), byteOrigin + at});
        at = nextLine(utf8, at);
    }
    state.tableBlock = last;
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

    // Inside a fenced code block that opens at the cut, the last line that starts before the first
    // change (and before any "]:" that may define): the block's opening line and the text from that
    // line on parse into the rest of the block. The opening line must end where the cut says.
    using CodeLine = MarkdownRenderState::CodeLine;
    std::optional<CodeLine> line;
    // A top-level paragraph is gone on from a place inside its text, with no opening line before it.
    const bool inParagraph = state.codeInParagraph;
    const bool openingCr =
        !inParagraph && cut.lineEnd - 1 > cut.start &&
        QStringView(source).sliced(cut.start, cut.lineEnd - 1 - cut.start).contains(QLatin1Char('\r'));
    if (cut.block > 0 && state.codeBlock == cut.block && cut.block < state.blocks.size() && !openingCr)
        for (auto it = state.codeLines.rbegin(); it != state.codeLines.rend(); ++it)
            if (it->start < same && (firstMark < 0 || firstMark >= it->start) &&
                it->events <= state.blocks[cut.block].events.size()) {
                line = *it;
                break;
            }
    std::optional<CodeLine> row = line ? std::nullopt : tableRowBefore(state, cut, same, firstMark);

    // md4c reads the last line record of a list item's paragraph as if it were a block record (to
    // tell a list item that began with two blank lines), so its result depends on the paragraph's
    // offset modulo 256: blank lines in front keep every offset as it is in the whole text.
    QByteArray utf8;
    std::optional<Recorder> recorder;
    std::vector<MarkdownRenderState::Block> parsed;
    qsizetype origin = 0;     // the source position of the parsed bytes' start, counted in UTF-16
    qsizetype byteOrigin = 0; // and in UTF-8
    const auto parseFrom = [&](const Cut &from, const std::optional<CodeLine> &inside) {
        const QStringView opening =
            inside && !inParagraph ? QStringView(source).sliced(from.start, from.lineEnd + 1 - from.start)
                                   : QStringView();
        const QByteArray head = opening.toUtf8();
        const qsizetype start = inside ? inside->start : from.start;
        const qsizetype byteStart = inside ? inside->byteStart : from.byteStart;
        const qsizetype pad = ((byteStart - head.size()) % 256 + 256) % 256;
        utf8 = QByteArray(pad, '\n');
        utf8 += head;
        const qsizetype textStart = utf8.size();
        utf8 += QStringView(source).sliced(start).toUtf8();
        parsed = recorder.emplace().record(utf8);
        origin = start - pad - opening.size();
        byteOrigin = byteStart - textStart;
        return textStart;
    };
    // The code block's first event (its opening) and its events from the line on. The first block
    // parsed then holds only those from the line on: the ones before stay in the block's record as
    // they are, neither copied nor compared again (`codeKept` of them).
    // A paragraph's first event is its own opening alone.
    const qsizetype codeOpening = (inParagraph ? 2 : 3) * qsizetype(sizeof(unsigned));
    qsizetype textStart = row ? parseFrom(tableHead(state, cut), row) : parseFrom(cut, line);
    qsizetype codeKept = 0;
    // The table's events from its first body row on parsed from the row: those before stay as they are.
    qsizetype tableHeadEvents = 0;
    if (row) {
        tableHeadEvents = headEvents(state.blocks[cut.block].events, parsed, *recorder, row->events);
        if (tableHeadEvents > 0) {
            parsed.front().events.remove(0, tableHeadEvents);
            codeKept = row->events;
        } else {
            row.reset();
            textStart = parseFrom(cut, line);
        }
    }
    if (line) {
        const QByteArray &before = state.blocks[cut.block].events;
        if (!parsed.empty() && parsed.front().events.size() >= codeOpening && before.size() >= codeOpening &&
            QByteArrayView(parsed.front().events).first(codeOpening) ==
                QByteArrayView(before).first(codeOpening)) {
            parsed.front().events.remove(0, codeOpening);
            codeKept = line->events;
        } else {
            line.reset();
            textStart = parseFrom(cut, line);
        }
    }
    // The first "]:" from `firstMark` on outside the text of a code block, parsed from the cut: the
    // text from there parses into the blocks of the whole text.
    qsizetype definition = -1;
    if (firstMark >= 0) {
        Utf16Counter units(utf8);
        const std::vector<std::pair<qsizetype, qsizetype>> &code = recorder->codeText();
        auto piece = code.cbegin();
        for (qsizetype at = utf8.indexOf("]:", textStart); at >= 0; at = utf8.indexOf("]:", at + 1)) {
            const qsizetype position = origin + units.at(at);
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
        line.reset();
        row.reset();
        codeKept = 0;
        textStart = parseFrom(cut, line);
    }
    std::erase_if(state.cuts, [&](const Cut &c) { return mayDefine || c.block > cut.block; });
    if (!mayDefine) {
        std::vector<Cut> found = findCuts(utf8, recorder->extents(), cut.block, origin, byteOrigin);
        state.cuts.insert(state.cuts.end(), found.begin(), found.end());
    }
    // The lines of the last block parsed, if it is such a code block.
    if (!line || parsed.size() > 1 || state.codeBlock != cut.block)
        state.codeLines.clear();
    else
        state.codeLines.erase(
            std::upper_bound(state.codeLines.begin(), state.codeLines.end(), line->events,
                             [](qsizetype events, const CodeLine &c) { return events < c.events; }),
            state.codeLines.end());
    state.codeBlock = std::size_t(-1);
    if (!parsed.empty() && (!recorder->codeLines().empty() || !state.codeLines.empty())) {
        const qsizetype shift = line && parsed.size() == 1 ? line->events - codeOpening : 0;
        Utf16Counter units(utf8);
        for (const auto &[events, next] : recorder->codeLines())
            state.codeLines.push_back(CodeLine{events + shift, origin + units.at(next), byteOrigin + next});
        if (!recorder->codeLines().empty())
            state.codeInParagraph = recorder->linesInParagraph();
        state.codeBlock = cut.block + parsed.size() - 1;
    }
    noteTableRows(state, cut, row, utf8, parsed, *recorder, origin, byteOrigin, tableHeadEvents);
    // The leading blocks parsed as before; md4c resolves what later text changes in earlier blocks
    // (a list going on, a closing fence) before it reports them.
    const auto beforeOf = [&](std::size_t k) {
        const QByteArrayView events(state.blocks[k].events);
        return k == cut.block ? events.sliced(std::min(codeKept, events.size())) : events;
    };
    std::size_t kept = cut.block;
    if (state.valid)
        while (kept - cut.block < parsed.size() && kept < state.blocks.size() &&
               parsed[kept - cut.block].stable && state.blocks[kept].stable &&
               QByteArrayView(parsed[kept - cut.block].events) == beforeOf(kept))
            ++kept;
    // Inside the first block that differs, the last resume point before its first changed event: the
    // events before it built what they build in the whole text.
    std::shared_ptr<const MarkdownRenderState::Resume> resume;
    if (state.valid && kept < state.blocks.size() && kept - cut.block < parsed.size() &&
        parsed[kept - cut.block].stable && state.blocks[kept].stable) {
        const qsizetype same = (kept == cut.block ? codeKept : 0) +
                               commonLength(beforeOf(kept), parsed[kept - cut.block].events);
        for (auto it = state.resumes.rbegin(); it != state.resumes.rend(); ++it)
            if ((*it)->block == kept && (*it)->offset <= same) {
                resume = *it;
                break;
            }
    }
    std::erase_if(state.resumes, [&](const std::shared_ptr<const MarkdownRenderState::Resume> &r) {
        return r->block > kept || (r->block == kept && (!resume || r->offset > resume->offset));
    });
    auto fresh = parsed.begin();
    if (codeKept > 0 && fresh != parsed.end()) {
        QByteArray &events = state.blocks[cut.block].events;
        events.truncate(codeKept);
        events += fresh->events;
        state.blocks[cut.block].stable = fresh->stable;
        ++fresh;
    }
    state.blocks.resize(codeKept > 0 ? cut.block + 1 : cut.block);
    state.blocks.insert(state.blocks.end(), std::make_move_iterator(fresh),
                        std::make_move_iterator(parsed.end()));

    const bool undo = document->isUndoRedoEnabled();
    document->setUndoRedoEnabled(false);
    const bool whole = kept == 0 && !resume;
    if (whole)
        prepare(document, style);
    QTextCursor edit(document);
    edit.beginEditBlock();
    Builder builder(document, style, images, waiting);
    int from = 0;
    if (whole) {
        state.boundaries.clear();
    } else {
        const MarkdownRenderState::Boundary boundary = resume ? resume->boundary : state.boundaries[kept];
        from = boundary.position;
        if (!resume || Builder::cutsAt(*resume)) {
            QTextCursor cutAt(document);
            cutAt.setPosition(boundary.position);
            cutAt.movePosition(QTextCursor::End, QTextCursor::KeepAnchor);
            cutAt.removeSelectedText();
            QTextCursor last(document->lastBlock());
            if (last.blockFormat() != boundary.lastBlock)
                last.setBlockFormat(boundary.lastBlock);
            if (last.blockCharFormat() != boundary.lastBlockChars)
                last.setBlockCharFormat(boundary.lastBlockChars);
        }
        state.boundaries.resize(resume ? kept + 1 : kept);
        if (resume)
            builder.resumeAt(*resume);
        else
            builder.resumeAt(boundary);
    }
    state.valid = true;
    state.source = source;
    state.parsedFrom = line ? line->start : row ? row->start : cut.start;
    builder.replay(state, kept, resume ? resume->offset : 0);
    edit.endEditBlock();
    document->setUndoRedoEnabled(undo);
    return std::min(from, builder.changedFrom());
}

void MarkdownRenderer::moveAfter(MarkdownRenderState &state, int position, int by,
                                 const std::function<QTextBlockFormat(QTextBlockFormat)> &lastBlock)
{
    const auto move = [&](MarkdownRenderState::Boundary &boundary) {
        boundary.position += by;
        boundary.lastBlock = lastBlock(boundary.lastBlock);
    };
    for (MarkdownRenderState::Boundary &boundary : state.boundaries)
        if (boundary.position > position)
            move(boundary);
    for (std::shared_ptr<const MarkdownRenderState::Resume> &resume : state.resumes)
        if (resume->boundary.position > position) {
            auto moved = std::make_shared<MarkdownRenderState::Resume>(*resume);
            move(moved->boundary);
            resume = std::move(moved);
        }
}

} // namespace ovrel

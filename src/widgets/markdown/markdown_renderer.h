#pragma once

#include "widgets/markdown/markdown_document.h"
#include "widgets/markdown/markdown_style.h"

#include <QByteArray>
#include <QString>
#include <QTextBlockFormat>
#include <QTextCharFormat>
#include <cstddef>
#include <functional>
#include <memory>
#include <vector>

class QTextDocument;

namespace ovrel {

class MarkdownImageLoader;

// What an incremental render keeps of the one before: the parse of each top-level block and where
// its output starts. Only the renderer reads it.
struct MarkdownRenderState
{
    struct Boundary
    {
        int position = 0;
        int codeBoxes = 0;
        QTextCharFormat chars;
        bool reuseBlock = true;
        // The formats of the last block then: cutting the blocks after it can leave it with theirs.
        QTextBlockFormat lastBlock;
        QTextCharFormat lastBlockChars;
    };
    struct Block
    {
        QByteArray events;  // md4c's callbacks for the block, as written by the recorder
        bool stable = true; // false when the output depends on more than the events (an image)
    };

    // A top-level block that starts a complete line (or a growing one that starts a paragraph alone)
    // after a blank one with nothing open around it:
    // the text from there on parses alone into the same blocks as in the whole text.
    struct Cut
    {
        std::size_t block = 0;
        qsizetype start = 0;     // of its first line, in the source
        qsizetype lineEnd = 0;   // the line feed that ends its first line (its start, while that grows)
        qsizetype byteStart = 0; // `start` in the source's UTF-8
    };

    // Where the build stood inside a top-level block: the offset reached in its events, with the
    // builder's state and the document then. The block's events up to there give the same output.
    struct Resume;

    bool valid = false;
    std::vector<Block> blocks;
    std::vector<Boundary> boundaries;                   // blocks.size() + 1: before each block, then the end
    std::vector<Cut> cuts;                              // by block, all after the first block
    std::vector<std::shared_ptr<const Resume>> resumes; // by block, then by offset
    // A top-level fenced code block opened at a cut, the last block parsed: after each line feed of
    // its code, the offset reached in its events and where its next line starts. Its opening line and
    // the text from such a line on parse into the rest of the block.
    struct CodeLine
    {
        qsizetype events = 0;
        qsizetype start = 0;     // in the source
        qsizetype byteStart = 0; // in the source's UTF-8
    };
    std::size_t codeBlock = std::size_t(-1);
    std::vector<CodeLine> codeLines;
    // The block is a top-level paragraph instead, the lines places inside its text from which that
    // text parses alone (no opening line) into the rest of the paragraph.
    bool codeInParagraph = false;
    // A top-level table opened at a cut, the last block parsed: where each of its body rows starts
    // and the offset reached in its events there. md4c reads a row from its one line against the
    // head's columns, so the table's head and delimiter lines (up to its first body row) and the text
    // from such a row on parse into the rest of the table.
    std::size_t tableBlock = std::size_t(-1);
    std::vector<CodeLine> tableRows;
    QString source; // the text rendered
    // How much of the source's start holds no "]:", so cannot define a link reference.
    qsizetype withoutDefinitions = 0;
    qsizetype parsedFrom = 0; // where in the source the last render parsed from (after an opening line)
};

// Renders message text into a QTextDocument through a QTextCursor: Markdown parsed by md4c
// (GitHub dialect, raw HTML kept as text), code and quote parts as they stand.
class MarkdownRenderer
{
public:
    // Clears `document` and fills it. Images come from `images` (none: every image shows its
    // alternative text); `waiting` is rendered again when an image it shows as text arrives.
    static void render(QTextDocument *document, TextKind kind, const QString &source,
                       const MarkdownStyle &style, MarkdownImageLoader *images = nullptr,
                       MarkdownDocument *waiting = nullptr);

    // Markdown rendered into a document that holds the render `state` describes: the leading
    // top-level blocks whose parse is unchanged stay as they are, the rest is rendered again. Only
    // the text from the last block that can have changed is parsed again, unless the text may
    // define a link reference, which can change any block. The same document as a whole render;
    // whole when `state` is not valid. Returns the position from which the document changed.
    static int renderIncrementally(QTextDocument *document, const QString &source, const MarkdownStyle &style,
                                   MarkdownRenderState &state, MarkdownImageLoader *images = nullptr,
                                   MarkdownDocument *waiting = nullptr);

    // The document of a render `state` describes grew by `by` characters at `position` (a block split
    // there, or -1: joined there again) without anything rendered changing: what the state notes after
    // it moves with it, and the format each such note gives the last block goes through `lastBlock`.
    static void moveAfter(MarkdownRenderState &state, int position, int by,
                          const std::function<QTextBlockFormat(QTextBlockFormat)> &lastBlock);

    // The text of an entity reference ("&amp;", "&#x1F600;"): numeric ones that are 0, surrogates or
    // beyond U+10FFFF give U+FFFD; unknown names stay as written.
    static QString decodeEntity(QStringView entity);
};

} // namespace ovrel

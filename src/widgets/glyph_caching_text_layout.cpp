#include "widgets/glyph_caching_text_layout.h"

#include <QMetaMethod>
#include <QPlainTextEdit>
#include <QSignalBlocker>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextLayout>

namespace ovrel {
namespace {

// Marks the paragraphs from `from` to `to` that are long enough. A paragraph that grows past the
// length by typing is marked by the edit that made it so, before the layout that follows it.
void cacheLongBlocks(const QTextBlock &from, const QTextBlock &to)
{
    for (QTextBlock block = from; block.isValid(); block = block.next()) {
        if (block.length() >= GlyphCachingTextLayout::cachedFromLength)
            block.layout()->setCacheEnabled(true);
        if (block == to)
            break;
    }
}

// The line that holds `position`, or the last one for the paragraph's end.
int lineAt(const QTextBlock &block, int position)
{
    const QTextLayout *layout = block.layout();
    const QTextLine line = layout->lineForTextPosition(position - block.position());
    return line.isValid() ? line.lineNumber() : layout->lineCount() - 1;
}

} // namespace

GlyphCachingTextLayout::GlyphCachingTextLayout(QTextDocument *document)
    : QPlainTextDocumentLayout(document), m_blockCount(document->blockCount())
{
    cacheLongBlocks(document->firstBlock(), document->lastBlock());
}

void GlyphCachingTextLayout::documentChanged(int from, int charsRemoved, int charsAdded)
{
    const QTextDocument *doc = document();
    const QTextBlock block = doc->findBlock(from);
    cacheLongBlocks(block, doc->findBlock(from + charsAdded));
    const bool inOneLongBlock =
        isSignalConnected(QMetaMethod::fromSignal(&GlyphCachingTextLayout::linesChanged)) &&
        doc->blockCount() == m_blockCount && block.isValid() && block == doc->findBlock(from + charsAdded) &&
        block.length() >= cachedFromLength && block.layout()->lineCount() > 0;
    m_blockCount = doc->blockCount();
    if (!inOneLongBlock) {
        QPlainTextDocumentLayout::documentChanged(from, charsRemoved, charsAdded);
        return;
    }
    // The lines before the edit's line keep their text, but the break that ends the line before it
    // can move with what the edit put at that line's start.
    const int oldLine = lineAt(block, from);
    const qreal oldHeight = blockBoundingRect(block).height();
    {
        // An edit that keeps the paragraph's height makes Qt's layout send only updateBlock.
        const QSignalBlocker quiet(this);
        QPlainTextDocumentLayout::documentChanged(from, charsRemoved, charsAdded);
    }
    if (blockBoundingRect(block).height() == oldHeight) {
        Q_EMIT linesChanged(block, qMax(0, qMin(oldLine, lineAt(block, from)) - 1));
        return;
    }
    // Lines came or went: what Qt's layout sends then.
    Q_EMIT documentSizeChanged(documentSize());
    Q_EMIT update(QRectF(0., -doc->documentMargin(), 1000000000., 1000000000.));
}

void GlyphCachingTextLayout::repaintOnlyChangedLines(QPlainTextEdit *edit)
{
    auto *layout = qobject_cast<GlyphCachingTextLayout *>(edit->document()->documentLayout());
    if (!layout)
        return;
    connect(
        layout, &GlyphCachingTextLayout::linesChanged, edit, [edit](const QTextBlock &block, int firstLine) {
            if (block.document() != edit->document())
                return;
            const QTextLayout *lines = block.layout();
            QTextCursor start(block);
            start.setPosition(block.position() +
                              lines->lineAt(qBound(0, firstLine, lines->lineCount() - 1)).textStart());
            // Half a line more above, for glyphs that reach past their line's top.
            const int top = qMax(0, edit->cursorRect(start).top() - edit->fontMetrics().lineSpacing() / 2);
            QWidget *viewport = edit->viewport();
            if (top < viewport->height())
                viewport->update(0, top, viewport->width(), viewport->height() - top);
        });
}

} // namespace ovrel

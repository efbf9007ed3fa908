#include "widgets/glyph_caching_text_layout.h"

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

} // namespace

GlyphCachingTextLayout::GlyphCachingTextLayout(QTextDocument *document) : QPlainTextDocumentLayout(document)
{
    cacheLongBlocks(document->firstBlock(), document->lastBlock());
}

void GlyphCachingTextLayout::documentChanged(int from, int charsRemoved, int charsAdded)
{
    const QTextDocument *doc = document();
    cacheLongBlocks(doc->findBlock(from), doc->findBlock(from + charsAdded));
    QPlainTextDocumentLayout::documentChanged(from, charsRemoved, charsAdded);
}

} // namespace ovrel

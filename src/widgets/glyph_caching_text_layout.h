#pragma once

#include <QPlainTextDocumentLayout>

class QPlainTextEdit;
class QTextBlock;

namespace ovrel {

// The layout of a plain-text editor's document whose long paragraphs keep their shaped glyphs
// between layouts. Qt's own frees them when a layout ends, so every cursor placement and paint shapes
// the cursor's whole paragraph again: in a paragraph of thousands of characters, two or three shapings
// of all of it per key on top of the layout's own. Glyphs stay with the paragraph only until its text
// or format changes.
// The layout itself still shapes and breaks the whole paragraph on each key: QTextLayout::beginLayout
// drops the glyphs and the lines, and a paragraph's lines can only be made anew from its start. At
// 20,000 characters that is about three quarters of a key, shaping alone more than half.
class GlyphCachingTextLayout : public QPlainTextDocumentLayout
{
    Q_OBJECT

public:
    explicit GlyphCachingTextLayout(QTextDocument *document);

    // Paragraphs from this length on (in UTF-16 units) keep their glyphs. Shorter ones shape in little
    // time, and marking one makes its layout object before the editor needs it.
    static constexpr int cachedFromLength = 512;

    // Makes `edit`, whose document this layout lays out, repaint only the lines an edit inside a long
    // paragraph can have changed. Qt repaints the whole paragraph, which in a long draft is every line
    // in view, on every key.
    static void repaintOnlyChangedLines(QPlainTextEdit *edit);

Q_SIGNALS:
    // Sent in place of updateBlock while someone listens: an edit inside the long paragraph `block`
    // left its height as it was, so only its lines from `firstLine` on can look different.
    void linesChanged(const QTextBlock &block, int firstLine);

protected:
    void documentChanged(int from, int charsRemoved, int charsAdded) override;

private:
    int m_blockCount = 0;
};

} // namespace ovrel

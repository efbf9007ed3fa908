#pragma once

#include "widgets/markdown/markdown_image_loader.h"
#include "widgets/markdown/markdown_style.h"

#include <QPointer>
#include <QTextDocument>
#include <QTextFormat>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

class QPainter;
class QTextCursor;
class QTextTable;

namespace ovrel {

struct MarkdownRenderState;

enum class TextKind
{
    markdown, // GitHub-flavoured Markdown
    code,     // a code part: the text as it stands, in the code box
    quote,    // a quote part: the text as it stands, with the quote bar
};

// Properties the renderer puts on blocks and characters for the painter and for copying.
namespace markdown_property {
inline constexpr int quoteBars = QTextFormat::UserProperty + 1;   // QList<qreal>: x of each bar
inline constexpr int codeBox = QTextFormat::UserProperty + 2;     // int > 0: one per code box
inline constexpr int listMarker = QTextFormat::UserProperty + 3;  // QString drawn before the block
inline constexpr int taskState = QTextFormat::UserProperty + 4;   // 1 open, 2 done
inline constexpr int markerRight = QTextFormat::UserProperty + 5; // qreal: right edge of the marker
inline constexpr int rule = QTextFormat::UserProperty + 6;        // bool: a horizontal rule
inline constexpr int imageSource = QTextFormat::UserProperty + 7; // QString, on an image character
inline constexpr int imageAlt = QTextFormat::UserProperty + 8;    // QString, on an image character
inline constexpr int altText = QTextFormat::UserProperty + 9;     // bool: alternative text shown instead
inline constexpr int collapsed = QTextFormat::UserProperty + 10;  // bool: an empty block that takes no room
inline constexpr int padBelow = QTextFormat::UserProperty + 11;   // bool: such a last block after a code box
// qreal, on a block that goes on the paragraph above it (split where a line starts): the top margin
// of the paragraph's first block.
inline constexpr int continuation = QTextFormat::UserProperty + 12;
// int, on a table or a chunk of one: which of the two flags below it has. The document draws its rules.
inline constexpr int tableChunk = QTextFormat::UserProperty + 13;
inline constexpr int tableGoesOnAbove = 1; // a chunk of the table stands right above it
inline constexpr int tableGoesOnBelow = 2; // and one right below it
} // namespace markdown_property

inline constexpr int markdownImageObject = QTextFormat::UserObject + 1;

// One rendered text: its source, kind and style, rendered again when the style changes or an image
// it waits for settles. Resources come only from the image loader's cache: nothing is ever read
// from a file or from the program's resources.
class MarkdownDocument : public QTextDocument
{
    Q_OBJECT

public:
    explicit MarkdownDocument(MarkdownImageLoader *images = nullptr, QObject *parent = nullptr);
    ~MarkdownDocument() override;

    void setContent(TextKind kind, const QString &source, const MarkdownStyle &style);
    // The same result, for a text that grows (the live reply): Markdown in the same style renders
    // again only from its first top-level block that differs from the last render. Returns the
    // position from which the document changed.
    int updateContent(TextKind kind, const QString &source, const MarkdownStyle &style);
    // Renders again when the style differs.
    void setStyle(const MarkdownStyle &style);
    // Renders the same content again, with the images the loader holds now.
    void rerender();

    TextKind kind() const { return m_kind; }
    const QString &source() const { return m_source; }
    const MarkdownStyle &style() const { return m_style; }
    MarkdownImageLoader *imageLoader() const { return m_images; }

    // Positions run from 0 to textLength(). They count the text as rendered: the blocks a long
    // paragraph is split into (below) are one paragraph there.
    int textLength() const;
    // The characters at those positions, breaks as the document holds them.
    QString rawText() const;
    // A position counted so, in the document's own blocks, and back. A split's start is the start
    // of the line that follows it.
    int toDocument(int position) const;
    int fromDocument(int position) const;
    // The paragraph around a document position, as one text, and where it starts.
    std::pair<int, QString> paragraphAt(int documentPosition) const;

    // Live text only, laid out at its width: a last paragraph that runs long is split into blocks
    // where its lines start, so a delta lays out only its last lines again, not all of it. Each split
    // looks as the line break it stands at. Returns whether it split.
    bool splitTrailingParagraph();
    // Makes the paragraph one block again and leaves the document unlaid (its page size null), for
    // a layout at another width, where its lines break elsewhere.
    void joinSplits();
    bool hasSplits() const { return !m_splits.empty(); }
    // The text between two positions as it is copied: breaks as "\n", table cells apart by "\t",
    // images as their alternative text.
    QString copyText(int from, int to) const;
    QString copyText() const { return copyText(0, textLength()); }

    // A long table's columns take shares of the width: laid out at a width, it fills it, so only a
    // layout without a width tells its ideal width.
    bool fillsWidth() const;
    // The last chunk of a long table when the document ends in it: the one a growing table adds its
    // rows to.
    QTextTable *growingTableChunk() const;
    // That chunk's width as a layout without a width gives it, measured on a copy of the chunk alone:
    // the document's ideal width is the larger of it and what stands above. None for a chunk that
    // holds an image.
    std::optional<qreal> chunkIdealWidth(const QTextTable *chunk) const;
    // What each column of one row of such a chunk takes so (its text and its cell's padding), and
    // what the chunk adds around its columns, measured on a copy of the row alone: without a width,
    // a chunk is as wide as those margins and, in each column, its widest row. None for a chunk of
    // one column or a row that holds an image.
    struct RowWidths
    {
        std::vector<qreal> columns;
        qreal margins = 0;
    };
    std::optional<RowWidths> rowIdealWidths(const QTextTable *chunk, int row) const;

    // Code boxes, quote bars, list markers and rules (under the text, the boxes and rules reaching
    // `width`), then the text, with the selection [first, second) highlighted.
    void draw(QPainter *painter, const QRectF &clip, std::optional<std::pair<int, int>> selection,
              qreal width) const;

Q_SIGNALS:
    // The content was rendered again (after an image settled or a style change); its size may differ.
    void rerendered();

protected:
    QVariant loadResource(int type, const QUrl &name) override;

private:
    int render();
    // Drops the splits a render cut away or changed the text just after: the line break a split
    // stands at depends on the text a little past it. Returns `from` as it counts after that.
    int keepSplitsBefore(int from);
    void joinAt(int separator);
    bool isSplitAt(int separator) const;
    int documentLength() const;
    void paintDecorations(QPainter *painter, const QRectF &clip, qreal width) const;
    void addTableRules(std::vector<QRectF> &rules, const QTextTable *table) const;
    // A copy of the selection in a document of its own, laid out without a width; none when the
    // selection holds an image. The copy lasts until the next one.
    QTextDocument *measureAlone(const QTextCursor &selection) const;

    QPointer<MarkdownImageLoader> m_images;
    TextKind m_kind = TextKind::markdown;
    QString m_source;
    MarkdownStyle m_style;
    std::unique_ptr<MarkdownRenderState> m_incremental; // kept only by updateContent()
    std::vector<int> m_splits; // the separators of a split paragraph, in document positions
    mutable std::unique_ptr<QTextDocument> m_chunkMeasure; // for measureAlone()
};

} // namespace ovrel

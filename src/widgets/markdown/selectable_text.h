#pragma once

#include "widgets/markdown/markdown_document.h"

#include <QColor>
#include <QPointer>
#include <QRect>
#include <QWidget>
#include <algorithm>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

namespace ovrel {

class MarkdownImageLoader;

// One rendered text, painted from its laid-out document (no editor): height for a width, hit tests
// and the selection range it is given. Mouse events pass to its parents, so the list around it
// drives the selection.
class SelectableText : public QWidget
{
    Q_OBJECT

public:
    explicit SelectableText(QWidget *parent = nullptr);
    ~SelectableText() override;

    // The program's shared loader unless set; none shows every image as its alternative text.
    void setImageLoader(MarkdownImageLoader *loader);
    // The colour of the text, given by its bubble; the theme's text colour until set.
    void setTextColor(const QColor &color);

    // Renders `source` with the theme in force; the same content again changes nothing.
    void setContent(TextKind kind, const QString &source);
    // Markdown that grows as it streams (the live reply): rendered again only from its first
    // top-level block that changed, and measured without laying it out at widths other than its own.
    void setLiveMarkdown(const QString &source);
    // Drops the document (an item put back in the pool holds none).
    void clear();
    bool hasDocument() const { return m_document != nullptr; }
    const MarkdownDocument *document() const { return m_document.get(); }

    int textLength() const;
    // The nearest text position to a point in this widget's coordinates.
    int hitTest(const QPointF &point) const;
    // The position of the character under a point (the nearest one beside it on its line).
    int characterAt(const QPointF &point) const;
    // The word (by Unicode word boundaries) around a position; never half a character.
    std::pair<int, int> wordAt(int position) const;
    QString copyText(int from, int to) const;

    void setSelection(std::optional<std::pair<int, int>> range);
    std::optional<std::pair<int, int>> selectionRange() const { return m_selection; }

    // What assistive technology reads: the document's characters at their positions, breaks as "\n".
    QString accessibleText() const;
    // The rectangle of the character at `position`, in this widget's coordinates.
    QRect characterRect(int position) const;
    // The caret assistive technology moves through the text: it is not drawn.
    int caretPosition() const { return std::clamp(m_caret, 0, textLength()); }
    void setCaretPosition(int position) { m_caret = std::clamp(position, 0, textLength()); }
    // A selection asked for from outside the list's mouse handling (assistive technology): the list
    // around the text holds it, so every text of the list agrees; a text on its own keeps it itself.
    void requestSelection(int from, int to);

    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    // The width the text takes when it may take at most `limit`: laid out at the limit alone (where
    // it most likely stands next), not also at its ideal width.
    int widthWithin(int limit) const;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

Q_SIGNALS:
    // Rendered again (an image arrived, the theme changed): the height may differ.
    void contentChanged();

protected:
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void changeEvent(QEvent *event) override;

private:
    MarkdownStyle currentStyle() const;
    void ensureDocument();
    void clampSelection();
    void contentSet();
    void layoutAt(qreal width) const;
    // hitTest() in the document's own positions.
    int documentHitTest(const QPointF &point) const;
    // Live text only: lays it out for a widget of `width`, at that width or, where that changes
    // nothing, at one far wider.
    void layoutLiveAt(qreal width) const;
    // Whether the layout places something by the width: a table, a line aligned but to the left.
    bool placedByWidth() const;
    static constexpr qreal unwrappedLayoutWidth = 1 << 15;
    // Lays out at the widget's width only once a layout has placed it: before that, its width is
    // none it will be given.
    void layoutPlaced() const;
    void forgetMeasures();
    void catchUpUnwrapped() const;
    // The copy's ideal width, known while it stays behind a growing table's last chunk.
    qreal unwrappedIdealWidth() const;
    bool unwrappedIdealKnown() const { return !m_unwrappedPending || m_growingChunk; }
    // After the copy is brought up to date: follows the table chunk the text ends in, if any.
    void trackGrowingChunk() const;
    // Whether a change from `from` on only grew that chunk, so the ideal width follows without the
    // copy; if so, the chunk's state holds the new ideal width.
    bool onlyGrewChunk(int from) const;
    void restyleUnwrapped(const MarkdownStyle &style);
    // Whether a line of the live text is broken by the width rather than by the text.
    bool wraps() const;
    void onRerendered();
    // Live text only: splits a long last paragraph where it is laid out at the widget's width.
    void splitLongParagraph();

    // What decides how one laid-out line of the live text looks: where it stands, its characters and
    // their formats. Lines that compare equal need no painting.
    struct LineMark
    {
        QRectF rect; // in document coordinates
        int start = 0;
        QString text;
        std::vector<std::pair<int, int>> formats; // (position, format index) of each fragment
        int blockFormat = 0;
        int blockCharFormat = 0;
        bool firstInBlock = false;

        bool operator==(const LineMark &) const = default;
    };
    std::vector<LineMark> lineMarksFrom(int position) const;
    // The top, in this widget, from which the live text is painted again after an update from `from`;
    // `marks` (the lines from there on) are kept for the next update.
    int firstChangedTop(int from, std::vector<LineMark> marks);

    MarkdownImageLoader *m_loader;
    bool m_loaderSet = false;
    std::optional<QColor> m_textColor;
    std::unique_ptr<MarkdownDocument> m_document;
    // Live text only: the same text laid out without a width, for its ideal size. Once that is wider
    // than the widget, a delta leaves it behind (pending) until a width that large is asked about.
    std::unique_ptr<MarkdownDocument> m_unwrapped;
    mutable std::optional<QString> m_unwrappedPending;
    // The last chunk of a long table the live text ends in, its width alone and the copy's ideal
    // width, which is the larger of that and what stands above the chunk. A delta that only grows the
    // chunk leaves the copy behind: the width above is as it was, so measuring the chunk tells the
    // ideal width, unless the chunk narrowed and may have been the widest.
    struct GrowingChunk
    {
        QPointer<QTextTable> chunk;
        qreal width = 0;
        qreal ideal = 0;
        // Each row's column widths, measured alone, when they added up to the chunk's width: then a
        // delta measures only the rows it changed.
        std::vector<std::vector<qreal>> rows;
        qreal margins = 0;
    };
    // The chunk's width from its rows, measuring again those from `first` on; none unless each row
    // can be measured so.
    std::optional<qreal> chunkWidthByRows(GrowingChunk &growing, int first) const;
    mutable std::optional<GrowingChunk> m_growingChunk;
    // Live text only: the lines from the last update's first changed position on.
    std::vector<LineMark> m_liveMarks;
    // Settled text only: its ideal size and the heights of the last widths asked, kept until it is
    // rendered again, so measuring a row lays it out once per width.
    mutable std::optional<QSize> m_idealSize;
    mutable std::vector<std::pair<int, int>> m_heights;
    // Settled text only: the hint while it is laid out at a width where a line wraps (its ideal width
    // is larger than that width, by how much is not known), and that width.
    mutable std::optional<std::pair<qreal, QSize>> m_wrappedHint;
    std::optional<std::pair<int, int>> m_selection;
    int m_caret = 0;
};

} // namespace ovrel

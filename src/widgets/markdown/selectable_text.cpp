#include "widgets/markdown/selectable_text.h"

#include "theme/theme_controller.h"
#include "widgets/markdown/markdown_image_loader.h"
#include "widgets/markdown/selectable_list_view.h"

#include <QAbstractTextDocumentLayout>
#include <QAccessible>
#include <QAccessibleWidget>
#include <QEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QResizeEvent>
#include <QTextBlock>
#include <QTextBoundaryFinder>
#include <QTextFrame>
#include <QTextTable>
#include <algorithm>
#include <cmath>
#include <limits>

namespace ovrel {
namespace {

bool isLastLine(const QTextLayout *layout, const QTextLine &line)
{
    return line.lineNumber() == layout->lineCount() - 1;
}

// A rendered text as a screen reader reads it: a paragraph with the Text interface, its selection
// the list's, its caret one of its own.
class SelectableTextAccessible final : public QAccessibleWidget, public QAccessibleTextInterface
{
public:
    explicit SelectableTextAccessible(SelectableText *text) : QAccessibleWidget(text, QAccessible::Paragraph)
    {
    }

    void *interface_cast(QAccessible::InterfaceType type) override
    {
        if (type == QAccessible::TextInterface)
            return static_cast<QAccessibleTextInterface *>(this);
        return QAccessibleWidget::interface_cast(type);
    }

    QAccessible::State state() const override
    {
        QAccessible::State state = QAccessibleWidget::state();
        state.readOnly = true;
        state.multiLine = true;
        state.selectableText = true;
        return state;
    }

    QString text(QAccessible::Text kind) const override
    {
        // A paragraph is read through its text, not a name that repeats it.
        if (kind == QAccessible::Value)
            return textWidget()->accessibleText();
        return QAccessibleWidget::text(kind);
    }

    void selection(int index, int *start, int *end) const override
    {
        *start = *end = 0;
        if (const auto range = textWidget()->selectionRange(); range && index == 0) {
            *start = range->first;
            *end = range->second;
        }
    }
    int selectionCount() const override { return textWidget()->selectionRange() ? 1 : 0; }
    void addSelection(int start, int end) override { setSelection(0, start, end); }
    void removeSelection(int index) override
    {
        if (index == 0)
            textWidget()->requestSelection(0, 0);
    }
    void setSelection(int index, int start, int end) override
    {
        if (index != 0)
            return;
        const int length = characterCount();
        start = std::clamp(start, 0, length);
        end = end < 0 ? length : std::clamp(end, 0, length);
        textWidget()->requestSelection(std::min(start, end), std::max(start, end));
        textWidget()->setCaretPosition(end);
    }

    int cursorPosition() const override { return textWidget()->caretPosition(); }
    void setCursorPosition(int position) override { textWidget()->setCaretPosition(position); }

    QString text(int start, int end) const override
    {
        const QString all = textWidget()->accessibleText();
        if (end < 0 || end > all.size())
            end = static_cast<int>(all.size());
        start = std::clamp(start, 0, end);
        return all.mid(start, end - start);
    }
    int characterCount() const override { return static_cast<int>(textWidget()->accessibleText().size()); }

    QRect characterRect(int offset) const override
    {
        const QRect local = textWidget()->characterRect(offset);
        if (local.isNull())
            return QRect();
        return QRect(textWidget()->mapToGlobal(local.topLeft()), local.size());
    }
    int offsetAtPoint(const QPoint &point) const override
    {
        const QPoint local = textWidget()->mapFromGlobal(point);
        if (!textWidget()->rect().contains(local))
            return -1;
        return textWidget()->characterAt(local);
    }
    void scrollToSubstring(int, int) override {}
    QString attributes(int offset, int *start, int *end) const override
    {
        *start = *end = offset;
        return QString();
    }

private:
    SelectableText *textWidget() const { return static_cast<SelectableText *>(widget()); }
};

QAccessibleInterface *selectableTextAccessible(const QString &, QObject *object)
{
    if (auto *text = qobject_cast<SelectableText *>(object))
        return new SelectableTextAccessible(text);
    return nullptr;
}

} // namespace

SelectableText::SelectableText(QWidget *parent) : QWidget(parent), m_loader(nullptr)
{
    // Before anything makes an interface for it: Qt keeps the first one.
    static const bool installed = [] {
        QAccessible::installFactory(selectableTextAccessible);
        return true;
    }();
    Q_UNUSED(installed);
    setCursor(Qt::IBeamCursor);
    setFocusPolicy(Qt::NoFocus);
    setAttribute(Qt::WA_StaticContents);
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
}

SelectableText::~SelectableText() = default;

void SelectableText::setImageLoader(MarkdownImageLoader *loader)
{
    m_loader = loader;
    m_loaderSet = true;
}

void SelectableText::setTextColor(const QColor &color)
{
    if (m_textColor == color)
        return;
    m_textColor = color;
    if (m_document)
        m_document->setStyle(currentStyle());
    restyleUnwrapped(currentStyle());
}

MarkdownStyle SelectableText::currentStyle() const
{
    const OvrelTheme &theme = currentTheme();
    return MarkdownStyle::fromTheme(theme, m_textColor.value_or(theme.colors().text));
}

void SelectableText::ensureDocument()
{
    if (m_document)
        return;
    m_document = std::make_unique<MarkdownDocument>(m_loaderSet ? m_loader : MarkdownImageLoader::shared());
    connect(m_document.get(), &MarkdownDocument::rerendered, this, &SelectableText::onRerendered);
}

void SelectableText::setContent(TextKind kind, const QString &source)
{
    if (m_document && !m_unwrapped && m_document->kind() == kind && m_document->source() == source) {
        m_document->setStyle(currentStyle());
        return;
    }
    ensureDocument();
    m_unwrapped.reset();
    m_unwrappedPending.reset();
    m_growingChunk.reset();
    m_liveMarks.clear();
    forgetMeasures();
    // Without a page size the layout ignores the edits: the text is laid out once, at the width it
    // is given next, not first at its ideal width as it is built.
    m_document->setPageSize(QSizeF(0, 0));
    m_document->setContent(kind, source, currentStyle());
    contentSet();
}

void SelectableText::setLiveMarkdown(const QString &source)
{
    const MarkdownStyle style = currentStyle();
    if (m_document && m_unwrapped && m_document->source() == source) {
        m_document->setStyle(style);
        restyleUnwrapped(style);
        return;
    }
    ensureDocument();
    if (!m_unwrapped) {
        m_unwrapped = std::make_unique<MarkdownDocument>(m_document->imageLoader());
        connect(m_unwrapped.get(), &MarkdownDocument::rerendered, this, &SelectableText::onRerendered);
    }
    forgetMeasures();
    const int from = m_document->updateContent(TextKind::markdown, source, style);
    clampSelection();
    layoutAt(width());
    // A growing table's last chunk tells the ideal width without the copy. A line that wraps at this
    // width makes the ideal width larger than it, and the copy already says so: only a width as large
    // as that needs the copy brought up to date. Not before a layout has given the widget its width:
    // one that was never placed would wrap at a width it never had.
    if (onlyGrewChunk(from)) {
        m_unwrappedPending = source;
    } else if (testAttribute(Qt::WA_Resized) && width() > 0 && !m_unwrapped->isEmpty() &&
               unwrappedIdealWidth() > width() && wraps()) {
        m_unwrappedPending = source;
        m_growingChunk.reset();
    } else {
        m_unwrappedPending.reset();
        m_unwrapped->updateContent(TextKind::markdown, source, style);
        trackGrowingChunk();
    }
    updateGeometry();
    // Only the lines that look different are painted again.
    const int top = std::max(0, firstChangedTop(from, lineMarksFrom(from)));
    if (top < height())
        update(QRect(0, top, width(), height() - top));
    splitLongParagraph();
}

void SelectableText::splitLongParagraph()
{
    // Split where it is laid out, a long last paragraph looks as it did; the lines noted for the next
    // update stand at other positions now, so that update paints from the block it changes.
    if (m_unwrapped && !m_selection && testAttribute(Qt::WA_Resized) && width() > 0 &&
        m_document->textWidth() == width() && m_document->splitTrailingParagraph())
        m_liveMarks.clear();
}

std::vector<SelectableText::LineMark> SelectableText::lineMarksFrom(int position) const
{
    std::vector<LineMark> marks;
    const QAbstractTextDocumentLayout *layout = m_document->documentLayout();
    const QTextBlock first = m_document->findBlock(position);
    for (QTextBlock block = first; block.isValid(); block = block.next()) {
        const QTextLayout *lines = block.layout();
        if (!lines)
            continue;
        const QPointF origin = layout->blockBoundingRect(block).topLeft();
        // (start, end, format index) of each fragment. They follow one another, so only the first
        // one's position is looked up.
        struct Run
        {
            int start, end, format;
        };
        std::vector<Run> runs;
        int at = -1;
        for (QTextBlock::iterator it = block.begin(); !it.atEnd(); ++it) {
            const QTextFragment fragment = it.fragment();
            if (at < 0)
                at = fragment.position();
            runs.push_back(Run{at, at + fragment.length(), fragment.charFormatIndex()});
            at += fragment.length();
        }
        const QString text = block.text();
        // In the block where the change starts, the lines before the one above the change are as
        // they were: the greedy line breaking decides each line from the text up to a little past
        // its end.
        int firstLine = 0;
        if (block == first && lines->lineCount() > 0) {
            const QTextLine changed = lines->lineForTextPosition(position - block.position());
            firstLine = changed.isValid() ? std::max(0, changed.lineNumber() - 1) : 0;
        }
        auto run = runs.cbegin();
        for (int i = firstLine; i < lines->lineCount(); ++i) {
            const QTextLine line = lines->lineAt(i);
            LineMark mark;
            mark.rect = line.naturalTextRect().translated(origin);
            mark.rect.setHeight(line.height());
            mark.start = block.position() + line.textStart();
            mark.text = text.mid(line.textStart(), line.textLength());
            const int end = mark.start + line.textLength();
            while (run != runs.cend() && run->end <= mark.start)
                ++run;
            for (auto in = run; in != runs.cend() && in->start < end; ++in)
                mark.formats.emplace_back(std::max(in->start, mark.start), in->format);
            mark.blockFormat = block.blockFormatIndex();
            mark.blockCharFormat = block.charFormatIndex();
            mark.firstInBlock = i == 0;
            marks.push_back(std::move(mark));
        }
    }
    return marks;
}

int SelectableText::firstChangedTop(int from, std::vector<LineMark> marks)
{
    std::vector<LineMark> before = std::exchange(m_liveMarks, std::move(marks));
    const std::vector<LineMark> &after = m_liveMarks;
    // From a little above a block's first line: the decorations of the block before (a quote bar, a
    // code box's padding) reach into it. A later line's own block paints them under it anyway.
    const int pad = m_document->style().codePadding;
    const auto topOf = [pad](const LineMark &mark) {
        return static_cast<int>(std::floor(mark.rect.top())) - (mark.firstInBlock ? pad : 0);
    };
    const int blockTop =
        static_cast<int>(
            std::floor(m_document->documentLayout()->blockBoundingRect(m_document->findBlock(from)).top())) -
        pad;
    if (after.empty())
        return blockTop;
    // The lines before the update from the first one that now starts where the changed block does.
    auto old = std::find_if(before.cbegin(), before.cend(),
                            [&](const LineMark &mark) { return mark.start == after.front().start; });
    if (old == before.cend())
        return blockTop;
    for (const LineMark &mark : after) {
        if (old == before.cend() || !(*old == mark))
            return topOf(mark);
        ++old;
    }
    // Every line as it was; lines that are gone leave from where the first of them stood.
    return old == before.cend() ? height() : static_cast<int>(std::floor(old->rect.top())) - pad;
}

void SelectableText::clampSelection()
{
    if (m_selection)
        m_selection = std::make_pair(std::min(m_selection->first, textLength()),
                                     std::min(m_selection->second, textLength()));
}

void SelectableText::contentSet()
{
    clampSelection();
    layoutPlaced();
    updateGeometry();
    update();
}

void SelectableText::clear()
{
    m_document.reset();
    m_unwrapped.reset();
    m_unwrappedPending.reset();
    m_growingChunk.reset();
    m_liveMarks.clear();
    forgetMeasures();
    m_selection.reset();
    updateGeometry();
    update();
}

void SelectableText::onRerendered()
{
    m_liveMarks.clear();
    forgetMeasures();
    // A settled image can change the width above the chunk the copy stayed behind.
    if (m_growingChunk && m_unwrappedPending)
        catchUpUnwrapped();
    layoutPlaced();
    updateGeometry();
    update();
    Q_EMIT contentChanged();
}

int SelectableText::textLength() const
{
    return m_document ? m_document->textLength() : 0;
}

void SelectableText::layoutAt(qreal width) const
{
    if (!m_document)
        return;
    if (m_unwrapped) {
        layoutLiveAt(width);
        return;
    }
    if (m_document->textWidth() != width || m_document->pageSize().isNull())
        m_document->setTextWidth(std::max<qreal>(1, width));
}

bool SelectableText::placedByWidth() const
{
    if (!m_document->rootFrame()->childFrames().isEmpty())
        return true;
    const QVariant aligned = m_document->documentLayout()->property("contentHasAlignment");
    return !aligned.isValid() || aligned.toBool();
}

void SelectableText::layoutLiveAt(qreal width) const
{
    // Not at no width: a row sized to its text while it had none gives it none, and a long text
    // laid out there would break at every character.
    if (width < 1) {
        m_document->joinSplits();
        if (!m_document->pageSize().isNull())
            m_document->setPageSize(QSizeF(0, 0));
        return;
    }
    // A text that wraps nowhere at a width, with nothing in it placed by the width (no table, no line
    // aligned but to the left), lays out alike at every width from its ideal one on: it is laid out
    // far wider, so growing wider as it streams lays none of it out again (the code boxes and rules
    // are drawn to the widget's width).
    const qreal laidOut = m_document->pageSize().isNull() ? -1 : m_document->textWidth();
    // A copy that measured nothing yet (the first text is set before it is) tells no ideal width.
    const qreal ideal = std::ceil(unwrappedIdealWidth());
    if (unwrappedIdealKnown() && !m_unwrapped->isEmpty() && width >= ideal && !placedByWidth()) {
        if (laidOut < ideal) {
            m_document->joinSplits();
            m_document->setTextWidth(std::max(width, unwrappedLayoutWidth));
        }
        return;
    }
    if (laidOut != width) {
        // Its lines break elsewhere at another width: a split paragraph is one block again first.
        m_document->joinSplits();
        m_document->setTextWidth(width);
    }
}

void SelectableText::layoutPlaced() const
{
    if (testAttribute(Qt::WA_Resized))
        layoutAt(width());
}

void SelectableText::forgetMeasures()
{
    m_idealSize.reset();
    m_heights.clear();
    m_wrappedHint.reset();
}

bool SelectableText::wraps() const
{
    m_document->size(); // lays it out to the end
    for (QTextBlock block = m_document->begin(); block.isValid(); block = block.next()) {
        const QTextLayout *lines = block.layout();
        if (!lines || lines->lineCount() < 2)
            continue;
        const QString text = block.text();
        // Every line but the last ends in a break of the text itself, or the width broke it.
        for (int i = 0; i + 1 < lines->lineCount(); ++i) {
            const QTextLine line = lines->lineAt(i);
            const int end = line.textStart() + line.textLength();
            if (end <= 0 || end > text.size() || text.at(end - 1) != QChar::LineSeparator)
                return true;
        }
    }
    return false;
}

void SelectableText::catchUpUnwrapped() const
{
    if (m_unwrapped && m_unwrappedPending) {
        m_unwrapped->updateContent(TextKind::markdown, *std::exchange(m_unwrappedPending, std::nullopt),
                                   m_document->style());
        trackGrowingChunk();
    }
}

qreal SelectableText::unwrappedIdealWidth() const
{
    return m_unwrappedPending && m_growingChunk ? m_growingChunk->ideal : m_unwrapped->idealWidth();
}

void SelectableText::trackGrowingChunk() const
{
    m_growingChunk.reset();
    QTextTable *chunk = m_document->growingTableChunk();
    if (!chunk)
        return;
    const std::optional<qreal> width = m_document->chunkIdealWidth(chunk);
    if (!width)
        return;
    m_growingChunk = GrowingChunk{chunk, *width, m_unwrapped->idealWidth(), {}, 0};
    // Rows measured alone stand in for the chunk only where they add up to it.
    if (chunkWidthByRows(*m_growingChunk, 0) != width)
        m_growingChunk->rows.clear();
}

std::optional<qreal> SelectableText::chunkWidthByRows(GrowingChunk &growing, int first) const
{
    const QTextTable *chunk = growing.chunk;
    growing.rows.resize(std::size_t(std::min(first, chunk->rows())));
    for (int row = first; row < chunk->rows(); ++row) {
        std::optional<MarkdownDocument::RowWidths> widths = m_document->rowIdealWidths(chunk, row);
        if (!widths) {
            growing.rows.clear();
            return std::nullopt;
        }
        growing.rows.push_back(std::move(widths->columns));
        growing.margins = widths->margins;
    }
    std::vector<qreal> widest(std::size_t(chunk->columns()), 0);
    for (const std::vector<qreal> &row : growing.rows)
        for (std::size_t column = 0; column < widest.size() && column < row.size(); ++column)
            widest[column] = std::max(widest[column], row[column]);
    qreal width = growing.margins;
    for (const qreal column : widest)
        width += column;
    return width;
}

bool SelectableText::onlyGrewChunk(int from) const
{
    // A change from the chunk's start on leaves all above it as it was.
    if (!m_growingChunk || !m_growingChunk->chunk ||
        m_growingChunk->chunk != m_document->growingTableChunk() ||
        from < m_growingChunk->chunk->firstPosition() - 1)
        return false;
    const QTextTable *chunk = m_growingChunk->chunk;
    std::optional<qreal> width;
    if (!m_growingChunk->rows.empty()) {
        // The row the change starts in, and the one before when it starts where that row ends.
        const QTextTableCell cell = chunk->cellAt(std::max(from, chunk->firstPosition()));
        int first = cell.isValid() ? cell.row() : chunk->rows() - 1;
        if (!cell.isValid() || from <= cell.firstPosition())
            --first;
        width = chunkWidthByRows(*m_growingChunk, std::max(0, first));
    }
    if (!width)
        width = m_document->chunkIdealWidth(chunk);
    // Narrower, a chunk that was the widest leaves an ideal width only the copy knows.
    if (!width || (*width < m_growingChunk->width && m_growingChunk->ideal <= m_growingChunk->width)) {
        m_growingChunk.reset();
        return false;
    }
    m_growingChunk->ideal = std::max(m_growingChunk->ideal, *width);
    m_growingChunk->width = *width;
    return true;
}

void SelectableText::restyleUnwrapped(const MarkdownStyle &style)
{
    if (!m_unwrapped || m_unwrapped->style() == style)
        return;
    // Widths measured in the old style are gone with it.
    m_growingChunk.reset();
    if (m_unwrappedPending) {
        catchUpUnwrapped();
    } else {
        m_unwrapped->setStyle(style);
        trackGrowingChunk();
    }
}

int SelectableText::heightForWidth(int width) const
{
    if (!m_document)
        return 0;
    if (m_unwrapped) {
        // Nothing wraps at the ideal width or wider: the height is the unwrapped one (not so for a
        // table whose columns take shares of the width). Another width is laid out and kept, as the
        // widget is most likely given it next.
        if (width != this->width() && width >= std::ceil(unwrappedIdealWidth()) &&
            !m_document->fillsWidth()) {
            if (m_unwrappedPending) {
                // Its ideal width can have changed with the text it was behind; the size hint
                // says so once this measuring is over.
                catchUpUnwrapped();
                QMetaObject::invokeMethod(const_cast<SelectableText *>(this), &QWidget::updateGeometry,
                                          Qt::QueuedConnection);
            }
            if (width >= std::ceil(m_unwrapped->idealWidth()))
                return static_cast<int>(std::ceil(m_unwrapped->size().height()));
        }
        layoutAt(width);
        return static_cast<int>(std::ceil(m_document->size().height()));
    }
    for (const auto &[measured, height] : m_heights)
        if (measured == width)
            return height;
    layoutAt(width);
    const int height = static_cast<int>(std::ceil(m_document->size().height()));
    if (width != this->width())
        layoutPlaced();
    // A layout asks about two or three widths (the lane's, the content's, the ideal one).
    if (m_heights.size() >= 4)
        m_heights.erase(m_heights.begin());
    m_heights.emplace_back(width, height);
    return height;
}

int SelectableText::widthWithin(int limit) const
{
    if (!m_document)
        return 0;
    limit = std::max(1, limit);
    if (m_unwrapped || m_idealSize)
        return std::min(limit, sizeHint().width());
    const int height = heightForWidth(limit);
    layoutAt(limit);
    // Nothing wraps at the limit: the text is laid out as it is without a width, its ideal size known
    // (unless a table fills the limit: then the layout without a width tells it).
    if (wraps())
        return limit;
    if (m_document->fillsWidth())
        return std::min(limit, sizeHint().width());
    m_idealSize = QSize(static_cast<int>(std::ceil(m_document->idealWidth())), height);
    return std::min(limit, m_idealSize->width());
}

QSize SelectableText::sizeHint() const
{
    if (!m_document)
        return QSize(0, 0);
    if (m_unwrapped) {
        // Behind the text, the copy tells only that the text is wider than the widget, not by how
        // much: it asks for all the width there is (given more than it needs, heightForWidth() brings
        // the copy up to date and the hint follows). The height is the one at the widget's width.
        if (m_unwrappedPending) {
            layoutAt(width());
            const int height = static_cast<int>(std::ceil(m_document->size().height()));
            return QSize(unwrappedIdealKnown() ? static_cast<int>(std::ceil(unwrappedIdealWidth()))
                                               : QWIDGETSIZE_MAX,
                         height);
        }
        return QSize(static_cast<int>(std::ceil(m_unwrapped->idealWidth())),
                     static_cast<int>(std::ceil(m_unwrapped->size().height())));
    }
    // As wide as the longest line wants, as a label is. Nothing wraps at that width, so its height
    // is the one laid out without a width.
    if (!m_idealSize && !m_document->pageSize().isNull() && m_document->textWidth() > 0 &&
        !m_document->fillsWidth()) {
        // Already laid out at a width: a text that does not wrap there has that layout as its ideal
        // one; one that wraps asks for all the width there is, as it wants more than it has.
        const qreal at = m_document->textWidth();
        if (m_wrappedHint && m_wrappedHint->first == at)
            return m_wrappedHint->second;
        const int height = static_cast<int>(std::ceil(m_document->size().height()));
        if (wraps()) {
            m_wrappedHint = std::make_pair(at, QSize(QWIDGETSIZE_MAX, height));
            return m_wrappedHint->second;
        }
        m_idealSize = QSize(static_cast<int>(std::ceil(m_document->idealWidth())), height);
    }
    if (!m_idealSize) {
        // Setting a width lays the whole text out again even when it is the same.
        if (m_document->textWidth() != -1)
            m_document->setTextWidth(-1);
        m_idealSize = QSize(static_cast<int>(std::ceil(m_document->idealWidth())),
                            static_cast<int>(std::ceil(m_document->size().height())));
        layoutPlaced();
    }
    return *m_idealSize;
}

QSize SelectableText::minimumSizeHint() const
{
    return QSize(0, 0);
}

int SelectableText::hitTest(const QPointF &point) const
{
    return m_document ? m_document->fromDocument(documentHitTest(point)) : 0;
}

int SelectableText::documentHitTest(const QPointF &point) const
{
    layoutAt(width());
    const QSizeF size = m_document->size();
    if (point.y() < 0)
        return 0;
    const int last = m_document->toDocument(textLength());
    if (point.y() >= size.height())
        return last;
    const QPointF inside(std::clamp<qreal>(point.x(), 0, std::max<qreal>(0, size.width() - 1)), point.y());
    const int found = m_document->documentLayout()->hitTest(inside, Qt::FuzzyHit);
    const int position = found < 0 ? 0 : std::clamp(found, 0, last);
    // Qt's own answer inside a cluster of several glyphs (an emoji sequence drawn by a fallback
    // font) can jump to the end of the line; the nearest cursor position of the line is what a
    // person points at.
    const QTextBlock block = m_document->findBlock(position);
    const QTextLayout *layout = block.layout();
    if (!layout || layout->lineCount() == 0)
        return position;
    const QPointF origin = m_document->documentLayout()->blockBoundingRect(block).topLeft();
    const QPointF local = point - origin;
    QTextLine line = layout->lineForTextPosition(position - block.position());
    for (int i = 0; i < layout->lineCount(); ++i) {
        const QTextLine candidate = layout->lineAt(i);
        if (local.y() >= candidate.y() && local.y() < candidate.y() + candidate.height())
            line = candidate;
    }
    if (!line.isValid())
        return position;
    int best = position;
    qreal bestDistance = std::numeric_limits<qreal>::max();
    const int end = line.textStart() + line.textLength();
    for (int offset = line.textStart(); offset <= end; offset = layout->nextCursorPosition(offset)) {
        const qreal distance = std::abs(line.cursorToX(offset) - local.x());
        if (distance < bestDistance) {
            bestDistance = distance;
            best = offset;
        }
        if (offset >= end)
            break;
    }
    // The end of a wrapped line is the start of the next one: stay on this line's text. A paragraph
    // split into blocks wraps at the end of each block but its last.
    const bool wrapped =
        !isLastLine(layout, line) || block.next().blockFormat().hasProperty(markdown_property::continuation);
    if (best == end && wrapped && best > line.textStart())
        best = layout->previousCursorPosition(best);
    return std::clamp(block.position() + best, 0, last);
}

int SelectableText::characterAt(const QPointF &point) const
{
    if (!m_document)
        return 0;
    const int position = documentHitTest(point);
    const QTextBlock block = m_document->findBlock(position);
    const QTextLayout *layout = block.layout();
    if (!layout)
        return m_document->fromDocument(position);
    const QPointF origin = m_document->documentLayout()->blockBoundingRect(block).topLeft();
    const QPointF local = point - origin;
    for (int i = 0; i < layout->lineCount(); ++i) {
        const QTextLine line = layout->lineAt(i);
        if (local.y() < line.y() || local.y() >= line.y() + line.height())
            continue;
        int found = line.xToCursor(local.x(), QTextLine::CursorOnCharacter);
        // Past the end of a line that wraps, the character is the line's last: so at a split too.
        if (found == line.textStart() + line.textLength() && isLastLine(layout, line) &&
            block.next().blockFormat().hasProperty(markdown_property::continuation))
            found = layout->previousCursorPosition(found);
        return m_document->fromDocument(block.position() + found);
    }
    return m_document->fromDocument(position);
}

std::pair<int, int> SelectableText::wordAt(int position) const
{
    if (!m_document)
        return {0, 0};
    position = std::clamp(position, 0, textLength());
    // A paragraph split into blocks is one text here: a word can run across a split.
    const auto [start, text] = m_document->paragraphAt(m_document->toDocument(position));
    if (text.isEmpty())
        return {position, position};
    int offset = position - start;
    if (offset >= text.size())
        offset = static_cast<int>(text.size()) - 1;
    // The segment between two word boundaries that holds the character at `offset`.
    QTextBoundaryFinder finder(QTextBoundaryFinder::Word, text);
    finder.setPosition(offset);
    qsizetype first = finder.isAtBoundary() ? offset : finder.toPreviousBoundary();
    qsizetype end = finder.toNextBoundary();
    if (first < 0)
        first = 0;
    if (end < 0)
        end = text.size();
    return {start + static_cast<int>(first), start + static_cast<int>(end)};
}

QString SelectableText::copyText(int from, int to) const
{
    return m_document ? m_document->copyText(from, to) : QString();
}

void SelectableText::setSelection(std::optional<std::pair<int, int>> range)
{
    if (range && range->first >= range->second)
        range.reset();
    if (range == m_selection)
        return;
    m_selection = range;
    // Qt draws a selection over the end of a block apart from one over a line break: a split
    // paragraph is one block again while it is selected.
    if (m_selection && m_document && m_document->hasSplits()) {
        m_document->joinSplits();
        m_liveMarks.clear();
        layoutPlaced();
    }
    update();
    if (QAccessible::isActive()) {
        QAccessibleTextSelectionEvent event(this, range ? range->first : m_caret,
                                            range ? range->second : m_caret);
        QAccessible::updateAccessibility(&event);
    }
}

void SelectableText::requestSelection(int from, int to)
{
    for (QWidget *widget = parentWidget(); widget; widget = widget->parentWidget()) {
        if (auto *list = qobject_cast<SelectableListView *>(widget)) {
            if (list->selectInText(this, from, to))
                return;
            break;
        }
    }
    setSelection(std::make_pair(from, to));
}

QString SelectableText::accessibleText() const
{
    if (!m_document)
        return QString();
    QString text = m_document->rawText();
    for (QChar &c : text) {
        if (c == QChar::ParagraphSeparator || c == QChar::LineSeparator)
            c = QLatin1Char('\n');
        else if (c == QChar::ObjectReplacementCharacter)
            c = QLatin1Char(' ');
    }
    return text;
}

QRect SelectableText::characterRect(int position) const
{
    if (!m_document || position < 0 || position > textLength())
        return QRect();
    layoutAt(width());
    position = m_document->toDocument(position);
    const QTextBlock block = m_document->findBlock(position);
    const QTextLayout *layout = block.layout();
    if (!layout || layout->lineCount() == 0)
        return QRect();
    const int inBlock = position - block.position();
    const QTextLine line = layout->lineForTextPosition(inBlock);
    if (!line.isValid())
        return QRect();
    const QPointF origin = m_document->documentLayout()->blockBoundingRect(block).topLeft();
    const qreal left = line.cursorToX(inBlock);
    const qreal right = line.cursorToX(layout->nextCursorPosition(inBlock));
    return QRectF(origin.x() + left, origin.y() + line.y(), std::max<qreal>(1, right - left), line.height())
        .toAlignedRect();
}

void SelectableText::paintEvent(QPaintEvent *event)
{
    if (!m_document)
        return;
    layoutAt(width());
    QPainter painter(this);
    m_document->draw(&painter, event->rect(), m_selection, width());
}

void SelectableText::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    layoutAt(width());
    // Static contents: a taller text paints only its new part; another width wraps every line anew.
    if (event->oldSize().width() != width()) {
        update();
        // Laid out anew, its lines break elsewhere: split now, not in the next delta's time.
        if (m_document)
            splitLongParagraph();
    }
}

void SelectableText::changeEvent(QEvent *event)
{
    QWidget::changeEvent(event);
    // A theme switch replaces the application palette: render with the new style.
    if ((event->type() == QEvent::PaletteChange || event->type() == QEvent::StyleChange) && m_document) {
        m_document->setStyle(currentStyle());
        restyleUnwrapped(currentStyle());
    }
}

} // namespace ovrel

#include "moc_selectable_text.cpp"

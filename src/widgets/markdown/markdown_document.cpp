#include "widgets/markdown/markdown_document.h"

#include "widgets/markdown/markdown_image_loader.h"
#include "widgets/markdown/markdown_renderer.h"

#include <QAbstractTextDocumentLayout>
#include <QPainter>
#include <QPainterPath>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocumentFragment>
#include <QTextFrame>
#include <QTextObjectInterface>
#include <QTextTable>
#include <algorithm>

namespace ovrel {
namespace {

namespace prop = markdown_property;

// Draws a ready image of the loader, scaled down to the width its line has.
class ImageObjectHandler final : public QObject, public QTextObjectInterface
{
    Q_OBJECT
    Q_INTERFACES(QTextObjectInterface)

public:
    using QObject::QObject;

    QSizeF intrinsicSize(QTextDocument *document, int position, const QTextFormat &format) override
    {
        const QImage image = imageOf(document, format);
        if (image.isNull())
            return QSizeF(0, 0);
        QSizeF size = image.deviceIndependentSize();
        const qreal available = availableWidth(document, position);
        if (available > 0 && size.width() > available)
            size = QSizeF(available, size.height() * available / size.width());
        return size;
    }

    void drawObject(QPainter *painter, const QRectF &rect, QTextDocument *document, int,
                    const QTextFormat &format) override
    {
        const QImage image = imageOf(document, format);
        if (image.isNull())
            return;
        painter->save();
        painter->setRenderHint(QPainter::SmoothPixmapTransform);
        painter->drawImage(rect, image);
        painter->restore();
    }

private:
    static QImage imageOf(QTextDocument *document, const QTextFormat &format)
    {
        const QString source = format.property(prop::imageSource).toString();
        return document->resource(QTextDocument::ImageResource, QUrl(source)).value<QImage>();
    }

    static qreal availableWidth(QTextDocument *document, int position)
    {
        const qreal width = document->textWidth();
        if (width <= 0)
            return -1;
        const QTextBlock block = document->findBlock(position);
        const QTextBlockFormat format = block.blockFormat();
        qreal available = width - 2 * document->documentMargin() - format.leftMargin() - format.rightMargin();
        if (QTextTable *table = QTextCursor(block).currentTable())
            available = available / std::max(1, table->columns()) - 2 * table->format().cellPadding();
        return std::max<qreal>(1, available);
    }
};

int codeBoxOf(const QTextBlock &block)
{
    return block.isValid() ? block.blockFormat().intProperty(prop::codeBox) : 0;
}

// The first or last block of the code box `block` is in: its lines follow one another, so the
// blocks in it from the start of the document (or to its end) are one run, found by halving.
QTextBlock codeBoxEnd(const QTextDocument *document, const QTextBlock &block, bool last)
{
    const int box = codeBoxOf(block);
    int low = last ? block.blockNumber() : 0;
    int high = last ? document->blockCount() - 1 : block.blockNumber();
    while (low < high) {
        const int middle = last ? low + (high - low + 1) / 2 : low + (high - low) / 2;
        const bool inside = codeBoxOf(document->findBlockByNumber(middle)) == box;
        if (last && inside)
            low = middle;
        else if (last)
            high = middle - 1;
        else if (inside)
            high = middle;
        else
            low = middle + 1;
    }
    return document->findBlockByNumber(low);
}

// Where a block stands in the flow of the root frame: a table cell's place is its table's.
QRectF flowRect(const QAbstractTextDocumentLayout *layout, const QTextBlock &block)
{
    if (QTextTable *table = QTextCursor(block).currentTable())
        return layout->frameBoundingRect(table);
    return layout->blockBoundingRect(block);
}

// A split paragraph's blocks hold this many lines each, so a delta lays out no more again; the lines
// after its last split are the text the break there depends on, and at least this many.
constexpr int linesPerSplit = 32;
constexpr int linesAfterSplit = 4;

// A paragraph of the root frame with nothing drawn beside it and its lines placed from the left:
// blocks of it that start where its lines do look as it does.
bool splittable(const QTextDocument *document, const QTextBlock &block)
{
    const QTextBlockFormat format = block.blockFormat();
    for (const int property :
         {prop::quoteBars, prop::codeBox, prop::listMarker, prop::rule, prop::collapsed, prop::padBelow})
        if (format.hasProperty(property))
            return false;
    if (block.textList() || QTextCursor(block).currentFrame() != document->rootFrame())
        return false;
    return !(format.alignment() & (Qt::AlignRight | Qt::AlignHCenter | Qt::AlignJustify)) &&
           block.textDirection() == Qt::LeftToRight;
}

// Text with nothing right-to-left in it: the bidirectional levels of its characters reach across no
// line break, and a block of it takes the left-to-right direction whatever it starts with.
bool leftToRightOnly(QStringView text)
{
    for (qsizetype i = 0; i < text.size(); ++i) {
        char32_t c = text[i].unicode();
        if (text[i].isHighSurrogate() && i + 1 < text.size() && text[i + 1].isLowSurrogate()) {
            c = QChar::surrogateToUcs4(text[i], text[i + 1]);
            ++i;
        }
        switch (QChar::direction(c)) {
        case QChar::DirR:
        case QChar::DirAL:
        case QChar::DirAN:
        case QChar::DirRLE:
        case QChar::DirRLO:
        case QChar::DirLRE:
        case QChar::DirLRO:
        case QChar::DirPDF:
        case QChar::DirRLI:
        case QChar::DirLRI:
        case QChar::DirFSI:
        case QChar::DirPDI:
            return false;
        default:
            break;
        }
    }
    return true;
}

// The format of a block that goes on the paragraph of `format`; the paragraph's own top margin is
// kept in it, to be given back when it is joined again.
QTextBlockFormat continued(QTextBlockFormat format)
{
    if (!format.hasProperty(prop::continuation)) {
        format.setProperty(prop::continuation, format.topMargin());
        format.setTopMargin(0);
    }
    return format;
}

QTextBlockFormat notContinued(QTextBlockFormat format)
{
    if (format.hasProperty(prop::continuation)) {
        format.setTopMargin(format.doubleProperty(prop::continuation));
        format.clearProperty(prop::continuation);
    }
    return format;
}

} // namespace

MarkdownDocument::MarkdownDocument(MarkdownImageLoader *images, QObject *parent)
    : QTextDocument(parent), m_images(images)
{
    setUndoRedoEnabled(false);
    documentLayout()->registerHandler(markdownImageObject, new ImageObjectHandler(this));
}

MarkdownDocument::~MarkdownDocument() = default;

void MarkdownDocument::setContent(TextKind kind, const QString &source, const MarkdownStyle &style)
{
    m_kind = kind;
    m_source = source;
    m_style = style;
    m_incremental.reset();
    render();
}

int MarkdownDocument::updateContent(TextKind kind, const QString &source, const MarkdownStyle &style)
{
    if (!m_incremental || kind != m_kind || !(style == m_style))
        m_incremental = std::make_unique<MarkdownRenderState>();
    m_kind = kind;
    m_source = source;
    m_style = style;
    return render();
}

void MarkdownDocument::setStyle(const MarkdownStyle &style)
{
    if (style == m_style)
        return;
    m_style = style;
    if (m_incremental)
        m_incremental->valid = false;
    render();
    Q_EMIT rerendered();
}

void MarkdownDocument::rerender()
{
    if (m_incremental)
        m_incremental->valid = false;
    render();
    Q_EMIT rerendered();
}

int MarkdownDocument::render()
{
    int from = 0;
    if (m_incremental && m_kind == TextKind::markdown)
        from = MarkdownRenderer::renderIncrementally(this, m_source, m_style, *m_incremental, m_images, this);
    else
        MarkdownRenderer::render(this, m_kind, m_source, m_style, m_images, this);
    if (!m_incremental || m_kind != TextKind::markdown)
        m_splits.clear();
    else if (!m_splits.empty())
        from = keepSplitsBefore(from);
    // Glyphs kept after layout: painting would otherwise shape every line it draws again.
    for (QTextBlock block = findBlock(from); block.isValid(); block = block.next())
        block.layout()->setCacheEnabled(true);
    return from;
}

bool MarkdownDocument::isSplitAt(int separator) const
{
    if (separator + 1 >= characterCount())
        return false;
    const QTextBlock after = findBlock(separator + 1);
    return after.position() == separator + 1 && after.blockFormat().hasProperty(prop::continuation);
}

int MarkdownDocument::keepSplitsBefore(int from)
{
    // A render cuts the document where it renders again: the splits from there on are gone with it.
    while (!m_splits.empty() && !isSplitAt(m_splits.back()))
        m_splits.pop_back();
    while (!m_splits.empty()) {
        const int separator = m_splits.back();
        const QTextBlock after = findBlock(separator + 1);
        const QTextLayout *lines = after.layout();
        // Where a line breaks depends on the text to a little past the line after it.
        const int settled = lines && lines->lineCount() > 2 ? after.position() + lines->lineAt(2).textStart()
                                                            : after.position() + after.length();
        if (from >= settled)
            break;
        joinAt(separator);
        if (from > separator)
            --from;
    }
    return from;
}

void MarkdownDocument::joinAt(int separator)
{
    const QTextBlock after = findBlock(separator + 1);
    QTextBlockFormat joined = after.previous().blockFormat();
    joined.setBottomMargin(after.blockFormat().bottomMargin());
    const bool head = !joined.hasProperty(prop::continuation);
    QTextCursor cursor(this);
    cursor.beginEditBlock();
    cursor.setPosition(separator);
    cursor.deleteChar();
    cursor.setBlockFormat(joined);
    cursor.endEditBlock();
    cursor.block().layout()->setCacheEnabled(true);
    if (m_incremental)
        MarkdownRenderer::moveAfter(*m_incremental, separator, -1, [head](QTextBlockFormat format) {
            return head ? notContinued(std::move(format)) : format;
        });
    m_splits.erase(std::find(m_splits.begin(), m_splits.end(), separator));
}

bool MarkdownDocument::splitTrailingParagraph()
{
    if (!m_incremental || m_kind != TextKind::markdown || pageSize().isNull() || textWidth() <= 0)
        return false;
    size(); // lays it out to the end
    const QTextBlock block = lastBlock();
    const QTextLayout *lines = block.layout();
    if (!lines || lines->lineCount() < linesPerSplit + linesAfterSplit || !splittable(this, block))
        return false;
    const QString text = block.text();
    if (!leftToRightOnly(text))
        return false;
    std::vector<int> starts; // of the lines split at, in the block
    for (int line = linesPerSplit; line + linesAfterSplit <= lines->lineCount(); line += linesPerSplit) {
        const int start = lines->lineAt(line).textStart();
        // After a line separator, a block's last line would be an empty one.
        if (start > 0 && start < text.size() && text.at(start - 1) != QChar::LineSeparator)
            starts.push_back(start);
    }
    if (starts.empty())
        return false;
    const QTextBlockFormat format = block.blockFormat();
    QTextBlockFormat head = format;
    head.setBottomMargin(0);
    QTextBlockFormat middle = continued(format);
    middle.setBottomMargin(0);
    const QTextCharFormat chars = block.charFormat();
    const int origin = block.position();
    QTextCursor cursor(this);
    cursor.beginEditBlock();
    // From the end, so the positions before stay as they were.
    for (auto it = starts.rbegin(); it != starts.rend(); ++it) {
        cursor.setPosition(origin + *it);
        cursor.insertBlock(it == starts.rbegin() ? continued(format) : middle, chars);
        MarkdownRenderer::moveAfter(*m_incremental, origin + *it, 1, continued);
    }
    cursor.setPosition(origin);
    cursor.setBlockFormat(head);
    cursor.endEditBlock();
    for (std::size_t k = 0; k < starts.size(); ++k)
        m_splits.push_back(origin + starts[k] + static_cast<int>(k));
    for (QTextBlock piece = findBlock(origin); piece.isValid(); piece = piece.next())
        piece.layout()->setCacheEnabled(true);
    return true;
}

void MarkdownDocument::joinSplits()
{
    if (m_splits.empty())
        return;
    setPageSize(QSizeF(0, 0));
    while (!m_splits.empty())
        joinAt(m_splits.back());
}

int MarkdownDocument::toDocument(int position) const
{
    // The splits whose paragraph position is at or before `position`; each split's stands where its
    // separator does, less the separators before it.
    std::size_t low = 0;
    std::size_t high = m_splits.size();
    while (low < high) {
        const std::size_t middle = low + (high - low) / 2;
        if (m_splits[middle] - static_cast<int>(middle) <= position)
            low = middle + 1;
        else
            high = middle;
    }
    return position + static_cast<int>(low);
}

int MarkdownDocument::fromDocument(int position) const
{
    const auto before = std::lower_bound(m_splits.cbegin(), m_splits.cend(), position);
    return position - static_cast<int>(before - m_splits.cbegin());
}

std::pair<int, QString> MarkdownDocument::paragraphAt(int documentPosition) const
{
    QTextBlock block = findBlock(documentPosition);
    while (block.blockFormat().hasProperty(prop::continuation) && block.previous().isValid())
        block = block.previous();
    const int start = fromDocument(block.position());
    QString text = block.text();
    for (block = block.next(); block.isValid() && block.blockFormat().hasProperty(prop::continuation);
         block = block.next())
        text += block.text();
    return {start, text};
}

QString MarkdownDocument::rawText() const
{
    const QString raw = toRawText();
    if (m_splits.empty())
        return raw.left(textLength());
    QString text;
    text.reserve(raw.size());
    qsizetype from = 0;
    for (const int separator : m_splits) {
        text += QStringView(raw).sliced(from, separator - from);
        from = separator + 1;
    }
    text += QStringView(raw).sliced(from);
    text.truncate(textLength());
    return text;
}

QVariant MarkdownDocument::loadResource(int type, const QUrl &name)
{
    // Never Qt's default, which reads local files and the program's resources.
    if (type != QTextDocument::ImageResource || !m_images)
        return QVariant();
    const std::optional<QImage> image = m_images->image(name.toString());
    return image ? QVariant(*image) : QVariant();
}

int MarkdownDocument::documentLength() const
{
    // The empty block that keeps a closing code box's padding below it holds no text of its own.
    const int length = characterCount() - 1;
    return lastBlock().blockFormat().hasProperty(markdown_property::padBelow) ? length - 1 : length;
}

int MarkdownDocument::textLength() const
{
    return documentLength() - static_cast<int>(m_splits.size());
}

bool MarkdownDocument::fillsWidth() const
{
    const QList<QTextFrame *> frames = rootFrame()->childFrames();
    return std::any_of(frames.cbegin(), frames.cend(), [](const QTextFrame *frame) {
        const auto *table = qobject_cast<const QTextTable *>(frame);
        return table && !table->format().columnWidthConstraints().isEmpty();
    });
}

QTextTable *MarkdownDocument::growingTableChunk() const
{
    // Qt keeps an empty block after a table: the document ends in the chunk when that block is last.
    const QTextBlock last = lastBlock();
    if (last.length() > 1 || !last.previous().isValid())
        return nullptr;
    QTextTable *table = QTextCursor(last.previous()).currentTable();
    if (!table || table->parentFrame() != rootFrame() || table->lastPosition() + 1 != last.position())
        return nullptr;
    const int chunk = table->format().intProperty(prop::tableChunk);
    return (chunk & prop::tableGoesOnAbove) && !(chunk & prop::tableGoesOnBelow) ? table : nullptr;
}

QTextDocument *MarkdownDocument::measureAlone(const QTextCursor &selection) const
{
    // An image's size comes from the loader, which the measuring document does not ask.
    if (selection.selectedText().contains(QChar::ObjectReplacementCharacter))
        return nullptr;
    if (!m_chunkMeasure)
        m_chunkMeasure = std::make_unique<QTextDocument>();
    QTextDocument &measure = *m_chunkMeasure;
    measure.clear();
    measure.setUndoRedoEnabled(false);
    measure.setDocumentMargin(documentMargin());
    measure.setDefaultFont(defaultFont());
    measure.setDefaultTextOption(defaultTextOption());
    measure.setIndentWidth(indentWidth());
    measure.setUseDesignMetrics(useDesignMetrics());
    // Laid out once, not after every piece of it goes in.
    const QSizeF page = measure.pageSize();
    measure.setPageSize(QSizeF(0, 0));
    QTextCursor(&measure).insertFragment(selection.selection());
    measure.setPageSize(page);
    measure.size();
    return &measure;
}

std::optional<qreal> MarkdownDocument::chunkIdealWidth(const QTextTable *chunk) const
{
    QTextCursor cells(const_cast<MarkdownDocument *>(this));
    cells.setPosition(chunk->firstPosition() - 1);
    cells.setPosition(chunk->lastPosition() + 1, QTextCursor::KeepAnchor);
    const QTextDocument *measure = measureAlone(cells);
    return measure ? std::optional<qreal>(measure->idealWidth()) : std::nullopt;
}

std::optional<MarkdownDocument::RowWidths> MarkdownDocument::rowIdealWidths(const QTextTable *chunk,
                                                                            int row) const
{
    const int columns = chunk->columns();
    if (columns < 2 || row < 0 || row >= chunk->rows())
        return std::nullopt;
    // The row's cells, selected as cells: their copy is a table of that row.
    QTextCursor cells(const_cast<MarkdownDocument *>(this));
    cells.setPosition(chunk->cellAt(row, 0).firstPosition());
    cells.setPosition(chunk->cellAt(row, columns - 1).firstPosition(), QTextCursor::KeepAnchor);
    const QTextDocument *measure = measureAlone(cells);
    const QList<QTextFrame *> frames = measure ? measure->rootFrame()->childFrames() : QList<QTextFrame *>();
    const auto *table = frames.size() == 1 ? qobject_cast<const QTextTable *>(frames.first()) : nullptr;
    if (!table || table->rows() != 1 || table->columns() != columns)
        return std::nullopt;
    // Each column starts where its first cell's text does, less the padding (the renderer gives
    // no cell a padding of its own); the last ends at the table's right margin.
    const QTextTableFormat format = table->format();
    const QAbstractTextDocumentLayout *layout = measure->documentLayout();
    const QRectF frame = layout->frameBoundingRect(const_cast<QTextTable *>(table));
    std::vector<qreal> starts;
    for (int column = 0; column < columns; ++column) {
        const QTextBlock text = measure->findBlock(table->cellAt(0, column).firstPosition());
        starts.push_back(layout->blockBoundingRect(text).x() - format.cellPadding());
    }
    starts.push_back(frame.right() - format.rightMargin() - format.border() - format.padding());
    RowWidths widths;
    qreal sum = 0;
    for (int column = 0; column < columns; ++column) {
        widths.columns.push_back(starts[std::size_t(column) + 1] - starts[std::size_t(column)]);
        sum += widths.columns.back();
    }
    widths.margins = measure->idealWidth() - sum;
    return widths;
}

QString MarkdownDocument::copyText(int from, int to) const
{
    from = toDocument(std::clamp(from, 0, textLength()));
    to = toDocument(std::clamp(to, 0, textLength()));
    if (from >= to)
        return QString();
    QString out;
    bool firstBlock = true;
    for (QTextBlock block = findBlock(from); block.isValid() && block.position() <= to;
         block = block.next()) {
        if (block.blockFormat().hasProperty(prop::collapsed))
            continue;
        if (!firstBlock && !block.blockFormat().hasProperty(prop::continuation)) {
            const QTextCursor at(block);
            const QTextTable *table = at.currentTable();
            if (table && table->cellAt(block.position()).column() > 0 &&
                table->cellAt(block.position()).firstPosition() == block.position())
                out += QLatin1Char('\t');
            else
                out += QLatin1Char('\n');
        }
        firstBlock = false;
        for (QTextBlock::iterator it = block.begin(); !it.atEnd(); ++it) {
            const QTextFragment fragment = it.fragment();
            const int start = std::max(from, fragment.position());
            const int end = std::min(to, fragment.position() + fragment.length());
            if (start >= end)
                continue;
            const QString text = fragment.text().mid(start - fragment.position(), end - start);
            const QTextCharFormat format = fragment.charFormat();
            for (QChar c : text) {
                if (c == QChar::ObjectReplacementCharacter && format.objectType() == markdownImageObject)
                    out += format.property(prop::imageAlt).toString();
                else if (c == QChar::LineSeparator)
                    out += QLatin1Char('\n');
                else
                    out += c;
            }
        }
    }
    return out;
}

void MarkdownDocument::paintDecorations(QPainter *painter, const QRectF &clip, qreal width) const
{
    QAbstractTextDocumentLayout *layout = documentLayout();
    const qreal pad = m_style.codePadding;
    // The blocks and tables of the root frame stand one below the other, so the first block whose
    // place ends below the clip's top is found by halving; the one before it can reach into the
    // clip with a quote bar drawn down to it.
    int low = 0;
    int high = blockCount();
    while (low < high) {
        const int middle = low + (high - low) / 2;
        if (flowRect(layout, findBlockByNumber(middle)).bottom() + pad < clip.top())
            low = middle + 1;
        else
            high = middle;
    }
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);
    int boxPainted = 0; // a code box spans its lines, painted once
    const QTextTable *ruled = nullptr;
    std::vector<QRectF> rules;
    for (QTextBlock block = findBlockByNumber(std::max(0, low - 1)); block.isValid(); block = block.next()) {
        if (flowRect(layout, block).top() - pad > clip.bottom())
            break;
        if (const QTextTable *table = QTextCursor(block).currentTable(); table && table != ruled) {
            ruled = table;
            addTableRules(rules, table);
        }
        const QTextBlockFormat format = block.blockFormat();
        const bool code = format.hasProperty(prop::codeBox);
        const bool bars = format.hasProperty(prop::quoteBars);
        const bool marker = format.hasProperty(prop::listMarker);
        const bool rule = format.hasProperty(prop::rule);
        if (!code && !bars && !marker && !rule)
            continue;
        const QRectF rect = layout->blockBoundingRect(block);
        const QTextBlock next = block.next();
        const QRectF nextRect = bars && next.isValid() ? layout->blockBoundingRect(next) : QRectF();
        // A bar reaches down to the next block.
        const qreal reach = std::max(rect.bottom(), nextRect.top()) + pad;
        if (reach < clip.top() || rect.top() - pad > clip.bottom())
            continue;
        const bool inTable = QTextCursor(block).currentTable() != nullptr;
        const int box = code ? format.intProperty(prop::codeBox) : 0;
        // The padding of a code box lies above its first line and below its last.
        const bool boxStarts = code && codeBoxOf(block.previous()) != box;
        const bool boxEnds = code && codeBoxOf(next) != box;

        if (bars) {
            const QList<qreal> xs = format.property(prop::quoteBars).value<QList<qreal>>();
            const QList<qreal> nextXs =
                next.isValid() ? next.blockFormat().property(prop::quoteBars).value<QList<qreal>>()
                               : QList<qreal>();
            for (qreal x : xs) {
                qreal top = rect.top();
                qreal bottom = rect.bottom();
                if (boxStarts)
                    top -= pad;
                if (boxEnds)
                    bottom += pad;
                if (nextXs.contains(x))
                    bottom = std::max(bottom, nextRect.top() -
                                                  (next.blockFormat().hasProperty(prop::codeBox) ? pad : 0));
                painter->fillRect(QRectF(x, top, m_style.quoteBarWidth, bottom - top), m_style.quoteBar);
            }
        }
        if (code && box != boxPainted) {
            boxPainted = box;
            const qreal top =
                boxStarts ? rect.top() : layout->blockBoundingRect(codeBoxEnd(this, block, false)).top();
            const qreal bottom =
                boxEnds ? rect.bottom() : layout->blockBoundingRect(codeBoxEnd(this, block, true)).bottom();
            const qreal left = inTable ? rect.left() - pad : format.leftMargin() - pad;
            const qreal right = inTable ? rect.right() + pad : width;
            QPainterPath path;
            path.addRoundedRect(QRectF(left, top - pad, right - left, bottom - top + 2 * pad),
                                m_style.codeRadius, m_style.codeRadius);
            painter->fillPath(path, m_style.codeBackground);
        }
        if (rule) {
            const qreal y = std::floor(rect.center().y()) + 0.5;
            painter->setPen(QPen(m_style.rule, 1));
            painter->drawLine(QPointF(format.leftMargin(), y), QPointF(width, y));
        }
        if (marker && block.layout() && block.layout()->lineCount() > 0) {
            const QTextLine line = block.layout()->lineAt(0);
            const qreal baseline = block.layout()->position().y() + line.y() + line.ascent();
            const qreal right = (inTable ? rect.left() - format.leftMargin() : 0) +
                                format.property(prop::markerRight).toReal();
            QFont font = block.charFormat().font();
            if (block.begin() != block.end())
                font = block.begin().fragment().charFormat().font();
            font.setWeight(QFont::Normal);
            font.setItalic(false);
            font.setStrikeOut(false);
            font.setUnderline(false);
            const int task = format.property(prop::taskState).toInt();
            if (task > 0) {
                const QFontMetricsF metrics(font);
                const qreal side = std::round(metrics.ascent() * 0.78);
                const QRectF box(right - side, baseline - side + 1, side, side);
                painter->setPen(QPen(m_style.text, 1.4));
                painter->setBrush(Qt::NoBrush);
                painter->drawRoundedRect(box.adjusted(0.7, 0.7, -0.7, -0.7), 2.5, 2.5);
                if (task == 2) {
                    QPainterPath check;
                    check.moveTo(box.left() + side * 0.24, box.top() + side * 0.52);
                    check.lineTo(box.left() + side * 0.43, box.top() + side * 0.72);
                    check.lineTo(box.left() + side * 0.78, box.top() + side * 0.30);
                    painter->setPen(QPen(m_style.text, 1.8, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
                    painter->drawPath(check);
                }
            } else {
                const QString text = format.property(prop::listMarker).toString();
                const QFontMetricsF metrics(font);
                painter->setFont(font);
                painter->setPen(m_style.text);
                painter->drawText(QPointF(right - metrics.horizontalAdvance(text), baseline), text);
            }
        }
    }
    painter->setRenderHint(QPainter::Antialiasing, false);
    for (const QRectF &rule : rules)
        if (rule.intersects(clip))
            painter->fillRect(rule, m_style.rule);
    painter->restore();
}

void MarkdownDocument::addTableRules(std::vector<QRectF> &rules, const QTextTable *table) const
{
    const QAbstractTextDocumentLayout *layout = documentLayout();
    const int rows = table->rows();
    const int columns = table->columns();
    if (rows == 0 || columns == 0)
        return;
    const QTextTableFormat format = table->format();
    const qreal pad = format.cellPadding();
    const int chunk = format.intProperty(prop::tableChunk);
    // Where a cell's box starts, and where its column ends: the width its lines are laid out at is
    // the column's, even where a word reaches past it.
    struct Box
    {
        qreal left, top, right;
    };
    const auto cellBox = [&](int row, int column) {
        const QTextBlock first = findBlock(table->cellAt(row, column).firstPosition());
        const QTextBlockFormat blockFormat = first.blockFormat();
        const QRectF rect = layout->blockBoundingRect(first);
        const qreal width =
            first.layout()->lineCount() > 0 ? first.layout()->lineAt(0).width() : rect.width();
        return Box{rect.left() - blockFormat.leftMargin() - pad, rect.top() - blockFormat.topMargin() - pad,
                   rect.left() + width + blockFormat.rightMargin() + pad};
    };
    std::vector<qreal> xs;
    for (int column = 0; column < columns; ++column)
        xs.push_back(cellBox(0, column).left);
    xs.push_back(cellBox(0, columns - 1).right);
    std::vector<qreal> ys;
    for (int row = 0; row < rows; ++row)
        ys.push_back(cellBox(row, 0).top);
    // A row is as tall as its tallest cell.
    qreal bottom = ys.back();
    for (int column = 0; column < columns; ++column) {
        const QTextBlock last = findBlock(table->cellAt(rows - 1, column).lastPosition());
        bottom = std::max(bottom,
                          layout->blockBoundingRect(last).bottom() + last.blockFormat().bottomMargin() + pad);
    }
    ys.push_back(bottom);

    // One pixel each, on the pixel right of or below its edge, but the outer right and bottom ones
    // within the table; a chunk with more below leaves its bottom edge to the one below. They do
    // not overlap, so a translucent colour is laid on once where they cross.
    const auto pixel = [](qreal at, bool outerEnd) { return std::round(at) - (outerEnd ? 1 : 0); };
    const qreal left = pixel(xs.front(), false);
    const qreal right = pixel(xs.back(), true) + 1;
    const bool closed = !(chunk & prop::tableGoesOnBelow);
    std::vector<qreal> lines; // the top of each row, then where the columns' rules end
    for (std::size_t row = 0; row + 1 < ys.size(); ++row)
        lines.push_back(pixel(ys[row], false));
    lines.push_back(pixel(ys.back(), closed));
    for (std::size_t row = 0; row + 1 < lines.size(); ++row) {
        rules.emplace_back(left, lines[row], right - left, 1);
        const qreal height = lines[row + 1] - lines[row] - 1;
        for (std::size_t column = 0; column < xs.size() && height > 0; ++column)
            rules.emplace_back(pixel(xs[column], column + 1 == xs.size()), lines[row] + 1, 1, height);
    }
    if (closed)
        rules.emplace_back(left, lines.back(), right - left, 1);
}

void MarkdownDocument::draw(QPainter *painter, const QRectF &clip,
                            std::optional<std::pair<int, int>> selection, qreal width) const
{
    paintDecorations(painter, clip, width);
    QAbstractTextDocumentLayout::PaintContext context;
    context.clip = clip;
    context.palette.setColor(QPalette::Text, m_style.text);
    if (selection && selection->first < selection->second) {
        // Drawn over a split, a selection would not look as over the line break it stands at: the
        // text joins its splits while it holds one.
        QAbstractTextDocumentLayout::Selection range;
        range.cursor = QTextCursor(const_cast<MarkdownDocument *>(this));
        range.cursor.setPosition(toDocument(std::clamp(selection->first, 0, textLength())));
        range.cursor.setPosition(toDocument(std::clamp(selection->second, 0, textLength())),
                                 QTextCursor::KeepAnchor);
        range.format.setBackground(m_style.selection);
        context.selections.append(range);
    }
    painter->save();
    documentLayout()->draw(painter, context);
    painter->restore();
}

} // namespace ovrel

#include "markdown_document.moc"
#include "moc_markdown_document.cpp"

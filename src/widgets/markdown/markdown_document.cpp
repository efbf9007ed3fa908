#include "widgets/markdown/markdown_document.h"

#include "widgets/markdown/markdown_image_loader.h"
#include "widgets/markdown/markdown_renderer.h"

#include <QAbstractTextDocumentLayout>
#include <QPainter>
#include <QPainterPath>
#include <QTextBlock>
#include <QTextCursor>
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
    // Glyphs kept after layout: painting would otherwise shape every line it draws again.
    for (QTextBlock block = findBlock(from); block.isValid(); block = block.next())
        block.layout()->setCacheEnabled(true);
    return from;
}

QVariant MarkdownDocument::loadResource(int type, const QUrl &name)
{
    // Never Qt's default, which reads local files and the program's resources.
    if (type != QTextDocument::ImageResource || !m_images)
        return QVariant();
    const std::optional<QImage> image = m_images->image(name.toString());
    return image ? QVariant(*image) : QVariant();
}

int MarkdownDocument::textLength() const
{
    // The empty block that keeps a closing code box's padding below it holds no text of its own.
    const int length = characterCount() - 1;
    return lastBlock().blockFormat().hasProperty(markdown_property::padBelow) ? length - 1 : length;
}

bool MarkdownDocument::fillsWidth() const
{
    const QList<QTextFrame *> frames = rootFrame()->childFrames();
    return std::any_of(frames.cbegin(), frames.cend(), [](const QTextFrame *frame) {
        const auto *table = qobject_cast<const QTextTable *>(frame);
        return table && !table->format().columnWidthConstraints().isEmpty();
    });
}

QString MarkdownDocument::copyText(int from, int to) const
{
    from = std::clamp(from, 0, textLength());
    to = std::clamp(to, 0, textLength());
    if (from >= to)
        return QString();
    QString out;
    bool firstBlock = true;
    for (QTextBlock block = findBlock(from); block.isValid() && block.position() <= to;
         block = block.next()) {
        if (block.blockFormat().hasProperty(prop::collapsed))
            continue;
        if (!firstBlock) {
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
    for (QTextBlock block = findBlockByNumber(std::max(0, low - 1)); block.isValid(); block = block.next()) {
        if (flowRect(layout, block).top() - pad > clip.bottom())
            break;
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
    painter->restore();
}

void MarkdownDocument::draw(QPainter *painter, const QRectF &clip,
                            std::optional<std::pair<int, int>> selection, qreal width) const
{
    paintDecorations(painter, clip, width);
    QAbstractTextDocumentLayout::PaintContext context;
    context.clip = clip;
    context.palette.setColor(QPalette::Text, m_style.text);
    if (selection && selection->first < selection->second) {
        QAbstractTextDocumentLayout::Selection range;
        range.cursor = QTextCursor(const_cast<MarkdownDocument *>(this));
        range.cursor.setPosition(std::clamp(selection->first, 0, textLength()));
        range.cursor.setPosition(std::clamp(selection->second, 0, textLength()), QTextCursor::KeepAnchor);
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

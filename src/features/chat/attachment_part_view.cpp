#include "features/chat/attachment_part_view.h"

#include "core/async.h"
#include "features/chat/clamped_text.h"
#include "features/chat/composer_attachment.h"
#include "features/chat/kept_reads.h"
#include "features/chat_client/attachment_repository.h"
#include "theme/ovrel_theme.h"
#include "widgets/glyph_icon.h"
#include "widgets/media_cache.h"
#include "widgets/progress_ring.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QHBoxLayout>
#include <QPainter>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>

namespace ovrel {
namespace {

// The part reads as one node with its label; the picture and the details are not separate nodes.
class PartAccessible final : public QAccessibleWidget
{
public:
    explicit PartAccessible(QWidget *part) : QAccessibleWidget(part, QAccessible::StaticText) {}
    int childCount() const override { return 0; }
    QAccessibleInterface *child(int) const override { return nullptr; }
    int indexOfChild(const QAccessibleInterface *) const override { return -1; }
};

QAccessibleInterface *partAccessibleFactory(const QString &, QObject *object)
{
    if (auto *part = qobject_cast<AttachmentPartView *>(object))
        return new PartAccessible(part);
    return nullptr;
}

void installPartAccessible()
{
    static const bool installed = [] {
        QAccessible::installFactory(partAccessibleFactory);
        return true;
    }();
    Q_UNUSED(installed);
}

// The records of the transcript's attachments, for the program: only a ready one is kept, since
// the others may still change.
KeptReads<ChatAttachment> &keptRecords()
{
    static KeptReads<ChatAttachment> records(4096);
    return records;
}

bool isSettled(const ChatAttachment &record)
{
    return record.status == ChatAttachmentStatus::ready;
}

bool showsPicture(const ChatAttachment &record)
{
    return record.status == ChatAttachmentStatus::ready && record.kind() == ChatAttachmentKind::image;
}

QCoro::Task<QByteArray> pictureBytes(AttachmentRepository *repository, ChatAttachment attachment)
{
    auto downloading = repository->downloadChatAttachmentImage(std::move(attachment));
    AttachmentImageData image = co_await std::move(downloading);
    co_return std::move(image.bytes);
}

// The decoded picture, scaled to fit its width (at most 320), its height from the aspect ratio.
class PictureBox final : public QWidget
{
public:
    PictureBox(QImage image, QWidget *parent) : QWidget(parent), m_image(std::move(image))
    {
        QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Fixed);
        policy.setHeightForWidth(true);
        setSizePolicy(policy);
    }
    int shownWidth(int available) const
    {
        const qreal ratio = devicePixelRatioF() > 0 ? devicePixelRatioF() : 1.0;
        const int natural = static_cast<int>(m_image.width() / ratio);
        return qMax(1, std::min({AttachmentPartView::shownWidth, natural, available}));
    }
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override
    {
        const int w = shownWidth(width);
        return m_image.width() > 0 ? w * m_image.height() / m_image.width() : 0;
    }
    QSize sizeHint() const override
    {
        const int w = shownWidth(AttachmentPartView::shownWidth);
        return QSize(w, heightForWidth(w));
    }
    QSize minimumSizeHint() const override { return QSize(1, 1); }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::SmoothPixmapTransform);
        const int w = shownWidth(width());
        const int h = heightForWidth(w);
        painter.drawImage(QRect(0, 0, w, h), m_image);
    }

private:
    QImage m_image;
};

} // namespace

QSize AttachmentPartView::pictureBounds(qreal devicePixelRatio)
{
    const qreal ratio = devicePixelRatio > 0 ? devicePixelRatio : 1.0;
    return QSize(int(std::ceil(shownWidth * ratio)), int(std::ceil(shownMaxHeight * ratio)));
}

QString AttachmentPartView::pictureKey(const QString &attachmentId)
{
    return QStringLiteral("attachment:") + attachmentId;
}

void AttachmentPartView::clearKeptRecords()
{
    keptRecords().clear();
}

// ---- AttachmentMetadataView

AttachmentMetadataView::AttachmentMetadataView(const QString &title, std::optional<QString> mediaType,
                                               std::optional<qint64> sizeBytes, const QColor &color,
                                               bool loading, QWidget *parent)
    : QWidget(parent)
{
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(0, 2, 0, 2);
    row->setSpacing(8);
    m_spinner = new ProgressRing(16, 2, this);
    m_icon = new GlyphIcon(glyph::fileText, 18, this);
    row->addWidget(m_spinner, 0, Qt::AlignTop);
    row->addWidget(m_icon, 0, Qt::AlignTop);
    auto *column = new QVBoxLayout;
    column->setSpacing(1);
    m_title = new ClampedText(QString(), TextRole::bodyMedium, 2, this);
    m_details = new ClampedText(QString(), TextRole::bodySmall, 1, this);
    column->addWidget(m_title);
    column->addWidget(m_details);
    row->addLayout(column, 1);
    set(title, std::move(mediaType), sizeBytes, color, loading);
}

void AttachmentMetadataView::set(const QString &title, std::optional<QString> mediaType,
                                 std::optional<qint64> sizeBytes, const QColor &color, bool loading)
{
    m_loading = loading;
    m_spinner->setVisible(loading);
    m_icon->setVisible(!loading);
    m_title->setText(title);
    setColor(color);
    QStringList details;
    if (mediaType && !mediaType->isEmpty())
        details.append(*mediaType);
    if (sizeBytes)
        details.append(formatFileSize(*sizeBytes));
    m_details->setText(details.join(QStringLiteral(" · ")));
    m_details->setVisible(!details.isEmpty());
}

void AttachmentMetadataView::setColor(const QColor &color)
{
    m_icon->setColor(color);
    // A spinner in the text's colour would need a palette role; the bubble's text colour is the
    // window text of this view.
    QPalette palette = m_spinner->palette();
    palette.setColor(QPalette::Highlight, color);
    m_spinner->setPalette(palette);
    m_title->setColor(color);
    m_details->setColor(withOpacity(color, 0.78));
}

QString AttachmentMetadataView::title() const
{
    return m_title->text();
}

QString AttachmentMetadataView::details() const
{
    return m_details->text();
}

// ---- AttachmentPartView

AttachmentPartView::AttachmentPartView(const ChatMessagePart &part, AttachmentRepository *chatRepository,
                                       const QColor &color, QWidget *parent)
    : QWidget(parent), m_part(part), m_chatRepository(chatRepository), m_color(color)
{
    installPartAccessible();
    if (m_part.attachmentId)
        setObjectName(QStringLiteral("attachment-part-") + *m_part.attachmentId);
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(6);
    m_metadata = new AttachmentMetadataView(QString(), std::nullopt, std::nullopt, color, true, this);
    column->addWidget(m_metadata);
    redraw();
}

void AttachmentPartView::setPart(const ChatMessagePart &part)
{
    const bool otherId = part.attachmentId != m_part.attachmentId;
    m_part = part;
    if (m_part.attachmentId)
        setObjectName(QStringLiteral("attachment-part-") + *m_part.attachmentId);
    if (otherId && m_loadingId)
        startLoad();
    else
        redraw();
}

void AttachmentPartView::setColor(const QColor &color)
{
    if (color == m_color)
        return;
    m_color = color;
    redraw();
}

void AttachmentPartView::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    if (!m_loadingId || *m_loadingId != m_part.attachmentId || wantsRetry())
        startLoad();
}

bool AttachmentPartView::wantsRetry() const
{
    // Shown again after a failure: the record or the picture is tried once more.
    return m_finished && m_part.attachmentId &&
           (!m_loaded || (showsPicture(m_loaded->attachment) && m_picture.isNull()));
}

std::optional<LoadedAttachment> AttachmentPartView::keptNow() const
{
    if (!m_part.attachmentId)
        return std::nullopt;
    std::optional<ChatAttachment> record = keptRecords().find(*m_part.attachmentId);
    if (!record)
        return std::nullopt;
    LoadedAttachment loaded{std::move(*record), QImage()};
    if (showsPicture(loaded.attachment)) {
        std::optional<QImage> picture = MediaCache::shared().find(pictureKey(loaded.attachment.id));
        if (!picture)
            return std::nullopt;
        loaded.picture = std::move(*picture);
    }
    return loaded;
}

void AttachmentPartView::startLoad()
{
    m_loadingId = m_part.attachmentId;
    ++m_generation;
    // Kept from an earlier showing: nothing to ask for or wait on.
    if (std::optional<LoadedAttachment> kept = keptNow()) {
        m_finished = true;
        m_picture = kept->picture;
        m_loaded = std::move(kept);
        redraw();
        return;
    }
    m_finished = false;
    m_loaded.reset();
    m_picture = QImage();
    redraw();
    fireAndForget(run(m_generation));
}

QCoro::Task<void> AttachmentPartView::run(quint64 generation)
{
    QPointer<AttachmentPartView> self(this);
    auto loading = load(m_chatRepository, m_part.attachmentId, pictureBounds(devicePixelRatioF()));
    std::optional<LoadedAttachment> result = co_await std::move(loading);
    if (!self || generation != self->m_generation)
        co_return;
    m_finished = true;
    m_loaded = std::move(result);
    m_picture = m_loaded ? m_loaded->picture : QImage();
    redraw();
}

QCoro::Task<std::optional<LoadedAttachment>>
AttachmentPartView::load(AttachmentRepository *repository, std::optional<QString> attachmentId, QSize bounds)
{
    if (!attachmentId || !repository)
        co_return std::nullopt;
    const QString id = *attachmentId;
    KeptReads<ChatAttachment>::Fetch readRecord = [repository, id] {
        return repository->getChatAttachment(id);
    };
    auto reading = keptRecords().read(id, std::move(readRecord), isSettled);
    std::optional<ChatAttachment> record = co_await std::move(reading);
    if (!record)
        co_return std::nullopt;
    LoadedAttachment loaded{std::move(*record), QImage()};
    if (showsPicture(loaded.attachment)) {
        // The ticket and the bytes only when the picture is not kept; a failure leaves the details.
        MediaCache::Fetch download = [repository, attachment = loaded.attachment] {
            return pictureBytes(repository, attachment);
        };
        auto loadingPicture = MediaCache::shared().load(pictureKey(id), bounds, std::move(download));
        std::optional<QImage> picture = co_await std::move(loadingPicture);
        loaded.picture = picture.value_or(QImage());
    }
    co_return std::optional<LoadedAttachment>(std::move(loaded));
}

void AttachmentPartView::redraw()
{
    const std::optional<ChatAttachment> record =
        m_loaded ? std::optional<ChatAttachment>(m_loaded->attachment) : std::nullopt;
    const QString alt = m_part.altText.value_or(QString());

    if (!m_picture.isNull() && !m_image) {
        m_image = new PictureBox(m_picture, this);
        static_cast<QVBoxLayout *>(layout())->insertWidget(0, m_image, 0, Qt::AlignLeft);
    } else if (m_picture.isNull() && m_image) {
        delete std::exchange(m_image, nullptr);
    }
    if (m_image)
        m_image->setObjectName(QStringLiteral("chat-attachment-image-") +
                               m_part.attachmentId.value_or(QString()));

    QString title;
    if (record && !record->filename.isEmpty())
        title = record->filename;
    else if (!alt.isEmpty())
        title = alt;
    else
        title = m_part.attachmentKind == ChatAttachmentKind::image ? QStringLiteral("图片附件")
                                                                   : QStringLiteral("文件附件");
    const std::optional<QString> mediaType =
        record ? std::optional<QString>(record->detectedMediaType.value_or(record->declaredMediaType))
               : std::nullopt;
    const std::optional<qint64> size = record ? std::optional<qint64>(record->sizeBytes) : std::nullopt;
    m_metadata->set(title, mediaType, size, m_color, !m_finished);

    QString label;
    if (record && !record->filename.isEmpty())
        label = record->filename;
    else if (!alt.isEmpty())
        label = alt;
    else
        label = QStringLiteral("附件");
    setAccessibleName(label);
    updateGeometry();
}

} // namespace ovrel

#include "moc_attachment_part_view.cpp"

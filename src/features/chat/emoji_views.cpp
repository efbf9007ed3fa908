/*
 * Draws the stickers of a chat reply: one already sent, with its feedback buttons, and the job
 * that generates new ones, with its review buttons or a status row. EmojiSendView loads a record
 * and picture through two shared caches, while GeneratedEmojiCandidateView asks the repository
 * directly. Both load in coroutines that may outlive the widget, so they check a QPointer after
 * waiting and before touching a member. State lives in flags and optionals, and rebuild() turns it
 * into fresh child widgets, so a flag has to be set before rebuild() runs. EmojiGenerationView
 * owns the candidate views and passes busy state and the review handler down to them.
 */
#include "features/chat/emoji_views.h"

#include "core/async.h"
#include "core/failure_log.h"
#include "core/log_categories.h"
#include "features/chat/kept_reads.h"
#include "features/chat_client/emoji_repository.h"
#include "theme/theme_controller.h"
#include "widgets/box_frame.h"
#include "widgets/buttons.h"
#include "widgets/flow_layout.h"
#include "widgets/glyph_icon.h"
#include "widgets/media_cache.h"
#include "widgets/plain_text.h"
#include "widgets/progress_ring.h"

#include <QBuffer>
#include <QEvent>
#include <QHBoxLayout>
#include <QImageReader>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QTextLayout>
#include <QVBoxLayout>
#include <QVariantAnimation>
#include <stdexcept>

namespace ovrel {
namespace {

constexpr int maximumDecodedSide = 512;
constexpr int wideWindow = 600;
constexpr int wideSticker = 156;
// Equal to the starting value of m_displaySize, so a view in a narrow window passes its first size
// check without a rebuild.
constexpr int narrowSticker = 132;
constexpr int cardMaxWidth = 440;
constexpr char32_t likeGlyph = 0xE18A;     // thumbs-up
constexpr char32_t dislikeGlyph = 0xE189;  // thumbs-down
constexpr char32_t suppressGlyph = 0xE051; // ban
constexpr char32_t discardGlyph = 0xE18E;  // trash-2
constexpr char32_t cancelGlyph = 0xE084;   // circle-x
constexpr char32_t unknownGlyph = 0xE082;  // circle-help

// Decides whether the status row offers a cancel button. The unknown status does not count as
// open, so such a job gets none.
bool isOpen(EmojiImageGenerationJobStatus status)
{
    return status == EmojiImageGenerationJobStatus::queued ||
           status == EmojiImageGenerationJobStatus::running;
}

// A fixed square or box holding one centred widget.
QWidget *centredBox(int width, int height, QWidget *inner)
{
    auto *box = new QWidget;
    box->setFixedSize(width, height);
    auto *layout = new QVBoxLayout(box);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(inner, 0, Qt::AlignCenter);
    return box;
}

// The image fitted inside a square of `side`, described as an image with its alt text.
QLabel *stickerImage(const QImage &image, int side, const QString &key, const QString &altText)
{
    auto *label = new QLabel;
    label->setObjectName(key);
    label->setFixedSize(side, side);
    label->setAlignment(Qt::AlignCenter);
    // The picture is scaled to device pixels and then marked with the ratio, which keeps it sharp
    // at the same logical size: a side of 156 at ratio 1.5 gives at most 234 pixels, drawn as 156.
    const qreal ratio = label->devicePixelRatioF();
    QPixmap pixmap = QPixmap::fromImage(
        image.scaled(QSize(side, side) * ratio, Qt::KeepAspectRatio, Qt::SmoothTransformation));
    pixmap.setDevicePixelRatio(ratio);
    label->setPixmap(pixmap);
    label->setAccessibleName(altText);
    label->setAccessibleDescription(QStringLiteral("图片"));
    setPlainToolTip(label, altText);
    return label;
}

IconButton *squareButton(char32_t glyph, const QString &toolTip, const QString &key, int side = 36)
{
    auto *button = new IconButton(glyph, toolTip);
    button->setObjectName(key);
    button->setFixedSize(side, side);
    return button;
}

// Plain text of at most `lines` lines, the last one cut with an ellipsis.
class ClampedLabel : public QWidget
{
public:
    ClampedLabel(QString text, TextRole role, int lines)
        : m_text(std::move(text)), m_role(role), m_lines(lines)
    {
        setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
        setAccessibleName(m_text);
    }
    const QString &text() const { return m_text; }
    bool hasHeightForWidth() const override { return true; }
    // Follows the number of lines the text really takes at this width, up to m_lines. Empty text
    // or a width of zero gives no lines and so a height of 0.
    int heightForWidth(int width) const override { return laidOut(width).size() * lineHeight(); }
    QSize sizeHint() const override
    {
        const int width = std::min(cardMaxWidth, QFontMetrics(font()).horizontalAdvance(m_text) + 2);
        return QSize(width, heightForWidth(width));
    }
    QSize minimumSizeHint() const override { return QSize(40, lineHeight()); }

protected:
    void changeEvent(QEvent *event) override
    {
        // The line height comes from the font, so a font or style change can alter the height and
        // the layout has to ask for it again.
        if (event->type() == QEvent::FontChange || event->type() == QEvent::StyleChange)
            updateGeometry();
        QWidget::changeEvent(event);
    }
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.setFont(currentFont());
        painter.setPen(currentTheme().colors().mutedText);
        // Laid out again at the real width, with the same routine that heightForWidth() uses, so
        // the lines drawn match the height that was asked for at that width.
        const QStringList lines = laidOut(width());
        for (int i = 0; i < lines.size(); ++i)
            painter.drawText(QRect(0, i * lineHeight(), width(), lineHeight()),
                             Qt::AlignLeft | Qt::AlignVCenter, lines[i]);
    }

private:
    QFont currentFont() const { return OvrelTheme::font(m_role); }
    int lineHeight() const { return std::max(QFontMetrics(currentFont()).height(), 1); }
    // Breaks the text with QTextLayout and stops after m_lines lines. If text remains past the
    // last allowed line, that line is rebuilt from everything after its start and elided. With two
    // lines and 50 characters, where the first line takes 0–19 and the second would end at 39,
    // characters 20–49 are elided to the width.
    QStringList laidOut(int width) const
    {
        QStringList lines;
        if (m_text.isEmpty() || width <= 0)
            return lines;
        const QFontMetrics metrics(currentFont());
        QTextLayout layout(m_text, currentFont());
        layout.beginLayout();
        while (lines.size() < m_lines) {
            QTextLine line = layout.createLine();
            // createLine() returns an invalid line once the text is used up, which ends the loop
            // for text shorter than the limit.
            if (!line.isValid())
                break;
            line.setLineWidth(width);
            const QString piece = m_text.mid(line.textStart(), line.textLength());
            if (lines.size() == m_lines - 1 && line.textStart() + line.textLength() < m_text.size()) {
                // simplified() turns inner line breaks and runs of spaces into single spaces, so
                // the remaining text can be elided as one line.
                const QString rest = m_text.mid(line.textStart()).simplified();
                lines.append(metrics.elidedText(rest, Qt::ElideRight, width));
                break;
            }
            lines.append(piece.trimmed());
        }
        layout.endLayout();
        return lines;
    }

    QString m_text;
    TextRole m_role;
    int m_lines;
};

} // namespace

namespace {

// The sticker records of the program: only one that can be shown is kept.
KeptReads<EmojiAsset> &keptAssets()
{
    // Created on the first call and shared by the EmojiSendView instances, so a record read for
    // one view can serve another that shows the same asset.
    static KeptReads<EmojiAsset> assets(2048);
    return assets;
}

// Given to keptAssets().read() as its test. load() makes the same check on the result before it
// asks for the picture.
bool isShownSticker(const EmojiAsset &asset)
{
    return asset.canDisplaySentAsset();
}

// The asset is taken by value so that it lives in the coroutine's own frame. The callable that
// started the download may be gone before the download ends.
QCoro::Task<QByteArray> stickerBytes(EmojiRepository *repository, EmojiAsset asset)
{
    auto downloading = repository->downloadEmojiAsset(std::move(asset));
    EmojiImageData image = co_await std::move(downloading);
    co_return std::move(image.bytes);
}

} // namespace

QImage decodeEmojiImage(const QByteArray &bytes)
{
    QBuffer buffer;
    buffer.setData(bytes);
    if (!buffer.open(QIODevice::ReadOnly))
        return {};
    QImageReader reader(&buffer);
    // Applies the orientation stored in the image, so a rotated source appears upright.
    reader.setAutoTransform(true);
    reader.setDecideFormatFromContent(true);
    // Read from the image header before any pixels are decoded. Bytes with no readable size give a
    // null image. A 1024 × 256 source is decoded at 512 × 128, while one with both sides at 512 or
    // less keeps its own size.
    const QSize size = reader.size();
    if (!size.isValid() || size.isEmpty())
        return {};
    // Never decode a large source at full size: the reader scales while decoding.
    if (size.width() > maximumDecodedSide || size.height() > maximumDecodedSide)
        reader.setScaledSize(size.scaled(maximumDecodedSide, maximumDecodedSide, Qt::KeepAspectRatio));
    return reader.read();
}

// The gate for review: GeneratedEmojiCandidateView::load() makes a preview only of an asset that
// passes, and for any other the view shows its unreadable note instead of the buttons.
bool isReviewableCandidate(const EmojiAsset &asset)
{
    return asset.enabled && !asset.suppressed && asset.lifecycle == EmojiAssetLifecycle::chatOnly &&
           asset.reviewState == EmojiAssetReviewState::privateDraft;
}

QString emojiGenerationStatusText(const EmojiGenerationState &state)
{
    // Tested before the status, because an unresolved job may still carry queued or running, and
    // those texts would claim a progress that cannot be confirmed.
    if (state.unresolved)
        return QStringLiteral("生成任务仍在进行，但状态暂时无法确认。不会自动重新提交。");
    switch (state.job.status) {
    case EmojiImageGenerationJobStatus::queued:
        return QStringLiteral("表情生成已排队");
    case EmojiImageGenerationJobStatus::running:
        return QStringLiteral("正在生成表情");
    // The status row reaches this text only when the job has no output ids. With at least one,
    // setState() shows candidate views instead.
    case EmojiImageGenerationJobStatus::succeeded:
        return QStringLiteral("生成完成，但没有可审核的图片。");
    case EmojiImageGenerationJobStatus::partiallySucceeded:
        return QStringLiteral("部分结果未完成，没有可审核的图片。");
    case EmojiImageGenerationJobStatus::failed:
        return QStringLiteral("表情生成失败，文字回复不受影响。");
    case EmojiImageGenerationJobStatus::cancelled:
        return QStringLiteral("表情生成已取消。");
    case EmojiImageGenerationJobStatus::expired:
        return QStringLiteral("表情生成任务已过期。");
    case EmojiImageGenerationJobStatus::unknown:
        // Leaves the switch for the return below it, which also covers a value outside the listed
        // ones.
        break;
    }
    return QStringLiteral("供应商状态未知，不会自动重试或重复付费。");
}

// ---- ProgressLine

ProgressLine::ProgressLine(int width, QWidget *parent)
    : QWidget(parent), m_animation(new QVariantAnimation(this))
{
    setFixedSize(width, 4);
    m_animation->setStartValue(0.0);
    m_animation->setEndValue(1.0);
    m_animation->setDuration(1400);
    // Loops without end. showEvent() and hideEvent() start and stop it, so a hidden line causes no
    // repaints.
    m_animation->setLoopCount(-1);
    connect(m_animation, &QVariantAnimation::valueChanged, this, [this] { update(); });
}

void ProgressLine::paintEvent(QPaintEvent *)
{
    const OvrelColorScheme &colors = currentTheme().colors();
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.fillRect(rect(), withOpacity(colors.primary, 0.18));
    // The segment, a third of the width, travels from just outside the left edge to just outside
    // the right one, so the jump at each loop is not seen. At width 108 the segment is 36 and its
    // left edge goes from -36 through 36 at half time to 108. The intersection cuts off what lies
    // outside.
    const double t = m_animation->currentValue().toDouble();
    const int segment = width() / 3;
    const int left = int((width() + segment) * t) - segment;
    painter.fillRect(QRect(left, 0, segment, height()).intersected(rect()), colors.primary);
}

void ProgressLine::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    m_animation->start();
}

void ProgressLine::hideEvent(QHideEvent *event)
{
    m_animation->stop();
    QWidget::hideEvent(event);
}

// ---- EmojiSendView

EmojiSendView::EmojiSendView(EmojiRepository *chatRepository, EmojiMessageSink showMessage, QWidget *parent)
    : QWidget(parent), m_repository(chatRepository), m_showMessage(std::move(showMessage)),
      m_column(new QVBoxLayout(this))
{
    m_column->setContentsMargins(0, 0, 0, 0);
    m_column->setSpacing(4);
    // Fixed both ways, so the view takes the size of its content. That is why each path through
    // rebuild() ends in updateGeometry().
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

void EmojiSendView::setSend(const EmojiSend &send)
{
    // Has to be worked out before m_send is overwritten, since it compares the old asset id with
    // the new one.
    const bool reload = !m_hasSend || send.emojiAssetId != m_send.emojiAssetId;
    m_send = send;
    m_hasSend = true;
    setObjectName(QStringLiteral("emoji-send-") + send.id);
    if (!reload)
        return;
    m_loaded.reset();
    // Hiding after a suppression belongs to the previous asset, so a new one starts visible.
    m_hidden = false;
    fireAndForget(lcChat(), load());
}

bool EmojiSendView::showsImage() const
{
    return !m_hidden && !m_loading && m_loaded && !m_loaded->image.isNull();
}

QString EmojiSendView::pictureKey(const QString &assetId)
{
    return QStringLiteral("sticker:") + assetId;
}

void EmojiSendView::clearKeptAssets()
{
    keptAssets().clear();
}

// Fills m_loaded either at once from the two caches or after waiting for the record and then the
// picture. The outcome is applied only if the view still exists and no later load has begun.
QCoro::Task<void> EmojiSendView::load()
{
    QPointer<EmojiSendView> self(this);
    // Marks this load. If setSend() switches assets while load 1 is waiting, load 2 raises
    // m_generation to 2, and load 1 sees 1 != 2 when it resumes and leaves without touching the
    // view.
    const int generation = ++m_generation;
    ++m_loads;
    // Copied, like the asset id, so that the callables below capture values and not the view,
    // which may be destroyed while they are in use.
    EmojiRepository *repository = m_repository;
    const QString assetId = m_send.emojiAssetId;
    // Decoded for the larger of the two sizes, at the screen's pixel ratio.
    const QSize bounds = QSize(wideSticker, wideSticker) * devicePixelRatioF();
    // Kept from an earlier showing: nothing to ask for or wait on.
    if (std::optional<EmojiAsset> kept = keptAssets().find(assetId)) {
        // Both the record and the picture must be kept for the shortcut. If only the record is,
        // control falls through to the waiting path below.
        if (std::optional<QImage> picture = MediaCache::shared().find(pictureKey(assetId))) {
            // An earlier load that was overtaken returns without clearing this flag, so it may
            // still be true here and would leave the ring showing.
            m_loading = false;
            m_loaded = Loaded{std::move(*kept), std::move(*picture)};
            rebuild();
            co_return;
        }
    }
    m_loading = true;
    rebuild();
    std::optional<Loaded> loaded;
    if (repository) {
        KeptReads<EmojiAsset>::Fetch readAsset = [repository, assetId] {
            return repository->getEmojiAsset(assetId);
        };
        auto reading = keptAssets().read(assetId, std::move(readAsset), isShownSticker);
        std::optional<EmojiAsset> asset = co_await std::move(reading);
        // Gone or showing another send: its client may be gone with it.
        if (!self || generation != self->m_generation)
            co_return;
        if (asset && asset->canDisplaySentAsset()) {
            // The ticket and the bytes only when the picture is not kept.
            MediaCache::Fetch download = [repository, asset = *asset] {
                return stickerBytes(repository, asset);
            };
            auto loadingPicture = MediaCache::shared().load(pictureKey(assetId), bounds, std::move(download));
            std::optional<QImage> picture = co_await std::move(loadingPicture);
            // A failed download leaves the sticker out; bytes that are no picture keep the buttons.
            if (picture)
                loaded = Loaded{std::move(*asset), std::move(*picture)};
        }
    }
    if (!self || generation != self->m_generation)
        co_return;
    // Also reached with nothing loaded: no repository, a record that cannot be displayed, or a
    // failed download. rebuild() then leaves the view empty, without buttons.
    m_loading = false;
    m_loaded = std::move(loaded);
    rebuild();
}

void EmojiSendView::sendFeedback(EmojiFeedbackAction action)
{
    // Feedback is tied to a turn: the assistant's turn if known, else the one replied to. With
    // neither, the click does nothing and shows no message.
    const std::optional<QString> turnId =
        m_send.assistantTurnId ? m_send.assistantTurnId : m_send.replyToTurnId;
    // m_busy is shared with suppress(), so one view runs one request at a time, whichever button
    // began it.
    if (!turnId || m_busy || !m_repository)
        return;
    fireAndForget(lcChat(), runFeedback(action, *turnId));
}

QCoro::Task<void> EmojiSendView::runFeedback(EmojiFeedbackAction action, QString turnId)
{
    QPointer<EmojiSendView> self(this);
    m_busy = true;
    rebuild();
    EmojiFeedbackRequest request{action, m_send.conversationId, m_send.emojiAssetId, std::move(turnId)};
    bool saved = false;
    // Failures are caught here so that the code below still runs. An exception leaving the
    // coroutine would keep m_busy set, and the progress line would stay in place of the buttons.
    try {
        auto sending = m_repository->sendEmojiFeedback(std::move(request));
        co_await std::move(sending);
        saved = true;
    } catch (...) {
        logFailure(lcChat(), "sticker feedback not saved", std::current_exception());
        saved = false;
    }
    // The view may have been destroyed during the wait. Nothing of it, not even m_showMessage, may
    // be used before this check.
    if (!self)
        co_return;
    m_busy = false;
    rebuild();
    if (m_showMessage)
        m_showMessage(!saved ? chat_texts::feedbackFailed()
                             : (action == EmojiFeedbackAction::liked ? chat_texts::liked()
                                                                     : chat_texts::notRelevant()));
}

void EmojiSendView::suppress()
{
    if (m_busy || !m_repository)
        return;
    fireAndForget(lcChat(), runSuppress());
}

// Works like runFeedback(): a failure is logged and kept as a flag, so m_busy is cleared and the
// user gets a message either way.
QCoro::Task<void> EmojiSendView::runSuppress()
{
    QPointer<EmojiSendView> self(this);
    m_busy = true;
    rebuild();
    bool saved = false;
    try {
        auto suppressing = m_repository->suppressEmoji(m_send.emojiAssetId);
        co_await std::move(suppressing);
        saved = true;
    } catch (...) {
        logFailure(lcChat(), "sticker not suppressed", std::current_exception());
        saved = false;
    }
    if (!self)
        co_return;
    m_busy = false;
    if (saved) {
        m_hidden = true;
        // Suppressed: its record has changed, and it is read again where it shows next.
        keptAssets().remove(m_send.emojiAssetId);
    }
    rebuild();
    if (m_showMessage)
        m_showMessage(saved ? chat_texts::suppressed() : chat_texts::suppressFailed());
}

bool EmojiSendView::event(QEvent *event)
{
    // ParentChange reaches only the widget whose own parent changed. Show also catches the case
    // where an ancestor was moved into another window.
    if (event->type() == QEvent::ParentChange || event->type() == QEvent::Show)
        followWindow();
    return QWidget::event(event);
}

bool EmojiSendView::eventFilter(QObject *watched, QEvent *event)
{
    // Only watches: the event is passed on, so the window still handles its own resize.
    if (watched == m_window && event->type() == QEvent::Resize)
        updateDisplaySize();
    return QWidget::eventFilter(watched, event);
}

void EmojiSendView::followWindow()
{
    QWidget *now = window();
    // The filter moves from the old window to the new one, so that resizes of a window left behind
    // no longer reach this view. Without a parent, window() is the view itself; no filter is
    // installed then and the narrow size applies.
    if (now != m_window) {
        if (m_window)
            m_window->removeEventFilter(this);
        m_window = now;
        if (now && now != this)
            now->installEventFilter(this);
    }
    updateDisplaySize();
}

void EmojiSendView::updateDisplaySize()
{
    // The window's width decides, not the view's own: 599 gives 132 and 600 gives 156.
    const int size =
        m_window && m_window != this && m_window->width() >= wideWindow ? wideSticker : narrowSticker;
    // Resize events come in streams while a window is dragged. Only crossing the 600 limit changes
    // the size and costs a rebuild.
    if (size == m_displaySize)
        return;
    m_displaySize = size;
    rebuild();
}

// Throws away the children and builds those for the current state, tested in this order: hidden or
// no send, loading, nothing loaded, loaded. The first match wins, so a hidden sticker stays empty
// whatever else is set.
void EmojiSendView::rebuild()
{
    while (QLayoutItem *item = m_column->takeAt(0)) {
        // Deleting a layout item does not delete its widget, so both have to go.
        delete item->widget();
        delete item;
    }
    const QString id = m_send.id;
    if (m_hidden || !m_hasSend) {
        updateGeometry();
        return;
    }
    if (m_loading) {
        m_column->addWidget(centredBox(m_displaySize, m_displaySize, new ProgressRing(20, 2)));
        updateGeometry();
        return;
    }
    if (!m_loaded) {
        updateGeometry();
        return;
    }
    // A null image means the bytes arrived but could not be decoded. The picture is left out and
    // the feedback buttons still appear.
    if (!m_loaded->image.isNull())
        m_column->addWidget(stickerImage(m_loaded->image, m_displaySize, QStringLiteral("emoji-image-") + id,
                                         m_loaded->asset.altText));
    if (m_busy) {
        // 108 is the width of the three 36-pixel buttons it replaces, which stand without spacing,
        // so the row keeps its width while busy.
        m_column->addWidget(new ProgressLine(108), 0, Qt::AlignLeft);
    } else {
        auto *row = new QWidget;
        auto *buttons = new QHBoxLayout(row);
        buttons->setContentsMargins(0, 0, 0, 0);
        buttons->setSpacing(0);
        auto *like = squareButton(likeGlyph, QStringLiteral("合适"), QStringLiteral("like-emoji-") + id);
        auto *dislike =
            squareButton(dislikeGlyph, QStringLiteral("不合适"), QStringLiteral("dislike-emoji-") + id);
        auto *suppressButton =
            squareButton(suppressGlyph, QStringLiteral("不再使用"), QStringLiteral("suppress-emoji-") + id);
        connect(like, &QAbstractButton::clicked, this, [this] { sendFeedback(EmojiFeedbackAction::liked); });
        connect(dislike, &QAbstractButton::clicked, this,
                [this] { sendFeedback(EmojiFeedbackAction::notRelevant); });
        connect(suppressButton, &QAbstractButton::clicked, this, [this] { suppress(); });
        buttons->addWidget(like);
        buttons->addWidget(dislike);
        buttons->addWidget(suppressButton);
        buttons->addStretch(1);
        m_column->addWidget(row, 0, Qt::AlignLeft);
    }
    updateGeometry();
}

// ---- GeneratedEmojiCandidateView

GeneratedEmojiCandidateView::GeneratedEmojiCandidateView(EmojiRepository *chatRepository, QString assetId,
                                                         QWidget *parent)
    : QWidget(parent), m_repository(chatRepository), m_assetId(std::move(assetId)),
      m_column(new QVBoxLayout(this))
{
    m_column->setContentsMargins(0, 0, 0, 0);
    m_column->setSpacing(0);
    setMaximumWidth(cardMaxWidth);
    // The only call of load(): the asset id is fixed at construction, so a view reads its
    // candidate once. Another asset needs another view.
    fireAndForget(lcChat(), load());
}

void GeneratedEmojiCandidateView::setBusy(bool busy)
{
    if (busy == m_busy)
        return;
    // Changes the existing buttons without a rebuild. While loading there are none yet, but the
    // flag is kept and rebuild() applies it when it creates them.
    m_busy = busy;
    applyBusy();
}

QCoro::Task<void> GeneratedEmojiCandidateView::load()
{
    QPointer<GeneratedEmojiCandidateView> self(this);
    ++m_loads;
    m_loading = true;
    rebuild();
    EmojiRepository *repository = m_repository;
    std::optional<Preview> preview;
    try {
        // Thrown to share the outer catch: a missing repository is logged and ends in the
        // unreadable note, just like a failed read.
        if (!repository)
            throw std::runtime_error("no chat client");
        auto reading = repository->getEmojiAsset(m_assetId);
        EmojiAsset asset = co_await std::move(reading);
        if (!self)
            co_return;
        if (isReviewableCandidate(asset)) {
            std::optional<QByteArray> image;
            // Has its own catch so that a failed download costs only the picture. The record was
            // read, so the candidate can still be reviewed without a preview.
            try {
                auto downloading = repository->downloadEmojiAsset(asset);
                image = (co_await std::move(downloading)).bytes;
            } catch (...) {
                logFailure(lcChat(), "sticker candidate image not read", std::current_exception());
                image.reset();
            }
            // Only locals are touched between the download and the check of self below, so a view
            // destroyed in the meantime does no harm here.
            preview = Preview{std::move(asset), std::move(image)};
        }
    } catch (...) {
        logFailure(lcChat(), "sticker candidate not read", std::current_exception());
        preview.reset();
    }
    if (!self)
        co_return;
    m_loading = false;
    m_preview = std::move(preview);
    rebuild();
}

void GeneratedEmojiCandidateView::rebuild()
{
    while (QLayoutItem *item = m_column->takeAt(0)) {
        delete item->widget();
        delete item;
    }
    // These pointers refer to widgets just deleted. The early returns below would otherwise leave
    // them dangling for the next setBusy().
    m_buttons.clear();
    m_discard = nullptr;
    m_discardRing = nullptr;
    if (m_loading) {
        m_column->addWidget(centredBox(wideSticker, wideSticker, new ProgressRing(20, 2)), 0, Qt::AlignLeft);
        updateGeometry();
        return;
    }
    if (!m_preview) {
        auto *note = makeLabel(chat_texts::candidateUnreadable(), TextRole::bodySmall, Tone::muted);
        note->setObjectName(QStringLiteral("generated-emoji-unreadable-") + m_assetId);
        m_column->addWidget(note);
        updateGeometry();
        return;
    }
    auto *card = new BoxFrame(BoxFrame::Look::outlined);
    card->setObjectName(QStringLiteral("generated-emoji-card-") + m_assetId);
    card->setMaximumWidth(cardMaxWidth);
    auto *inner = new QVBoxLayout(card);
    inner->setContentsMargins(12, 12, 12, 12);
    inner->setSpacing(8);
    // Three outcomes: a decoded image is shown, a failed download shows the no-preview box, and
    // bytes that do not decode show neither. The review buttons follow in each case.
    const QImage image = m_preview->image ? decodeEmojiImage(*m_preview->image) : QImage();
    if (!image.isNull()) {
        inner->addWidget(stickerImage(image, wideSticker,
                                      QStringLiteral("generated-emoji-image-") + m_assetId,
                                      m_preview->asset.altText),
                         0, Qt::AlignLeft);
    } else if (!m_preview->image) {
        auto *note = makeLabel(chat_texts::previewUnavailable(), TextRole::bodySmall, Tone::muted);
        note->setAlignment(Qt::AlignCenter);
        auto *box = new BoxFrame(BoxFrame::Look::outlined);
        box->setObjectName(QStringLiteral("generated-emoji-no-preview-") + m_assetId);
        box->setFixedSize(wideSticker, 92);
        auto *boxLayout = new QVBoxLayout(box);
        boxLayout->addWidget(note, 0, Qt::AlignCenter);
        inner->addWidget(box, 0, Qt::AlignLeft);
    }
    if (!m_preview->asset.altText.isEmpty())
        inner->addWidget(new ClampedLabel(m_preview->asset.altText, TextRole::bodySmall, 2));

    auto *buttonRow = new QWidget;
    auto *flow = new FlowLayout(buttonRow, 8, 8);
    flow->setContentsMargins(0, 0, 0, 0);
    auto *sendOnce = new OvrelButton(ButtonKind::filled, QStringLiteral("发送"));
    sendOnce->setObjectName(QStringLiteral("send-once-emoji-") + m_assetId);
    sendOnce->setGlyph(glyph::send);
    auto *saveSend = new OvrelButton(ButtonKind::outlined, QStringLiteral("保存并发送"));
    saveSend->setObjectName(QStringLiteral("save-send-emoji-") + m_assetId);
    m_discard = squareButton(discardGlyph, QStringLiteral("丢弃候选"),
                             QStringLiteral("discard-emoji-") + m_assetId, 40);
    m_discardRing = new ProgressRing(18, 2, m_discard);
    // The callbacks hold their own copy of the record, so the handler receives the asset these
    // buttons were built for.
    const EmojiAsset asset = m_preview->asset;
    // m_busy and m_onReview are read at the click, not when the button is built, so a handler set
    // later by setOnReview() still takes effect.
    const auto review = [this, asset](EmojiReviewAction action) {
        if (!m_busy && m_onReview)
            m_onReview(asset, action);
    };
    connect(sendOnce, &QAbstractButton::clicked, this, [review] { review(EmojiReviewAction::sendOnce); });
    connect(saveSend, &QAbstractButton::clicked, this, [review] { review(EmojiReviewAction::saveAndSend); });
    connect(m_discard, &QAbstractButton::clicked, this, [review] { review(EmojiReviewAction::discard); });
    flow->addWidget(sendOnce);
    flow->addWidget(saveSend);
    flow->addWidget(m_discard);
    m_buttons = {sendOnce, saveSend, m_discard};
    inner->addWidget(buttonRow);
    m_column->addWidget(card);
    // New buttons start enabled and the ring has not been placed. This gives them the current busy
    // state and hides the ring when idle.
    applyBusy();
    updateGeometry();
}

void GeneratedEmojiCandidateView::applyBusy()
{
    for (QAbstractButton *button : std::as_const(m_buttons))
        if (button)
            button->setEnabled(!m_busy);
    if (m_discard) {
        m_discard->setEnabled(!m_busy);
        // A space blanks the icon while the ring turns over it. The button is 40 wide and the ring
        // 18, so it sits at (40 - 18) / 2 = 11 on both axes.
        m_discard->setCodePoint(m_busy ? char32_t(0x20) : discardGlyph);
        m_discardRing->move((m_discard->width() - 18) / 2, (m_discard->height() - 18) / 2);
        m_discardRing->setVisible(m_busy);
    }
}

// ---- EmojiGenerationView

EmojiGenerationView::EmojiGenerationView(EmojiRepository *chatRepository, QWidget *parent)
    : QWidget(parent), m_repository(chatRepository), m_column(new QVBoxLayout(this))
{
    m_column->setContentsMargins(0, 0, 0, 0);
    m_column->setSpacing(8);
    setMaximumWidth(cardMaxWidth);
}

void EmojiGenerationView::setOnReview(EmojiReviewHandler onReview)
{
    // Stored as well as passed on: the existing views get it here, and those created later get it
    // in setState().
    m_onReview = std::move(onReview);
    for (const auto &[assetId, view] : m_candidates)
        view->setOnReview(m_onReview);
}

// Follows the order of the job's output ids. m_candidates is sorted by id, so walking the map
// would show the views in a different order.
QList<GeneratedEmojiCandidateView *> EmojiGenerationView::candidates() const
{
    QList<GeneratedEmojiCandidateView *> views;
    for (const QString &assetId : m_state.job.outputAssetIds)
        if (const auto found = m_candidates.find(assetId); found != m_candidates.end())
            views.append(found->second);
    return views;
}

bool EmojiGenerationView::showsCandidates() const
{
    return (m_state.job.status == EmojiImageGenerationJobStatus::succeeded ||
            m_state.job.status == EmojiImageGenerationJobStatus::partiallySucceeded) &&
           !m_state.job.outputAssetIds.isEmpty();
}

void EmojiGenerationView::setState(const EmojiGenerationState &state, const std::optional<QString> &busyId)
{
    // Stored first, because showsCandidates(), candidates() and buildStatusRow() below all read
    // m_state.
    m_state = state;
    m_busyId = busyId;
    setObjectName(QStringLiteral("emoji-generation-view-") + state.job.id);
    delete m_statusRow;
    m_statusRow = nullptr;

    // Views still wanted move from m_candidates into this map, and whatever stays behind is
    // deleted. Going from ids a, b to b, c keeps b with its loaded preview, creates c and deletes
    // a. When no candidates are to be shown, the map stays empty and all old views go.
    std::map<QString, GeneratedEmojiCandidateView *> kept;
    if (showsCandidates())
        for (const QString &assetId : state.job.outputAssetIds) {
            // An id listed twice gets a single view.
            if (kept.count(assetId))
                continue;
            auto found = m_candidates.find(assetId);
            GeneratedEmojiCandidateView *view = nullptr;
            if (found != m_candidates.end()) {
                view = found->second;
                m_candidates.erase(found);
            } else {
                view = new GeneratedEmojiCandidateView(m_repository, assetId, this);
                view->setObjectName(QStringLiteral("generated-emoji-candidate-") + assetId);
                view->setOnReview(m_onReview);
            }
            // An empty busyId equals no asset id, so with nothing in progress each view becomes
            // idle.
            view->setBusy(busyId == assetId);
            kept.emplace(assetId, view);
        }
    for (const auto &[assetId, view] : m_candidates)
        delete view;
    m_candidates = std::move(kept);

    // Deletes only the layout items, unlike the rebuild() methods: the candidate views have to
    // survive, and they are added again below in the job's order.
    while (m_column->count() > 0)
        delete m_column->takeAt(0);
    if (showsCandidates()) {
        for (GeneratedEmojiCandidateView *view : candidates())
            m_column->addWidget(view, 0, Qt::AlignLeft);
    } else {
        buildStatusRow();
        m_column->addWidget(m_statusRow);
    }
    updateGeometry();
}

void EmojiGenerationView::buildStatusRow()
{
    const EmojiImageGenerationJob &job = m_state.job;
    auto *row = new BoxFrame(BoxFrame::Look::outlined, this);
    row->setObjectName(QStringLiteral("emoji-generation-") + job.id);
    row->setMaximumWidth(cardMaxWidth);
    // Rows with and without the cancel button are as tall.
    row->setMinimumHeight(52);
    auto *layout = new QHBoxLayout(row);
    layout->setContentsMargins(12, 8, 8, 8);
    layout->setSpacing(10);
    const bool open = isOpen(job.status);
    if (open && !m_state.unresolved) {
        // Well inside the box's surface: its spin repaints the ring alone while the job runs.
        auto *ring = new ProgressRing(17, 2);
        ring->setOpaqueOn(&OvrelColorScheme::surface);
        layout->addWidget(ring);
    } else {
        // An unresolved job gets the question mark even if its last status was queued or running,
        // and it still keeps its cancel button, which depends on the status alone.
        const bool unknown = m_state.unresolved || job.status == EmojiImageGenerationJobStatus::unknown;
        auto *icon = new GlyphIcon(unknown ? unknownGlyph : glyph::image, 18);
        icon->setObjectName(QStringLiteral("emoji-generation-icon-") + job.id);
        layout->addWidget(icon);
    }
    auto *label = makeLabel(emojiGenerationStatusText(m_state), TextRole::bodySmall);
    label->setObjectName(QStringLiteral("emoji-generation-text-") + job.id);
    layout->addWidget(label, 1);
    if (open) {
        auto *cancel = squareButton(cancelGlyph, QStringLiteral("取消生成"),
                                    QStringLiteral("cancel-emoji-generation-") + job.id);
        // Any action in progress disables the button, but the ring replaces its icon only when the
        // busy id is this job's own.
        cancel->setEnabled(!m_busyId.has_value());
        if (m_busyId == job.id) {
            cancel->setCodePoint(char32_t(0x20));
            auto *ring = new ProgressRing(16, 2, cancel);
            // 36 is the default side of squareButton(), so the 16-pixel ring is centred at (36 -
            // 16) / 2 = 10.
            ring->move((36 - 16) / 2, (36 - 16) / 2);
        }
        // Copied, since m_state is replaced by the next setState(). The handler gets the job as
        // this row showed it.
        const EmojiImageGenerationJob shown = job;
        connect(cancel, &QAbstractButton::clicked, this, [this, shown] {
            if (!m_busyId && m_onCancel)
                m_onCancel(shown);
        });
        layout->addWidget(cancel);
    }
    m_statusRow = row;
}

} // namespace ovrel

#include "moc_emoji_views.cpp"

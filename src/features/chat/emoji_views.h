#pragma once

#include "features/chat/chat_texts.h"
#include "features/chat_client/emoji_models.h"

#include <QCoro/QCoroTask>
#include <QImage>
#include <QList>
#include <QPointer>
#include <QString>
#include <QWidget>
#include <functional>
#include <map>
#include <optional>

class QLabel;
class QAbstractButton;
class QVBoxLayout;
class QVariantAnimation;

namespace ovrel {

class EmojiRepository;
class IconButton;
class OvrelButton;
class ProgressRing;

// The sticker job shown under one reply; replaced whole on every change.
struct EmojiGenerationState
{
    EmojiImageGenerationJob job;
    qint64 lastSeq = 0;
    bool unresolved = false;

    bool operator==(const EmojiGenerationState &) const = default;
};

// Where the sticker views put their messages: the screen's snack bar, replacing the current one.
using EmojiMessageSink = std::function<void(const QString &)>;
using EmojiReviewHandler = std::function<void(const EmojiAsset &, EmojiReviewAction)>;
using EmojiCancelHandler = std::function<void(const EmojiImageGenerationJob &)>;

// Sticker bytes decoded at no more than 512 × 512 pixels; a null image when they cannot be.
QImage decodeEmojiImage(const QByteArray &bytes);
// Enabled, not suppressed, chat-only and awaiting its review.
bool isReviewableCandidate(const EmojiAsset &asset);
// The status row's text of a job that shows no candidates.
QString emojiGenerationStatusText(const EmojiGenerationState &state);

// A thin indeterminate progress line.
class ProgressLine : public QWidget
{
    Q_OBJECT

public:
    explicit ProgressLine(int width, QWidget *parent = nullptr);

protected:
    void paintEvent(QPaintEvent *event) override;
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;

private:
    QVariantAnimation *m_animation;
};

// One sent sticker: the image and its feedback buttons. It loads its asset once per emojiAssetId.
class EmojiSendView : public QWidget
{
    Q_OBJECT

public:
    EmojiSendView(EmojiRepository *chatRepository, EmojiMessageSink showMessage, QWidget *parent = nullptr);

    // Loads again only when the asset differs from the one shown.
    void setSend(const EmojiSend &send);
    const EmojiSend &send() const { return m_send; }
    // 156 in a window at least 600 wide, else 132.
    int displaySize() const { return m_displaySize; }
    bool isLoading() const { return m_loading; }
    bool isBusy() const { return m_busy; }
    bool isSuppressedHere() const { return m_hidden; }
    // Loaded, displayable and decodable.
    bool showsImage() const;
    int loadCount() const { return m_loads; }
    // The media cache's key of a sticker's picture.
    static QString pictureKey(const QString &assetId);
    // Drops the kept asset records (the media cache is the program's; tests clear it apart).
    static void clearKeptAssets();

    void sendFeedback(EmojiFeedbackAction action);
    void suppress();

protected:
    bool event(QEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    struct Loaded
    {
        EmojiAsset asset;
        QImage image; // null when the bytes could not be decoded
    };
    QCoro::Task<void> load();
    QCoro::Task<void> runFeedback(EmojiFeedbackAction action, QString turnId);
    QCoro::Task<void> runSuppress();
    void followWindow();
    void updateDisplaySize();
    void rebuild();

    EmojiRepository *m_repository;
    EmojiMessageSink m_showMessage;
    EmojiSend m_send;
    bool m_hasSend = false;
    std::optional<Loaded> m_loaded;
    bool m_loading = false;
    bool m_busy = false;
    bool m_hidden = false;
    int m_generation = 0;
    int m_loads = 0;
    int m_displaySize = 132;
    QPointer<QWidget> m_window;
    QVBoxLayout *m_column;
};

// One generated candidate: its image, alt text and the three review buttons.
class GeneratedEmojiCandidateView : public QWidget
{
    Q_OBJECT

public:
    GeneratedEmojiCandidateView(EmojiRepository *chatRepository, QString assetId, QWidget *parent = nullptr);

    const QString &assetId() const { return m_assetId; }
    void setBusy(bool busy);
    bool isBusy() const { return m_busy; }
    void setOnReview(EmojiReviewHandler onReview) { m_onReview = std::move(onReview); }
    bool isLoading() const { return m_loading; }
    int loadCount() const { return m_loads; }

private:
    struct Preview
    {
        EmojiAsset asset;
        std::optional<QByteArray> image; // none when fetching it failed
    };
    QCoro::Task<void> load();
    void rebuild();
    void applyBusy();

    EmojiRepository *m_repository;
    QString m_assetId;
    bool m_busy = false;
    bool m_loading = true;
    int m_loads = 0;
    std::optional<Preview> m_preview;
    EmojiReviewHandler m_onReview;
    QVBoxLayout *m_column;
    QList<QAbstractButton *> m_buttons;
    IconButton *m_discard = nullptr;
    ProgressRing *m_discardRing = nullptr;
};

// The job under a reply: one candidate view per output image, or the status row.
class EmojiGenerationView : public QWidget
{
    Q_OBJECT

public:
    EmojiGenerationView(EmojiRepository *chatRepository, QWidget *parent = nullptr);

    // Rebuilt from the entry on every change; candidate views of unchanged asset ids are kept.
    void setState(const EmojiGenerationState &state, const std::optional<QString> &busyId);
    void setOnCancel(EmojiCancelHandler onCancel) { m_onCancel = std::move(onCancel); }
    void setOnReview(EmojiReviewHandler onReview);
    QList<GeneratedEmojiCandidateView *> candidates() const;

private:
    bool showsCandidates() const;
    void buildStatusRow();

    EmojiRepository *m_repository;
    EmojiGenerationState m_state;
    std::optional<QString> m_busyId;
    EmojiCancelHandler m_onCancel;
    EmojiReviewHandler m_onReview;
    QVBoxLayout *m_column;
    QWidget *m_statusRow = nullptr;
    std::map<QString, GeneratedEmojiCandidateView *> m_candidates;
};

} // namespace ovrel

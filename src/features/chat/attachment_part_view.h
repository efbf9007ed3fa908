#pragma once

#include "features/chat_client/attachment_models.h"
#include "model/chat_models.h"

#include <QColor>
#include <QCoro/QCoroTask>
#include <QImage>
#include <QPointer>
#include <QWidget>
#include <optional>

namespace ovrel {

class AttachmentRepository;
class ClampedText;
class GlyphIcon;
class ProgressRing;

// An attachment's details: a spinner while loading (else a file icon), the title on at most two
// lines, and the media type and size joined by " · ", each only when known, at 78 % opacity.
class AttachmentMetadataView : public QWidget
{
    Q_OBJECT

public:
    AttachmentMetadataView(const QString &title, std::optional<QString> mediaType,
                           std::optional<qint64> sizeBytes, const QColor &color, bool loading,
                           QWidget *parent = nullptr);

    void set(const QString &title, std::optional<QString> mediaType, std::optional<qint64> sizeBytes,
             const QColor &color, bool loading);
    // The colour of the icon, the spinner and both lines (after a theme switch, say).
    void setColor(const QColor &color);

    QString title() const;
    // The details line; empty when neither the media type nor the size is known.
    QString details() const;
    bool loading() const { return m_loading; }

private:
    ClampedText *m_title;
    ClampedText *m_details;
    ProgressRing *m_spinner;
    GlyphIcon *m_icon;
    bool m_loading = false;
};

// What a transcript attachment's load gives: the record, and the decoded picture of a ready image
// (null when there is none or it could not be had).
struct LoadedAttachment
{
    ChatAttachment attachment;
    QImage picture;
};

// An attachment part of a message: the record, and for a ready image the picture (display-sized:
// at most 320 by 480, in device pixels), above the record's details. Both come from the program's
// caches when an earlier view of the id brought them: the record of a ready attachment is kept, and
// the picture is kept in the media cache. Otherwise the record is read and the picture downloaded
// through a single-use ticket and decoded on a pool thread. What failed is tried again the next time
// the part is shown.
class AttachmentPartView : public QWidget
{
    Q_OBJECT

public:
    AttachmentPartView(const ChatMessagePart &part, AttachmentRepository *chatRepository, const QColor &color,
                       QWidget *parent = nullptr);

    // A part with another attachment id starts a new load; the same id keeps the running or
    // finished one.
    void setPart(const ChatMessagePart &part);
    void setColor(const QColor &color);

    bool loadFinished() const { return m_finished; }
    const std::optional<LoadedAttachment> &loaded() const { return m_loaded; }
    AttachmentMetadataView *metadata() const { return m_metadata; }
    // The decoded picture, null when there is none or it could not be decoded.
    QImage picture() const { return m_picture; }

    static constexpr int shownWidth = 320;
    static constexpr int shownMaxHeight = 480;
    // The size a picture is decoded into at `devicePixelRatio`.
    static QSize pictureBounds(qreal devicePixelRatio);
    // The media cache's key of an attachment's picture.
    static QString pictureKey(const QString &attachmentId);
    // Drops the kept records (the media cache is the program's; tests clear it apart).
    static void clearKeptRecords();

protected:
    void showEvent(QShowEvent *event) override;

private:
    void startLoad();
    // What the caches hold for the part, when that is all it needs.
    std::optional<LoadedAttachment> keptNow() const;
    bool wantsRetry() const;
    static QCoro::Task<std::optional<LoadedAttachment>>
    load(AttachmentRepository *repository, std::optional<QString> attachmentId, QSize bounds);
    QCoro::Task<void> run(quint64 generation);
    void redraw();

    ChatMessagePart m_part;
    AttachmentRepository *m_chatRepository;
    QColor m_color;
    std::optional<std::optional<QString>> m_loadingId; // the id of the load started, once started
    quint64 m_generation = 0;
    bool m_finished = false;
    std::optional<LoadedAttachment> m_loaded;
    QImage m_picture;
    QWidget *m_image = nullptr;
    AttachmentMetadataView *m_metadata = nullptr;
};

} // namespace ovrel

#pragma once

#include "features/chat/attachment_models.h"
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

// What a transcript attachment's load gives: the record, and the picture of a ready image.
struct LoadedAttachment
{
    ChatAttachment attachment;
    std::optional<AttachmentImageData> image;
};

// An attachment part of a message: reads the record once per attachment id and, for a ready image,
// downloads the picture through a single-use ticket; then the picture (decoded at most 960 pixels
// wide, shown at most 320 wide) above the record's details.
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

    static constexpr int decodeWidth = 960;
    static constexpr int shownWidth = 320;

protected:
    void showEvent(QShowEvent *event) override;

private:
    void startLoad();
    static QCoro::Task<std::optional<LoadedAttachment>> load(AttachmentRepository *repository,
                                                             std::optional<QString> attachmentId);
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

// The picture decoded from `bytes`, at most `maxWidth` pixels wide; null when it cannot be decoded.
QImage decodeAttachmentPicture(const QByteArray &bytes, int maxWidth);

} // namespace ovrel

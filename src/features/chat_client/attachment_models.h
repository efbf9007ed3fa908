#pragma once

#include "core/failure.h"
#include "model/chat_models.h"
#include "network/http_types.h"

#include <QByteArray>
#include <QDateTime>
#include <QString>
#include <QUrl>
#include <exception>
#include <optional>
#include <utility>

namespace ovrel {

namespace attachment_limits {
// A picked file, and what the upload sends.
inline constexpr qint64 pickedFileBytes = 26'214'400;
inline constexpr qsizetype fileNameUnits = 255;
// An attachment record, and a downloaded image attachment.
inline constexpr qint64 recordBytes = 52'428'800;
inline constexpr qsizetype uploadHeaderEntries = 20;
inline constexpr qsizetype uploadHeaderValueUnits = 8'192;
} // namespace attachment_limits

// A file chosen and checked locally, ready for upload.
struct PickedChatAttachment
{
    QString filename; // trimmed, 1 to 255 UTF-16 units, no control characters
    QString mediaType;
    qint64 sizeBytes = 0;
    QString sha256; // 64 lower-case hexadecimal digits
    QByteArray bytes;

    // image when the media type begins with "image/".
    ChatAttachmentKind kind() const;

    bool operator==(const PickedChatAttachment &) const = default;
};

// The service's permission to upload one file.
struct AttachmentUploadIntent
{
    QString id;
    QString attachmentId;
    QString method;             // "PUT" or "POST"
    QUrl url;                   // https, checked
    HeaderList requiredHeaders; // names as the service spelt them, in its order
    QDateTime expiresAt;

    bool operator==(const AttachmentUploadIntent &) const = default;
};

enum class ChatAttachmentStatus
{
    uploadPending,
    uploaded,
    validating,
    scanning,
    ready,
    rejected,
    failed,
    cancelled,
    deleted
};

QString toWire(ChatAttachmentStatus value);
std::optional<ChatAttachmentStatus> parseChatAttachmentStatus(const QString &wire);
// "ChatAttachmentStatus.ready", "ChatAttachmentKind.image" and so on.
QString qualifiedName(ChatAttachmentStatus value);
QString qualifiedName(ChatAttachmentKind value);

// The service's attachment record.
struct ChatAttachment
{
    QString id;
    QString filename;
    QString declaredMediaType;                // lower case
    std::optional<QString> detectedMediaType; // lower case
    qint64 sizeBytes = 0;
    ChatAttachmentStatus status = ChatAttachmentStatus::uploadPending;
    std::optional<QString> rejectionCode;
    qint64 version = 0; // sent in "if-match" when the record is deleted

    // image when the detected media type, or the declared one when none was detected, begins
    // with "image/".
    ChatAttachmentKind kind() const;

    bool operator==(const ChatAttachment &) const = default;
};

// A downloaded image that passed the signature check.
struct AttachmentImageData
{
    QByteArray bytes;

    bool operator==(const AttachmentImageData &) const = default;
};

// Why a picked file cannot be sent; `message` is a finished user text.
class ChatAttachmentValidationException : public Failure
{
public:
    explicit ChatAttachmentValidationException(QString message)
        : Failure(FailureKind::rejected, std::move(message))
    {
        setDiagnostic(toString());
    }
    // The fixed "ChatAttachmentValidationException"; the message is left out.
    QString toString() const { return QStringLiteral("ChatAttachmentValidationException"); }
};

} // namespace ovrel

#include "features/chat/attachment_models.h"

#include <array>
#include <utility>

namespace ovrel {
namespace {

struct StatusRow
{
    ChatAttachmentStatus value;
    const char *wire;
    const char *name;
};

constexpr std::array<StatusRow, 9> statuses{{
    {ChatAttachmentStatus::uploadPending, "UPLOAD_PENDING", "uploadPending"},
    {ChatAttachmentStatus::uploaded, "UPLOADED", "uploaded"},
    {ChatAttachmentStatus::validating, "VALIDATING", "validating"},
    {ChatAttachmentStatus::scanning, "SCANNING", "scanning"},
    {ChatAttachmentStatus::ready, "READY", "ready"},
    {ChatAttachmentStatus::rejected, "REJECTED", "rejected"},
    {ChatAttachmentStatus::failed, "FAILED", "failed"},
    {ChatAttachmentStatus::cancelled, "CANCELLED", "cancelled"},
    {ChatAttachmentStatus::deleted, "DELETED", "deleted"},
}};

const StatusRow &rowOf(ChatAttachmentStatus value)
{
    for (const auto &row : statuses) {
        if (row.value == value)
            return row;
    }
    return statuses.front();
}

ChatAttachmentKind kindOfMediaType(const QString &mediaType)
{
    return mediaType.startsWith(QLatin1String("image/")) ? ChatAttachmentKind::image
                                                         : ChatAttachmentKind::file;
}

} // namespace

QString toWire(ChatAttachmentStatus value)
{
    return QString::fromLatin1(rowOf(value).wire);
}

std::optional<ChatAttachmentStatus> parseChatAttachmentStatus(const QString &wire)
{
    for (const auto &row : statuses) {
        if (wire == QLatin1String(row.wire))
            return row.value;
    }
    return std::nullopt;
}

QString qualifiedName(ChatAttachmentStatus value)
{
    return QStringLiteral("ChatAttachmentStatus.") + QLatin1String(rowOf(value).name);
}

QString qualifiedName(ChatAttachmentKind value)
{
    return value == ChatAttachmentKind::image ? QStringLiteral("ChatAttachmentKind.image")
                                              : QStringLiteral("ChatAttachmentKind.file");
}

ChatAttachmentKind PickedChatAttachment::kind() const
{
    return kindOfMediaType(mediaType);
}

ChatAttachmentKind ChatAttachment::kind() const
{
    return kindOfMediaType(detectedMediaType.value_or(declaredMediaType));
}

} // namespace ovrel

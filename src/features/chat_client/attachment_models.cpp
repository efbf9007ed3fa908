/*
 * Maps attachment statuses to and from the service's text and decides whether an attachment counts
 * as an image. One constant table serves toWire, parseChatAttachmentStatus and the status overload
 * of qualifiedName, while both kind() methods go through the same media type test.
 */
#include "features/chat_client/attachment_models.h"

#include "core/wire_enum.h"

#include <array>

namespace ovrel {
namespace {

// The declared size has to grow with the enum: an extra row fails to compile, but a missing one
// leaves a value-initialised row in its place.
constexpr std::array<wire::NamedRow<ChatAttachmentStatus>, 9> statuses{{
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

// Case-sensitive, so "Image/PNG" would count as a file; parseChatAttachment lower-cases the media
// types it stores.
ChatAttachmentKind kindOfMediaType(const QString &mediaType)
{
    return mediaType.startsWith(QLatin1String("image/")) ? ChatAttachmentKind::image
                                                         : ChatAttachmentKind::file;
}

} // namespace

QString toWire(ChatAttachmentStatus value)
{
    return wire::wireOf(statuses, value);
}

std::optional<ChatAttachmentStatus> parseChatAttachmentStatus(const QString &wire)
{
    return wire::parseWire(statuses, wire);
}

QString qualifiedName(ChatAttachmentStatus value)
{
    return wire::qualifiedNameOf(statuses, "ChatAttachmentStatus", value);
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
    // The detected type wins whenever it is present: declared "image/png" with detected
    // "application/pdf" gives file.
    return kindOfMediaType(detectedMediaType.value_or(declaredMediaType));
}

} // namespace ovrel

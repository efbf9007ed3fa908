#pragma once

#include "standin/standin_server.h"
#include "standin/standin_state.h"

#include <QString>
#include <optional>

namespace ovrel::standin {

// Chat attachments of each account. POST /v1/attachment-upload-intents (201) grants an upload to
// the stand-in itself: PUT https://<host>/v1/attachment-uploads/<token>?signature=..., which
// needs both required headers ("content-type", "x-upload-sha256") and refuses a missing or wrong
// header (400), a wrong signature (403), or a body of another size or digest (422). The
// completion (202) starts the checks: each GET /v1/attachments/{id} moves VALIDATING, SCANNING,
// READY. A file name with "malware" ends REJECTED "MALWARE_DETECTED", "bomb" REJECTED
// "COMPRESSION_BOMB", "slow" stays SCANNING. Cancellations (200), DELETE with "if-match" (204;
// the record stays, DELETED), single-use download tickets of READY records. The control route POST
// /control/attachments/deleted with {"filename"} answers 204 when such a record was deleted, else
// 404.
void addAttachmentRoutes(RouteTable &routes, State &state);

// What a message part shows of a READY attachment of the account; none for any other record.
struct ReadyAttachmentPart
{
    QString kind; // "IMAGE" or "FILE"
    QString filename;
};
std::optional<ReadyAttachmentPart> readyAttachmentPart(const State &state, const QString &accountId,
                                                       const QString &attachmentId);

} // namespace ovrel::standin

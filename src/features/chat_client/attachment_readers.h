#pragma once

#include "features/chat_client/attachment_models.h"
#include "features/chat_client/chat_repository_exception.h"

#include <QByteArrayView>
#include <QDateTime>
#include <QList>
#include <QString>
#include <QUrl>
#include <boost/json/object.hpp>
#include <boost/json/value.hpp>

// Readers and checks of the attachment side of the chat service. Every fault throws
// ChatRepositoryException of kind protocol, with the text of the rule that failed.
namespace ovrel {

// "purpose", then "sha256" and "size_bytes", then the stored fields.
ChatAttachment parseChatAttachment(const boost::json::object &object);

// The intent of an upload; `now` decides whether it has already expired.
AttachmentUploadIntent parseAttachmentUploadIntent(const boost::json::object &object, const QDateTime &now);

// At most 20 entries; token names, each name once in any case, none of "authorization",
// "cookie", "host", "proxy-authorization"; string values of at most 8,192 UTF-16 units without
// control characters other than tab. Fails with "附件上传请求头无效。".
HeaderList parseRequiredUploadHeaders(const boost::json::value &headers);

// An https URL with a host, without user information or fragment; a query is allowed. Fails with
// "附件上传地址无效。".
QUrl validatedUploadUri(const QString &text);

// A ticket URL on the API's own origin: the base path's segments, "attachment-downloads", and a
// token (a UUID of version 1 to 5, ".", 43 URL-safe Base64 characters); no user information,
// query or fragment. Fails with "表情下载地址无效。" for attachment and emoji downloads alike.
QUrl validatedDownloadTicket(const QString &text, const QUrl &apiBaseUrl);

// Whether the bytes carry the signature of a PNG, JPEG or WebP image of `mediaType`, trailer
// and RIFF length included. Any other media type never matches.
bool matchesImageSignature(QByteArrayView bytes, const QString &mediaType);

// The rows in which the attachment calls' status table differs from the general one.
const QList<ChatStatusRule> &attachmentStatusRules();

} // namespace ovrel

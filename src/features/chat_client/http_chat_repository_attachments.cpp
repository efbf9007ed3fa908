/*
 * Carries a chat attachment through upload, lookup, image download and deletion. An upload takes
 * three calls in order: an intent that declares size and hash, the bytes sent to the address the
 * intent names, and a completion that repeats size and hash; a cancellation ends an intent
 * instead. The later calls need the intent returned by the first. The operations read the client's
 * members before they first suspend and then use only locals, because the client may be gone when
 * an answer arrives.
 */
#include "features/chat_client/attachment_readers.h"
#include "features/chat_client/http_chat_repository.h"
#include "features/chat_client/http_chat_repository_steps.h"

#include <utility>

namespace ovrel {

using namespace chat_http;

QCoro::Task<AttachmentUploadIntent>
HttpChatRepository::createChatAttachmentUploadIntent(PickedChatAttachment attachment)
{
    // Size and hash are sent again at completion, so the same picked attachment belongs in all
    // three upload calls.
    boost::json::object body;
    body["purpose"] = "CHAT_ATTACHMENT";
    body["filename"] = jsonText(attachment.filename);
    body["declared_media_type"] = jsonText(attachment.mediaType);
    body["size_bytes"] = attachment.sizeBytes;
    body["sha256"] = jsonText(attachment.sha256);
    const QUrl url = resolve(QStringLiteral("attachment-upload-intents"));
    auto read =
        readRecord(call(jsonStep(kPost, url, QStringLiteral("chat-attachment-intent"), std::move(body)), 201,
                        attachmentStatusRules()),
                   asIs);
    // Copied into a local because `this` may no longer exist after the await. The time itself is
    // taken once the answer is there, so the intent is judged at its arrival and not at the time
    // of the request.
    const auto clock = m_clock;
    const boost::json::object intent = co_await std::move(read);
    co_return parseAttachmentUploadIntent(intent, clock->now());
}

QCoro::Task<void> HttpChatRepository::uploadChatAttachment(AttachmentUploadIntent intent,
                                                           PickedChatAttachment attachment)
{
    // Checked before any byte is sent; an intent that expires at exactly the current time already
    // counts as expired.
    if (!(intent.expiresAt > m_clock->now()))
        throw rejected(QStringLiteral("附件上传授权已过期，请重试。"));
    // The pre-signed URL carries the permission: no authorization, no cookie, no content type of
    // our own, and a redirect is an answer, not followed.
    auto sending = m_core->sendUpload(
        HttpRequest{intent.method.toLatin1(), intent.url, intent.requiredHeaders, attachment.bytes});
    std::unique_ptr<StreamedResponse> response;
    try {
        response = co_await std::move(sending);
    } catch (...) {
        rethrowAsChatFailure(std::current_exception());
    }
    // The status is noted first, then the body is drained, and only then is the status judged, so
    // a refused upload has its answer read too. 200 to 299 pass; a redirect such as 307 is
    // rejected, since it was not followed and the bytes went no further.
    const int status = response->status();
    co_await response->drain();
    if (status < 200 || status > 299)
        throw rejected(QStringLiteral("附件上传失败或上传授权已失效，请重试。"));
}

QCoro::Task<ChatAttachment> HttpChatRepository::completeChatAttachmentUpload(AttachmentUploadIntent intent,
                                                                             PickedChatAttachment attachment)
{
    boost::json::object body;
    body["size_bytes"] = attachment.sizeBytes;
    body["sha256"] = jsonText(attachment.sha256);
    const QUrl url = resolve(QStringLiteral("attachment-upload-intents/") + segment(intent.id) +
                             QStringLiteral("/completions"));
    auto read =
        readRecord(call(jsonStep(kPost, url, QStringLiteral("chat-attachment-complete"), std::move(body)),
                        202, attachmentStatusRules()),
                   parseChatAttachment);
    const ChatAttachment completed = co_await std::move(read);
    // A well-formed record can still be that of another attachment; returning it would tie the
    // caller to the wrong file.
    if (completed.id != intent.attachmentId)
        throw chatProtocolFailure(QStringLiteral("附件完成响应不匹配。"));
    co_return completed;
}

QCoro::Task<void> HttpChatRepository::cancelChatAttachmentUpload(AttachmentUploadIntent intent)
{
    const QUrl url = resolve(QStringLiteral("attachment-upload-intents/") + segment(intent.id) +
                             QStringLiteral("/cancellations"));
    // No record is read from the answer: status 200 is the whole result, and another status throws
    // from the await.
    auto checked =
        call(keyedStep(kPost, url, QStringLiteral("chat-attachment-cancel")), 200, attachmentStatusRules());
    co_await std::move(checked);
}

QCoro::Task<void> HttpChatRepository::deleteChatAttachment(ChatAttachment attachment)
{
    const QUrl url = resolve(QStringLiteral("attachments/") + segment(attachment.id));
    // If-Match ties the deletion to the version the caller holds: for version 4 the header is "4"
    // in quotes, and a server that has moved on to 5 can refuse instead of deleting a changed
    // record.
    auto checked = call(bareStep(kDelete, url, {{"if-match", ifMatch(attachment.version)}}), 204,
                        attachmentStatusRules());
    co_await std::move(checked);
}

QCoro::Task<ChatAttachment> HttpChatRepository::getChatAttachment(QString attachmentId)
{
    const QUrl url = resolve(QStringLiteral("attachments/") + segment(attachmentId));
    auto read = readRecord(call(bareStep(kGet, url), 200, attachmentStatusRules()), parseChatAttachment);
    const ChatAttachment attachment = co_await std::move(read);
    // `attachmentId` is a by-value parameter and so lives in the coroutine's frame, which keeps it
    // valid for this comparison after the await.
    if (attachment.id != attachmentId)
        throw chatProtocolFailure(QStringLiteral("附件响应不匹配。"));
    co_return attachment;
}

QCoro::Task<AttachmentImageData> HttpChatRepository::downloadChatAttachmentImage(ChatAttachment attachment)
{
    const std::optional<QString> mediaType = attachment.detectedMediaType;
    // Tested before a ticket is requested, so an unsuitable attachment costs no request.
    // `!mediaType` has to stand before the comparisons, which dereference it.
    if (attachment.status != ChatAttachmentStatus::ready || !mediaType ||
        (*mediaType != QLatin1String("image/jpeg") && *mediaType != QLatin1String("image/png") &&
         *mediaType != QLatin1String("image/webp")))
        throw rejected(QStringLiteral("这个附件不是可显示的图片。"));
    TicketImageRules rules;
    // The Accept header and the list of allowed types come from the same detected type: an
    // attachment detected as image/png asks for image/png and lists nothing else, even though
    // image/webp could be displayed too.
    rules.accept = mediaType->toUtf8();
    rules.mediaTypes = {*mediaType};
    rules.minDeclaredBytes = 1;
    rules.maxBytes = attachment_limits::recordBytes;
    rules.tooLargeMessage = QStringLiteral("图片附件大小超出限制。");
    rules.badFormatMessage = QStringLiteral("图片附件格式无效。");
    // An expired, reusable or mismatched ticket fails with the message passed here, while the
    // messages in `rules` belong to the image fetch that follows.
    auto download =
        ticketImage(attachment.id, QStringLiteral("chat-attachment-download"), attachmentStatusRules(),
                    QStringLiteral("附件下载授权无效。"), std::move(rules));
    AttachmentImageData image;
    image.bytes = co_await std::move(download);
    co_return image;
}

} // namespace ovrel

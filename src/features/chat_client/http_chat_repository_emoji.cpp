/*
 * Calls the emoji and image generation endpoints. A typical method builds a JSON body and URL,
 * wraps them in a request step, passes that to call with the one status that means success, and
 * lets readRecord hand the answer to a parser. Some depart from this: the list of sends loops over
 * pages, the grant lookup treats 404 as an answer, the download goes through ticketImage, and the
 * job stream is returned at once and sends its request on the first read. Replacing preferences
 * and reviewing an asset also need the version of the record the caller holds, sent as "if-match".
 */
#include "core/argument_error.h"
#include "core/iso_time.h"
#include "core/json.h"
#include "core/url_encoding.h"
#include "features/chat_client/emoji_readers.h"
#include "features/chat_client/http_chat_repository.h"
#include "features/chat_client/http_chat_repository_steps.h"
#include "features/chat_client/image_generation_event_framing.h"

#include <QSet>
#include <utility>

namespace ovrel {

using namespace chat_http;

namespace {

// 8 MiB, 8,388,608 bytes: the upper bound downloadEmojiAsset sets for one image.
constexpr qint64 emojiImageBytes = 8 * 1024 * 1024;

} // namespace

QCoro::Task<EmojiPreferences> HttpChatRepository::getEmojiPreferences()
{
    auto read = readRecord(call(bareStep(kGet, resolve(QStringLiteral("emoji-preferences"))), 200),
                           parseEmojiPreferences);
    co_return co_await std::move(read);
}

// Only the version of `current` is used; the new content comes entirely from `change`. If the
// stored preferences have moved past that version, the precondition fails and the caller has to
// read them again before repeating the change.
QCoro::Task<EmojiPreferences> HttpChatRepository::replaceEmojiPreferences(EmojiPreferences current,
                                                                          EmojiPreferencesChange change)
{
    const QUrl url = resolve(QStringLiteral("emoji-preferences"));
    // Body and guard are worked out once and captured by value, because the builder may run again
    // after an authorization refresh, and both attempts have to carry the same content and
    // version. Only the authorization headers differ between them.
    const QByteArray body = json::write(emojiPreferencesBody(change));
    const QByteArray guard = ifMatch(current.version);
    // The "if-match" version guards the replacement: no idempotency key.
    RequestBuilder builder = [url, body, guard](const HeaderList &authorization) {
        return HttpRequest{QByteArrayLiteral("PUT"), url,
                           authorization + HeaderList{{"content-type", "application/json; charset=utf-8"},
                                                      {"if-match", guard}},
                           body};
    };
    auto read = readRecord(call(std::move(builder), 200), parseEmojiPreferences);
    co_return co_await std::move(read);
}

QCoro::Task<QList<EmojiSend>> HttpChatRepository::listEmojiSends(QString conversationId)
{
    const QUrl base =
        resolve(QStringLiteral("conversations/") + segment(conversationId) + QStringLiteral("/emoji-sends"));
    // Later pages are requested after suspensions: only locals from here on.
    const auto core = m_core;
    QList<EmojiSend> sends;
    // Every cursor already followed. It lets the loop notice a server that sends it round in
    // circles, which would otherwise keep it requesting pages and growing `sends` for ever.
    QSet<QString> cursors;
    std::optional<QString> cursor;
    for (;;) {
        QList<std::pair<QString, QString>> query = {{QStringLiteral("limit"), QStringLiteral("100")}};
        // The first request has no cursor and so starts at the first page. Later ones repeat the
        // same limit and add the cursor of the page before.
        if (cursor)
            query.append({QStringLiteral("cursor"), *cursor});
        QUrl url = base;
        url.setQuery(QString::fromLatin1(encodeQuery(query)), QUrl::StrictMode);
        // The request goes through the local `core` instead of the member function call, since
        // this object may be gone by the second page. The parser can hold conversationId by
        // reference: it is a parameter kept in this coroutine's frame, and the read is awaited
        // within the same pass of the loop.
        auto read = readRecord(checkedResponse(core->authorized(bareStep(kGet, url)), 200, {}),
                               [&conversationId](const boost::json::object &page) {
                                   return parseEmojiSendsPage(page, conversationId);
                               });
        const EmojiSendsPage page = co_await std::move(read);
        sends.append(page.items);
        // hasMore alone decides the end: on a last page, a cursor that is still present is
        // ignored.
        if (!page.hasMore)
            co_return sends;
        // More pages are promised, so a new, non-empty cursor is required. If page 1 gives "a" and
        // page 2 gives "a" again, the second is found in `cursors` and the call fails. The sends
        // collected so far are dropped with it, so a caller gets the complete list or an error,
        // not a part.
        if (!page.nextCursor || page.nextCursor->isEmpty() || cursors.contains(*page.nextCursor))
            throw chatProtocolFailure(QStringLiteral("表情记录分页信息异常。"));
        cursors.insert(*page.nextCursor);
        cursor = page.nextCursor;
    }
}

QCoro::Task<EmojiSend> HttpChatRepository::sendEmoji(SendEmojiRequest request)
{
    boost::json::object body;
    body["emoji_asset_id"] = jsonText(request.emojiAssetId);
    body["reply_to_turn_id"] = jsonText(request.replyToTurnId);
    const QUrl url = resolve(QStringLiteral("conversations/") + segment(request.conversationId) +
                             QStringLiteral("/emoji-sends"));
    // The parser also receives the conversation id. It is captured by value because the parser
    // runs only after the response has arrived.
    auto read = readRecord(call(jsonStep(kPost, url, QStringLiteral("emoji-send"), std::move(body)), 201),
                           [conversationId = request.conversationId](const boost::json::object &send) {
                               return parseEmojiSend(send, conversationId);
                           });
    co_return co_await std::move(read);
}

QCoro::Task<QList<EmojiCandidate>> HttpChatRepository::matchExistingEmoji(QString assistantTurnId,
                                                                          QString conversationId)
{
    boost::json::object body;
    body["conversation_id"] = jsonText(conversationId);
    body["assistant_turn_id"] = jsonText(assistantTurnId);
    body["mode"] = "MANUAL";
    const QUrl url = resolve(QStringLiteral("emoji-matches"));
    // A match is a POST that answers 200, not 201 like the sends, so the expected status differs
    // although the request is built the same way.
    auto read = readRecord(call(jsonStep(kPost, url, QStringLiteral("emoji-match"), std::move(body)), 200),
                           parseEmojiCandidates);
    co_return co_await std::move(read);
}

QCoro::Task<EmojiAsset> HttpChatRepository::getEmojiAsset(QString assetId)
{
    const QUrl url = resolve(QStringLiteral("emoji-assets/") + segment(assetId));
    auto read = readRecord(call(bareStep(kGet, url), 200), parseEmojiAsset);
    const EmojiAsset asset = co_await std::move(read);
    // An answer about another asset is a protocol failure. Without this test the caller could show
    // or store a different emoji under the id it asked for.
    if (asset.id != assetId)
        throw chatProtocolFailure(QStringLiteral("表情素材响应不匹配。"));
    co_return asset;
}

QCoro::Task<EmojiImageData> HttpChatRepository::downloadEmojiAsset(EmojiAsset asset)
{
    // Checked before any request, so an asset that cannot be downloaded costs no round trip. The
    // failure reaches the caller when it awaits the task.
    if (!asset.canDownload())
        throw rejected(QStringLiteral("表情素材当前不可用。"));
    TicketImageRules rules;
    rules.accept = QByteArrayLiteral("image/png, image/webp, image/jpeg");
    rules.mediaTypes = {QStringLiteral("image/jpeg"), QStringLiteral("image/png"),
                        QStringLiteral("image/webp")};
    rules.minDeclaredBytes = 0;
    rules.maxBytes = emojiImageBytes;
    rules.tooLargeMessage = QStringLiteral("表情素材大小超出限制。");
    rules.badFormatMessage = QStringLiteral("表情素材格式无效。");
    // The download is asked for by the attachment id, not by the asset's own id. `rules` is moved
    // away here and must not be read afterwards.
    auto download = ticketImage(asset.attachmentId, QStringLiteral("emoji-download"), {},
                                QStringLiteral("表情下载授权无效。"), std::move(rules));
    EmojiImageData image;
    image.bytes = co_await std::move(download);
    co_return image;
}

QCoro::Task<EmojiReviewResult> HttpChatRepository::reviewGeneratedEmoji(EmojiReviewAction action,
                                                                        EmojiAsset asset,
                                                                        std::optional<QString> conversationId)
{
    // Discarding is the one action that needs no conversation. For the others a missing id is a
    // caller error, raised before anything is sent and before the optional is dereferenced below.
    const bool discard = action == EmojiReviewAction::discard;
    if (!discard && !conversationId)
        throw ArgumentError(QStringLiteral("Must not be null"), QStringLiteral("conversationId"), QString());
    boost::json::object body;
    body["action"] = jsonText(toWire(action));
    // For a discard the id is left out of the body even if the caller gave one; the parser below
    // still receives it as given.
    if (!discard)
        body["conversation_id"] = jsonText(*conversationId);
    const QUrl url =
        resolve(QStringLiteral("emoji-assets/") + segment(asset.id) + QStringLiteral("/review-decisions"));
    // "if-match" ties the decision to the asset version the reviewer saw, so a decision on an
    // asset that has changed since then is refused instead of applied.
    auto read = readRecord(call(jsonStep(kPost, url, QStringLiteral("emoji-review"), std::move(body),
                                         {{"if-match", ifMatch(asset.version)}}),
                                200),
                           [action, conversationId](const boost::json::object &answer) {
                               return parseEmojiReviewResult(answer, action, conversationId);
                           });
    co_return co_await std::move(read);
}

QCoro::Task<void> HttpChatRepository::suppressEmoji(QString assetId)
{
    boost::json::object body;
    body["reason"] = "DO_NOT_USE";
    const QUrl url =
        resolve(QStringLiteral("emoji-assets/") + segment(assetId) + QStringLiteral("/suppressions"));
    // Success is the status alone: the 201 response's body is not read.
    auto checked = call(jsonStep(kPost, url, QStringLiteral("emoji-suppress"), std::move(body)), 201);
    co_await std::move(checked);
}

QCoro::Task<void> HttpChatRepository::sendEmojiFeedback(EmojiFeedbackRequest request)
{
    boost::json::object body;
    body["emoji_asset_id"] = jsonText(request.emojiAssetId);
    body["conversation_id"] = jsonText(request.conversationId);
    body["turn_id"] = jsonText(request.turnId);
    body["action"] = jsonText(toWire(request.action));
    auto checked = call(jsonStep(kPost, resolve(QStringLiteral("emoji-feedback")),
                                 QStringLiteral("emoji-feedback"), std::move(body)),
                        201);
    co_await std::move(checked);
}

QCoro::Task<std::optional<EmojiImageGenerationGrant>>
HttpChatRepository::getImageGenerationGrant(QString conversationId)
{
    const QUrl url = resolve(QStringLiteral("conversations/") + segment(conversationId) +
                             QStringLiteral("/image-generation-grant"));
    // No expected status is given, so that a 404 comes back as a response instead of an exception.
    // It means that the conversation has no grant, which is a normal result here.
    auto sending = checkedResponse(m_core->authorized(bareStep(kGet, url)), std::nullopt, {});
    const HttpResponse response = co_await std::move(sending);
    if (response.status == 404)
        co_return std::nullopt;
    // This has to follow the 404 test, or an absent grant would be thrown as a failure. Any other
    // status than 200 still throws, before the body is decoded.
    requireStatus(response, 200);
    co_return parseImageGenerationGrant(decodeObject(response), conversationId);
}

QCoro::Task<EmojiImageGenerationGrant>
HttpChatRepository::createImageGenerationGrant(CreateImageGenerationGrantRequest request)
{
    boost::json::object body;
    body["expires_at"] = jsonText(formatIsoTime(request.expiresAt));
    body["max_jobs"] = request.maxJobs;
    // No cost limit is sent as an explicit null, so the key is present either way.
    if (request.maxCostMinor)
        body["max_cost_minor"] = *request.maxCostMinor;
    else
        body["max_cost_minor"] = nullptr;
    body["currency"] = "CNY";
    const QUrl url = resolve(QStringLiteral("conversations/") + segment(request.conversationId) +
                             QStringLiteral("/image-generation-grants"));
    auto read =
        readRecord(call(jsonStep(kPost, url, QStringLiteral("image-generation-grant"), std::move(body)), 201),
                   [conversationId = request.conversationId](const boost::json::object &grant) {
                       return parseImageGenerationGrant(grant, conversationId);
                   });
    co_return co_await std::move(read);
}

QCoro::Task<void> HttpChatRepository::revokeImageGenerationGrant(QString conversationId)
{
    const QUrl url = resolve(QStringLiteral("conversations/") + segment(conversationId) +
                             QStringLiteral("/image-generation-grant"));
    // 204 is an answer without a body, so only the status is checked.
    auto checked = call(bareStep(kDelete, url), 204);
    co_await std::move(checked);
}

QCoro::Task<EmojiImageGenerationJob>
HttpChatRepository::createEmojiImageGenerationJob(CreateEmojiImageGenerationJobRequest request)
{
    const QUrl url = resolve(QStringLiteral("image-generation-jobs"));
    // 202 means the job was accepted, not that an image exists. The returned job's id is what
    // getEmojiImageGenerationJob, the event stream and the cancellation take. The parser is also
    // given the conversation and source turn of the request, captured by value because `request`
    // is not reachable from the lambda.
    auto read = readRecord(
        call(jsonStep(kPost, url, QStringLiteral("emoji-image-generation"), imageGenerationJobBody(request)),
             202),
        [conversationId = request.conversation.id,
         sourceTurnId = request.sourceTurnId](const boost::json::object &job) {
            return parseImageGenerationJob(job, conversationId, sourceTurnId);
        });
    co_return co_await std::move(read);
}

QCoro::Task<EmojiImageGenerationJob> HttpChatRepository::getEmojiImageGenerationJob(QString jobId)
{
    const QUrl url = resolve(QStringLiteral("image-generation-jobs/") + segment(jobId));
    // Only a job id is known here, so the parser gets the job alone, without the conversation and
    // source turn that the create call supplies. The id comparison below takes the place of that
    // context.
    auto read = readRecord(call(bareStep(kGet, url), 200),
                           [](const boost::json::object &job) { return parseImageGenerationJob(job); });
    const EmojiImageGenerationJob job = co_await std::move(read);
    if (job.id != jobId)
        throw chatProtocolFailure(QStringLiteral("图片生成任务响应不匹配。"));
    co_return job;
}

QCoro::Task<void> HttpChatRepository::cancelEmojiImageGenerationJob(QString jobId)
{
    const QUrl url =
        resolve(QStringLiteral("image-generation-jobs/") + segment(jobId) + QStringLiteral("/cancellations"));
    // The request has no body, only a fresh idempotency key per attempt. 202 says the cancellation
    // was taken on; the job may still be running when this task ends.
    auto checked = call(keyedStep(kPost, url, QStringLiteral("image-generation-cancel")), 202);
    co_await std::move(checked);
}

std::unique_ptr<EmojiImageGenerationEventStream>
HttpChatRepository::streamEmojiImageGenerationJobEvents(QString jobId)
{
    // A job stream always starts from the beginning: no "last-event-id".
    ImageGenerationEventFramer framer(jobId);
    // jobId is moved into the source, so the framer, which needs it too, has to be built before
    // this. Nothing is sent yet: the source opens the connection on its first next(). It holds the
    // client core weakly, so if the core is gone by then, that read fails as a connectivity
    // failure.
    return std::make_unique<EmojiImageGenerationEventStream>(
        std::make_unique<HttpEventSource<ImageGenerationEventFramer>>(
            m_core, QStringLiteral("image-generation-jobs"), std::move(jobId), 0, std::move(framer)));
}

} // namespace ovrel

/*
 * Reads, sends, edits, branches and deletes the turns of a conversation, and starts, cancels and
 * streams the generation of replies. Creating, retrying or resending answers 202 with a
 * GenerationStart, after which the reply is followed through streamGenerationEvents. Message
 * content travels as an array of parts made by small helpers, and the three calls that start a
 * generation share one helper for their model settings. Reading the turns differs from the rest:
 * the body is streamed, held to a byte limit and parsed on the pool while it arrives. Changes to
 * an existing turn send its version as "if-match".
 */
#include "core/iso_time.h"
#include "features/chat_client/chat_readers.h"
#include "features/chat_client/http_chat_repository.h"
#include "features/chat_client/http_chat_repository_steps.h"
#include "features/chat_client/turn_list_reading.h"

#include <QCoro/QCoroFuture>
#include <QFuture>
#include <boost/json/array.hpp>
#include <utility>

namespace ovrel {

using namespace chat_http;

namespace {

// Adds to the body in place, next to the keys the caller has already set. createTurn, retryTurn
// and resendRevision all use it, so a setting added here reaches all three.
void addGenerationSettings(boost::json::object &body, const QString &connectionId, const QString &modelId,
                           ChatDisplayMode mode)
{
    body["chat_connection_id"] = jsonText(connectionId);
    body["provider_model_id"] = jsonText(modelId);
    body["display_mode"] = jsonText(toWire(mode));
}

// A quote names a revision as well as a turn, so it keeps pointing at the text that was quoted
// after that turn is edited.
boost::json::object quotePart(const QString &turnId, const QString &revisionId)
{
    boost::json::object part;
    part["kind"] = "QUOTE";
    part["quoted_turn_id"] = jsonText(turnId);
    part["quoted_revision_id"] = jsonText(revisionId);
    return part;
}

boost::json::object attachmentPart(const QString &attachmentId)
{
    boost::json::object part;
    part["kind"] = "ATTACHMENT";
    part["attachment_id"] = jsonText(attachmentId);
    return part;
}

boost::json::object markdownPart(const QString &markdown)
{
    boost::json::object part;
    part["kind"] = "MARKDOWN";
    part["markdown"] = jsonText(markdown);
    return part;
}

// Said when a conversation's turns are more than the client reads at once: no retry helps.
ChatRepositoryException historyTooLong(qint64 limit)
{
    // The limit is shown in whole units of 1,048,576 bytes, rounded down: 268,435,456 bytes reads
    // as 256 MB.
    return {FailureKind::rejected,
            QStringLiteral("这个会话的记录超过 %1 MB，本机无法一次读取，暂时不能打开。")
                .arg(limit / (1024 * 1024))};
}

} // namespace

QCoro::Task<QList<ChatTurn>> HttpChatRepository::listTurns(QString conversationId)
{
    const QUrl url =
        resolve(QStringLiteral("conversations/") + segment(conversationId) + QStringLiteral("/turns"));
    // Limit and timeout are copied out before the first co_await, and nothing after it touches a
    // member, so the rest of the read does not depend on this object staying alive.
    const qint64 limit = m_turnListBodyBytes;
    const std::chrono::milliseconds silence = m_timeout;
    // Streamed, so that a large answer on a slow link is bounded by its silences rather than by one
    // limit for the whole exchange, and counted against its own bound.
    auto opening = m_core->authorizedStream(bareStep(kGet, url));
    std::unique_ptr<StreamedResponse> response;
    // The stream is awaited directly, without call or checkedResponse, so mapping its errors and
    // checking its status have to be done here by hand.
    try {
        response = co_await std::move(opening);
    } catch (...) {
        rethrowAsChatFailure(std::current_exception());
    }
    if (response->status() != 200) {
        const int status = response->status();
        co_await response->drain();
        throw chatStatusFailure(status);
    }
    // An announced length over the limit is refused before any of the body is read. A length equal
    // to the limit passes. The header can be missing, so the loop below counts the bytes as well.
    const std::optional<qint64> length = announcedLength(response->headers());
    if (length && *length > limit) {
        response->abort();
        throw historyTooLong(limit);
    }
    response->setIdleLimit(silence);
    // Read into turns on the pool as it arrives: a long history is hundreds of megabytes.
    TurnListReading reading;
    // Bytes taken from the body so far, compared with the same limit. With a limit of 100, chunks
    // of 60 and 40 pass, and one more byte makes 101 and fails.
    qint64 received = 0;
    for (;;) {
        std::optional<QByteArray> chunk;
        try {
            auto next = response->next();
            chunk = co_await std::move(next);
        } catch (...) {
            response->abort();
            rethrowAsChatFailure(std::current_exception());
        }
        // No chunk means the body has ended; a broken connection arrives as an exception instead.
        if (!chunk)
            break;
        // Counted and tested before the chunk is handed on, so `reading` never receives more than
        // the limit.
        received += chunk->size();
        if (received > limit) {
            response->abort();
            throw historyTooLong(limit);
        }
        reading.add(*chunk);
    }
    // The whole body has been received, so nothing is lost by this abort. Done before the wait
    // below, it keeps the connection from being held while the last turns are built.
    response->abort();
    QFuture<QList<ChatTurn>> building = reading.end();
    QList<ChatTurn> turns = co_await building;
    co_return turns;
}

QCoro::Task<GenerationStart> HttpChatRepository::createTurn(CreateTurnRequest request)
{
    // The order is fixed: the quote, then the attachments in the order given, then the text. A
    // message with two attachments and no text or quote yields just two attachment parts.
    boost::json::array parts;
    if (request.quotedTurn)
        parts.push_back(quotePart(request.quotedTurn->id, request.quotedTurn->currentRevisionId));
    for (const QString &attachmentId : request.attachmentIds)
        parts.push_back(attachmentPart(attachmentId));
    if (!request.markdown.isEmpty())
        parts.push_back(markdownPart(request.markdown));

    const QUrl url = resolve(QStringLiteral("conversations/") + segment(request.conversation.id) +
                             QStringLiteral("/turns"));
    // The send time is taken per attempt, so the repeat after a refresh carries its own.
    RequestBuilder builder = [url, parts, request, clock = m_clock](const HeaderList &authorization) {
        // The body is assembled inside the builder because of the send time. jsonStep takes a
        // finished body and would repeat the first attempt's time, so jsonRequest and jsonHeaders
        // are used directly; the latter also makes a new idempotency key per attempt.
        boost::json::object body;
        body["branch_id"] = jsonText(request.conversation.activeBranchId);
        body["parts"] = parts;
        addGenerationSettings(body, request.chatConnectionId, request.providerModelId, request.displayMode);
        body["client_sent_at"] = jsonText(formatIsoTime(clock->now()));
        return jsonRequest(kPost, url, jsonHeaders(authorization, QStringLiteral("turn-create")), body);
    };
    // 202 means the turn was accepted and a reply is under way; the reply itself is not in this
    // answer.
    auto read = readRecord(call(std::move(builder), 202), parseGenerationStart);
    co_return co_await std::move(read);
}

QCoro::Task<GenerationStart> HttpChatRepository::retryTurn(RetryTurnRequest request)
{
    boost::json::object body;
    addGenerationSettings(body, request.chatConnectionId, request.providerModelId, request.displayMode);
    const QUrl url =
        resolve(QStringLiteral("message-turns/") + segment(request.turn.id) + QStringLiteral("/retries"));
    auto read = readRecord(call(jsonStep(kPost, url, QStringLiteral("turn-retry"), std::move(body)), 202),
                           parseGenerationStart);
    co_return co_await std::move(read);
}

QCoro::Task<ChatRevision> HttpChatRepository::createRevision(ChatTurn turn, QString markdown)
{
    // The quotes and attachments of the turn stay; its Markdown and code give way to the new text.
    boost::json::array parts;
    // The kept parts of all bubbles are flattened into one list in their old order. Bubbles of
    // quote and text, then attachment and code, become quote, attachment and the new text. A quote
    // lacking either id, or an attachment lacking its own, is left out, since the part could not
    // name its target.
    for (const ChatBubble &bubble : turn.bubbles) {
        for (const ChatMessagePart &part : bubble.parts) {
            if (part.kind == ChatPartKind::quote && part.quotedTurnId && part.quotedRevisionId)
                parts.push_back(quotePart(*part.quotedTurnId, *part.quotedRevisionId));
            else if (part.kind == ChatPartKind::attachment && part.attachmentId)
                parts.push_back(attachmentPart(*part.attachmentId));
        }
    }
    // Added without a test for emptiness, so a revision always ends with exactly one Markdown
    // part.
    parts.push_back(markdownPart(markdown));
    boost::json::object body;
    body["parts"] = std::move(parts);

    const QUrl url =
        resolve(QStringLiteral("message-turns/") + segment(turn.id) + QStringLiteral("/revisions"));
    // The guard is the version of the turn being edited: an edit based on an outdated copy is
    // refused and does not overwrite a newer one.
    auto read = readRecord(call(jsonStep(kPost, url, QStringLiteral("turn-revision"), std::move(body),
                                         {{"if-match", ifMatch(turn.version)}}),
                                201),
                           parseChatRevision);
    co_return co_await std::move(read);
}

QCoro::Task<GenerationStart> HttpChatRepository::resendRevision(ResendRevisionRequest request)
{
    boost::json::object body;
    const QString branchName = request.branchName.trimmed();
    // A name of spaces counts as none, and the key is then left out of the body.
    if (!branchName.isEmpty())
        body["branch_name"] = jsonText(branchName);
    addGenerationSettings(body, request.chatConnectionId, request.providerModelId, request.displayMode);
    const QUrl url = resolve(QStringLiteral("message-revisions/") + segment(request.revision.id) +
                             QStringLiteral("/resends"));
    auto read =
        readRecord(call(jsonStep(kPost, url, QStringLiteral("revision-resend"), std::move(body)), 202),
                   parseGenerationStart);
    co_return co_await std::move(read);
}

QCoro::Task<ConversationBranch> HttpChatRepository::createBranch(Conversation conversation, ChatTurn turn,
                                                                 QString name)
{
    boost::json::object body;
    // The branch starts from a turn at its current revision, as the caller's copy has it, so a
    // later edit of the turn does not move the starting point.
    body["from_turn_id"] = jsonText(turn.id);
    body["from_revision_id"] = jsonText(turn.currentRevisionId);
    body["name"] = jsonText(name.trimmed());
    const QUrl url =
        resolve(QStringLiteral("conversations/") + segment(conversation.id) + QStringLiteral("/branches"));
    auto read = readRecord(call(jsonStep(kPost, url, QStringLiteral("branch-create"), std::move(body)), 201),
                           parseConversationBranch);
    co_return co_await std::move(read);
}

QCoro::Task<void> HttpChatRepository::deleteTurn(ChatTurn turn)
{
    const QUrl url = resolve(QStringLiteral("message-turns/") + segment(turn.id));
    // "if-match" limits the deletion to the version the caller has seen; a turn edited since then
    // stays. Success is a 204 without a body.
    auto checked = call(bareStep(kDelete, url, {{"if-match", ifMatch(turn.version)}}), 204);
    co_await std::move(checked);
}

QCoro::Task<void> HttpChatRepository::cancelGeneration(QString generationRunId)
{
    const QUrl url = resolve(QStringLiteral("generation-runs/") + segment(generationRunId) +
                             QStringLiteral("/cancellations"));
    // Accepted does not mean stopped: the run can still produce events after this task ends, so a
    // reader of its stream has to be ready for them.
    auto checked = call(keyedStep(kPost, url, QStringLiteral("generation-cancel")), 202);
    co_await std::move(checked);
}

std::unique_ptr<GenerationEventStream> HttpChatRepository::streamGenerationEvents(QString generationRunId,
                                                                                  qint64 lastAppliedSeq)
{
    return streamEvents(QStringLiteral("generation-runs"), std::move(generationRunId), lastAppliedSeq);
}

} // namespace ovrel

/*
 * Downloads one image from a ticket URL in stages that each may end it: status, declared length,
 * media type, counted body, signature. The cheap header checks come first, so a reply that fails
 * them is not collected in memory. An early end either drains the response or aborts it, and the
 * caller receives the bytes only after the last check.
 */
#include "features/chat_client/ticket_image_download.h"

#include "features/chat_client/attachment_readers.h"
#include "features/chat_client/chat_repository_exception.h"

#include <exception>
#include <limits>
#include <optional>
#include <utility>

namespace ovrel {
namespace {

// A "content-length" of '0'..'9' only; none when absent or not such a number.
std::optional<qint64> declaredLength(const std::optional<QByteArray> &header)
{
    if (!header)
        return std::nullopt;
    const QByteArray text = header->trimmed();
    if (text.isEmpty())
        return std::nullopt;
    // toLongLong alone would also accept a sign. Here "-5" or "+5" counts as no declared length,
    // and the download goes on under the body count.
    for (const char c : text) {
        if (c < '0' || c > '9')
            return std::nullopt;
    }
    // Beyond 64 bits is beyond every limit.
    return text.size() > 18 ? std::numeric_limits<qint64>::max() : text.toLongLong();
}

QString mediaTypeOf(const std::optional<QByteArray> &contentType)
{
    // "Image/PNG; q=1" gives "image/png", and an absent header gives an empty text. The lower case
    // matters because the result is looked up in rules.mediaTypes by exact comparison.
    if (!contentType)
        return {};
    const qsizetype semicolon = contentType->indexOf(';');
    return QString::fromLatin1(semicolon < 0 ? *contentType : contentType->left(semicolon))
        .trimmed()
        .toLower();
}

} // namespace

QCoro::Task<QByteArray> downloadTicketImage(std::weak_ptr<HttpClientCore> core, QUrl ticketUrl,
                                            TicketImageRules rules)
{
    QCoro::Task<std::unique_ptr<StreamedResponse>> sending;
    {
        // The strong reference lives only in this block, so this coroutine does not itself hold
        // the client while it waits for the reply. A client that is already gone is reported as a
        // connectivity failure.
        auto strong = core.lock();
        if (!strong)
            throw chatConnectivityFailure();
        sending = strong->sendStreamed(HttpRequest{QByteArrayLiteral("GET"),
                                                   ticketUrl,
                                                   {{QByteArrayLiteral("accept"), rules.accept}},
                                                   std::nullopt});
    }
    std::unique_ptr<StreamedResponse> response;
    try {
        response = co_await std::move(sending);
    } catch (...) {
        rethrowAsChatFailure(std::current_exception());
    }

    const int status = response->status();
    if (status != 200) {
        co_await response->drain();
        throw chatStatusFailure(status);
    }
    const auto tooLarge = [&] {
        return ChatRepositoryException(FailureKind::rejected, rules.tooLargeMessage);
    };
    const auto badFormat = [&] { return chatProtocolFailure(rules.badFormatMessage); };
    // A reply without a usable length skips this check. The minimum applies to the declared length
    // alone, while the maximum is enforced again on the body.
    if (const auto length = declaredLength(response->header("content-length"));
        length && (*length < rules.minDeclaredBytes || *length > rules.maxBytes)) {
        // Nothing of a body that may not be kept is read.
        response->abort();
        throw tooLarge();
    }
    const QString mediaType = mediaTypeOf(response->header("content-type"));
    if (!rules.mediaTypes.contains(mediaType)) {
        co_await response->drain();
        throw badFormat();
    }

    QByteArray bytes;
    for (;;) {
        std::optional<QByteArray> chunk;
        try {
            auto reading = response->next();
            chunk = co_await std::move(reading);
        } catch (...) {
            // The response is ended before the error is passed on as a chat failure.
            response->abort();
            rethrowAsChatFailure(std::current_exception());
        }
        if (!chunk)
            break;
        // The chunk that would cross the limit ends the reading.
        if (bytes.size() + chunk->size() > rules.maxBytes) {
            // With a limit of 10 and 8 bytes held, a chunk of 3 stops here before it is appended,
            // so the buffer never exceeds the limit; a chunk of 2 fits exactly.
            response->abort();
            throw tooLarge();
        }
        bytes.append(*chunk);
    }
    response->abort();
    // The header only claims a type, so the bytes must match it: a body announced as one listed
    // type but carrying another's signature is a format failure.
    if (!matchesImageSignature(bytes, mediaType))
        throw badFormat();
    co_return bytes;
}

} // namespace ovrel

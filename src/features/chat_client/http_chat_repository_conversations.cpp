/*
 * Lists, fetches and creates conversations over HTTP. Each method builds its URL and request
 * before its first suspension, then awaits the checked response and has a parser turn the JSON
 * into records. Fetching and creating do this through readRecord, while listing splits the work:
 * the request is awaited first, and a thread pool job then parses the body and hands the result
 * back through a promise and its future.
 */
#include "core/url_encoding.h"
#include "features/chat_client/chat_readers.h"
#include "features/chat_client/http_chat_repository.h"
#include "features/chat_client/http_chat_repository_steps.h"

#include <QCoro/QCoroFuture>
#include <QFuture>
#include <QPromise>
#include <QThreadPool>
#include <memory>
#include <utility>

namespace ovrel {

using namespace chat_http;

QCoro::Task<QList<Conversation>> HttpChatRepository::listConversations(ListConversationsQuery query)
{
    QList<std::pair<QString, QString>> parameters = {{QStringLiteral("status"), toWire(query.status)}};
    // A search of spaces counts as no search, so the parameter is left out. " tea " is sent as
    // search=tea.
    if (query.search && !query.search->trimmed().isEmpty())
        parameters.append({QStringLiteral("search"), query.search->trimmed()});
    QUrl url = resolve(QStringLiteral("conversations"));
    url.setQuery(QString::fromLatin1(encodeQuery(parameters)), QUrl::StrictMode);
    auto calling = call(bareStep(kGet, url), 200);
    const HttpResponse response = co_await std::move(calling);
    // A long list is megabytes of JSON (tens of milliseconds to read): it is read on the pool, so
    // the screen keeps painting meanwhile.
    auto promise = std::make_shared<QPromise<QList<Conversation>>>();
    // The future is taken before the job starts. The promise is shared with the job, so it stays
    // alive until finish() even if this coroutine is destroyed while waiting.
    QFuture<QList<Conversation>> reading = promise->future();
    promise->start();
    QThreadPool::globalInstance()->start([promise, body = response.body] {
        try {
            promise->addResult(parseConversationItems(decodeObject(QByteArrayView(body))));
        } catch (...) {
            // An exception must not leave a pool job, as that would end the process. Stored here,
            // it is thrown again at the co_await below, so a malformed body fails the caller's
            // task.
            promise->setException(std::current_exception());
        }
        promise->finish();
    });
    QList<Conversation> items = co_await reading;
    co_return items;
}

QCoro::Task<Conversation> HttpChatRepository::getConversation(QString conversationId)
{
    const QUrl url = resolve(QStringLiteral("conversations/") + segment(conversationId));
    auto read = readRecord(call(bareStep(kGet, url), 200), parseConversation);
    co_return co_await std::move(read);
}

QCoro::Task<Conversation> HttpChatRepository::createConversation(Persona persona,
                                                                 std::optional<QString> storyBibleVersionId)
{
    boost::json::object body;
    body["persona_id"] = jsonText(persona.id);
    body["persona_version_id"] = jsonText(persona.currentVersion.id);
    // Without a version the key is absent from the body, not sent as null.
    if (storyBibleVersionId)
        body["story_bible_version_id"] = jsonText(*storyBibleVersionId);
    const QUrl url = resolve(QStringLiteral("conversations"));
    auto read =
        readRecord(call(jsonStep(kPost, url, QStringLiteral("conversation-create"), std::move(body)), 201),
                   parseConversation);
    co_return co_await std::move(read);
}

} // namespace ovrel

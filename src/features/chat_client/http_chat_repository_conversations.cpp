#include "core/url_encoding.h"
#include "features/chat_client/chat_readers.h"
#include "features/chat_client/http_chat_repository.h"
#include "features/chat_client/http_chat_repository_steps.h"

#include <utility>

namespace ovrel {

using namespace chat_http;

QCoro::Task<QList<Conversation>> HttpChatRepository::listConversations(ListConversationsQuery query)
{
    QList<std::pair<QString, QString>> parameters = {{QStringLiteral("status"), toWire(query.status)}};
    if (query.search && !query.search->trimmed().isEmpty())
        parameters.append({QStringLiteral("search"), query.search->trimmed()});
    QUrl url = resolve(QStringLiteral("conversations"));
    url.setQuery(QString::fromLatin1(encodeQuery(parameters)), QUrl::StrictMode);
    auto read = readRecord(call(bareStep(kGet, url), 200), parseConversationItems);
    co_return co_await std::move(read);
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
    if (storyBibleVersionId)
        body["story_bible_version_id"] = jsonText(*storyBibleVersionId);
    const QUrl url = resolve(QStringLiteral("conversations"));
    auto read =
        readRecord(call(jsonStep(kPost, url, QStringLiteral("conversation-create"), std::move(body)), 201),
                   parseConversation);
    co_return co_await std::move(read);
}

} // namespace ovrel

/*
 * Covers personas, persona imports, story drafts and story bible versions. Two flows run in steps:
 * an import is analyzed into a preview, which is then committed as a persona, and a draft is
 * started from a persona, then followed by polling or through its event stream. Story bible
 * versions are read, edited and confirmed, with each change guarded by the version the caller
 * holds. Most methods hand a request step to call and parse the answer with readRecord; the story
 * bible changes wrap their own request builders to add the guard.
 */
#include "core/json.h"
#include "core/url_encoding.h"
#include "features/chat_client/chat_readers.h"
#include "features/chat_client/http_chat_repository.h"
#include "features/chat_client/http_chat_repository_steps.h"
#include "features/chat_client/persona_import_readers.h"

#include <utility>

namespace ovrel {

using namespace chat_http;

namespace {

// Story bible versions use an entity tag of their own: version 3 becomes "v3", the quotes
// included. The persona guard in createStoryDraft comes from the shared ifMatch instead; keep each
// with its own endpoint.
QByteArray storyBibleIfMatch(qint64 version)
{
    return "\"v" + QByteArray::number(version) + '"';
}

} // namespace

QCoro::Task<QList<Persona>> HttpChatRepository::listPersonas()
{
    QUrl url = resolve(QStringLiteral("personas"));
    // The status is fixed, so the request asks for active personas only and callers cannot obtain
    // others through this method.
    url.setQuery(QString::fromLatin1(encodeQuery({{QStringLiteral("status"), QStringLiteral("ACTIVE")}})),
                 QUrl::StrictMode);
    auto read = readRecord(call(bareStep(kGet, url), 200), parsePersonaItems);
    co_return co_await std::move(read);
}

QCoro::Task<Persona> HttpChatRepository::createPersona(PersonaContent content)
{
    boost::json::object body;
    body["content"] = content.toJson();
    // The key is sent as null: a persona created here starts without an avatar.
    body["avatar_attachment_id"] = nullptr;
    body["status"] = "ACTIVE";
    const QUrl url = resolve(QStringLiteral("personas"));
    auto read = readRecord(call(jsonStep(kPost, url, QStringLiteral("persona-create"), std::move(body)), 201),
                           parsePersona);
    co_return co_await std::move(read);
}

QCoro::Task<PersonaImportPreview> HttpChatRepository::analyzePersonaImport(PersonaImportFormat format,
                                                                           QString text)
{
    boost::json::object body;
    body["format"] = jsonText(toWire(format));
    body["inline_content"] = jsonText(text);
    const QUrl url = resolve(QStringLiteral("persona-imports"));
    // Analysis and commit both pass the import status rules, which override how certain statuses
    // are turned into failures. The other calls in these persona methods use the default mapping.
    auto read =
        readRecord(call(jsonStep(kPost, url, QStringLiteral("persona-import-analyze"), std::move(body)), 201,
                        personaImportStatusRules()),
                   parsePersonaImport);
    const PersonaImportPreview preview = co_await std::move(read);
    // The preview has to be for the format that was asked for; one for another format is a
    // protocol failure and never reaches the caller.
    if (preview.format != format)
        throw chatProtocolFailure(QStringLiteral("人格导入响应格式不匹配。"));
    co_return preview;
}

QCoro::Task<Persona> HttpChatRepository::commitPersonaImport(PersonaImportPreview preview)
{
    // A preview that may not be committed is refused locally, before any request.
    if (!preview.canCommit())
        throw rejected(QStringLiteral("这份导入内容尚未通过安全分析。"));
    boost::json::object body;
    // The commit names the import version of the preview, so what is committed is the analysis the
    // user was shown.
    body["import_version"] = preview.importVersion;
    const QUrl url =
        resolve(QStringLiteral("persona-imports/") + segment(preview.id) + QStringLiteral("/commits"));
    auto read =
        readRecord(call(jsonStep(kPost, url, QStringLiteral("persona-import-commit"), std::move(body)), 201,
                        personaImportStatusRules()),
                   parsePersona);
    co_return co_await std::move(read);
}

QCoro::Task<StoryDraft> HttpChatRepository::createStoryDraft(CreateStoryDraftRequest request)
{
    boost::json::object body;
    body["connection_id"] = jsonText(request.connectionId);
    body["model_id"] = jsonText(request.modelId);
    body["user_direction"] = nullptr;
    const QUrl url =
        resolve(QStringLiteral("personas/") + segment(request.persona.id) + QStringLiteral("/story-drafts"));
    // The guard is the persona's version, so a draft is not started from a persona that has
    // changed since the caller read it. 202 means the draft is still being written: follow it with
    // getStoryDraft or streamStoryDraftEvents, using the id of the draft.
    auto read = readRecord(call(jsonStep(kPost, url, QStringLiteral("story-draft"), std::move(body),
                                         {{"if-match", ifMatch(request.persona.version)}}),
                                202),
                           parseStoryDraft);
    co_return co_await std::move(read);
}

QCoro::Task<StoryDraft> HttpChatRepository::getStoryDraft(QString storyDraftId)
{
    const QUrl url = resolve(QStringLiteral("story-drafts/") + segment(storyDraftId));
    auto read = readRecord(call(bareStep(kGet, url), 200), parseStoryDraft);
    co_return co_await std::move(read);
}

std::unique_ptr<GenerationEventStream> HttpChatRepository::streamStoryDraftEvents(QString storyDraftId,
                                                                                  qint64 lastAppliedSeq)
{
    return streamEvents(QStringLiteral("story-drafts"), std::move(storyDraftId), lastAppliedSeq);
}

QCoro::Task<StoryBibleVersion> HttpChatRepository::getStoryBibleVersion(QString storyBibleVersionId)
{
    const QUrl url = resolve(QStringLiteral("story-bible-versions/") + segment(storyBibleVersionId));
    auto read = readRecord(call(bareStep(kGet, url), 200), parseStoryBibleVersion);
    co_return co_await std::move(read);
}

QCoro::Task<StoryBibleVersion> HttpChatRepository::updateStoryBibleVersion(StoryBibleVersion version,
                                                                           StoryBibleContent content)
{
    const QUrl url = resolve(QStringLiteral("story-bible-versions/") + segment(version.id));
    // A merge patch guarded by the version alone: no idempotency key.
    const QByteArray body = json::write(content.toJson());
    const QByteArray guard = storyBibleIfMatch(version.version);
    // Everything is captured by value, as the builder can run a second time after an authorization
    // refresh, when this coroutine is suspended.
    RequestBuilder builder = [url, body, guard](const HeaderList &authorization) {
        return HttpRequest{QByteArrayLiteral("PATCH"), url,
                           authorization +
                               HeaderList{{"content-type", "application/merge-patch+json; charset=utf-8"},
                                          {"if-match", guard}},
                           body};
    };
    auto read = readRecord(call(std::move(builder), 200), parseStoryBibleVersion);
    co_return co_await std::move(read);
}

QCoro::Task<StoryBibleVersion> HttpChatRepository::confirmStoryBibleVersion(StoryBibleVersion version)
{
    const QUrl url = resolve(QStringLiteral("story-bible-versions/") + segment(version.id) +
                             QStringLiteral("/confirmations"));
    const QByteArray guard = storyBibleIfMatch(version.version);
    RequestBuilder keyed = keyedStep(kPost, url, QStringLiteral("story-confirmation"));
    // keyedStep takes no extra headers, so it is wrapped to add the guard. Calling `keyed` inside
    // the builder matters: every attempt then gets a fresh idempotency key, while the version in
    // "if-match" stays the same.
    RequestBuilder builder = [keyed, guard](const HeaderList &authorization) {
        HttpRequest request = keyed(authorization);
        request.headers.append({"if-match", guard});
        return request;
    };
    auto read = readRecord(call(std::move(builder), 200), parseStoryBibleVersion);
    co_return co_await std::move(read);
}

} // namespace ovrel

/*
 * Turns each repository operation into HTTP requests to the AI-connection service and parses the
 * answers into connections, models and runs. An operation hands the shared core to a free
 * coroutine as a weak handle, so a call in progress holds no reference to the repository object.
 * The coroutine builds its URL and a request builder, sends through one common step, requires the
 * expected status and only then decodes the body. The builder runs once per attempt with that
 * attempt's authorization headers, so headers and idempotency keys are made inside it, not
 * beforehand. Edits and deletes carry the version the caller last read.
 */
#include "features/ai_services/http_ai_service_repository.h"

#include "core/argument_error.h"
#include "core/json.h"
#include "core/url_encoding.h"
#include "features/ai_services/ai_service_failures.h"
#include "features/ai_services/ai_service_readers.h"
#include "network/request_headers.h"

#include <boost/json/object.hpp>
#include <exception>
#include <utility>

namespace ovrel {
namespace {

using Kind = FailureKind;
using Core = std::weak_ptr<HttpClientCore>;

const QByteArray kGet = QByteArrayLiteral("GET");
const QByteArray kPost = QByteArrayLiteral("POST");
const QByteArray kPatch = QByteArrayLiteral("PATCH");
const QByteArray kDelete = QByteArrayLiteral("DELETE");

// An identifier as one path segment. "", "." and ".." would name another path and cannot name a
// resource: one handed in fails like a resource that is gone, one the service listed is a fault
// of its answer. Either way nothing is sent.
QString segment(const QString &id)
{
    // For ids that came in as arguments. The throw happens inside the calling coroutine, so it
    // reaches the caller when the task is awaited.
    try {
        return encodePathSegment(id);
    } catch (const ArgumentError &) {
        throw aiServiceFailure(Kind::rejected, ai_services_texts::notFound());
    }
}

QString listedSegment(const QString &id)
{
    try {
        return encodePathSegment(id);
    } catch (const ArgumentError &) {
        throw aiServiceProtocolFailure();
    }
}

// The strong handle lives only as long as this function. A client that is gone fails here with the
// same connectivity failure as in send(), so it makes no difference to the caller at which of the
// two steps the loss is noticed.
QUrl resolveIn(const Core &weak, const QString &relativePath)
{
    const auto core = weak.lock();
    if (!core)
        throw aiServiceFailure(Kind::connectivity, ai_services_texts::unreachable());
    return core->resolve(relativePath);
}

// One request through the authenticated send step, its failures mapped to the AI-connection
// failure. The builder, and with it any body, is gone when the task is.
QCoro::Task<HttpResponse> send(Core weak, RequestBuilder builder)
{
    // Declared outside the block so that the strong handle is dropped before the wait. Held across
    // the co_await, it would let this frame keep the core alive for the whole request, even after
    // the repository is destroyed.
    QCoro::Task<HttpResponse> attempt;
    {
        const auto core = weak.lock();
        if (!core)
            throw aiServiceFailure(Kind::connectivity, ai_services_texts::unreachable());
        attempt = core->authorized(std::move(builder));
    }
    HttpResponse response;
    // Only the attempt itself is inside the try. The failure thrown above for a lost client
    // already has its final form and must not be mapped a second time.
    try {
        response = co_await std::move(attempt);
    } catch (...) {
        rethrowAsAiServiceFailure(std::current_exception());
    }
    co_return response;
}

RequestBuilder get(QUrl url)
{
    // The URL is captured by value because the builder outlives this call, and it is copied into
    // the request rather than moved, so that a repeat after a token refresh can call the builder
    // again.
    return [url = std::move(url)](const HeaderList &authorization) {
        return HttpRequest{kGet, url, authorization, std::nullopt};
    };
}

// A JSON body; `operation`, when given, is the word of a fresh idempotency key per attempt.
RequestBuilder withBody(QByteArray method, QUrl url, const boost::json::object &body,
                        std::optional<QString> operation = std::nullopt,
                        std::optional<qint64> ifMatch = std::nullopt)
{
    // The JSON is written once, here, so each attempt sends the same bytes while the headers are
    // built anew. The caller may clear its object as soon as this returns.
    return [method = std::move(method), url = std::move(url), text = json::write(body), operation,
            ifMatch](const HeaderList &authorization) {
        HeaderList headers = withJsonContentType(authorization);
        if (operation)
            headers = withIdempotencyKey(std::move(headers), *operation);
        // Tests whether a version was given, not its value, so version 0 is still sent.
        if (ifMatch)
            headers = withIfMatch(std::move(headers), *ifMatch);
        return HttpRequest{method, url, std::move(headers), text};
    };
}

// A run creation: the idempotency key and nothing else, no body and so no content type.
RequestBuilder runCreation(QUrl url, QString operation)
{
    return [url = std::move(url), operation = std::move(operation)](const HeaderList &authorization) {
        return HttpRequest{kPost, url, withIdempotencyKey(authorization, operation), std::nullopt};
    };
}

// A DELETE bound to one version of the resource through "if-match". It has no body, so it gets
// neither a content type nor an idempotency key.
RequestBuilder removal(QUrl url, qint64 version)
{
    return [url = std::move(url), version](const HeaderList &authorization) {
        return HttpRequest{kDelete, url, withIfMatch(authorization, version), std::nullopt};
    };
}

// The drafts hold whole seconds and the service takes milliseconds: 30 becomes 30000.
qint64 milliseconds(qint64 seconds)
{
    return seconds * 1000;
}

// The JSON for a new connection. The image settings decide its shape: with them, their priority
// and enabled flag are used and the block of image defaults is added; without them, the priority
// is 100, the connection is enabled and the block is left out. The draft's model id is not in
// here, since createIn() sends it in a request of its own.
boost::json::object createBody(const AiServiceDraft &draft)
{
    boost::json::object body;
    body["service_kind"] = json::fromQString(toWire(draft.kind));
    body["name"] = json::fromQString(draft.name);
    body["provider_type"] = "OPENAI_COMPATIBLE";
    body["base_url"] = json::fromQString(draft.baseUrl);
    body["api_key"] = json::fromQString(draft.apiKey);
    body["timeout_ms"] = milliseconds(draft.timeoutSeconds);
    body["priority"] = draft.imageSettings ? draft.imageSettings->priority : 100;
    body["default_params"] = boost::json::object();
    if (const auto &settings = draft.imageSettings) {
        boost::json::object defaults;
        defaults["output_format"] = json::fromQString(toWire(settings->outputFormat));
        // Width, height and aspect ratio all come from the one preset, so they cannot be set apart
        // from each other.
        defaults["width"] = width(settings->sizePreset);
        defaults["height"] = height(settings->sizePreset);
        defaults["aspect_ratio"] = json::fromQString(aspectRatio(settings->sizePreset));
        defaults["quality"] = "STANDARD";
        defaults["transparent_background"] = settings->transparentBackground;
        defaults["fixed_parameters"] = boost::json::object();
        body["image_generation_defaults"] = std::move(defaults);
    }
    body["enabled"] = draft.imageSettings ? draft.imageSettings->enabled : true;
    return body;
}

// Serves both createManualModel() and the optional model of createIn(). The key is trimmed first,
// so one of spaces alone is rejected before anything is sent. The trimmed key is also the first
// display name: " my-model " is sent as "my-model" in both fields, and updateModelIn() can change
// the display name later.
QCoro::Task<AiServiceModel> createModelIn(Core core, ManualModelRequest request)
{
    const QString key = request.modelKey.trimmed();
    if (key.isEmpty())
        throw aiServiceFailure(Kind::rejected, ai_services_texts::emptyModelKey());
    boost::json::object body;
    body["provider_model_key"] = json::fromQString(key);
    body["display_name"] = json::fromQString(key);
    const QUrl url = resolveIn(core, QStringLiteral("ai-connections/") + segment(request.connectionId) +
                                         QStringLiteral("/models"));
    auto call = send(core, withBody(kPost, url, body, QStringLiteral("provider-model")));
    const HttpResponse response = co_await std::move(call);
    // The status is required before the body is read, so that the answer to a refused creation is
    // not parsed as a model.
    requireAiServiceStatus(response, 201);
    co_return parseAiServiceModel(decodeAiServiceObject(response.body));
}

// The POST that carries the API key, in a frame of its own so that the key's request is gone
// before anything else is sent.
QCoro::Task<HttpResponse> postConnection(Core core, QByteArray body)
{
    const QUrl url = resolveIn(core, QStringLiteral("ai-connections"));
    // The finished bytes move into the builder, so the key's JSON ends with the send task. A
    // repeated attempt sends the same JSON but asks for its idempotency key again.
    RequestBuilder builder = [url, body = std::move(body)](const HeaderList &authorization) {
        HeaderList headers =
            withIdempotencyKey(withJsonContentType(authorization), QStringLiteral("ai-connection"));
        return HttpRequest{kPost, url, std::move(headers), body};
    };
    auto call = send(std::move(core), std::move(builder));
    HttpResponse response = co_await std::move(call);
    co_return response;
}

// Creates the connection and then, if the draft names one, its model. The order is fixed, because
// the model's path needs the id from the first answer. When the second request fails the whole
// call fails, while the connection already exists on the service, so a caller sees it only after
// listing again.
QCoro::Task<AiServiceConnection> createIn(Core core, AiServiceDraft draft)
{
    if (draft.apiKey.isEmpty())
        throw aiServiceFailure(Kind::rejected, ai_services_texts::emptyApiKey());
    // The body has to be written before the draft's key is emptied on the next line. From then on
    // this frame holds the key only in these bytes, which move on into the request.
    QByteArray body = json::write(createBody(draft));
    draft.apiKey = QString();
    HttpResponse response;
    {
        // The inner scope destroys the finished task, and with it the frame of the request, before
        // the answer is handled.
        auto call = postConnection(core, std::move(body));
        response = co_await std::move(call);
    }
    requireAiServiceStatus(response, 201);
    const auto object = decodeAiServiceObject(response.body);
    const QString id = aiServiceId(object);
    QList<AiServiceModel> models;
    // A blank model id means that no model is wanted: the second request is skipped and the result
    // has an empty model list.
    if (const QString modelId = draft.modelId.trimmed(); !modelId.isEmpty()) {
        auto create = createModelIn(core, ManualModelRequest{id, modelId});
        models.append(co_await std::move(create));
    }
    co_return parseAiServiceConnection(object, std::move(models));
}

// Takes one request for the connections and one more for each connection's models: 3 connections
// make 4 requests. The weak handle is locked anew for each of them, so a client destroyed halfway
// ends the listing at the next request.
QCoro::Task<QList<AiServiceConnection>> listIn(Core core)
{
    HttpResponse response;
    {
        auto call = send(core, get(resolveIn(core, QStringLiteral("ai-connections"))));
        response = co_await std::move(call);
    }
    requireAiServiceStatus(response, 200);
    // Must stay in this frame until the loop ends, because the loop reads `object` again after
    // waiting for the models.
    const auto body = decodeAiServiceObject(response.body);
    QList<AiServiceConnection> connections;
    // One models request at a time, in the service's order; any failure fails the whole listing.
    for (const auto &element : aiServiceItems(body)) {
        const auto &object = aiServiceElement(element);
        const QString path = QStringLiteral("ai-connections/") + listedSegment(aiServiceId(object)) +
                             QStringLiteral("/models");
        HttpResponse models;
        {
            auto call = send(core, get(resolveIn(core, path)));
            models = co_await std::move(call);
        }
        requireAiServiceStatus(models, 200);
        connections.append(
            parseAiServiceConnection(object, parseAiServiceModelItems(decodeAiServiceObject(models.body))));
    }
    co_return connections;
}

// Asks for the models behind an address and key that need not belong to a stored connection. An
// empty key is rejected before anything is sent.
QCoro::Task<AiServiceModelPreview> previewIn(Core core, ModelPreviewRequest request)
{
    if (request.apiKey.isEmpty())
        throw aiServiceFailure(Kind::rejected, ai_services_texts::emptyApiKey());
    boost::json::object body;
    body["provider_type"] = "OPENAI_COMPATIBLE";
    body["base_url"] = json::fromQString(request.baseUrl.trimmed());
    body["api_key"] = json::fromQString(request.apiKey);
    body["timeout_ms"] = milliseconds(request.timeoutSeconds);
    // The key now sits only in the JSON object. Once withBody() has turned that into bytes, the
    // object is cleared as well, which leaves the builder as its one holder in this frame.
    // Clearing the object any earlier would send an empty body.
    request.apiKey = QString();
    RequestBuilder builder =
        withBody(kPost, resolveIn(core, QStringLiteral("ai-connections/model-preview")), body);
    body.clear();
    HttpResponse response;
    {
        auto call = send(std::move(core), std::move(builder));
        response = co_await std::move(call);
    }
    requireAiServiceStatus(response, 200);
    co_return parseAiServiceModelPreview(decodeAiServiceObject(response.body));
}

// Sends name, timeout and enabled flag together, even when just one of them changed. The models of
// the result are those of the connection passed in: they are not read again, so the caller gets
// back the list it handed over.
QCoro::Task<AiServiceConnection> updateConnectionIn(Core core, AiServiceConnection connection, QString name,
                                                    qint64 timeoutSeconds, bool enabled)
{
    boost::json::object body;
    body["name"] = json::fromQString(name.trimmed());
    body["timeout_ms"] = milliseconds(timeoutSeconds);
    body["enabled"] = enabled;
    const QUrl url = resolveIn(core, QStringLiteral("ai-connections/") + segment(connection.id));
    // No operation, so no idempotency key; the version goes out as "if-match" instead. An edit
    // based on an outdated copy is then refused, and the conflict is reported as a changed
    // version.
    auto call = send(core, withBody(kPatch, url, body, std::nullopt, connection.version));
    const HttpResponse response = co_await std::move(call);
    requireAiServiceStatus(response, 200, ConflictMeaning::versionChanged);
    co_return parseAiServiceConnection(decodeAiServiceObject(response.body), connection.models);
}

// Changes the display name and the enabled flag; the provider's model key is not in the body.
// Unlike updateConnectionIn(), the result is taken wholly from the answer and nothing is carried
// over from the model passed in.
QCoro::Task<AiServiceModel> updateModelIn(Core core, AiServiceModel model, QString displayName, bool enabled)
{
    boost::json::object body;
    body["display_name"] = json::fromQString(displayName.trimmed());
    body["enabled"] = enabled;
    const QUrl url = resolveIn(core, QStringLiteral("provider-models/") + segment(model.id));
    auto call = send(core, withBody(kPatch, url, body, std::nullopt, model.version));
    const HttpResponse response = co_await std::move(call);
    requireAiServiceStatus(response, 200, ConflictMeaning::versionChanged);
    co_return parseAiServiceModel(decodeAiServiceObject(response.body));
}

// `collection` + "/" + id, with the version in "if-match".
QCoro::Task<void> removeIn(Core core, QString collection, QString id, qint64 version)
{
    const QUrl url = resolveIn(core, collection + QLatin1Char('/') + segment(id));
    auto call = send(core, removal(url, version));
    const HttpResponse response = co_await std::move(call);
    // A delete has to answer 204, and there is no body to parse.
    requireAiServiceStatus(response, 204, ConflictMeaning::versionChanged);
}

// The common end of starting and reading a run. The two differ in the builder and in the status
// they require: 202 for a run that was accepted, 200 for one that is read. The kind comes from the
// caller, not from the answer.
QCoro::Task<AiServiceRun> readRun(Core core, RequestBuilder builder, int expected, AiServiceRunKind kind)
{
    auto call = send(std::move(core), std::move(builder));
    const HttpResponse response = co_await std::move(call);
    requireAiServiceStatus(response, expected);
    co_return parseAiServiceRun(decodeAiServiceObject(response.body), kind);
}

// POST "ai-connections/" + id + "/" + `runs`.
QCoro::Task<AiServiceRun> createRunIn(Core core, QString connectionId, QString runs, QString operation,
                                      AiServiceRunKind kind)
{
    const QUrl url =
        resolveIn(core, QStringLiteral("ai-connections/") + segment(connectionId) + QLatin1Char('/') + runs);
    auto call = readRun(core, runCreation(url, std::move(operation)), 202, kind);
    co_return co_await std::move(call);
}

// GET `collection` + "/" + run id.
QCoro::Task<AiServiceRun> getRunIn(Core core, QString collection, QString runId, AiServiceRunKind kind)
{
    const QUrl url = resolveIn(core, collection + QLatin1Char('/') + segment(runId));
    auto call = readRun(core, get(url), 200, kind);
    co_return co_await std::move(call);
}

} // namespace

HttpAiServiceRepository::HttpAiServiceRepository(AuthCallbacks callbacks, const QString &baseUrl,
                                                 HttpClientSettings settings)
    : m_core(std::make_shared<HttpClientCore>(baseUrl, std::move(callbacks), std::move(settings)))
{
}

// Closing ends the requests in flight even when something else still holds the core at this
// moment; releasing the pointer alone would let them run on.
HttpAiServiceRepository::~HttpAiServiceRepository()
{
    m_core->close();
}

// The destructor closes again, so the core's close() has to bear a second call.
void HttpAiServiceRepository::close()
{
    m_core->close();
}

// This method and those below are plain functions, not coroutines. They turn the shared core into
// a weak handle and return the task, so no coroutine frame refers to `this` and the repository may
// be destroyed while a task is still pending.
QCoro::Task<QList<AiServiceConnection>> HttpAiServiceRepository::listConnections()
{
    return listIn(m_core);
}

QCoro::Task<AiServiceConnection> HttpAiServiceRepository::createConnection(AiServiceDraft draft)
{
    return createIn(m_core, std::move(draft));
}

QCoro::Task<AiServiceModel> HttpAiServiceRepository::createManualModel(ManualModelRequest request)
{
    return createModelIn(m_core, std::move(request));
}

QCoro::Task<AiServiceModelPreview> HttpAiServiceRepository::previewModels(ModelPreviewRequest request)
{
    return previewIn(m_core, std::move(request));
}

QCoro::Task<AiServiceConnection> HttpAiServiceRepository::updateConnection(AiServiceConnection connection,
                                                                           QString name,
                                                                           qint64 timeoutSeconds,
                                                                           bool enabled)
{
    return updateConnectionIn(m_core, std::move(connection), std::move(name), timeoutSeconds, enabled);
}

// Only the id and the version are used. The version has to be the one last read, because an older
// one is answered as a conflict.
QCoro::Task<void> HttpAiServiceRepository::deleteConnection(AiServiceConnection connection)
{
    return removeIn(m_core, QStringLiteral("ai-connections"), connection.id, connection.version);
}

QCoro::Task<AiServiceModel> HttpAiServiceRepository::updateProviderModel(AiServiceModel model,
                                                                         QString displayName, bool enabled)
{
    return updateModelIn(m_core, std::move(model), std::move(displayName), enabled);
}

QCoro::Task<void> HttpAiServiceRepository::deleteProviderModel(AiServiceModel model)
{
    return removeIn(m_core, QStringLiteral("provider-models"), model.id, model.version);
}

QCoro::Task<AiServiceRun> HttpAiServiceRepository::createModelDiscoveryRun(QString connectionId)
{
    return createRunIn(m_core, std::move(connectionId), QStringLiteral("model-discovery-runs"),
                       QStringLiteral("model-discovery"), AiServiceRunKind::modelDiscovery);
}

QCoro::Task<AiServiceRun> HttpAiServiceRepository::getModelDiscoveryRun(QString runId)
{
    return getRunIn(m_core, QStringLiteral("model-discovery-runs"), std::move(runId),
                    AiServiceRunKind::modelDiscovery);
}

QCoro::Task<AiServiceRun> HttpAiServiceRepository::createVerificationRun(QString connectionId)
{
    return createRunIn(m_core, std::move(connectionId), QStringLiteral("verification-runs"),
                       QStringLiteral("connection-verification"), AiServiceRunKind::verification);
}

// A verification run is created below its connection as "verification-runs" but read from the
// top-level collection "connection-verification-runs". For discovery both paths use the same word,
// so the two pairs cannot share one constant.
QCoro::Task<AiServiceRun> HttpAiServiceRepository::getVerificationRun(QString runId)
{
    return getRunIn(m_core, QStringLiteral("connection-verification-runs"), std::move(runId),
                    AiServiceRunKind::verification);
}

} // namespace ovrel

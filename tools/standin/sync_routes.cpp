#include "standin/sync_routes.h"

#include "standin/standin_json.h"

#include <QTimer>
#include <boost/json/serialize.hpp>

namespace ovrel::standin {
namespace {

using json::fromQString;

QString cursorFor(qint64 sequence)
{
    return QStringLiteral("c") + QString::number(sequence);
}

std::optional<qint64> sequenceOf(const QString &cursor)
{
    if (!cursor.startsWith(QLatin1Char('c')))
        return std::nullopt;
    bool ok = false;
    const qint64 sequence = cursor.mid(1).toLongLong(&ok);
    return ok && sequence >= 0 ? std::optional<qint64>(sequence) : std::nullopt;
}

boost::json::object problemObject(int status, const char *code, const QString &title)
{
    return boost::json::object{
        {"status", status}, {"code", code}, {"title", fromQString(title)}, {"retryable", false}};
}

// The account when the request may go on: signed in, a device id, and no scripted failure.
const Account *admit(State &state, const Request &request, Exchange &exchange)
{
    if (state.faults.syncFailureStatus > 0) {
        exchange.problem(state.faults.syncFailureStatus, "SYNC_UNAVAILABLE",
                         QStringLiteral("Sync unavailable"));
        return nullptr;
    }
    const Account *account = state.authorize(request, exchange);
    if (account && request.header("x-device-id").value_or(QByteArray()).isEmpty()) {
        exchange.problem(400, "DEVICE_REQUIRED", QStringLiteral("x-device-id is required"));
        return nullptr;
    }
    return account;
}

// Applies one mutation; gives its result entry.
boost::json::object apply(State &state, const Account &account, const boost::json::object &mutation)
{
    const QString mutationId = textAt(mutation, "mutation_id").value_or(QString());
    const QString type = textAt(mutation, "resource_type").value_or(QString());
    const QString resourceId = textAt(mutation, "resource_id").value_or(QString());
    const auto *base = mutation.if_contains("base_version");
    const auto *patch = mutation.if_contains("patch");
    boost::json::object result;
    result["mutation_id"] = fromQString(mutationId);
    result["resource_id"] = fromQString(resourceId);
    auto refuse = [&](const char *status, int code, const char *name, const QString &title) {
        result["status"] = status;
        result["result_version"] = nullptr;
        result["current_resource"] = nullptr;
        result["error"] = problemObject(code, name, title);
        return result;
    };
    const bool persona = type == QLatin1String("PERSONA");
    const bool conversation = type == QLatin1String("CONVERSATION");
    QHash<QString, boost::json::object> &store = persona ? state.personas : state.conversations;
    const QHash<QString, QString> &owners = persona ? state.personaOwner : state.conversationOwner;
    if ((!persona && !conversation) || textAt(mutation, "operation") != QStringLiteral("UPDATE"))
        return refuse("REJECTED", 422, "UNSUPPORTED_MUTATION", QStringLiteral("不支持的修改"));
    if (owners.value(resourceId) != account.id)
        return refuse("REJECTED", 404, "NOT_FOUND", QStringLiteral("资源不存在"));
    if (!patch || !patch->is_object())
        return refuse("REJECTED", 422, "VALIDATION_ERROR", QStringLiteral("修改内容无效"));
    boost::json::object &resource = store[resourceId];
    if (!base || !base->is_int64() || base->get_int64() != resource["version"].as_int64())
        return refuse("CONFLICT", 409, "VERSION_CONFLICT", QStringLiteral("资源已在其他设备上更新"));
    const boost::json::object &changes = patch->get_object();
    if (persona) {
        const auto *content = changes.if_contains("content");
        if (!content || !content->is_object() || !textAt(content->get_object(), "name"))
            return refuse("REJECTED", 422, "VALIDATION_ERROR", QStringLiteral("人格名称不能为空"));
        state.setPersonaContent(resource, content->get_object());
    } else {
        const auto *pinned = changes.if_contains("pinned");
        const auto *status = changes.if_contains("status");
        const auto *branch = changes.if_contains("active_branch_id");
        if ((pinned && !pinned->is_bool()) ||
            (status && textOf(*status) != QLatin1String("ACTIVE") &&
             textOf(*status) != QLatin1String("ARCHIVED")) ||
            (branch && (!branch->is_string() || branch->get_string().empty())))
            return refuse("REJECTED", 422, "VALIDATION_ERROR", QStringLiteral("会话修改内容无效"));
        for (const char *key : {"pinned", "status", "active_branch_id"})
            if (const auto *value = changes.if_contains(key))
                resource[key] = *value;
    }
    const qint64 version = resource["version"].as_int64() + 1;
    resource["version"] = version;
    resource["updated_at"] = fromQString(State::now());
    state.recordChange(account.id, QStringLiteral("UPDATE"), type, resourceId, version);
    result["status"] = "APPLIED";
    result["result_version"] = version;
    result["current_resource"] = resource;
    result["error"] = nullptr;
    return result;
}

QByteArray hintFrame(const Change &change)
{
    boost::json::object object{{"event", "change.available"},
                               {"sequence_hint", change.sequence},
                               {"occurred_at", fromQString(State::now())}};
    const std::string data = boost::json::serialize(object);
    return "id: " + QByteArray::number(change.sequence) +
           "\nevent: change.available\ndata: " + QByteArray(data.data(), qsizetype(data.size())) + "\n\n";
}

// Comment lines keep the stream inside the client's silence limit.
void keepAlive(std::shared_ptr<Exchange> exchange, State *state, int listener)
{
    if (!exchange->isOpen()) {
        state->stopListening(listener);
        return;
    }
    exchange->send(": keep-alive\n\n");
    QTimer::singleShot(std::chrono::seconds(10),
                       [exchange, state, listener] { keepAlive(exchange, state, listener); });
}

} // namespace

void addSyncRoutes(RouteTable &routes, State &state)
{
    routes.add("GET", QStringLiteral("/v1/sync/status"), [&state](const Request &request, auto exchange) {
        const Account *account = admit(state, request, *exchange);
        if (!account)
            return;
        const QList<Change> &feed = state.changes[account->id];
        boost::json::object answer;
        answer["device_id"] = fromQString(QString::fromUtf8(*request.header("x-device-id")));
        answer["server_cursor"] = fromQString(cursorFor(feed.isEmpty() ? 0 : feed.last().sequence));
        answer["synchronized_at"] = fromQString(State::now());
        exchange->json(200, answer);
    });

    routes.add("GET", QStringLiteral("/v1/sync/changes"), [&state](const Request &request, auto exchange) {
        const Account *account = admit(state, request, *exchange);
        if (!account)
            return;
        const QString cursorText = request.query.queryItemValue(QStringLiteral("cursor"), QUrl::FullyDecoded);
        const std::optional<qint64> after =
            cursorText.isEmpty() ? std::optional<qint64>(0) : sequenceOf(cursorText);
        const QList<Change> &feed = state.changes[account->id];
        if (!after || (!feed.isEmpty() && *after > feed.last().sequence) || (feed.isEmpty() && *after > 0)) {
            exchange->problem(400, "CURSOR_INVALID", QStringLiteral("Cursor invalid"));
            return;
        }
        const int limit = qBound(1, request.query.queryItemValue(QStringLiteral("limit")).toInt(), 500);
        boost::json::array items;
        qint64 last = *after;
        bool more = false;
        for (const Change &change : feed) {
            if (change.sequence <= *after)
                continue;
            if (int(items.size()) == limit) {
                more = true;
                break;
            }
            items.push_back(boost::json::object{{"sequence", change.sequence},
                                                {"operation", fromQString(change.operation)},
                                                {"resource_type", fromQString(change.resourceType)},
                                                {"resource_id", fromQString(change.resourceId)},
                                                {"resource_version", change.resourceVersion}});
            last = change.sequence;
        }
        exchange->json(200, boost::json::object{{"items", items},
                                                {"has_more", more},
                                                {"next_cursor", fromQString(cursorFor(last))}});
    });

    routes.add("POST", QStringLiteral("/v1/sync/mutations"), [&state](const Request &request, auto exchange) {
        const Account *account = admit(state, request, *exchange);
        if (!account)
            return;
        const QString key = QString::fromUtf8(request.header("idempotency-key").value_or(QByteArray()));
        const auto body = request.jsonBody();
        const auto *mutations = body ? body->if_contains("mutations") : nullptr;
        if (key.isEmpty() || !mutations || !mutations->is_array() || mutations->get_array().empty() ||
            mutations->get_array().size() > 100) {
            exchange->problem(400, "VALIDATION_ERROR", QStringLiteral("Invalid batch"));
            return;
        }
        const QString replyKey = account->id + QLatin1Char('/') + key;
        if (const auto replayed = state.mutationReplies.constFind(replyKey);
            replayed != state.mutationReplies.constEnd()) {
            boost::json::object answer = *replayed;
            for (auto &entry : answer["results"].as_array())
                if (entry.as_object()["status"] == "APPLIED")
                    entry.as_object()["status"] = "REPLAYED";
            exchange->json(200, answer);
            return;
        }
        boost::json::array results;
        for (const auto &mutation : mutations->get_array())
            results.push_back(mutation.is_object() ? apply(state, *account, mutation.get_object())
                                                   : boost::json::value(nullptr));
        const QList<Change> &feed = state.changes[account->id];
        boost::json::object answer{
            {"results", results},
            {"server_cursor", fromQString(cursorFor(feed.isEmpty() ? 0 : feed.last().sequence))}};
        state.mutationReplies.insert(replyKey, answer);
        exchange->json(200, answer);
    });

    routes.add("GET", QStringLiteral("/v1/sync/events"), [&state](const Request &request, auto exchange) {
        const Account *account = admit(state, request, *exchange);
        if (!account)
            return;
        const qint64 last = request.header("last-event-id").value_or("0").toLongLong();
        exchange->startStream(200, {{"content-type", "text/event-stream"}, {"cache-control", "no-cache"}});
        for (const Change &change : std::as_const(state.changes[account->id]))
            if (change.sequence > last)
                exchange->send(hintFrame(change));
        std::weak_ptr<Exchange> weak = exchange;
        const int listener = state.listenToChanges(account->id, [weak](const Change &change) {
            if (auto alive = weak.lock(); alive && alive->isOpen())
                alive->send(hintFrame(change));
        });
        keepAlive(exchange, &state, listener);
    });
}

} // namespace ovrel::standin

/*
 * Serves AI connections, their models and the discovery and verification runs out of the shared
 * State. A request first passes a sign-in check, and where it names a connection, model or run, an
 * ownership check that answers 404 for foreign and unknown ids alike. Edits and deletions must
 * then send the object's current version in if-match, or they get a 409. Runs do no background
 * work: reading them moves them on, and the second read applies their effect to the connection or
 * its models. The handlers hold State by reference, so it has to outlive the routes.
 */
#include "standin/ai_routes.h"

#include "standin/standin_json.h"

namespace ovrel::standin {
namespace {

using json::fromQString;

// The quotes belong to the tag: version 3 gives "3" with its quotes, and a bare 3 in if-match does
// not match. The version must be stored as a signed integer, because as_int64 throws for another
// kind.
QByteArray versionTag(const boost::json::object &object)
{
    return "\"" + QByteArray::number(object.at("version").as_int64()) + "\"";
}

// Gives a new model its own id and version 1. It does not look for duplicates, so callers check
// the key against the connection's list first.
boost::json::object model(const QString &key, const QString &name)
{
    boost::json::object object;
    object["id"] = fromQString(State::newId());
    object["provider_model_key"] = fromQString(key);
    object["display_name"] = fromQString(name);
    object["enabled"] = true;
    object["capability_state"] = "UNVERIFIED";
    object["version"] = 1;
    return object;
}

// The stored connection as the service answers it; the API key never leaves.
boost::json::object connectionFrom(const boost::json::object &body, const QString &id)
{
    boost::json::object object;
    // The kind also decides further down whether the image fields exist at all; without one the
    // connection counts as CHAT.
    const QString kind = textAt(body, "service_kind").value_or(QStringLiteral("CHAT"));
    object["service_kind"] = fromQString(kind);
    object["id"] = fromQString(id);
    object["name"] = fromQString(textAt(body, "name").value_or(QString()));
    object["base_url"] = fromQString(textAt(body, "base_url").value_or(QString()));
    // Just an integer is accepted: 5000 is kept, while the string "5000" or a missing field gives
    // 60000.
    const auto *timeout = body.if_contains("timeout_ms");
    object["timeout_ms"] = timeout && timeout->is_int64() ? timeout->get_int64() : 60000;
    // A fixed flag stands for the key, which is not copied from the body. The creating route has
    // already refused an empty key by then.
    object["api_key_configured"] = true;
    object["verification_status"] = "NOT_CHECKED";
    object["created_at"] = fromQString(State::now());
    object["version"] = 1;
    const auto *enabled = body.if_contains("enabled");
    object["enabled"] = enabled && enabled->is_bool() ? enabled->get_bool() : true;
    if (kind == QLatin1String("IMAGE_GENERATION")) {
        const auto *defaults = body.if_contains("image_generation_defaults");
        // The defaults are taken or replaced as a whole, not merged: a body with nothing but a
        // width of 512 is stored with that one field.
        object["image_generation_defaults"] = defaults && defaults->is_object()
                                                  ? defaults->get_object()
                                                  : boost::json::object{{"output_format", "PNG"},
                                                                        {"width", 1024},
                                                                        {"height", 1024},
                                                                        {"transparent_background", false}};
        const auto *priority = body.if_contains("priority");
        object["priority"] = priority && priority->is_int64() ? priority->get_int64() : 100;
    }
    return object;
}

// The discovered_model_count field also tells the two kinds of run apart: readRun tests for its
// presence, so a verification run must not carry it.
boost::json::object runFrom(const QString &connectionId, bool discovery)
{
    boost::json::object run;
    run["id"] = fromQString(State::newId());
    run["connection_id"] = fromQString(connectionId);
    run["status"] = "QUEUED";
    run["result"] = nullptr;
    run["error"] = nullptr;
    if (discovery)
        run["discovered_model_count"] = 0;
    return run;
}

} // namespace

void addAiRoutes(RouteTable &routes, State &state)
{
    // A connection of the caller's, or 404.
    auto ownConnection = [&state](const Request &request, Exchange &exchange,
                                  const QString &id) -> const Account * {
        // When authorize gives null, the lambda passes that on without writing a second answer to
        // the same exchange.
        const Account *account = state.authorize(request, exchange);
        if (account && state.connectionOwner.value(id) != account->id) {
            exchange.problem(404, "NOT_FOUND", QStringLiteral("Not found"));
            return nullptr;
        }
        return account;
    };

    routes.add("GET", QStringLiteral("/v1/ai-connections"), [&state](const Request &request, auto exchange) {
        const Account *account = state.authorize(request, *exchange);
        if (!account)
            return;
        boost::json::array items;
        // The separate id list gives the items in the order of their creation, because new ids are
        // appended to it. as_const keeps the loop from detaching the shared container.
        for (const QString &id : std::as_const(state.connectionOrder))
            if (state.connectionOwner.value(id) == account->id)
                items.push_back(state.connections[id]);
        exchange->json(200, boost::json::object{{"items", items}});
    });

    routes.add("GET", QStringLiteral("/v1/ai-connections/:id/models"),
               [&state, ownConnection](const Request &request, auto exchange) {
                   const QString id = request.parameters.value(QStringLiteral("id"));
                   // The check has to come before state.models[id], since operator[] would add an
                   // empty list for an unknown id. The later handlers keep the same order.
                   if (!ownConnection(request, *exchange, id))
                       return;
                   boost::json::array items;
                   for (const boost::json::object &m : std::as_const(state.models[id]))
                       items.push_back(m);
                   exchange->json(200, boost::json::object{{"items", items}});
               });

    routes.add("POST", QStringLiteral("/v1/ai-connections"), [&state](const Request &request, auto exchange) {
        const Account *account = state.authorize(request, *exchange);
        if (!account)
            return;
        const auto body = request.jsonBody();
        if (!body || textAt(*body, "name").value_or(QString()).trimmed().isEmpty() ||
            textAt(*body, "api_key").value_or(QString()).isEmpty() ||
            !textAt(*body, "base_url").value_or(QString()).startsWith(QLatin1String("https://"))) {
            exchange->problem(422, "VALIDATION_ERROR", QStringLiteral("Invalid connection"));
            return;
        }
        const QString id = State::newId();
        // A connection lives in four containers under one id: its data, its place in the order,
        // its owner and its models. They are filled together here and cleared together in the
        // DELETE route, so a new container needs both places.
        state.connections.insert(id, connectionFrom(*body, id));
        state.connectionOrder.append(id);
        state.connectionOwner.insert(id, account->id);
        state.models.insert(id, {});
        exchange->json(201, state.connections[id]);
    });

    routes.add("POST", QStringLiteral("/v1/ai-connections/model-preview"),
               [&state](const Request &request, auto exchange) {
                   if (!state.authorize(request, *exchange))
                       return;
                   const auto body = request.jsonBody();
                   boost::json::object answer;
                   // A missing key is reported inside a 200 answer, as a result of FAILED, and not
                   // as an HTTP error. The preview stores nothing in either case.
                   if (!body || textAt(*body, "api_key").value_or(QString()).isEmpty()) {
                       answer["models"] = boost::json::array();
                       answer["result"] = "FAILED";
                       answer["error"] = boost::json::object{{"code", "AUTHENTICATION_FAILED"}};
                   } else {
                       boost::json::array models;
                       // These are the two keys that a discovery run adds, so the preview and a
                       // later discovery agree.
                       models.push_back(boost::json::object{{"provider_model_key", "example-chat"},
                                                            {"display_name", "Example Chat"}});
                       models.push_back(boost::json::object{{"provider_model_key", "example-chat-mini"},
                                                            {"display_name", "Example Chat Mini"}});
                       answer["models"] = models;
                       answer["result"] = "SUCCEEDED";
                       answer["error"] = nullptr;
                   }
                   exchange->json(200, answer);
               });

    routes.add("POST", QStringLiteral("/v1/ai-connections/:id/models"),
               [&state, ownConnection](const Request &request, auto exchange) {
                   const QString id = request.parameters.value(QStringLiteral("id"));
                   if (!ownConnection(request, *exchange, id))
                       return;
                   const auto body = request.jsonBody();
                   // A missing body turns into an empty key. Past the check below the body is
                   // therefore known to exist, which is what lets it be dereferenced for the
                   // display name.
                   const QString key =
                       body ? textAt(*body, "provider_model_key").value_or(QString()).trimmed() : QString();
                   if (key.isEmpty()) {
                       exchange->problem(422, "VALIDATION_ERROR", QStringLiteral("A model needs a key"));
                       return;
                   }
                   // The key has to be unique within this connection; another connection may hold
                   // the same one. The comparison is exact, so upper and lower case make different
                   // keys.
                   for (const boost::json::object &m : std::as_const(state.models[id]))
                       if (textOf(m.at("provider_model_key")) == key) {
                           exchange->problem(409, "DUPLICATE", QStringLiteral("Model exists"));
                           return;
                       }
                   // Without a display name the model is shown under its key.
                   boost::json::object created = model(key, textAt(*body, "display_name").value_or(key));
                   state.models[id].append(created);
                   exchange->json(201, created);
               });

    routes.add("PATCH", QStringLiteral("/v1/ai-connections/:id"),
               [&state, ownConnection](const Request &request, auto exchange) {
                   const QString id = request.parameters.value(QStringLiteral("id"));
                   if (!ownConnection(request, *exchange, id))
                       return;
                   // A reference to the stored object, so the assignments below change the State
                   // itself.
                   boost::json::object &connection = state.connections[id];
                   // A missing header counts as a mismatch too, so a client has to read the
                   // connection before it can change it.
                   if (request.header("if-match") != versionTag(connection)) {
                       exchange->problem(409, "VERSION_CONFLICT", QStringLiteral("Changed elsewhere"));
                       return;
                   }
                   // An absent body becomes an empty object. Fields that are missing or of another
                   // type keep their old value, and the version goes up even when nothing else
                   // changed.
                   const auto body = request.jsonBody().value_or(boost::json::object());
                   if (auto name = textAt(body, "name"))
                       connection["name"] = fromQString(name->trimmed());
                   if (const auto *timeout = body.if_contains("timeout_ms"); timeout && timeout->is_int64())
                       connection["timeout_ms"] = timeout->get_int64();
                   if (const auto *enabled = body.if_contains("enabled"); enabled && enabled->is_bool())
                       connection["enabled"] = enabled->get_bool();
                   // Makes the tag just used stale: after a change sent with version 3 the
                   // connection is at 4, and sending 3 again gives a 409.
                   connection["version"] = connection["version"].as_int64() + 1;
                   exchange->json(200, connection);
               });

    routes.add("DELETE", QStringLiteral("/v1/ai-connections/:id"),
               [&state, ownConnection](const Request &request, auto exchange) {
                   const QString id = request.parameters.value(QStringLiteral("id"));
                   if (!ownConnection(request, *exchange, id))
                       return;
                   if (request.header("if-match") != versionTag(state.connections[id])) {
                       exchange->problem(409, "VERSION_CONFLICT", QStringLiteral("Changed elsewhere"));
                       return;
                   }
                   state.connections.remove(id);
                   state.connectionOrder.removeAll(id);
                   // Runs of this connection stay stored, but without an owner entry their reads
                   // now answer 404.
                   state.connectionOwner.remove(id);
                   state.models.remove(id);
                   exchange->empty(204);
               });

    // The connection id of a model of the caller's, or none (answered).
    auto ownModel = [&state](const Request &request, Exchange &exchange,
                             const QString &modelId) -> std::optional<std::pair<QString, qsizetype>> {
        // Returns the connection id and the position in its model list. The position holds just
        // until that list changes, so handlers use it at once and do not keep it.
        const Account *account = state.authorize(request, exchange);
        if (!account)
            return std::nullopt;
        for (auto it = state.models.begin(); it != state.models.end(); ++it) {
            // Other accounts' connections are passed over, so their models end in the same 404 as
            // an unknown id.
            if (state.connectionOwner.value(it.key()) != account->id)
                continue;
            for (qsizetype i = 0; i < it->size(); ++i)
                if (textOf((*it)[i].at("id")) == modelId)
                    return std::make_pair(it.key(), i);
        }
        exchange.problem(404, "NOT_FOUND", QStringLiteral("Not found"));
        return std::nullopt;
    };

    routes.add("PATCH", QStringLiteral("/v1/provider-models/:id"),
               [&state, ownModel](const Request &request, auto exchange) {
                   const auto found =
                       ownModel(request, *exchange, request.parameters.value(QStringLiteral("id")));
                   if (!found)
                       return;
                   // ownModel has just found this entry, so neither lookup can create one or run
                   // past the end of the list.
                   boost::json::object &m = state.models[found->first][found->second];
                   if (request.header("if-match") != versionTag(m)) {
                       exchange->problem(409, "VERSION_CONFLICT", QStringLiteral("Changed elsewhere"));
                       return;
                   }
                   const auto body = request.jsonBody().value_or(boost::json::object());
                   if (auto name = textAt(body, "display_name"))
                       m["display_name"] = fromQString(name->trimmed());
                   if (const auto *enabled = body.if_contains("enabled"); enabled && enabled->is_bool())
                       m["enabled"] = enabled->get_bool();
                   m["version"] = m["version"].as_int64() + 1;
                   exchange->json(200, m);
               });

    routes.add("DELETE", QStringLiteral("/v1/provider-models/:id"),
               [&state, ownModel](const Request &request, auto exchange) {
                   const auto found =
                       ownModel(request, *exchange, request.parameters.value(QStringLiteral("id")));
                   if (!found)
                       return;
                   QList<boost::json::object> &list = state.models[found->first];
                   if (request.header("if-match") != versionTag(list[found->second])) {
                       exchange->problem(409, "VERSION_CONFLICT", QStringLiteral("Changed elsewhere"));
                       return;
                   }
                   // Moves the models behind it one place forward, which makes positions found
                   // earlier stale.
                   list.removeAt(found->second);
                   exchange->empty(204);
               });

    // Builds the handler for one kind of run. The flag and ownConnection are captured by copy
    // because they are locals that are gone by the time a request arrives.
    auto createRun = [&state, ownConnection](bool discovery) {
        return
            [&state, ownConnection, discovery](const Request &request, std::shared_ptr<Exchange> exchange) {
                const QString id = request.parameters.value(QStringLiteral("id"));
                if (!ownConnection(request, *exchange, id))
                    return;
                boost::json::object run = runFrom(id, discovery);
                // Stored as QUEUED with no reads counted; the run stays that way until its first
                // GET.
                state.runs.insert(textOf(run["id"]), run);
                // The version is left alone here, so a tag the client already holds still works
                // while the check is going on.
                if (!discovery)
                    state.connections[id]["verification_status"] = "CHECKING";
                exchange->json(202, run);
            };
    };
    // Queued, running, then done: each read moves the run on by one step.
    auto readRun = [&state](bool discovery) {
        return [&state, discovery](const Request &request, std::shared_ptr<Exchange> exchange) {
            const Account *account = state.authorize(request, *exchange);
            if (!account)
                return;
            const QString id = request.parameters.value(QStringLiteral("id"));
            const auto found = state.runs.find(id);
            // The end test guards the two after it, which dereference the iterator. The kind has
            // to fit the route as well: a verification run asked for as a discovery run gives a
            // 404.
            if (found == state.runs.end() || found->contains("discovered_model_count") != discovery ||
                state.connectionOwner.value(textOf(found->at("connection_id"))) != account->id) {
                exchange->problem(404, "NOT_FOUND", QStringLiteral("Not found"));
                return;
            }
            boost::json::object &run = *found;
            // operator[] starts a missing counter at 0, so the first read counts as 1. Reads after
            // the second match neither branch and return the finished run unchanged, so its effect
            // is applied once.
            const int reads = ++state.runReads[id];
            const QString connectionId = textOf(run.at("connection_id"));
            if (reads == 1) {
                run["status"] = "RUNNING";
            } else if (reads == 2) {
                run["status"] = "SUCCEEDED";
                run["result"] = "SUCCEEDED";
                if (discovery) {
                    // Adds the keys the connection does not have yet: if example-chat is already
                    // listed, just example-chat-mini is added and the count is 1. A second
                    // discovery run therefore reports 0 while both are still there.
                    QList<boost::json::object> &list = state.models[connectionId];
                    qint64 added = 0;
                    for (const char *key : {"example-chat", "example-chat-mini"}) {
                        bool known = false;
                        for (const boost::json::object &m : std::as_const(list))
                            known = known || textOf(m.at("provider_model_key")) == QLatin1String(key);
                        if (!known) {
                            list.append(model(QString::fromLatin1(key), QString::fromLatin1(key)));
                            ++added;
                        }
                    }
                    run["discovered_model_count"] = added;
                } else if (state.connections.contains(connectionId)) {
                    boost::json::object &connection = state.connections[connectionId];
                    connection["verification_status"] = "VALID";
                    // The finished check counts as a change: a tag read before it gives a 409
                    // afterwards, and the client has to load the connection again.
                    connection["version"] = connection["version"].as_int64() + 1;
                }
            }
            exchange->json(200, run);
        };
    };
    // The flag must be the same for the POST and the GET of a pair, because a run created as one
    // kind is not found by the reader of the other.
    routes.add("POST", QStringLiteral("/v1/ai-connections/:id/model-discovery-runs"), createRun(true));
    routes.add("GET", QStringLiteral("/v1/model-discovery-runs/:id"), readRun(true));
    routes.add("POST", QStringLiteral("/v1/ai-connections/:id/verification-runs"), createRun(false));
    routes.add("GET", QStringLiteral("/v1/connection-verification-runs/:id"), readRun(false));
}

} // namespace ovrel::standin

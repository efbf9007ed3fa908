/*
 * Puts two chat connections with their models into the shared State while the routes are being
 * registered, and reads back over HTTP the message bodies handed to logTurnBody. Those bodies sit
 * in one array for the whole process, not in State, and nothing here empties it.
 */
#include "standin/composer_routes.h"

#include "standin/route_support.h"
#include "standin/standin_json.h"

#include <boost/json/array.hpp>

namespace ovrel::standin {
namespace {

using json::fromQString;

boost::json::array &turnBodies()
{
    // Built on the first call, so logging a body works whether or not the routes have been added
    // yet.
    static boost::json::array bodies;
    return bodies;
}

boost::json::object composerModel(const char *key, const char *name, bool enabled)
{
    boost::json::object m;
    m["id"] = fromQString(State::newId());
    m["provider_model_key"] = key;
    m["display_name"] = name;
    m["enabled"] = enabled;
    m["capability_state"] = "VERIFIED";
    m["version"] = 1;
    return m;
}

void addChatConnection(State &state, const char *name, QList<boost::json::object> models)
{
    const QString id = State::newId();
    boost::json::object connection;
    connection["service_kind"] = "CHAT";
    connection["id"] = fromQString(id);
    connection["name"] = name;
    connection["base_url"] = "https://writer.example.com/v1";
    connection["timeout_ms"] = 60000;
    connection["api_key_configured"] = true;
    // Not checked, so the home tab's count of working services stays as the other seeds make it.
    connection["verification_status"] = "NOT_CHECKED";
    connection["created_at"] = fromQString(State::now());
    connection["version"] = 1;
    connection["enabled"] = true;
    // One id ties the connection to its owner, its models and its place in the order; leave one of
    // these out and State knows the connection only in part.
    state.connections.insert(id, connection);
    state.connectionOrder.append(id);
    state.connectionOwner.insert(id, State::demoAccountId);
    state.models.insert(id, std::move(models));
}

} // namespace

void logTurnBody(const boost::json::object &body)
{
    turnBodies().push_back(body);
}

void addComposerRoutes(RouteTable &routes, State &state)
{
    addChatConnection(state, "长文写作服务",
                      {composerModel("writer-fast", "Writer Fast", true),
                       composerModel("writer-long", "Writer Long", true)});
    // The connection itself stays enabled, so a client has to read the model's own flag to see
    // that nothing can be picked.
    addChatConnection(state, "未配置模型的服务", {composerModel("switched-off", "Switched Off", false)});

    routes.add("GET", QStringLiteral("/control/turn-bodies"),
               [&state](const Request &request, auto exchange) {
                   if (!admitted(state, request, *exchange))
                       return;
                   // The array is copied into the reply, so reading does not use up the log.
                   exchange->json(200, boost::json::object{{"items", turnBodies()}});
               });
}

} // namespace ovrel::standin

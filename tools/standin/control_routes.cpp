/*
 * Lets a test arm faults for streams, authorization and sync in State, and list the requests State
 * has logged. Both handlers keep a reference to State, so it has to outlive the routes, and both
 * return at once when admitted() refuses.
 */
#include "standin/control_routes.h"

#include "standin/route_support.h"
#include "standin/standin_json.h"

namespace ovrel::standin {
namespace {

// Gives nothing for an absent key or for a value not held as a signed integer: 3 is accepted,
// while "3", 2.5 and null are not.
std::optional<qint64> integerAt(const boost::json::object &object, std::string_view key)
{
    const auto *value = object.if_contains(key);
    if (!value || !value->is_int64())
        return std::nullopt;
    return value->get_int64();
}

} // namespace

void addControlRoutes(RouteTable &routes, State &state)
{
    routes.add("POST", QStringLiteral("/control/faults"), [&state](const Request &request, auto exchange) {
        if (!admitted(state, request, *exchange))
            return;
        const auto body = request.jsonBody();
        if (!body) {
            exchange->problem(400, "VALIDATION_ERROR", QStringLiteral("A JSON object is required"));
            return;
        }
        // A key that is absent or not an integer leaves its fault as it was, so faults can be
        // armed one request at a time, and a mistyped value still ends in 204.
        if (auto n = integerAt(*body, "drop_stream_after_events"))
            state.faults.dropStreamAfterEvents = int(*n);
        if (auto n = integerAt(*body, "cut_stream_in_frame_after_events"))
            state.faults.cutStreamInFrameAfterEvents = int(*n);
        if (auto n = integerAt(*body, "end_stream_after_events"))
            state.faults.endStreamAfterEvents = int(*n);
        if (auto n = integerAt(*body, "unauthorized_once"))
            state.faults.unauthorizedOnce = int(*n);
        if (auto n = integerAt(*body, "fail_sync"))
            state.faults.syncFailureStatus = int(*n);
        exchange->empty(204);
    });

    routes.add("GET", QStringLiteral("/control/requests"), [&state](const Request &request, auto exchange) {
        if (!admitted(state, request, *exchange))
            return;
        boost::json::array items;
        // The position in requestLog is also the key into requestLastEventIds, so dropping or
        // reordering log entries would pin ids to the wrong requests.
        for (qsizetype i = 0; i < state.requestLog.size(); ++i) {
            const auto &[method, path] = state.requestLog[i];
            boost::json::object item{
                {"method", boost::json::string(method.constData(), std::size_t(method.size()))},
                {"path", json::fromQString(path)}};
            // Requests without an id get no "last_event_id" member at all, rather than a null.
            if (const auto id = state.requestLastEventIds.constFind(i);
                id != state.requestLastEventIds.constEnd())
                item["last_event_id"] = boost::json::string(id->constData(), std::size_t(id->size()));
            items.push_back(std::move(item));
        }
        exchange->json(200, boost::json::object{{"items", items}});
    });
}

} // namespace ovrel::standin

#pragma once

#include "standin/standin_server.h"
#include "standin/standin_state.h"

#include <boost/json/object.hpp>

namespace ovrel::standin {

// Chat connections for the composer's drop-downs (one with two models, one whose only model is
// switched off) and GET /control/turn-bodies: the body of every message created, oldest first.
void addComposerRoutes(RouteTable &routes, State &state);

// Keeps the body of a created message for /control/turn-bodies.
void logTurnBody(const boost::json::object &body);

} // namespace ovrel::standin

#pragma once

#include "standin/standin_server.h"
#include "standin/standin_state.h"

namespace ovrel::standin {

// The control part for tests, loopback only and with the control token in "x-standin-control":
// POST /control/faults {"drop_stream_after_events": n, "unauthorized_once": n, "fail_sync": status
// or 0}, GET /control/requests (method and path of every request so far).
void addControlRoutes(RouteTable &routes, State &state);

} // namespace ovrel::standin

#pragma once

#include "standin/standin_server.h"
#include "standin/standin_state.h"

namespace ovrel::standin {

// The sign-in part: sessions, token refreshes, registration and password reset, "me".
void addAuthRoutes(RouteTable &routes, State &state);

} // namespace ovrel::standin

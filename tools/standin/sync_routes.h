#pragma once

#include "standin/standin_server.h"
#include "standin/standin_state.h"

namespace ovrel::standin {

// The sync part: status, the change feed, the batch push of mutations (personas and
// conversations) and the event stream of change hints.
void addSyncRoutes(RouteTable &routes, State &state);

} // namespace ovrel::standin

#pragma once

#include "standin/standin_server.h"
#include "standin/standin_state.h"

namespace ovrel::standin {

// More conversations for the demo account (one pinned, one archived), and the control route
// POST /control/conversations {"title": text, "email": optional text, the demo account's by
// default}: a conversation created as another device would, entered in the change feed so the
// account's hint streams hear of it. Loopback only, with the control token in "x-standin-control".
void addConversationRoutes(RouteTable &routes, State &state);

} // namespace ovrel::standin

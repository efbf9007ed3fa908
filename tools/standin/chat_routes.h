#pragma once

#include "standin/standin_server.h"
#include "standin/standin_state.h"

namespace ovrel::standin {

// The chat part: personas, conversations, turns, retries, deletes, and generation runs whose event
// stream replays a scripted reply with pauses (OVRELCHAT_STANDIN_PAUSE_MS, 120 by default).
void addChatRoutes(RouteTable &routes, State &state);

} // namespace ovrel::standin

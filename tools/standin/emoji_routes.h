#pragma once

#include "standin/standin_server.h"
#include "standin/standin_state.h"

namespace ovrel::standin {

// The smart-emoji preferences of each account: GET /v1/emoji-preferences and PUT with "if-match"
// (the quoted version; 428 without it, 409 when it is stale), answered as stored. Every account
// starts with the seeded defaults at version 1. The control route POST
// /control/emoji-preferences/raise-version raises every stored version by one, as a save on
// another device would.
void addEmojiRoutes(RouteTable &routes, State &state);

} // namespace ovrel::standin

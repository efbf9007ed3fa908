#pragma once

#include "standin/standin_server.h"
#include "standin/standin_state.h"

namespace ovrel::standin {

// The AI-connection part: connections with their models, creation, preview, edits, deletes, and
// verification and model-discovery runs that succeed after two reads.
void addAiRoutes(RouteTable &routes, State &state);

} // namespace ovrel::standin

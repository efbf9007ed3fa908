#pragma once

#include "standin/standin_state.h"

namespace ovrel::standin {

// More of the demo account, for the home page: conversations of several ages (one pinned, one
// without messages), more personas, and chat and image-generation connections in several
// verification states.
void seedHomeData(State &state);

} // namespace ovrel::standin

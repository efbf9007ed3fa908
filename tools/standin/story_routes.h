#pragma once

#include "standin/standin_server.h"
#include "standin/standin_state.h"

namespace ovrel::standin {

// Story setup and persona import: story drafts that play "draft.started" and "draft.completed" on
// their event stream (resumed after "last-event-id"), the story bible versions they produce, and
// persona imports analysed into a preview and committed into a persona. With
// OVRELCHAT_STANDIN_DROP_STORY_STREAM=1 each draft's first stream breaks once after "draft.started".
void addStoryRoutes(RouteTable &routes, State &state);

} // namespace ovrel::standin

#pragma once

#include "core/event_stream.h"
#include "features/chat_client/generation_events.h"

namespace ovrel {

// The typed events of a generation run or a story draft.
using GenerationEventSource = EventSource<RunEvent>;
using GenerationEventStream = EventStream<RunEvent>;

} // namespace ovrel

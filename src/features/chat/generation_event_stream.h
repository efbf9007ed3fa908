#pragma once

#include "features/chat/chat_models.h"
#include "features/chat/event_stream.h"

namespace ovrel {

// The events of a generation run or a story draft.
using GenerationEventSource = EventSource<GenerationEvent>;
using GenerationEventStream = EventStream<GenerationEvent>;

} // namespace ovrel

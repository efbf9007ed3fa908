#pragma once

#include "core/event_stream.h"
#include "model/chat_models.h"

namespace ovrel {

// The events of a generation run or a story draft.
using GenerationEventSource = EventSource<GenerationEvent>;
using GenerationEventStream = EventStream<GenerationEvent>;

} // namespace ovrel

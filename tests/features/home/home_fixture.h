#pragma once

// What the home tests stand on: the coordinator fixture and the fakes of the page's clients.

#include "features/sync/sync_coordinator_fixture.h"
#include "support/fake_ai_service_repository.h"
#include "support/fake_clock.h"
#include "support/fake_conversation_repository.h"
#include "support/fake_persona_repository.h"
#include "support/pending_call.h"
#include "support/recording_navigator.h"

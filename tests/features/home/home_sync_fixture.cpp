// The sync tests' coordinator fixture, built into this binary too: the page watches a real
// coordinator over the fake sync service.
#include "features/sync/sync_coordinator_fixture.cpp"

#pragma once

namespace ovrel {

// The sync state that the shell shows, in this index order. A new coordinator is offline.
enum class CloudSyncState
{
    syncing,
    synced,
    offline,
    conflict
};

} // namespace ovrel

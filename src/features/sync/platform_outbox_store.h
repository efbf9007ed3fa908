#pragma once

#include "features/sync/outbox_store.h"

#include <QString>
#include <memory>
#include <optional>

namespace ovrel {

// Set to "true" by test runs: the outbox then lives in memory.
inline constexpr const char *outboxInMemoryVariable = "OVRELCHAT_OUTBOX_IN_MEMORY";

// The file "ovrelchat_outbox.sqlite" in the user's Documents folder.
QString defaultOutboxDatabasePath();

// The program's outbox store: a MemoryOutboxStore when OVRELCHAT_OUTBOX_IN_MEMORY is "true",
// otherwise a SqliteOutboxStore on `databasePath` (by default the file in Documents). Returns at
// once; the database opens in the background and the first operation waits for it.
std::unique_ptr<OutboxStore> createPlatformOutboxStore(std::optional<QString> databasePath = std::nullopt);

} // namespace ovrel

#pragma once

#include "features/sync/outbox_store.h"

#include <QString>
#include <memory>
#include <optional>

namespace ovrel {

// Set to "true" by test runs of development builds: the outbox then lives in memory.
inline constexpr const char *outboxInMemoryVariable = "OVRELCHAT_OUTBOX_IN_MEMORY";

// The file "ovrelchat_outbox.sqlite" in the user's Documents folder.
QString defaultOutboxDatabasePath();

// Whether OVRELCHAT_OUTBOX_IN_MEMORY asks for the memory outbox. Only a development build reads
// it, as it reads the stand-in URL: a stray variable must not make a release's offline edits
// volatile.
bool outboxInMemoryRequested(bool developmentBuild);

// The database file the program's outbox will use, or none when it is kept in memory.
std::optional<QString> platformOutboxDatabasePath();

// The program's outbox store: a MemoryOutboxStore when outboxInMemoryRequested holds for this build,
// otherwise a SqliteOutboxStore on `databasePath` (by default the file in Documents). Returns at
// once; the database opens in the background and the first operation waits for it.
std::unique_ptr<OutboxStore> createPlatformOutboxStore(std::optional<QString> databasePath = std::nullopt);

} // namespace ovrel

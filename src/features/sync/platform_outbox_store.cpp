#include "features/sync/platform_outbox_store.h"

#include "features/sync/memory_outbox_store.h"
#include "features/sync/sqlite_outbox_store.h"
#include "network/api_endpoint.h"

#include <QDir>
#include <QStandardPaths>

namespace ovrel {

QString defaultOutboxDatabasePath()
{
    const QString documents = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    return QDir(documents).filePath(QString::fromLatin1(OutboxDatabase::fileName));
}

bool outboxInMemoryRequested(bool developmentBuild)
{
    return developmentBuild && qgetenv(outboxInMemoryVariable) == "true";
}

std::optional<QString> platformOutboxDatabasePath()
{
    if (outboxInMemoryRequested(ApiEndpoint::isDevelopmentBuild()))
        return std::nullopt;
    return defaultOutboxDatabasePath();
}

std::unique_ptr<OutboxStore> createPlatformOutboxStore(std::optional<QString> databasePath)
{
    if (outboxInMemoryRequested(ApiEndpoint::isDevelopmentBuild()))
        return std::make_unique<MemoryOutboxStore>();
    OutboxDatabaseOptions options;
    options.path = databasePath ? *databasePath : defaultOutboxDatabasePath();
    return std::make_unique<SqliteOutboxStore>(std::move(options));
}

} // namespace ovrel

#include "features/sync/platform_outbox_store.h"

#include "features/sync/memory_outbox_store.h"
#include "features/sync/sqlite_outbox_store.h"

#include <QDir>
#include <QStandardPaths>

namespace ovrel {

QString defaultOutboxDatabasePath()
{
    const QString documents = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    return QDir(documents).filePath(QString::fromLatin1(OutboxDatabase::fileName));
}

std::unique_ptr<OutboxStore> createPlatformOutboxStore(std::optional<QString> databasePath)
{
    if (qgetenv(outboxInMemoryVariable) == "true")
        return std::make_unique<MemoryOutboxStore>();
    OutboxDatabaseOptions options;
    options.path = databasePath ? *databasePath : defaultOutboxDatabasePath();
    return std::make_unique<SqliteOutboxStore>(std::move(options));
}

} // namespace ovrel

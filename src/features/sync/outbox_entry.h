#pragma once

#include "features/sync/outbox_models.h"
#include "platform/sqlite_handle.h"

#include <QByteArray>
#include <QHash>
#include <QString>
#include <optional>

namespace ovrel {

// One row of native_outbox_entries as stored, before any check of its meaning.
struct OutboxEntry
{
    qint64 localSequence = 0;
    QString accountId;
    QString deviceId;
    QString mutationId;
    QString resourceType;
    QString resourceId;
    QString operation;
    qint64 baseVersion = 0;
    QString canonicalPayload;
    QByteArray canonicalPayloadWtf8; // the stored bytes canonicalPayload was decoded from
    QByteArray requestFingerprint;
    qint64 fingerprintVersion = 0;
    QString batchCorrelationId;
    QString state;
    qint64 attemptCount = 0;
    std::optional<qint64> nextAttemptAt;
    qint64 createdAt = 0;
    qint64 updatedAt = 0;
    std::optional<qint64> resultVersion;
    std::optional<QByteArray> currentResourceJson;
    std::optional<QByteArray> errorJson;
};

namespace outbox_sql {

// Every column, in table order; the SELECT statements read rows in this order.
#define OVREL_OUTBOX_COLUMNS                                                                                 \
    "local_sequence, account_id, device_id, mutation_id, resource_type, resource_id, operation, "            \
    "base_version, canonical_payload, request_fingerprint, fingerprint_version, batch_correlation_id, "      \
    "state, attempt_count, next_attempt_at, created_at, updated_at, result_version, current_resource_json, " \
    "error_json"

inline constexpr const char *selectByState =
    "SELECT " OVREL_OUTBOX_COLUMNS " FROM native_outbox_entries WHERE account_id = ?1 AND "
    "device_id = ?2 AND state = ?3 ORDER BY local_sequence";
inline constexpr const char *selectByIdentity =
    "SELECT " OVREL_OUTBOX_COLUMNS " FROM native_outbox_entries WHERE account_id = ?1 AND "
    "device_id = ?2 AND mutation_id = ?3 LIMIT 2";
inline constexpr const char *selectByAccount =
    "SELECT " OVREL_OUTBOX_COLUMNS " FROM native_outbox_entries WHERE account_id = ?1 "
    "ORDER BY local_sequence";
inline constexpr const char *existsIdentity = "SELECT 1 FROM native_outbox_entries WHERE account_id = ?1 AND "
                                              "device_id = ?2 AND mutation_id = ?3 LIMIT 1";
inline constexpr const char *insert =
    "INSERT INTO native_outbox_entries (account_id, device_id, mutation_id, resource_type, resource_id, "
    "operation, base_version, canonical_payload, request_fingerprint, fingerprint_version, "
    "batch_correlation_id, state, attempt_count, next_attempt_at, created_at, updated_at, result_version, "
    "current_resource_json, error_json) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14, "
    "?15, ?16, ?17, ?18, ?19)";
inline constexpr const char *update =
    "UPDATE native_outbox_entries SET state = ?1, attempt_count = ?2, next_attempt_at = ?3, updated_at = ?4, "
    "result_version = ?5, current_resource_json = ?6, error_json = ?7 WHERE local_sequence = ?8 AND state = "
    "?9";
inline constexpr const char *deleteBySequence = "DELETE FROM native_outbox_entries WHERE local_sequence = ?1";
inline constexpr const char *deleteByAccount = "DELETE FROM native_outbox_entries WHERE account_id = ?1";

#undef OVREL_OUTBOX_COLUMNS

} // namespace outbox_sql

// The wire text of a state as the state column holds it, encoded once per process.
QByteArrayView outboxStateBytes(OutboxState state);

// Reads the current row of a SELECT of every column. A value of the wrong SQLite type, or text
// that is not UTF-8, is an OutboxDatabaseError.
OutboxEntry readOutboxEntry(const SqliteStatement &row);

// The row as a record, every check of the record re-run. A format failure becomes
// OutboxStoreException(corruption) with its message, an argument failure corruption with its
// message alone; anything else passes.
OutboxRecord restoreOutboxRecord(const OutboxEntry &entry);

// The records a store restored last, by local sequence: a row read again with the payload and
// fingerprint it had then is restored without parsing and hashing its payload again (see
// OutboxRecord::restore). Bounded; touched on the database thread only.
class RestoredRecords
{
public:
    OutboxRecord restore(const OutboxEntry &entry);
    void forget(qint64 localSequence) { m_records.remove(localSequence); }
    void clear() { m_records.clear(); }

private:
    static constexpr qsizetype capacity = 256;
    QHash<qint64, OutboxRecord> m_records;
};

// Binds the insert's parameters (all columns but local_sequence) after the length checks.
void bindOutboxInsert(SqliteStatement &statement, const OutboxRecord &record);
// Binds the update of the seven changeable columns of the record's row, which changes the row only
// while it is still in `readState`, the state it was read in.
void bindOutboxUpdate(SqliteStatement &statement, const OutboxRecord &record, OutboxState readState);

} // namespace ovrel

/*
 * Converts between rows of the outbox table and OutboxRecord objects. Reading takes two steps:
 * readOutboxEntry copies the columns into an OutboxEntry and checks their types, then
 * restoreOutboxRecord or RestoredRecords::restore parses the state and the JSON and builds the
 * record. Writing goes straight from a record to statement parameters, through bindOutboxInsert
 * for a new row and bindOutboxUpdate for an existing one. A wrong column type or undecodable text
 * raises OutboxDatabaseError, while format and argument errors during restoring become a
 * corruption failure of the store.
 */
#include "features/sync/outbox_entry.h"

#include "features/sync/canonical_json.h"
#include "features/sync/outbox_database.h"
#include "features/sync/outbox_store.h"
#include "features/sync/sync_text.h"

#include <sqlite3.h>

namespace ovrel {
namespace {

// Indexed by result column number, so the order must match both the query's columns and the
// numbers used in readOutboxEntry. A wrong order would make error messages name the wrong column.
constexpr const char *columnNames[] = {"local_sequence",
                                       "account_id",
                                       "device_id",
                                       "mutation_id",
                                       "resource_type",
                                       "resource_id",
                                       "operation",
                                       "base_version",
                                       "canonical_payload",
                                       "request_fingerprint",
                                       "fingerprint_version",
                                       "batch_correlation_id",
                                       "state",
                                       "attempt_count",
                                       "next_attempt_at",
                                       "created_at",
                                       "updated_at",
                                       "result_version",
                                       "current_resource_json",
                                       "error_json"};

[[noreturn]] void wrongType(int column)
{
    throw OutboxDatabaseError(QStringLiteral("Column ") + QLatin1String(columnNames[column]) +
                              QStringLiteral(" holds a value of the wrong type"));
}

// SQLite can keep another type in a column declared INTEGER and converts it silently when read:
// the text "abc" would come back as 0. The type is therefore checked before the value is fetched;
// NULL fails here too.
qint64 integerColumn(const SqliteStatement &row, int column)
{
    if (row.columnType(column) != SQLITE_INTEGER)
        wrongType(column);
    return row.columnInt64(column);
}

// Only NULL means absent; text or a blob in the column still fails as a wrong type.
std::optional<qint64> optionalIntegerColumn(const SqliteStatement &row, int column)
{
    if (row.columnType(column) == SQLITE_NULL)
        return std::nullopt;
    return integerColumn(row, column);
}

QByteArray textBytesColumn(const SqliteStatement &row, int column)
{
    if (row.columnType(column) != SQLITE_TEXT)
        wrongType(column);
    // The bytes are copied because SQLite's own buffer is valid only until the statement moves on
    // to another row or is reset.
    return row.columnText(column).toByteArray();
}

QString decodedText(QByteArrayView bytes, int column)
{
    // WTF-8 extends UTF-8 with unpaired surrogates, which a QString can hold, so such text
    // survives being written and read back. Other malformed bytes give no text and are reported
    // with the column's name.
    auto text = fromWtf8(std::string_view(bytes.data(), static_cast<std::size_t>(bytes.size())));
    if (!text)
        throw OutboxDatabaseError(QStringLiteral("Column ") + QLatin1String(columnNames[column]) +
                                  QStringLiteral(" holds text that is not UTF-8"));
    return *std::move(text);
}

QString textColumn(const SqliteStatement &row, int column)
{
    if (row.columnType(column) != SQLITE_TEXT)
        wrongType(column);
    return decodedText(row.columnText(column), column);
}

std::optional<QByteArray> optionalTextBytesColumn(const SqliteStatement &row, int column)
{
    if (row.columnType(column) == SQLITE_NULL)
        return std::nullopt;
    return textBytesColumn(row, column);
}

// Times are stored as whole seconds, so a record written at 12:00:00.750 comes back as
// 12:00:00.000, in UTC.
QDateTime fromSeconds(qint64 seconds)
{
    return QDateTime::fromSecsSinceEpoch(seconds, Qt::UTC);
}

// A stored JSON column: an object whose canonical text is the stored text.
boost::json::object storedObject(const QByteArray &text, const char *column)
{
    const QString failure = QStringLiteral("Invalid ") + QLatin1String(column);
    boost::json::value value;
    try {
        value = readCanonicalCandidate(text);
    } catch (const SyncFormatError &) {
        // The parser's own message is replaced by one that names the column, for example "Invalid
        // error_json", whichever check failed.
        throw SyncFormatError(failure);
    }
    if (!value.is_object())
        throw SyncFormatError(failure);
    bool canonical = false;
    try {
        // Writing the parsed object out again and comparing the bytes accepts a single spelling of
        // each object. Text that means the same but is written differently is refused as if it
        // were malformed.
        canonical = canonicalJsonUtf8(value.get_object()) == text;
    } catch (const ArgumentError &) {
        // An object that has no canonical form cannot equal the stored text, so this error counts
        // as a failed comparison.
        canonical = false;
    }
    if (!canonical)
        throw SyncFormatError(failure);
    return std::move(value.get_object());
}

// Length limits of the text columns, in UTF-16 code units, checked before every write.
void checkLength(const QString &text, const char *column, qsizetype maximum)
{
    // A character outside the basic plane takes two code units, so a limit of 200 admits only 100
    // of them. Empty text is refused as well.
    if (text.isEmpty() || text.size() > maximum)
        throw OutboxDatabaseError(QStringLiteral("Column ") + QLatin1String(column) +
                                  QStringLiteral(" must hold 1 to ") + QString::number(maximum) +
                                  QStringLiteral(" characters"));
}

void bindText(SqliteStatement &statement, int index, const QString &text)
{
    statement.bindText(index, toWtf8(text));
}

// An absent time is bound as NULL, which optionalIntegerColumn turns back into an absent value.
void bindOptionalTime(SqliteStatement &statement, int index, const std::optional<QDateTime> &time)
{
    if (time)
        statement.bindInt64(index, time->toSecsSinceEpoch());
    else
        statement.bindNull(index);
}

void bindOptionalInteger(SqliteStatement &statement, int index, const std::optional<qint64> &value)
{
    if (value)
        statement.bindInt64(index, *value);
    else
        statement.bindNull(index);
}

// Both columns must receive canonical text, since storedObject refuses anything else when the row
// is read. The positions are parameters because the insert has these columns at 18 and 19 and the
// update at 6 and 7.
void bindResultColumns(SqliteStatement &statement, int resourceIndex, int errorIndex,
                       const OutboxRecord &record)
{
    if (const auto *resource = record.currentResource())
        statement.bindText(resourceIndex, canonicalJsonUtf8(*resource));
    else
        statement.bindNull(resourceIndex);
    if (record.error())
        statement.bindText(errorIndex, canonicalJsonUtf8(record.error()->toJson()));
    else
        statement.bindNull(errorIndex);
}

} // namespace

QByteArrayView outboxStateBytes(OutboxState state)
{
    // The texts are encoded once, on the first call, and the returned view stays valid because the
    // array is static. The enum value is the index, so the entries must follow the order of
    // OutboxState, and a new state needs its entry here or the lookup runs past the end.
    static const QByteArray texts[] = {
        toWtf8(toWire(OutboxState::pending)), toWtf8(toWire(OutboxState::sending)),
        toWtf8(toWire(OutboxState::acknowledged)), toWtf8(toWire(OutboxState::conflict)),
        toWtf8(toWire(OutboxState::rejected))};
    return texts[static_cast<std::size_t>(state)];
}

OutboxEntry readOutboxEntry(const SqliteStatement &row)
{
    OutboxEntry entry;
    entry.localSequence = integerColumn(row, 0);
    entry.accountId = textColumn(row, 1);
    entry.deviceId = textColumn(row, 2);
    entry.mutationId = textColumn(row, 3);
    entry.resourceType = textColumn(row, 4);
    entry.resourceId = textColumn(row, 5);
    entry.operation = textColumn(row, 6);
    entry.baseVersion = integerColumn(row, 7);
    // The payload is kept both as the stored bytes and as text, so the record receives the exact
    // bytes without encoding the text again.
    entry.canonicalPayloadWtf8 = textBytesColumn(row, 8);
    entry.canonicalPayload = decodedText(entry.canonicalPayloadWtf8, 8);
    if (row.columnType(9) != SQLITE_BLOB)
        wrongType(9);
    entry.requestFingerprint = row.columnBlob(9).toByteArray();
    entry.fingerprintVersion = integerColumn(row, 10);
    entry.batchCorrelationId = textColumn(row, 11);
    entry.state = textColumn(row, 12);
    entry.attemptCount = integerColumn(row, 13);
    entry.nextAttemptAt = optionalIntegerColumn(row, 14);
    entry.createdAt = integerColumn(row, 15);
    entry.updatedAt = integerColumn(row, 16);
    entry.resultVersion = optionalIntegerColumn(row, 17);
    entry.currentResourceJson = optionalTextBytesColumn(row, 18);
    entry.errorJson = optionalTextBytesColumn(row, 19);
    return entry;
}

namespace {

// Builds the record for both public ways of restoring; earlier is null when no previous record
// with the same sequence is at hand. The parsing stands inside the try so that its format and
// argument errors also become corruption failures.
OutboxRecord restoreEntry(const OutboxEntry &entry, const OutboxRecord *earlier)
{
    try {
        OutboxRecord::StoredFields fields;
        fields.state = parseOutboxState(entry.state);
        // A NULL column leaves the field unset, which is different from a stored empty object.
        if (entry.currentResourceJson)
            fields.currentResource = storedObject(*entry.currentResourceJson, "current_resource_json");
        if (entry.errorJson)
            fields.error = PublicSyncProblem::fromJson(storedObject(*entry.errorJson, "error_json"));
        fields.localSequence = entry.localSequence;
        fields.accountId = entry.accountId;
        fields.deviceId = entry.deviceId;
        fields.mutationId = entry.mutationId;
        fields.resourceType = entry.resourceType;
        fields.resourceId = entry.resourceId;
        fields.operation = entry.operation;
        fields.baseVersion = entry.baseVersion;
        fields.canonicalPayload = entry.canonicalPayload;
        fields.canonicalPayloadWtf8 = entry.canonicalPayloadWtf8;
        fields.requestFingerprint = entry.requestFingerprint;
        fields.fingerprintVersion = entry.fingerprintVersion;
        fields.batchCorrelationId = entry.batchCorrelationId;
        fields.attemptCount = entry.attemptCount;
        if (entry.nextAttemptAt)
            fields.nextAttemptAt = fromSeconds(*entry.nextAttemptAt);
        fields.createdAt = fromSeconds(entry.createdAt);
        fields.updatedAt = fromSeconds(entry.updatedAt);
        fields.resultVersion = entry.resultVersion;
        return earlier ? OutboxRecord::restore(std::move(fields), *earlier)
                       : OutboxRecord::restore(std::move(fields));
    } catch (const SyncFormatError &failure) {
        throw OutboxStoreException(OutboxStoreFailureKind::corruption, failure.message());
    } catch (const ArgumentError &failure) {
        // An empty message is passed on as no message at all, so the exception does not carry a
        // blank text.
        std::optional<QString> message;
        if (!failure.message().isEmpty())
            message = failure.message();
        throw OutboxStoreException(OutboxStoreFailureKind::corruption, message);
    }
}

} // namespace

OutboxRecord restoreOutboxRecord(const OutboxEntry &entry)
{
    return restoreEntry(entry, nullptr);
}

OutboxRecord RestoredRecords::restore(const OutboxEntry &entry)
{
    // The last record restored for this sequence is handed on as the earlier one. If restoring
    // throws, the cache is left as it was.
    const auto earlier = m_records.constFind(entry.localSequence);
    OutboxRecord record = restoreEntry(entry, earlier == m_records.cend() ? nullptr : &*earlier);
    // A new sequence arriving at a full cache empties it completely, which bounds its size without
    // tracking age: afterwards it holds just the new record. A known sequence replaces its own
    // entry and needs no room. Clearing must come after restoreEntry, which still uses the pointer
    // into the cache.
    if (earlier == m_records.cend() && m_records.size() >= capacity)
        m_records.clear();
    m_records.insert(entry.localSequence, record);
    return record;
}

void bindOutboxInsert(SqliteStatement &statement, const OutboxRecord &record)
{
    // All lengths are checked before the first parameter is bound, so a refused record leaves the
    // statement untouched.
    checkLength(record.accountId(), "account_id", 200);
    checkLength(record.deviceId(), "device_id", 200);
    checkLength(record.mutationId(), "mutation_id", 200);
    checkLength(record.resourceType(), "resource_type", 80);
    checkLength(record.resourceId(), "resource_id", 200);
    checkLength(record.operation(), "operation", 80);
    checkLength(record.batchCorrelationId(), "batch_correlation_id", 200);
    checkLength(toWire(record.state()), "state", 32);
    // Parameters count from 1 and local_sequence is not among them, so each number here equals the
    // column number in readOutboxEntry: base_version is 7 in both.
    bindText(statement, 1, record.accountId());
    bindText(statement, 2, record.deviceId());
    bindText(statement, 3, record.mutationId());
    bindText(statement, 4, record.resourceType());
    bindText(statement, 5, record.resourceId());
    bindText(statement, 6, record.operation());
    statement.bindInt64(7, record.baseVersion());
    statement.bindText(8, record.canonicalPayloadWtf8());
    statement.bindBlob(9, record.requestFingerprint());
    statement.bindInt64(10, OutboxRecord::currentFingerprintVersion);
    bindText(statement, 11, record.batchCorrelationId());
    statement.bindText(12, outboxStateBytes(record.state()));
    statement.bindInt64(13, record.attemptCount());
    bindOptionalTime(statement, 14, record.nextAttemptAt());
    statement.bindInt64(15, record.createdAt().toSecsSinceEpoch());
    statement.bindInt64(16, record.updatedAt().toSecsSinceEpoch());
    bindOptionalInteger(statement, 17, record.resultVersion());
    bindResultColumns(statement, 18, 19, record);
}

// Binds the fields that change while a record is processed; its identity, payload and creation
// time are not among the parameters. The state appears twice: when a pending record is claimed,
// parameter 1 carries sending and parameter 9 carries pending, the state it was read in.
void bindOutboxUpdate(SqliteStatement &statement, const OutboxRecord &record, OutboxState readState)
{
    checkLength(toWire(record.state()), "state", 32);
    statement.bindText(1, outboxStateBytes(record.state()));
    statement.bindInt64(2, record.attemptCount());
    bindOptionalTime(statement, 3, record.nextAttemptAt());
    statement.bindInt64(4, record.updatedAt().toSecsSinceEpoch());
    bindOptionalInteger(statement, 5, record.resultVersion());
    bindResultColumns(statement, 6, 7, record);
    // A record without a sequence binds 0, which matches no automatically numbered row, since
    // SQLite starts those at 1.
    statement.bindInt64(8, record.localSequence().value_or(0));
    statement.bindText(9, outboxStateBytes(readState));
}

} // namespace ovrel

#pragma once

#include "features/sync/sync_failures.h"

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QString>
#include <boost/json/object.hpp>
#include <memory>
#include <optional>

namespace ovrel {

// Field rules shared by the sync models. Each check raises ArgumentError under the given name.
bool isSyncIdentifier(const QString &text);                          // 1 to 200 UTF-16 code units, no U+0000
bool isWireToken(const QString &text);                               // [A-Z][A-Z0-9_]{0,79}, the whole text
void checkSyncIdentifier(const QString &value, const QString &name); // "Invalid identifier"
void checkBatchCorrelationId(const QString &value);                  // "Invalid key"
void checkWireToken(const QString &value, const QString &name);      // "Invalid wire token"

// One change as sent to the service: an operation on one resource at a known version.
class SyncMutation
{
public:
    struct Fields
    {
        QString mutationId{};
        QString resourceType{};
        QString resourceId{};
        QString operation{};
        qint64 baseVersion = 0;
        std::optional<boost::json::object> patch{};
    };

    // Checks the fields in declaration order; "UPDATE" needs a patch, "DELETE" must have none.
    explicit SyncMutation(Fields fields);

    const QString &mutationId() const { return m_mutationId; }
    const QString &resourceType() const { return m_resourceType; }
    const QString &resourceId() const { return m_resourceId; }
    const QString &operation() const { return m_operation; }
    qint64 baseVersion() const { return m_baseVersion; }
    // None is nullptr.
    const boost::json::object *patch() const { return m_patch.get(); }

    // "mutation_id", "resource_type", "resource_id", "operation", "base_version" and, only with a
    // patch, "patch", in this order: the push body is written from it.
    boost::json::object toJson() const;
    QString canonicalPayload() const;
    QByteArray canonicalPayloadUtf8() const;
    // SHA-256 of the canonical payload's UTF-8 bytes, 32 bytes.
    QByteArray requestFingerprint() const;

    // Format failures for missing or mistyped keys, then the constructor's argument failures.
    static SyncMutation fromJson(const boost::json::object &object);
    // The text must decode to an object that canonical JSON writes back to exactly this text.
    static SyncMutation fromCanonicalPayload(const QString &text);
    // The same, given the text's UTF-8 bytes.
    static SyncMutation fromCanonicalPayloadUtf8(const QByteArray &bytes);

    bool operator==(const SyncMutation &other) const;

private:
    // The fields other than the patch read from `object`, the patch given.
    static SyncMutation fromJson(const boost::json::object &object, std::optional<boost::json::object> patch);

    QString m_mutationId;
    QString m_resourceType;
    QString m_resourceId;
    QString m_operation;
    qint64 m_baseVersion = 0;
    std::shared_ptr<const boost::json::object> m_patch;
};

// The service's problem object.
class PublicSyncProblem
{
public:
    struct Fields
    {
        int status = 0;
        QString code{};
        QString title{};
        bool retryable = false;
    };

    // status 400..599, code a wire token, title 1 to 200 code units.
    explicit PublicSyncProblem(Fields fields);

    int status() const { return m_status; }
    const QString &code() const { return m_code; }
    const QString &title() const { return m_title; }
    bool retryable() const { return m_retryable; }

    // "status", "code", "title", "retryable" in this order.
    boost::json::object toJson() const;
    static PublicSyncProblem fromJson(const boost::json::object &object);

    bool operator==(const PublicSyncProblem &other) const = default;

private:
    int m_status = 0;
    QString m_code;
    QString m_title;
    bool m_retryable = false;
};

enum class SyncMutationResultStatus
{
    applied,
    replayed,
    conflict,
    rejected
};

QString toWire(SyncMutationResultStatus status);
// Exactly "APPLIED", "REPLAYED", "CONFLICT" or "REJECTED"; else SyncFormatError.
SyncMutationResultStatus parseSyncMutationResultStatus(const QString &text);

// The service's verdict on one mutation.
class SyncMutationResult
{
public:
    struct Fields
    {
        QString mutationId{};
        SyncMutationResultStatus status = SyncMutationResultStatus::applied;
        QString resourceId{};
        std::optional<qint64> resultVersion{};
        std::optional<boost::json::object> currentResource{};
        std::optional<PublicSyncProblem> error{};
    };

    // A problem exactly for conflict and rejected.
    explicit SyncMutationResult(Fields fields);

    const QString &mutationId() const { return m_mutationId; }
    SyncMutationResultStatus status() const { return m_status; }
    const QString &resourceId() const { return m_resourceId; }
    const std::optional<qint64> &resultVersion() const { return m_resultVersion; }
    // None is nullptr.
    const boost::json::object *currentResource() const { return m_currentResource.get(); }
    const std::optional<PublicSyncProblem> &error() const { return m_error; }

    bool operator==(const SyncMutationResult &other) const;

private:
    QString m_mutationId;
    SyncMutationResultStatus m_status = SyncMutationResultStatus::applied;
    QString m_resourceId;
    std::optional<qint64> m_resultVersion;
    std::shared_ptr<const boost::json::object> m_currentResource;
    std::optional<PublicSyncProblem> m_error;
};

// The answer to one push: 1 to 100 results and the server cursor (1 to 2048 code units).
class SyncMutationBatchResult
{
public:
    SyncMutationBatchResult(QList<SyncMutationResult> results, QString serverCursor);

    const QList<SyncMutationResult> &results() const { return m_results; }
    const QString &serverCursor() const { return m_serverCursor; }

private:
    QList<SyncMutationResult> m_results;
    QString m_serverCursor;
};

enum class OutboxState
{
    pending,
    sending,
    acknowledged,
    conflict,
    rejected
};

QString toWire(OutboxState state);
// Exactly one of the five wire texts; else SyncFormatError "Unsupported outbox state: <text>".
OutboxState parseOutboxState(const QString &text);

// One stored change. Immutable: every transition returns a changed copy.
class OutboxRecord
{
public:
    struct PendingFields
    {
        QString accountId{};
        QString deviceId{};
        QString batchCorrelationId{};
        SyncMutation mutation;
        QDateTime createdAt{};
    };

    // Every column of a stored record.
    struct StoredFields
    {
        qint64 localSequence = 0;
        QString accountId{};
        QString deviceId{};
        QString mutationId{};
        QString resourceType{};
        QString resourceId{};
        QString operation{};
        qint64 baseVersion = 0;
        QString canonicalPayload{};
        QByteArray requestFingerprint{};
        qint64 fingerprintVersion = 0;
        QString batchCorrelationId{};
        OutboxState state = OutboxState::pending;
        qint64 attemptCount = 0;
        std::optional<QDateTime> nextAttemptAt{};
        QDateTime createdAt{};
        QDateTime updatedAt{};
        std::optional<qint64> resultVersion{};
        std::optional<boost::json::object> currentResource{};
        std::optional<PublicSyncProblem> error{};
        // The WTF-8 bytes canonicalPayload was decoded from, when the reader has them, so they
        // are not encoded again; empty: encoded from canonicalPayload.
        QByteArray canonicalPayloadWtf8{};
    };

    static constexpr qint64 currentFingerprintVersion = 1;

    // A new record: no local sequence, pending, attempt count 0, created and updated at the time.
    static OutboxRecord pending(PendingFields fields);
    // Rebuilds a stored record, re-checking the payload against the columns and the fingerprint.
    // Argument failures for the identifiers, SyncFormatError for everything else.
    static OutboxRecord restore(StoredFields fields);
    // The same outcome, but a payload and fingerprint exactly those `earlier` was restored with are
    // not parsed and hashed again: its decoded payload is taken. Every other check runs.
    static OutboxRecord restore(StoredFields fields, const OutboxRecord &earlier);

    // pending -> sending: attempt count + 1, updated now; the next attempt time stays.
    OutboxRecord markSending(const QDateTime &now) const;
    // sending -> acknowledged, conflict or rejected by the result's status; the next attempt
    // time is cleared and the result's version, resource and problem are taken.
    OutboxRecord complete(const SyncMutationResult &result, const QDateTime &now) const;
    // sending -> pending, due at `nextAttemptAt` (none: at once); the attempt count stays.
    OutboxRecord returnToPending(const std::optional<QDateTime> &nextAttemptAt, const QDateTime &now) const;
    // The copy a store keeps once it has assigned the position.
    OutboxRecord withLocalSequence(qint64 localSequence) const;

    const std::optional<qint64> &localSequence() const { return m_localSequence; }
    const QString &accountId() const { return m_accountId; }
    const QString &deviceId() const { return m_deviceId; }
    const QString &mutationId() const { return m_mutationId; }
    const QString &resourceType() const { return m_resourceType; }
    const QString &resourceId() const { return m_resourceId; }
    const QString &operation() const { return m_operation; }
    qint64 baseVersion() const { return m_baseVersion; }
    const QString &canonicalPayload() const { return m_canonicalPayload; }
    // The same text as WTF-8: the bytes that are stored and hashed.
    const QByteArray &canonicalPayloadWtf8() const { return m_canonicalPayloadWtf8; }
    const QByteArray &requestFingerprint() const { return m_requestFingerprint; }
    qint64 fingerprintVersion() const { return m_fingerprintVersion; }
    const QString &batchCorrelationId() const { return m_batchCorrelationId; }
    OutboxState state() const { return m_state; }
    qint64 attemptCount() const { return m_attemptCount; }
    const std::optional<QDateTime> &nextAttemptAt() const { return m_nextAttemptAt; }
    const QDateTime &createdAt() const { return m_createdAt; }
    const QDateTime &updatedAt() const { return m_updatedAt; }
    const std::optional<qint64> &resultVersion() const { return m_resultVersion; }
    // None is nullptr.
    const boost::json::object *currentResource() const { return m_currentResource.get(); }
    const std::optional<PublicSyncProblem> &error() const { return m_error; }

    // The mutation rebuilt from the stored canonical text, so what is pushed always matches the
    // stored fingerprint. SyncFormatError when the text does not decode.
    SyncMutation mutation() const;

    bool operator==(const OutboxRecord &other) const;

private:
    OutboxRecord() = default;
    static OutboxRecord restoreProven(StoredFields fields, std::shared_ptr<const SyncMutation> proven);
    [[noreturn]] void illegalTransition(OutboxState target) const;

    std::optional<qint64> m_localSequence;
    QString m_accountId;
    QString m_deviceId;
    QString m_mutationId;
    QString m_resourceType;
    QString m_resourceId;
    QString m_operation;
    qint64 m_baseVersion = 0;
    QString m_canonicalPayload;
    QByteArray m_canonicalPayloadWtf8;
    QByteArray m_requestFingerprint;
    qint64 m_fingerprintVersion = currentFingerprintVersion;
    QString m_batchCorrelationId;
    OutboxState m_state = OutboxState::pending;
    qint64 m_attemptCount = 0;
    std::optional<QDateTime> m_nextAttemptAt;
    QDateTime m_createdAt;
    QDateTime m_updatedAt;
    std::optional<qint64> m_resultVersion;
    std::shared_ptr<const boost::json::object> m_currentResource;
    std::optional<PublicSyncProblem> m_error;
    // The mutation decoded while restoring, so a claimed batch is not parsed twice.
    std::shared_ptr<const SyncMutation> m_decoded;
};

// The records claimed for one push: 1 to 100 sending records of one account, device and batch
// correlation id.
class OutboxBatch
{
public:
    explicit OutboxBatch(QList<OutboxRecord> records);

    const QList<OutboxRecord> &records() const { return m_records; }
    const QString &accountId() const { return m_records.front().accountId(); }
    const QString &deviceId() const { return m_records.front().deviceId(); }
    const QString &batchCorrelationId() const { return m_records.front().batchCorrelationId(); }
    // The records' mutations in record order.
    QList<SyncMutation> mutations() const;

private:
    QList<OutboxRecord> m_records;
};

enum class OutboxSubmissionDisposition
{
    pending,
    applied,
    replayed,
    conflict,
    rejected,
    accountChanged
};

// What a writer waiting on one record receives.
class OutboxSubmissionResult
{
public:
    static OutboxSubmissionResult pending();
    // The disposition named like the result's status, with the result.
    static OutboxSubmissionResult fromServer(SyncMutationResult result);
    static OutboxSubmissionResult accountChanged();

    OutboxSubmissionDisposition disposition() const { return m_disposition; }
    const std::optional<SyncMutationResult> &result() const { return m_result; }

private:
    OutboxSubmissionResult(OutboxSubmissionDisposition disposition, std::optional<SyncMutationResult> result)
        : m_disposition(disposition), m_result(std::move(result))
    {
    }

    OutboxSubmissionDisposition m_disposition;
    std::optional<SyncMutationResult> m_result;
};

} // namespace ovrel

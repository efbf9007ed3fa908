#pragma once

#include "core/failure.h"
#include "features/sync/outbox_models.h"

#include <QCoro/QCoroTask>
#include <QList>
#include <QString>
#include <exception>
#include <memory>
#include <optional>
#include <string>

namespace ovrel {

enum class SyncFailureKind
{
    authentication,
    conflict,
    connectivity,
    invalidCursor,
    protocol
};

// "authentication", "conflict" and so on.
QString toString(SyncFailureKind kind);

// Every failure the sync transport recognises. Carries no user text: the coordinator turns the
// kind into the sync state.
class SyncTransportException : public Failure
{
public:
    explicit SyncTransportException(SyncFailureKind kind, std::optional<int> status = std::nullopt,
                                    std::optional<PublicSyncProblem> problem = std::nullopt);

    SyncFailureKind kind() const { return m_kind; }
    std::optional<int> status() const { return statusCode(); }
    // Present only for a conflict.
    const std::optional<PublicSyncProblem> &problem() const { return m_problem; }
    // "SyncTransportException(<kind>, <status or null>)", for diagnostics.
    QString toString() const;

private:
    SyncFailureKind m_kind;
    std::optional<PublicSyncProblem> m_problem;
};

// The device id that the service reports for this installation.
struct SyncStatus
{
    QString deviceId;
};

struct SyncChange
{
    qint64 sequence = 0;
};

struct SyncChangePage
{
    QList<SyncChange> changes;
    QString nextCursor;
    bool hasMore = false;
};

struct SyncHint
{
    qint64 sequenceHint = 0;
};

struct ApplyMutationsRequest
{
    QString deviceId{};
    // The batch correlation id, so a resend of the batch carries the same key.
    QString idempotencyKey{};
    QList<SyncMutation> mutations{};
};

// One listening to the change hints, in the order they came. Lazy: nothing is sent before the
// first next(). Reads are one at a time.
class SyncHintStream
{
public:
    virtual ~SyncHintStream() = default;
    // The next hint; none at the clean end of the stream or once cancelled. Fails with
    // SyncTransportException (or what else broke); the stream is over after a failure.
    virtual QCoro::Task<std::optional<SyncHint>> next() = 0;
    // Stops reading and releases the connection; a pending next() ends with none.
    virtual void cancel() = 0;
};

// The sync API as the coordinator uses it.
class SyncTransport
{
public:
    virtual ~SyncTransport() = default;

    virtual QCoro::Task<SyncStatus> getStatus() = 0;
    // The page after `cursor` (from the start without one).
    virtual QCoro::Task<SyncChangePage> listChanges(std::optional<QString> cursor) = 0;
    virtual QCoro::Task<SyncMutationBatchResult> applyMutations(ApplyMutationsRequest request) = 0;
    // The change hints after `lastEventId` (0: from now on).
    virtual std::unique_ptr<SyncHintStream> streamEvents(qint64 lastEventId) = 0;
};

} // namespace ovrel

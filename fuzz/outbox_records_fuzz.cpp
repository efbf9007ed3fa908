// The outbox's own readers: SyncMutation::fromJson, PublicSyncProblem::fromJson and the restore of a
// stored row. Only their own failures escape, what is read survives being written again, and a row
// either restores to the record it holds or fails as corruption.
#include "core/json.h"
#include "features/sync/canonical_json.h"
#include "features/sync/outbox_entry.h"
#include "features/sync/outbox_store.h"
#include "features/sync/sync_failures.h"
#include "features/sync/sync_text.h"
#include "fuzz_support.h"

namespace {

using namespace ovrel;

void readModels(QByteArrayView bytes)
{
    boost::json::value value;
    try {
        value = json::parse(bytes);
    } catch (const json::JsonFormatError &) {
        return;
    }
    if (!value.is_object())
        return;
    const boost::json::object &object = value.get_object();
    try {
        const SyncMutation mutation = SyncMutation::fromJson(object);
        fuzz::require(SyncMutation::fromCanonicalPayload(mutation.canonicalPayload()) == mutation,
                      "a mutation survives its canonical payload");
        fuzz::require(SyncMutation::fromJson(mutation.toJson()) == mutation, "a mutation survives its JSON");
    } catch (const SyncFormatError &) {
    } catch (const ArgumentError &) {
    }
    try {
        const PublicSyncProblem problem = PublicSyncProblem::fromJson(object);
        fuzz::require(PublicSyncProblem::fromJson(problem.toJson()) == problem,
                      "a problem survives its JSON");
    } catch (const SyncFormatError &) {
    } catch (const ArgumentError &) {
    }
}

// Pieces separated by 0x1e: the payload, the current resource, the error and the state columns.
void restoreRow(QByteArrayView bytes)
{
    QList<QByteArrayView> pieces;
    qsizetype start = 0;
    for (qsizetype i = 0; i <= bytes.size() && pieces.size() < 4; ++i) {
        if (i == bytes.size() || bytes[i] == '\x1e') {
            pieces.append(bytes.sliced(start, i - start));
            start = i + 1;
        }
    }
    const std::optional<QString> payload =
        fromWtf8(std::string_view(pieces[0].data(), static_cast<std::size_t>(pieces[0].size())));
    if (!payload)
        return;
    OutboxEntry entry;
    entry.localSequence = 1;
    entry.accountId = QStringLiteral("account-1");
    entry.deviceId = QStringLiteral("device-1");
    entry.mutationId = QStringLiteral("m1");
    entry.resourceType = QStringLiteral("PERSONA");
    entry.resourceId = QStringLiteral("p1");
    entry.operation = QStringLiteral("UPDATE");
    entry.baseVersion = 1;
    entry.canonicalPayload = *payload;
    entry.requestFingerprint = QByteArray(32, '\0');
    // Columns that match a payload that reads, so the restore gets past its first checks.
    try {
        const SyncMutation mutation = SyncMutation::fromCanonicalPayload(*payload);
        entry.mutationId = mutation.mutationId();
        entry.resourceType = mutation.resourceType();
        entry.resourceId = mutation.resourceId();
        entry.operation = mutation.operation();
        entry.baseVersion = mutation.baseVersion();
        entry.requestFingerprint = mutation.requestFingerprint();
    } catch (const SyncFormatError &) {
    } catch (const ArgumentError &) {
    }
    entry.fingerprintVersion = 1;
    entry.batchCorrelationId = QStringLiteral("b1");
    entry.state = pieces.size() > 3 ? QString::fromUtf8(pieces[3]) : QStringLiteral("ACKNOWLEDGED");
    entry.attemptCount = 1;
    entry.createdAt = 1'700'000'000;
    entry.updatedAt = 1'700'000'100;
    entry.resultVersion = 2;
    if (pieces.size() > 1 && !pieces[1].isEmpty())
        entry.currentResourceJson = pieces[1].toByteArray();
    if (pieces.size() > 2 && !pieces[2].isEmpty())
        entry.errorJson = pieces[2].toByteArray();
    try {
        const OutboxRecord record = restoreOutboxRecord(entry);
        fuzz::require(record.canonicalPayload() == entry.canonicalPayload, "the payload is kept as stored");
        if (record.currentResource())
            fuzz::require(canonicalJsonUtf8(*record.currentResource()) == *entry.currentResourceJson,
                          "the current resource is written back as stored");
        if (record.error())
            fuzz::require(PublicSyncProblem::fromJson(record.error()->toJson()) == *record.error(),
                          "the stored problem survives its JSON");
    } catch (const OutboxStoreException &failure) {
        fuzz::require(failure.kind() == OutboxStoreFailureKind::corruption, "a row that fails is corrupt");
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const QByteArrayView bytes = fuzz::bytesOf(data, size);
    readModels(bytes);
    restoreRow(bytes);
    return 0;
}

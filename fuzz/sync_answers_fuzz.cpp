// The sync transport's answer readers (status, change page, batch result, the problem of a result
// and of a refusal): whatever the service sends, only the transport's protocol failure escapes, and
// what is read keeps the models' rules.
#include "core/json.h"
#include "features/sync/canonical_json.h"
#include "features/sync/sync_transport_answers.h"
#include "fuzz_support.h"

namespace {

const QList<ovrel::SyncMutation> &sentBatch()
{
    using namespace ovrel;
    static const QList<SyncMutation> sent = [] {
        QList<SyncMutation> list;
        for (const char *id : {"m1", "m2"}) {
            SyncMutation::Fields fields;
            fields.mutationId = QString::fromLatin1(id);
            fields.resourceType = QStringLiteral("PERSONA");
            fields.resourceId = QStringLiteral("p1");
            fields.operation = QStringLiteral("UPDATE");
            fields.baseVersion = 1;
            fields.patch = boost::json::object{{"name", "x"}};
            list.append(SyncMutation(fields));
        }
        return list;
    }();
    return sent;
}

template <typename Read> void expectProtocolFailureOnly(Read read)
{
    using namespace ovrel;
    try {
        read();
    } catch (const SyncTransportException &failure) {
        fuzz::require(failure.kind() == SyncFailureKind::protocol,
                      "an unreadable answer is a protocol failure");
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    using namespace ovrel;
    const QByteArrayView bytes = fuzz::bytesOf(data, size);
    expectProtocolFailureOnly([&] { sync_answers::readStatusAnswer(bytes, QStringLiteral("device-1")); });
    expectProtocolFailureOnly([&] {
        const SyncChangePage page = sync_answers::readChangePageAnswer(bytes);
        fuzz::require(!page.nextCursor.isEmpty(), "a page has a cursor");
    });
    expectProtocolFailureOnly([&] {
        const SyncMutationBatchResult result = sync_answers::readBatchResultAnswer(bytes, sentBatch());
        fuzz::require(result.results().size() == sentBatch().size(), "one result per mutation sent");
        for (const SyncMutationResult &one : result.results()) {
            // What the outbox stores of a result must be writable as canonical JSON: large numbers
            // are read as the doubles they stand for, never as integers it refuses.
            if (one.currentResource())
                fuzz::require(!canonicalJson(*one.currentResource()).isEmpty(), "a resource can be stored");
        }
    });

    if (size > 0) {
        const int status = 400 + data[0] % 200;
        const SyncTransportException failure = sync_answers::failureForStatus(status, bytes.sliced(1));
        fuzz::require(failure.problem().has_value() == (status == 409), "only a conflict carries a problem");
    }

    try {
        const boost::json::value value = json::parse(bytes);
        const std::optional<PublicSyncProblem> problem = sync_answers::readProblem(value);
        if (problem)
            fuzz::require(PublicSyncProblem::fromJson(problem->toJson()) == *problem,
                          "a problem survives its JSON");
    } catch (const json::JsonFormatError &) {
    } catch (const ArgumentError &) {
    }
    return 0;
}

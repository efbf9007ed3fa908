// Canonical JSON: a text read and written canonically is a fixed point, and reading a stored payload
// fails only with the outbox's own failures; an accepted payload is the mutation's own.
#include "core/argument_error.h"
#include "features/sync/canonical_json.h"
#include "features/sync/outbox_models.h"
#include "features/sync/sync_failures.h"
#include "fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    using namespace ovrel;
    const QByteArray text = fuzz::bytesOf(data, size).toByteArray();
    try {
        const boost::json::value value = readCanonicalCandidate(text);
        const QByteArray canonical = canonicalJsonUtf8(value);
        const QByteArray again = canonicalJsonUtf8(readCanonicalCandidate(canonical));
        fuzz::require(again == canonical, "canonical JSON is a fixed point");
    } catch (const SyncFormatError &) {
    } catch (const ArgumentError &) {
    }
    try {
        const SyncMutation mutation = SyncMutation::fromCanonicalPayloadUtf8(text);
        fuzz::require(mutation.canonicalPayloadUtf8() == text, "an accepted payload is the mutation's own");
    } catch (const SyncFormatError &) {
    } catch (const ArgumentError &) {
    }
    return 0;
}

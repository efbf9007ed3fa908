// The change-hint stream's framing: the same hints and the same failure whether the body comes
// whole, byte by byte or in the fuzzer's pieces; every hint above 0; nothing after a failure, and
// every failure the transport's protocol failure.
#include "features/sync/sync_transport_hints.h"
#include "fuzz_support.h"

#include <vector>

namespace {

using namespace ovrel;

constexpr qint64 kFailed = -1;

template <typename Pieces> std::vector<qint64> hints(const Pieces &pieces)
{
    SyncHintReader reader;
    std::vector<qint64> seen;
    bool failed = false;
    const auto drain = [&] {
        for (;;) {
            try {
                const std::optional<SyncHint> hint = reader.next();
                fuzz::require(!failed, "nothing after a failure");
                if (!hint)
                    return;
                fuzz::require(hint->sequenceHint > 0, "hints are above 0");
                seen.push_back(hint->sequenceHint);
            } catch (const SyncTransportException &error) {
                fuzz::require(error.kind() == SyncFailureKind::protocol, "a protocol failure");
                if (!failed)
                    seen.push_back(kFailed);
                failed = true;
                return;
            }
        }
    };
    for (const QByteArrayView piece : pieces) {
        if (failed)
            break;
        reader.feed(piece);
        drain();
    }
    if (!failed) {
        reader.finish();
        drain();
    }
    if (failed) { // it stays failed
        drain();
        fuzz::require(seen.back() == kFailed, "the failure is the last thing seen");
    }
    return seen;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const fuzz::Splits splits = fuzz::splitInput(data, size);
    std::vector<QByteArrayView> bytes;
    for (qsizetype i = 0; i < splits.body.size(); ++i)
        bytes.push_back(splits.body.sliced(i, 1));
    const std::vector<QByteArrayView> whole{splits.body};
    const std::vector<qint64> expected = hints(whole);
    fuzz::require(hints(bytes) == expected, "hints byte by byte");
    fuzz::require(hints(splits.pieces) == expected, "hints in pieces");
    return 0;
}

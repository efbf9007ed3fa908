// The event-stream line reader and the generation-run framing: the same frames and the same failure
// whether the body comes whole, byte by byte or in the fuzzer's pieces; nothing after a failure.
#include "core/json.h"
#include "features/chat/chat_repository_exception.h"
#include "features/chat/generation_event_framing.h"
#include "fuzz_support.h"
#include "network/sse_frame_reader.h"

namespace {

using namespace ovrel;

template <typename Reader, typename Take, typename Pieces>
QByteArrayList readAll(Reader &reader, Take take, const Pieces &pieces)
{
    QByteArrayList seen;
    bool failed = false;
    const auto drain = [&] {
        for (;;) {
            QByteArray item;
            try {
                std::optional<QByteArray> next = take(reader);
                if (!next)
                    return;
                fuzz::require(!failed, "nothing after a failure");
                item = *next;
            } catch (const SseFormatError &) {
                item = "!failure";
            } catch (const ChatRepositoryException &error) {
                fuzz::require(error.kind() == ChatRepositoryFailureKind::protocol, "a protocol failure");
                item = "!failure";
            }
            if (failed) {
                fuzz::require(item == "!failure", "the reader stays failed");
                return;
            }
            seen.append(item);
            if (item == "!failure") {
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
    return seen;
}

QByteArray describe(const SseFrame &frame)
{
    return frame.event.value_or(QStringLiteral("-")).toUtf8() + '|' +
           frame.id.value_or(QStringLiteral("-")).toUtf8() + '|' + frame.data;
}

template <typename Pieces> QByteArrayList frames(const Pieces &pieces, SseLimits limits)
{
    SseFrameReader reader(SseDataCheck::utf8, limits);
    return readAll(
        reader,
        [](SseFrameReader &r) -> std::optional<QByteArray> {
            auto frame = r.next();
            return frame ? std::optional<QByteArray>(describe(*frame)) : std::nullopt;
        },
        pieces);
}

template <typename Pieces> QByteArrayList events(const Pieces &pieces)
{
    GenerationEventFramer framer(QStringLiteral("run-1"));
    return readAll(
        framer,
        [](GenerationEventFramer &f) -> std::optional<QByteArray> {
            auto event = f.next();
            return event ? std::optional<QByteArray>(event->event.toUtf8() + '|' +
                                                     QByteArray::number(event->seq) + '|' +
                                                     json::write(event->data))
                         : std::nullopt;
        },
        pieces);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const fuzz::Splits splits = fuzz::splitInput(data, size);
    std::vector<QByteArrayView> bytes;
    for (qsizetype i = 0; i < splits.body.size(); ++i)
        bytes.push_back(splits.body.sliced(i, 1));
    const std::vector<QByteArrayView> whole{splits.body};
    // Small limits, so the fuzzer reaches them.
    const SseLimits limits{.lineBytes = 64, .frameBytes = 96};
    const QByteArrayList expected = frames(whole, limits);
    fuzz::require(frames(bytes, limits) == expected, "frames byte by byte");
    fuzz::require(frames(splits.pieces, limits) == expected, "frames in pieces");
    const QByteArrayList expectedEvents = events(whole);
    fuzz::require(events(bytes) == expectedEvents, "events byte by byte");
    fuzz::require(events(splits.pieces) == expectedEvents, "events in pieces");
    return 0;
}

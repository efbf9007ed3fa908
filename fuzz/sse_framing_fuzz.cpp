// The event-stream line reader and the generation-run framing: the same frames and the same failure
// whether the body comes whole, byte by byte or in the fuzzer's pieces; nothing after a failure. The
// typed reading of every event never fails and keeps its name and sequence number.
#include "core/json.h"
#include "features/chat_client/chat_repository_exception.h"
#include "features/chat_client/generation_event_framing.h"
#include "fuzz_support.h"
#include "network/sse_frame_reader.h"

#include <type_traits>
#include <variant>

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
                fuzz::require(error.failureKind() == FailureKind::protocol, "a protocol failure");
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
    RunEventFramer framer(QStringLiteral("run-1"));
    return readAll(
        framer,
        [](RunEventFramer &f) -> std::optional<QByteArray> {
            auto event = f.next();
            return event ? std::optional<QByteArray>(event->event.toUtf8() + '|' +
                                                     QByteArray::number(event->seq) + '|' +
                                                     json::write(event->data))
                         : std::nullopt;
        },
        pieces);
}

// The length of the name-and-sequence prefix, then that prefix as the checked events write it, then
// the typed fields.
QByteArray describe(const RunEvent &event)
{
    using namespace run_events;
    const QByteArray prefix = event.event.toUtf8() + '|' + QByteArray::number(event.seq) + '|';
    const RunEventKind kind = event.kind();
    QByteArray out =
        QByteArray::number(prefix.size()) + ':' + prefix + QByteArray::number(static_cast<int>(kind.index()));
    std::visit(
        [&out](const auto &kind) {
            using Kind = std::decay_t<decltype(kind)>;
            if constexpr (std::is_same_v<Kind, BubbleStarted>) {
                out += '|' + QByteArray::number(kind.bubbleIndex);
            } else if constexpr (std::is_same_v<Kind, TextDelta>) {
                out += '|' + QByteArray::number(kind.bubbleIndex) + '|' + kind.delta.toUtf8();
            } else if constexpr (std::is_same_v<Kind, EmojiDecision>) {
                out += kind.asksImageGeneration ? "|ask|" : "|other|";
                out += kind.assistantTurnId.toUtf8();
            } else if constexpr (std::is_same_v<Kind, EmojiGenerationQueued>) {
                out += '|' + kind.imageGenerationJobId.toUtf8() + '|' + kind.assistantTurnId.toUtf8();
            } else if constexpr (std::is_same_v<Kind, RunEnded>) {
                out += '|' + QByteArray::number(static_cast<int>(kind.ending)) + '|' +
                       kind.errorTitle.value_or(QStringLiteral("-")).toUtf8();
            } else if constexpr (std::is_same_v<Kind, DraftCompleted>) {
                out += '|' + kind.storyBibleVersionId.toUtf8();
            } else if constexpr (std::is_same_v<Kind, DraftFailed>) {
                out += '|' + kind.errorCode.value_or(QStringLiteral("-")).toUtf8();
            }
        },
        kind);
    return out;
}

template <typename Pieces> QByteArrayList typedEvents(const Pieces &pieces)
{
    RunEventFramer framer(QStringLiteral("run-1"));
    return readAll(
        framer,
        [](RunEventFramer &f) -> std::optional<QByteArray> {
            auto event = f.next();
            if (!event)
                return std::nullopt;
            fuzz::require(event->seq > 0, "a sequence number above 0");
            fuzz::require(event->isTerminal() == std::holds_alternative<run_events::RunEnded>(event->kind()),
                          "terminal events are the endings");
            return describe(*event);
        },
        pieces);
}

// The typed events stand for the checked ones, one for one, with the same names and numbers.
bool sameFrames(const QByteArrayList &typed, const QByteArrayList &checked)
{
    if (typed.size() != checked.size())
        return false;
    for (qsizetype i = 0; i < typed.size(); ++i) {
        const bool failure = checked[i] == "!failure";
        if (failure != (typed[i] == "!failure"))
            return false;
        if (failure)
            continue;
        const qsizetype colon = typed[i].indexOf(':');
        const qsizetype length = typed[i].left(colon).toLongLong();
        if (!checked[i].startsWith(typed[i].mid(colon + 1, length)))
            return false;
    }
    return true;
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
    const QByteArrayList expectedTyped = typedEvents(whole);
    fuzz::require(sameFrames(expectedTyped, expectedEvents), "one typed event for each checked one");
    fuzz::require(typedEvents(bytes) == expectedTyped, "typed events byte by byte");
    fuzz::require(typedEvents(splits.pieces) == expectedTyped, "typed events in pieces");
    return 0;
}

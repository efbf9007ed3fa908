/*
 * Turns the bytes of one event stream into checked run events. Fed bytes go to the frame reader; a
 * call of next() takes at most one frame from it, parses the data and compares run id, seq and
 * event name with the stream's id and the frame's own fields. A frame that passes hands its parsed
 * object over to the event. A format fault sets a flag, after which next() only fails.
 */
#include "features/chat_client/generation_event_framing.h"

#include "core/json.h"
#include "features/chat_client/chat_repository_exception.h"

#include <cstring>
#include <string>
#include <string_view>
#include <utility>

namespace ovrel {
namespace {

// A JSON fault is rethrown as the frame reader's own error type, so next() needs a single catch
// for both.
boost::json::value dataOf(QByteArrayView data, json::Parser &parser)
{
    try {
        return parser.parse(data);
    } catch (const json::JsonFormatError &error) {
        throw SseFormatError(std::string("event data: ") + error.what());
    }
}

bool isKey(boost::json::string_view key, std::string_view name)
{
    // The sizes are compared first because memcmp reads name.size() bytes from both sides and
    // would run past the end of a shorter key.
    return key.size() == name.size() && std::memcmp(key.data(), name.data(), name.size()) == 0;
}

RunEvent takeRunEvent(const SseFrameRef &frame, std::string_view expectedRunId, json::Parser &parser)
{
    boost::json::value value = dataOf(frame.data, parser);
    if (!value.is_object())
        throw SseFormatError("event data is not an object");
    auto &object = value.get_object();

    // One walk for the three keys: no key repeats in a text the parser accepts.
    const boost::json::value *runId = nullptr;
    const boost::json::value *seq = nullptr;
    const boost::json::value *event = nullptr;
    for (const auto &entry : object) {
        const boost::json::string_view key = entry.key();
        if (isKey(key, "run_id"))
            runId = &entry.value();
        else if (isKey(key, "seq"))
            seq = &entry.value();
        else if (isKey(key, "event"))
            event = &entry.value();
    }

    if (!runId || !runId->is_string() || std::string_view(runId->get_string()) != expectedRunId)
        throw SseFormatError("event of another run");

    // A JSON integer that fits 64 bits is int64 here; 3.0 and 1e2 are doubles and fail.
    if (!seq || !seq->is_int64() || seq->get_int64() <= 0)
        throw SseFormatError("seq is not an integer above 0");
    const qint64 sequence = seq->get_int64();
    if (sseDecimalIdBytes(frame.id) != sequence)
        throw SseFormatError("frame id differs from seq");

    // Both names are strict UTF-8, so equal bytes are equal texts.
    if (!frame.event || !event || !event->is_string() ||
        std::string_view(event->get_string()) !=
            std::string_view(frame.eventUtf8.data(), static_cast<std::size_t>(frame.eventUtf8.size())))
        throw SseFormatError("event name differs from the frame's");

    // The three pointers lead into this object, so their checks must come before the move;
    // `sequence` is already a copy.
    return RunEvent{*frame.event, sequence, std::move(object)};
}

} // namespace

// The id is converted to UTF-8 once, so the check of a frame compares bytes without another
// conversion.
RunEventFramer::RunEventFramer(QString expectedRunId)
    : m_reader(SseDataCheck::byJsonParser), m_parser(json::ParseOptions()),
      m_expectedRunId(expectedRunId.toUtf8())
{
}

std::optional<RunEvent> RunEventFramer::next()
{
    const auto failure = [] { return chatProtocolFailure(chat_client_texts::badStream()); };
    if (m_failed)
        throw failure();
    try {
        std::optional<SseFrameRef> frame = m_reader.nextRef();
        if (!frame)
            return std::nullopt;
        return takeRunEvent(
            *frame,
            std::string_view(m_expectedRunId.constData(), static_cast<std::size_t>(m_expectedRunId.size())),
            m_parser);
    } catch (const SseFormatError &) {
        // Set before the throw, so later calls fail at the top without touching the reader.
        // Exceptions of other types pass through and leave the flag alone.
        m_failed = true;
        throw failure();
    }
}

} // namespace ovrel

#include "features/sync/sync_transport_hints.h"

#include "core/iso_time.h"
#include "core/json.h"

#include <string_view>

namespace ovrel {
namespace {

constexpr std::string_view kChangeAvailable = "change.available";

SyncHint takeHint(const SseFrame &frame)
{
    if (frame.event != QLatin1String(kChangeAvailable.data(), kChangeAvailable.size()))
        throw SseFormatError("not a change.available frame");
    boost::json::value value;
    try {
        value = json::parse(frame.data);
    } catch (const json::JsonFormatError &error) {
        throw SseFormatError(std::string("hint data: ") + error.what());
    }
    if (!value.is_object())
        throw SseFormatError("hint data is not an object");
    const auto &object = value.get_object();

    const auto *event = object.if_contains("event");
    if (!event || !event->is_string() || std::string_view(event->get_string()) != kChangeAvailable)
        throw SseFormatError("hint event differs from the frame's");
    // 3.0 and 1e2 are doubles, never an integer here.
    const auto *hint = object.if_contains("sequence_hint");
    if (!hint || !hint->is_int64() || hint->get_int64() <= 0)
        throw SseFormatError("sequence_hint is not an integer above 0");
    const qint64 sequence = hint->get_int64();
    if (sseDecimalId(frame.id) != sequence)
        throw SseFormatError("frame id differs from sequence_hint");
    const auto *occurredAt = object.if_contains("occurred_at");
    if (!occurredAt || !occurredAt->is_string() || !parseIsoTime(json::toQString(occurredAt->get_string())))
        throw SseFormatError("occurred_at is not a time");
    return SyncHint{sequence};
}

} // namespace

SyncHintReader::SyncHintReader() : m_reader(SseDataCheck::byJsonParser) {}

std::optional<SyncHint> SyncHintReader::next()
{
    if (m_failed)
        throw SyncTransportException(SyncFailureKind::protocol);
    try {
        std::optional<SseFrame> frame = m_reader.next();
        if (!frame)
            return std::nullopt;
        return takeHint(*frame);
    } catch (const SseFormatError &) {
        m_failed = true;
        throw SyncTransportException(SyncFailureKind::protocol);
    }
}

} // namespace ovrel

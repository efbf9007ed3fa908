#include "features/chat/generation_event_framing.h"

#include "core/json.h"
#include "features/chat/chat_repository_exception.h"

#include <QAnyStringView>
#include <QUtf8StringView>
#include <string>
#include <string_view>
#include <utility>

namespace ovrel {
namespace {

// The frame's data parsed by `parser`, or by a parser of its own.
boost::json::value dataOf(const SseFrame &frame, json::Parser *parser)
{
    try {
        return parser ? parser->parse(frame.data) : json::parse(frame.data);
    } catch (const json::JsonFormatError &error) {
        throw SseFormatError(std::string("event data: ") + error.what());
    }
}

GenerationEvent takeGenerationEvent(const SseFrame &frame, std::string_view expectedRunId,
                                    json::Parser *parser)
{
    boost::json::value value = dataOf(frame, parser);
    if (!value.is_object())
        throw SseFormatError("event data is not an object");
    auto &object = value.get_object();

    const auto *runId = object.if_contains("run_id");
    if (!runId || !runId->is_string() || std::string_view(runId->get_string()) != expectedRunId)
        throw SseFormatError("event of another run");

    // A JSON integer that fits 64 bits is int64 here; 3.0 and 1e2 are doubles and fail.
    const auto *seq = object.if_contains("seq");
    if (!seq || !seq->is_int64() || seq->get_int64() <= 0)
        throw SseFormatError("seq is not an integer above 0");
    const qint64 sequence = seq->get_int64();
    if (sseDecimalId(frame.id) != sequence)
        throw SseFormatError("frame id differs from seq");

    const auto *event = object.if_contains("event");
    if (!frame.event || !event || !event->is_string() ||
        !QAnyStringView::equal(
            *frame.event,
            QUtf8StringView(event->get_string().data(), static_cast<qsizetype>(event->get_string().size()))))
        throw SseFormatError("event name differs from the frame's");

    return GenerationEvent{*frame.event, sequence, std::move(object)};
}

} // namespace

GenerationEvent takeGenerationEvent(const SseFrame &frame, const QString &expectedRunId)
{
    const QByteArray expected = expectedRunId.toUtf8();
    return takeGenerationEvent(frame, std::string_view(expected.constData(), expected.size()), nullptr);
}

GenerationEventFramer::GenerationEventFramer(QString expectedRunId)
    : m_reader(SseDataCheck::byJsonParser), m_parser(json::ParseOptions()),
      m_expectedRunId(std::move(expectedRunId)), m_expectedUtf8(m_expectedRunId.toUtf8())
{
}

std::optional<GenerationEvent> GenerationEventFramer::next()
{
    const auto failure = [] { return chatProtocolFailure(QString::fromUtf8(chat_messages::badStream)); };
    if (m_failed)
        throw failure();
    try {
        std::optional<SseFrame> frame = m_reader.next();
        if (!frame)
            return std::nullopt;
        return takeGenerationEvent(
            *frame,
            std::string_view(m_expectedUtf8.constData(), static_cast<std::size_t>(m_expectedUtf8.size())),
            &m_parser);
    } catch (const SseFormatError &) {
        m_failed = true;
        throw failure();
    }
}

} // namespace ovrel

#include "features/chat/sse_framing.h"

#include "core/json.h"
#include "features/chat/chat_repository_exception.h"

#include <algorithm>
#include <limits>
#include <stdexcept>
#include <string_view>

namespace ovrel {
namespace {

bool isField(QByteArrayView name, std::string_view field)
{
    return name == QByteArrayView(field.data(), static_cast<qsizetype>(field.size()));
}

GenerationEvent takeGenerationEvent(const SseFrame &frame, std::string_view expectedRunId)
{
    boost::json::value value;
    try {
        value = json::parse(frame.data);
    } catch (const json::JsonFormatError &error) {
        throw SseFormatError(std::string("event data: ") + error.what());
    }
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
        json::toQString(std::string_view(event->get_string())) != *frame.event)
        throw SseFormatError("event name differs from the frame's");

    return GenerationEvent{*frame.event, sequence, std::move(object)};
}

} // namespace

void SseFrameReader::feed(QByteArrayView chunk)
{
    if (m_finished)
        throw std::logic_error("SseFrameReader: feed after finish");
    if (m_pos >= m_buffer.size())
        m_buffer.resize(0);
    else if (m_pos > 0)
        m_buffer.remove(0, m_pos);
    m_pos = 0;
    m_buffer.append(chunk.data(), chunk.size());
}

void SseFrameReader::finish()
{
    m_finished = true;
}

std::optional<SseFrame> SseFrameReader::next()
{
    if (m_failed)
        throw SseFormatError("event stream already failed");
    for (;;) {
        if (m_ready) {
            std::optional<SseFrame> frame = std::move(m_ready);
            m_ready.reset();
            return frame;
        }
        const char *data = m_buffer.constData();
        const qsizetype size = m_buffer.size();
        if (m_skipLf && m_pos < size) {
            if (data[m_pos] == '\n')
                ++m_pos;
            m_skipLf = false;
        }
        const char *begin = data + m_pos;
        const char *end = data + size;
        const char *lineEnd = std::find_if(begin, end, [](char c) { return c == '\n' || c == '\r'; });
        if (lineEnd != end) {
            m_skipLf = *lineEnd == '\r';
            m_pos = (lineEnd - data) + 1;
            handleLine(QByteArrayView(begin, lineEnd - begin));
            continue;
        }
        if (!m_finished)
            return std::nullopt;
        if (begin != end) {
            m_pos = size;
            handleLine(QByteArrayView(begin, end - begin));
            continue;
        }
        if (!m_endDispatched) {
            m_endDispatched = true;
            dispatch();
            continue;
        }
        return std::nullopt;
    }
}

void SseFrameReader::handleLine(QByteArrayView line)
{
    // Line ends are ASCII and never part of a multi-byte sequence, so checking each line on its own
    // is the same as checking the whole body, however it was split into chunks.
    m_decoder.reset();
    m_decoded.resize(0);
    if (!m_decoder.feed(line, m_decoded) || !m_decoder.finish()) {
        m_failed = true;
        throw SseFormatError("event stream is not UTF-8");
    }
    if (line.isEmpty()) {
        dispatch();
        return;
    }
    if (line.front() == ':')
        return;

    const auto colon = std::find(line.begin(), line.end(), ':');
    const QByteArrayView name(line.begin(), colon);
    qsizetype valueStart = colon == line.end() ? line.size() : (colon - line.begin()) + 1;
    if (valueStart < line.size() && line[valueStart] == ' ')
        ++valueStart;

    if (isField(name, "data")) {
        if (m_hasData)
            m_data.append('\n');
        m_data.append(line.sliced(valueStart));
        m_hasData = true;
    } else if (isField(name, "event")) {
        // The field name and the colon are ASCII, so byte and UTF-16 offsets agree.
        m_event = m_decoded.sliced(valueStart);
    } else if (isField(name, "id")) {
        m_id = m_decoded.sliced(valueStart);
    }
}

void SseFrameReader::dispatch()
{
    if (m_hasData)
        m_ready = SseFrame{std::move(m_event), std::move(m_id), std::move(m_data)};
    m_event.reset();
    m_id.reset();
    m_data = QByteArray();
    m_hasData = false;
}

std::optional<qint64> sseDecimalId(const std::optional<QString> &id)
{
    if (!id || id->isEmpty())
        return std::nullopt;
    qint64 value = 0;
    for (const QChar c : *id) {
        if (c < QLatin1Char('0') || c > QLatin1Char('9'))
            return std::nullopt;
        const int digit = c.unicode() - '0';
        if (value > (std::numeric_limits<qint64>::max() - digit) / 10)
            return std::nullopt;
        value = value * 10 + digit;
    }
    return value;
}

GenerationEvent takeGenerationEvent(const SseFrame &frame, const QString &expectedRunId)
{
    const QByteArray expected = expectedRunId.toUtf8();
    return takeGenerationEvent(frame, std::string_view(expected.constData(), expected.size()));
}

GenerationEventFramer::GenerationEventFramer(QString expectedRunId)
    : m_expectedRunId(std::move(expectedRunId)), m_expectedUtf8(m_expectedRunId.toUtf8())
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
        return takeGenerationEvent(*frame, std::string_view(m_expectedUtf8.constData(),
                                                            static_cast<std::size_t>(m_expectedUtf8.size())));
    } catch (const SseFormatError &) {
        m_failed = true;
        throw failure();
    }
}

} // namespace ovrel

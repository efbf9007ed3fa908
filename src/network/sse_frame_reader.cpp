#include "network/sse_frame_reader.h"

#include "core/utf8.h"

#include <bit>
#include <cstring>
#include <limits>
#include <stdexcept>
#include <utility>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

namespace ovrel {

void SseFrameReader::feed(QByteArrayView chunk)
{
    if (m_finished)
        throw std::logic_error("SseFrameReader: feed after finish");
    keepPending();
    if (m_pos >= m_buffer.size())
        m_buffer.resize(0);
    else if (m_pos > 0)
        m_buffer.remove(0, m_pos);
    m_pos = 0;
    m_buffer.append(chunk.data(), chunk.size());
}

void SseFrameReader::keepPending()
{
    if (m_idInBuffer) {
        m_idOwned = m_id->toByteArray();
        m_id = QByteArrayView(m_idOwned);
        m_idInBuffer = false;
    }
    if (m_dataInBuffer) {
        m_dataOwned = m_data.toByteArray();
        m_data = QByteArrayView(m_dataOwned);
        m_dataInBuffer = false;
    }
}

void SseFrameReader::finish()
{
    m_finished = true;
}

const char *SseFrameReader::findLineEnd(const char *begin, const char *end)
{
    // One pass for both ends of a line: lines are short, and two searches cost twice the calls.
#ifdef __SSE2__
    const __m128i lf = _mm_set1_epi8('\n');
    const __m128i cr = _mm_set1_epi8('\r');
    for (; end - begin >= 16; begin += 16) {
        const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i *>(begin));
        const unsigned mask = static_cast<unsigned>(
            _mm_movemask_epi8(_mm_or_si128(_mm_cmpeq_epi8(bytes, lf), _mm_cmpeq_epi8(bytes, cr))));
        if (mask != 0)
            return begin + std::countr_zero(mask);
    }
#endif
    for (; begin != end; ++begin)
        if (*begin == '\n' || *begin == '\r')
            return begin;
    return end;
}

std::optional<SseFrame> SseFrameReader::next()
{
    std::optional<SseFrameRef> ref = nextRef();
    if (!ref)
        return std::nullopt;
    SseFrame frame;
    if (ref->event)
        frame.event = *ref->event;
    if (ref->id)
        frame.id = QString::fromUtf8(*ref->id);
    if (ref->data.data() == m_readyData.constData() && ref->data.size() == m_readyData.size())
        frame.data = std::exchange(m_readyData, QByteArray());
    else
        frame.data = ref->data.toByteArray();
    return frame;
}

std::optional<SseFrameRef> SseFrameReader::nextRef()
{
    if (m_failed)
        throw SseFormatError("event stream already failed");
    for (;;) {
        if (m_hasReady) {
            m_hasReady = false;
            return m_ready;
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
        const char *lineEnd = findLineEnd(begin, end);
        if (lineEnd != end) {
            m_skipLf = *lineEnd == '\r';
            m_pos = (lineEnd - data) + 1;
            handleLine(QByteArrayView(begin, lineEnd - begin));
            continue;
        }
        if (end - begin > m_limits.lineBytes)
            fail("event stream line too long");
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

void SseFrameReader::fail(const char *detail)
{
    m_failed = true;
    m_buffer = QByteArray();
    clearPending();
    m_readyId = QByteArray();
    m_readyData = QByteArray();
    throw SseFormatError(detail);
}

void SseFrameReader::handleLine(QByteArrayView line)
{
    if (line.size() > m_limits.lineBytes)
        fail("event stream line too long");
    if (line.isEmpty()) {
        dispatch();
        return;
    }
    const char *const begin = line.data();
    const char *const colon = static_cast<const char *>(std::memchr(begin, ':', line.size()));
    const qsizetype nameSize = colon ? colon - begin : line.size();
    qsizetype valueStart = colon ? nameSize + 1 : line.size();
    if (valueStart < line.size() && line[valueStart] == ' ')
        ++valueStart;
    const QByteArrayView value = line.sliced(valueStart);
    const bool data = nameSize == 4 && std::memcmp(begin, "data", 4) == 0;

    if (data) {
        // A data line the consumer's parser checks is not even looked at here.
        if (m_dataCheck == SseDataCheck::utf8 && !isValidUtf8(line))
            fail("event stream is not UTF-8");
        if (m_data.size() + (m_hasData ? 1 : 0) + value.size() > m_limits.frameBytes)
            fail("event stream frame too large");
        if (!m_hasData) {
            m_data = value; // most frames have one data line, read where it stands
            m_dataInBuffer = true;
        } else {
            if (m_dataInBuffer)
                m_dataOwned = m_data.toByteArray();
            m_dataOwned.append('\n');
            m_dataOwned.append(value);
            m_data = QByteArrayView(m_dataOwned);
            m_dataInBuffer = false;
        }
        m_hasData = true;
        return;
    }
    const bool event = nameSize == 5 && std::memcmp(begin, "event", 5) == 0;
    const bool id = nameSize == 2 && begin[0] == 'i' && begin[1] == 'd';
    // Streams name most frames alike: a repeated name was checked when it was first read, and the
    // rest of the line is ASCII.
    if (event && m_lastEvent && value.size() == m_lastEventUtf8.size() &&
        std::memcmp(value.data(), m_lastEventUtf8.constData(), value.size()) == 0) {
        m_hasEvent = true;
        return;
    }
    // Line ends are ASCII and never part of a multi-byte sequence, so checking each line on its own
    // is the same as checking the whole body, however it was split into chunks.
    unsigned char bits = 0; // these lines are short and mostly ASCII: no call for them
    for (const char c : line)
        bits |= static_cast<unsigned char>(c);
    if ((bits & 0x80) != 0 && !isValidUtf8(line))
        fail("event stream is not UTF-8");
    if (nameSize == 0) // a comment
        return;
    if (event) {
        m_lastEventUtf8 = value.toByteArray();
        m_lastEvent = QString::fromUtf8(value);
        m_hasEvent = true;
    } else if (id) {
        m_id = value;
        m_idInBuffer = true;
    }
}

void SseFrameReader::dispatch()
{
    if (m_hasData) {
        // The owned copies move to the frame handed out; views into the buffer stay as they are.
        m_readyId = std::exchange(m_idOwned, QByteArray());
        m_readyData = std::exchange(m_dataOwned, QByteArray());
        m_ready = SseFrameRef{m_hasEvent ? &*m_lastEvent : nullptr,
                              m_hasEvent ? QByteArrayView(m_lastEventUtf8) : QByteArrayView(), m_id, m_data};
        m_hasReady = true;
    }
    clearPending();
}

void SseFrameReader::clearPending()
{
    m_hasEvent = false;
    m_id.reset();
    m_idInBuffer = false;
    m_idOwned = QByteArray();
    m_data = QByteArrayView();
    m_dataInBuffer = false;
    m_dataOwned = QByteArray();
    m_hasData = false;
}

std::optional<qint64> sseDecimalId(const std::optional<QString> &id)
{
    if (!id)
        return std::nullopt;
    // Anything but ASCII digits is refused either way, so the UTF-8 form reads the same.
    return sseDecimalIdBytes(QByteArrayView(id->toUtf8()));
}

std::optional<qint64> sseDecimalIdBytes(std::optional<QByteArrayView> id)
{
    if (!id || id->isEmpty())
        return std::nullopt;
    qint64 value = 0;
    for (const char c : *id) {
        if (c < '0' || c > '9')
            return std::nullopt;
        if (__builtin_mul_overflow(value, 10, &value) || __builtin_add_overflow(value, c - '0', &value))
            return std::nullopt;
    }
    return value;
}

} // namespace ovrel

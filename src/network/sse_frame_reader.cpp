#include "network/sse_frame_reader.h"

#include <QAnyStringView>
#include <QUtf8StringView>
#include <algorithm>
#include <bit>
#include <cstring>
#include <limits>
#include <stdexcept>
#include <string_view>
#include <utility>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

namespace ovrel {
namespace {

bool isField(QByteArrayView name, std::string_view field)
{
    return name == QByteArrayView(field.data(), static_cast<qsizetype>(field.size()));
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
    if (m_failed)
        throw SseFormatError("event stream already failed");
    for (;;) {
        if (m_hasReady) {
            m_hasReady = false;
            return std::exchange(m_ready, SseFrame());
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
    m_data = QByteArray();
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
    const auto colon = std::find(line.begin(), line.end(), ':');
    const QByteArrayView name(line.begin(), colon);
    qsizetype valueStart = colon == line.end() ? line.size() : (colon - line.begin()) + 1;
    if (valueStart < line.size() && line[valueStart] == ' ')
        ++valueStart;
    const bool data = !name.isEmpty() && isField(name, "data");

    // Line ends are ASCII and never part of a multi-byte sequence, so checking each line on its own
    // is the same as checking the whole body, however it was split into chunks. ASCII needs no
    // decoding; a data line the consumer's parser checks is not even looked at.
    const bool checked = !data || m_dataCheck == SseDataCheck::utf8;
    const bool ascii =
        checked && std::all_of(line.begin(), line.end(), [](char c) { return (c & 0x80) == 0; });
    if (checked && !ascii) {
        m_decoder.reset();
        m_decoded.resize(0);
        if (!m_decoder.feed(line, m_decoded) || !m_decoder.finish())
            fail("event stream is not UTF-8");
    }
    // The field name and the colon are ASCII, so byte and UTF-16 offsets agree.
    const auto value = [&] {
        return ascii ? QString::fromLatin1(line.sliced(valueStart)) : m_decoded.sliced(valueStart);
    };

    if (name.isEmpty()) // a comment
        return;
    if (data) {
        if (m_data.size() + (m_hasData ? 1 : 0) + (line.size() - valueStart) > m_limits.frameBytes)
            fail("event stream frame too large");
        if (m_hasData) {
            m_data.append('\n');
            m_data.append(line.sliced(valueStart));
        } else {
            m_data = line.sliced(valueStart).toByteArray(); // most frames have one data line
        }
        m_hasData = true;
    } else if (isField(name, "event")) {
        // Streams name most frames alike: the last name is shared rather than made again.
        const bool same = m_lastEvent && (ascii ? *m_lastEvent == QLatin1StringView(line.sliced(valueStart))
                                                : *m_lastEvent == QStringView(m_decoded).sliced(valueStart));
        if (!same)
            m_lastEvent = value();
        m_event = m_lastEvent;
    } else if (isField(name, "id")) {
        m_id = value();
    }
}

void SseFrameReader::dispatch()
{
    if (m_hasData) {
        m_ready = SseFrame{std::move(m_event), std::move(m_id), std::move(m_data)};
        m_hasReady = true;
    }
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

} // namespace ovrel

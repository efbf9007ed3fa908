#include "network/sse_frame_reader.h"

#include <QAnyStringView>
#include <QUtf8StringView>
#include <algorithm>
#include <cstring>
#include <limits>
#include <stdexcept>
#include <string_view>
#include <utility>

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
    m_lfAt = -1;
    m_buffer.append(chunk.data(), chunk.size());
}

void SseFrameReader::finish()
{
    m_finished = true;
}

const char *SseFrameReader::findLineEnd(const char *begin, const char *end)
{
    // The next LF is remembered, so a run of lone CRs does not rescan the rest of the chunk.
    const char *data = m_buffer.constData();
    if (m_lfAt < begin - data) {
        const void *lf = std::memchr(begin, '\n', static_cast<std::size_t>(end - begin));
        m_lfAt = lf ? static_cast<const char *>(lf) - data : m_buffer.size();
    }
    const char *lf = data + m_lfAt;
    const void *cr = std::memchr(begin, '\r', static_cast<std::size_t>(lf - begin));
    return cr ? static_cast<const char *>(cr) : lf;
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
        if (m_hasData)
            m_data.append('\n');
        m_data.append(line.sliced(valueStart));
        m_hasData = true;
    } else if (isField(name, "event")) {
        m_event = value();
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

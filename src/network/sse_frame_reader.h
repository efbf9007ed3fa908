#pragma once

#include "core/utf8.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <optional>
#include <stdexcept>
#include <string>

namespace ovrel {

// A malformed event stream: bytes that are not strict UTF-8, or a frame that breaks the stream's
// rules. Each stream turns it into its own protocol failure; the text is a diagnostic only.
class SseFormatError : public std::runtime_error
{
public:
    explicit SseFormatError(const std::string &detail) : std::runtime_error(detail) {}
};

// One dispatched frame that had at least one data line.
struct SseFrame
{
    std::optional<QString> event; // the last "event" line's value
    std::optional<QString> id;    // the last "id" line's value
    QByteArray data;              // the data lines joined with "\n", UTF-8
};

// A dispatched frame read in place, for a consumer that reads it at once: the views and the
// pointer stay valid until the reader's next call. Every view but `data` holds strict UTF-8.
struct SseFrameRef
{
    const QString *event = nullptr; // the last "event" line's value, or none
    QByteArrayView eventUtf8;       // the same value's bytes
    std::optional<QByteArrayView> id;
    QByteArrayView data; // the data lines joined with "\n"
};

// Who checks the bytes of data lines. Every stream of ours parses the data with ovrel::json::parse,
// which refuses exactly the bytes the strict decoder refuses (overlong forms, surrogates, values
// above U+10FFFF, cut-off sequences, also across the "\n" joins); decoding those bytes twice costs
// more than a third of the framing's time.
enum class SseDataCheck
{
    utf8,         // the reader decodes data lines like every other line
    byJsonParser, // the consumer parses every frame's data with ovrel::json::parse
};

// Bounds of what one stream may make the reader hold. Past either, the stream fails with
// SseFormatError, which every stream turns into its own protocol failure.
struct SseLimits
{
    static constexpr qsizetype defaultBytes = 1024 * 1024;

    qsizetype lineBytes = defaultBytes;  // one line, its end not counted
    qsizetype frameBytes = defaultBytes; // the joined data of one frame
};

// The line handling every event stream shares. Bytes arrive in chunks split anywhere; they must be
// strict UTF-8, and lines end at LF, CR LF or a lone CR (a CR LF split across two chunks counts
// once). A line starting with ":" is a comment; "event", "id" and "data" fields build the pending
// frame (one blank after the colon is dropped), other fields are ignored; an empty line and the end
// of the body dispatch it. A frame without data lines is dropped here, without failure.
//
// Frames are pulled one at a time, so a consumer that stops between two frames leaves the rest of
// the chunk unread. Only the unread part of the last chunk and the pending frame are held.
class SseFrameReader
{
public:
    explicit SseFrameReader(SseDataCheck dataCheck = SseDataCheck::utf8, SseLimits limits = {})
        : m_dataCheck(dataCheck), m_limits(limits)
    {
    }

    // Appends the next chunk of the body.
    void feed(QByteArrayView chunk);
    // Marks the end of the body: an unterminated last line still counts, and the pending frame is
    // dispatched as by an empty line.
    void finish();
    // The next complete frame, or none when more bytes are needed (or, after finish(), at the end).
    // Throws SseFormatError for bytes that are not strict UTF-8 and for a line or frame beyond the
    // limits; the reader is unusable after that.
    std::optional<SseFrame> next();
    // The same, read in place: a frame with one data line is not copied unless a feed() came
    // before its end.
    std::optional<SseFrameRef> nextRef();
    // True after finish() once every frame has been taken.
    bool atEnd() const { return m_finished && m_endDispatched; }

private:
    static const char *findLineEnd(const char *begin, const char *end);
    void handleLine(QByteArrayView line);
    void dispatch();
    // Copies what the pending frame still reads in the buffer before the buffer changes.
    void keepPending();
    // Forgets the pending frame.
    void clearPending();
    [[noreturn]] void fail(const char *detail);

    SseDataCheck m_dataCheck;
    SseLimits m_limits;
    QByteArray m_buffer;
    qsizetype m_pos = 0;
    bool m_skipLf = false; // the last line ended with a CR at the end of a chunk
    bool m_finished = false;
    bool m_endDispatched = false;
    bool m_failed = false;

    // The pending frame. Its id and data are views, into m_buffer while the lines are there and
    // into the owned copies once a feed() came or a second data line was joined.
    bool m_hasEvent = false;            // the frame's name is m_lastEvent
    std::optional<QString> m_lastEvent; // the last name read, shared by the frames that repeat it
    QByteArray m_lastEventUtf8;
    std::optional<QByteArrayView> m_id;
    bool m_idInBuffer = false;
    QByteArray m_idOwned;
    QByteArrayView m_data;
    bool m_dataInBuffer = false;
    QByteArray m_dataOwned;
    bool m_hasData = false;

    // What the last frame handed out holds, until the next call.
    SseFrameRef m_ready;
    bool m_hasReady = false;
    QByteArray m_readyId;
    QByteArray m_readyData;
};

// A frame's "id" read as a decimal integer: '0'..'9' only, within 64 bits; none otherwise.
std::optional<qint64> sseDecimalId(const std::optional<QString> &id);
std::optional<qint64> sseDecimalIdBytes(std::optional<QByteArrayView> id);

} // namespace ovrel

#pragma once

#include "features/sync/sync_transport.h"
#include "network/sse_frame_reader.h"

#include <QByteArrayView>
#include <optional>

namespace ovrel {

// The change-hint stream's framing: the shared line handling plus its own frame checks. A frame
// with data is accepted only when its event name is "change.available", its data is a JSON object
// whose "event" is "change.available", whose "sequence_hint" is an integer above 0 equal to the
// frame's id and whose "occurred_at" is an ISO-8601 time. Frames without data are dropped.
class SyncHintReader
{
public:
    SyncHintReader();

    void feed(QByteArrayView chunk) { m_reader.feed(chunk); }
    // The end of the body: a last frame without its closing empty line still counts.
    void finish() { m_reader.finish(); }
    // The next hint, or none when more bytes are needed (or at the end). Any fault, bytes that are
    // not UTF-8 included, throws SyncTransportException of kind protocol; the reader stays failed.
    std::optional<SyncHint> next();
    bool atEnd() const { return m_reader.atEnd(); }

private:
    SseFrameReader m_reader;
    bool m_failed = false;
};

} // namespace ovrel

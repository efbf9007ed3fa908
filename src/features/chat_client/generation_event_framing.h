#pragma once

#include "core/json.h"
#include "features/chat_client/generation_events.h"
#include "network/sse_frame_reader.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <optional>

namespace ovrel {

// The framing of one generation-run or story-draft stream: the shared line handling, the frame
// checks, then the typed reading of each event. A frame's data must be a JSON object whose
// "run_id" is the id the stream was opened for, whose "seq" is an integer above 0 equal to the
// frame's id, and whose "event" is the frame's event name. Every fault is the chat client's
// protocol failure "流式响应格式异常，请重新连接。".
class RunEventFramer
{
public:
    explicit RunEventFramer(QString expectedRunId);

    void feed(QByteArrayView chunk) { m_reader.feed(chunk); }
    void finish() { m_reader.finish(); }
    // The next event, or none when more bytes are needed (or at the end). Throws
    // ChatRepositoryException of kind protocol.
    std::optional<RunEvent> next();
    bool atEnd() const { return m_reader.atEnd(); }

private:
    SseFrameReader m_reader;
    json::Parser m_parser; // one for every frame of the stream
    QByteArray m_expectedRunId;
    bool m_failed = false;
};

} // namespace ovrel

#pragma once

#include "core/json.h"
#include "features/chat_client/generation_events.h"
#include "model/chat_models.h"
#include "network/sse_frame_reader.h"

#include <QByteArrayView>
#include <QString>
#include <optional>
#include <utility>

namespace ovrel {

// The checks of a generation-run or story-draft frame: the data is a JSON object whose "run_id" is
// the id the stream was opened for, whose "seq" is an integer above 0 equal to the frame's id, and
// whose "event" is the frame's event name. Throws SseFormatError otherwise.
GenerationEvent takeGenerationEvent(const SseFrame &frame, const QString &expectedRunId);

// The framing of one generation-run or story-draft stream: line handling plus the frame checks.
// Every fault is the chat client's protocol failure "流式响应格式异常，请重新连接。".
class GenerationEventFramer
{
public:
    explicit GenerationEventFramer(QString expectedRunId);

    void feed(QByteArrayView chunk) { m_reader.feed(chunk); }
    void finish() { m_reader.finish(); }
    // The next event, or none when more bytes are needed (or at the end). Throws
    // ChatRepositoryException of kind protocol.
    std::optional<GenerationEvent> next();
    bool atEnd() const { return m_reader.atEnd(); }

private:
    SseFrameReader m_reader;
    json::Parser m_parser; // one for every frame of the stream
    QString m_expectedRunId;
    QByteArray m_expectedUtf8;
    bool m_failed = false;
};

// The same framing, handing on the typed events that the streams deliver.
class RunEventFramer
{
public:
    explicit RunEventFramer(QString expectedRunId) : m_framer(std::move(expectedRunId)) {}

    void feed(QByteArrayView chunk) { m_framer.feed(chunk); }
    void finish() { m_framer.finish(); }
    std::optional<RunEvent> next()
    {
        std::optional<GenerationEvent> wire = m_framer.next();
        if (!wire)
            return std::nullopt;
        return RunEvent::fromWire(*wire);
    }
    bool atEnd() const { return m_framer.atEnd(); }

private:
    GenerationEventFramer m_framer;
};

} // namespace ovrel

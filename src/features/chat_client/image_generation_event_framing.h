#pragma once

#include "features/chat_client/emoji_models.h"
#include "network/sse_frame_reader.h"

#include <QByteArrayView>
#include <QString>
#include <optional>

namespace ovrel {

// The checks of an image-generation job frame: the data is a JSON object whose "job_id" is the job
// asked for, whose "seq" is an integer above 0 equal to the frame's id, whose "event" is the
// frame's event name (any name), whose "status" is a job status, whose "output_asset_ids" are
// non-empty texts and whose "error" is absent, null or an object with an optional text "code".
// Throws SseFormatError otherwise.
EmojiImageGenerationEvent takeImageGenerationEvent(const SseFrame &frame, const QString &expectedJobId);

// The framing of one job stream: line handling plus the frame checks. Every fault is the chat
// client's protocol failure "图片生成状态响应格式异常，请重新连接。".
class ImageGenerationEventFramer
{
public:
    explicit ImageGenerationEventFramer(QString expectedJobId);

    void feed(QByteArrayView chunk) { m_reader.feed(chunk); }
    void finish() { m_reader.finish(); }
    // The next event, or none when more bytes are needed (or at the end). Throws
    // ChatRepositoryException of kind protocol.
    std::optional<EmojiImageGenerationEvent> next();
    bool atEnd() const { return m_reader.atEnd(); }

private:
    SseFrameReader m_reader;
    QString m_expectedJobId;
    bool m_failed = false;
};

} // namespace ovrel

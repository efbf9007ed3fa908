/*
 * Turns the bytes of one image generation stream into checked events. Chunks go into the framer's
 * reader, and next() pulls one frame at a time and hands it to takeImageGenerationEvent, which
 * compares the JSON payload with the expected job and with the frame's own id and event name. A
 * format fault on either level becomes one fixed protocol failure, which the framer remembers.
 */
#include "features/chat_client/image_generation_event_framing.h"

#include "core/json.h"
#include "features/chat_client/chat_repository_exception.h"

#include <string>
#include <utility>

namespace ovrel {
namespace {

QString textOf(const boost::json::string &s)
{
    return json::toQString(std::string_view(s.data(), s.size()));
}

} // namespace

EmojiImageGenerationEvent takeImageGenerationEvent(const SseFrame &frame, const QString &expectedJobId)
{
    boost::json::value value;
    try {
        value = json::parse(frame.data);
    } catch (const json::JsonFormatError &error) {
        // Parse errors are turned into SseFormatError because that is the type next() catches and
        // maps to the user's message.
        throw SseFormatError(std::string("event data: ") + error.what());
    }
    if (!value.is_object())
        throw SseFormatError("event data is not an object");
    const auto &object = value.get_object();

    EmojiImageGenerationEvent event;
    const auto *jobId = object.if_contains("job_id");
    if (!jobId || !jobId->is_string() || textOf(jobId->get_string()) != expectedJobId)
        throw SseFormatError("event of another job");
    event.jobId = expectedJobId;

    const auto *seq = object.if_contains("seq");
    // is_int64 holds only for the signed integer kind, so a number held as a double or as an
    // unsigned 64-bit value is refused, as is a text.
    if (!seq || !seq->is_int64() || seq->get_int64() <= 0)
        throw SseFormatError("seq is not an integer above 0");
    event.seq = seq->get_int64();
    // A frame with id 8 whose payload says seq 7 is refused.
    if (sseDecimalId(frame.id) != event.seq)
        throw SseFormatError("frame id differs from seq");

    const auto *name = object.if_contains("event");
    // The frame's name is tested before it is dereferenced, so a frame without one fails even when
    // the payload has a name.
    if (!frame.event || !name || !name->is_string() || textOf(name->get_string()) != *frame.event)
        throw SseFormatError("event name differs from the frame's");

    const auto *status = object.if_contains("status");
    // A missing status, one that is not a text and an unknown word all leave this empty, so one
    // check below covers the three.
    const auto parsed = status && status->is_string()
                            ? parseEmojiImageGenerationJobStatus(textOf(status->get_string()))
                            : std::nullopt;
    if (!parsed)
        throw SseFormatError("unknown job status");
    event.status = *parsed;

    const auto *ids = object.if_contains("output_asset_ids");
    if (!ids || !ids->is_array())
        throw SseFormatError("output_asset_ids is not an array");
    // An empty array is accepted and gives an empty list. Order and duplicates are kept, and one
    // bad element rejects the whole event.
    for (const auto &id : ids->get_array()) {
        if (!id.is_string() || id.get_string().empty())
            throw SseFormatError("empty output asset id");
        event.outputAssetIds.append(textOf(id.get_string()));
    }

    const auto *error = object.if_contains("error");
    // An absent or null error, or one without a code, leaves errorCode at its default.
    if (error && !error->is_null()) {
        if (!error->is_object())
            throw SseFormatError("error is not an object");
        const auto *code = error->get_object().if_contains("code");
        if (code && !code->is_null()) {
            if (!code->is_string())
                throw SseFormatError("error code is not a text");
            event.errorCode = textOf(code->get_string());
        }
    }
    return event;
}

ImageGenerationEventFramer::ImageGenerationEventFramer(QString expectedJobId)
    : m_reader(SseDataCheck::byJsonParser), m_expectedJobId(std::move(expectedJobId))
{
}

std::optional<EmojiImageGenerationEvent> ImageGenerationEventFramer::next()
{
    const auto failure = [] {
        return chatProtocolFailure(QStringLiteral("图片生成状态响应格式异常，请重新连接。"));
    };
    // After a fault every later call throws again without touching the reader, so frames behind a
    // bad one are not delivered.
    if (m_failed)
        throw failure();
    try {
        std::optional<SseFrame> frame = m_reader.next();
        if (!frame)
            return std::nullopt;
        return takeImageGenerationEvent(*frame, m_expectedJobId);
    } catch (const SseFormatError &) {
        m_failed = true;
        throw failure();
    }
}

} // namespace ovrel

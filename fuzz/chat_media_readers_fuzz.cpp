// The attachment, smart-emoji and persona-import readers, and the image-generation event framer
// fed the same bytes in pieces: only the client's own failure escapes.
#include "features/chat_client/attachment_readers.h"
#include "features/chat_client/chat_readers.h"
#include "features/chat_client/chat_repository_exception.h"
#include "features/chat_client/emoji_readers.h"
#include "features/chat_client/image_generation_event_framing.h"
#include "features/chat_client/persona_import_readers.h"
#include "fuzz_support.h"
#include "network/sse_frame_reader.h"

#include <QDateTime>

namespace {

void frameEvents(const ovrel::fuzz::Splits &splits)
{
    using namespace ovrel;
    ImageGenerationEventFramer framer(QStringLiteral("job-1"));
    try {
        for (QByteArrayView piece : splits.pieces) {
            framer.feed(piece);
            while (framer.next()) {
            }
        }
        framer.finish();
        while (framer.next()) {
        }
    } catch (const ChatRepositoryException &) {
    } catch (const SseFormatError &) {
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    using namespace ovrel;
    frameEvents(fuzz::splitInput(data, size));

    boost::json::object body;
    try {
        body = decodeObject(fuzz::bytesOf(data, size));
    } catch (const ChatRepositoryException &) {
        return 0;
    }
    const auto attempt = [&](auto read) {
        try {
            read(body);
        } catch (const ChatRepositoryException &) {
        }
    };
    const QString conversation = QStringLiteral("conv-1");
    const QDateTime now = QDateTime::fromSecsSinceEpoch(1'800'000'000, Qt::UTC);
    attempt([](const auto &o) { parseChatAttachment(o); });
    attempt([&](const auto &o) { parseAttachmentUploadIntent(o, now); });
    attempt([](const auto &o) {
        if (const auto *headers = o.if_contains("required_headers"))
            parseRequiredUploadHeaders(*headers);
    });
    attempt([](const auto &o) { parseEmojiPreferences(o); });
    attempt([&](const auto &o) { parseEmojiSend(o, conversation); });
    attempt([&](const auto &o) { parseEmojiSendsPage(o, conversation); });
    attempt([](const auto &o) { parseEmojiCandidates(o); });
    attempt([](const auto &o) { parseEmojiAsset(o); });
    attempt([&](const auto &o) { parseEmojiReviewResult(o, EmojiReviewAction::saveAndSend, conversation); });
    attempt([](const auto &o) { parseEmojiReviewResult(o, EmojiReviewAction::discard, std::nullopt); });
    attempt([&](const auto &o) { parseImageGenerationGrant(o, conversation); });
    attempt([&](const auto &o) { parseImageGenerationJob(o, conversation, QStringLiteral("turn-1")); });
    attempt([](const auto &o) { parseImageGenerationJob(o); });
    attempt([](const auto &o) { parsePersonaImport(o); });
    return 0;
}

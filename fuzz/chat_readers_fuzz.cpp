// Every chat reader: whatever the service sends, only the client's own failure escapes.
#include "features/chat_client/chat_readers.h"
#include "fuzz_support.h"

#include <algorithm>
#include <optional>

namespace {

// The turn list read straight from the bytes: only the client's own failure escapes, and it gives
// what the whole tree gives, turns or the same message.
void readTurnListBothWays(QByteArrayView bytes)
{
    using namespace ovrel;
    QList<ChatTurn> fromTree;
    std::optional<QString> treeFault;
    try {
        fromTree = parseTurnItems(decodeObject(bytes));
    } catch (const ChatRepositoryException &error) {
        treeFault = error.message();
    }
    QList<ChatTurn> fromBytes;
    std::optional<QString> bytesFault;
    try {
        fromBytes = readTurnItems(bytes);
    } catch (const ChatRepositoryException &error) {
        bytesFault = error.message();
    }
    fuzz::require(bytesFault == treeFault, "the turn list read from bytes fails as the tree does");
    fuzz::require(fromBytes == fromTree, "the turn list read from bytes holds the tree's turns");
    // The same when the bytes arrive in pieces, split anywhere.
    QList<ChatTurn> fromPieces;
    std::optional<QString> piecesFault;
    try {
        TurnListReader reader;
        const qsizetype step = bytes.size() % 13 + 1;
        for (qsizetype at = 0; at < bytes.size(); at += step)
            reader.write(bytes.sliced(at, std::min(step, bytes.size() - at)));
        fromPieces = reader.finish();
    } catch (const ChatRepositoryException &error) {
        piecesFault = error.message();
    }
    fuzz::require(piecesFault == treeFault, "the turn list read in pieces fails as the tree does");
    fuzz::require(fromPieces == fromTree, "the turn list read in pieces holds the tree's turns");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    using namespace ovrel;
    readTurnListBothWays(fuzz::bytesOf(data, size));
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
    attempt([](const auto &o) { parseConversation(o); });
    attempt([](const auto &o) { parseTurn(o); });
    attempt([](const auto &o) { parsePart(o); });
    attempt([](const auto &o) { parseConversationBranch(o); });
    attempt([](const auto &o) { parseChatRevision(o); });
    attempt([](const auto &o) { parseGenerationStart(o); });
    attempt([](const auto &o) { parsePersona(o); });
    attempt([](const auto &o) { parsePersonaContent(o); });
    attempt([](const auto &o) { parseStoryDraft(o); });
    attempt([](const auto &o) { parseStoryBibleVersion(o); });
    attempt([](const auto &o) { parseConversationItems(o); });
    attempt([](const auto &o) { parseTurnItems(o); });
    attempt([](const auto &o) { parsePersonaItems(o); });
    attempt([](const auto &o) { parseBubbles(chat_json::fields.requiredList(o, "bubbles")); });
    return 0;
}

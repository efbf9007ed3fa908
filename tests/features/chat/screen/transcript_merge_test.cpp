// The merge hands back the listing itself while it shows every listed turn as listed, so a change
// beside a long conversation's turns (a run's start, a retry on the same branch) copies none of them;
// a change to the turns shown is made on a copy, which leaves the listing as it was.

#include "features/chat/transcript_merge.h"
#include "support/chat_page_harness.h"

#include <functional>
#include <gtest/gtest.h>
#include <vector>

namespace ovrel::test {
namespace {

TEST(TranscriptMergeTest, TheListingIsSharedUntilTheTurnsShownDiffer)
{
    TranscriptSources base;
    for (int i = 0; i < 6; ++i)
        base.listed.append(sampleTurn(QStringLiteral("t%1").arg(i), i + 1,
                                      i % 2 == 0 ? ChatMessageRole::user : ChatMessageRole::assistant));
    ChatTurn kept = sampleTurn(QStringLiteral("t5"), 6, ChatMessageRole::assistant);
    kept.status = ChatTurnStatus::partial;
    ChatTurn sent = sampleTurn(QStringLiteral("t6"), 7);
    ChatTurn streaming = base.listed[5];
    streaming.status = ChatTurnStatus::streaming;

    struct Case
    {
        const char *what;
        std::function<void(TranscriptSources &)> change;
        bool shared;
        QStringList ids;
    };
    const QStringList all{QStringLiteral("t0"), QStringLiteral("t1"), QStringLiteral("t2"),
                          QStringLiteral("t3"), QStringLiteral("t4"), QStringLiteral("t5")};
    const std::vector<Case> cases = {
        {"nothing local", [](TranscriptSources &) {}, true, all},
        {"a sent turn the listing has",
         [&](TranscriptSources &s) {
             s.sent.append(LocalTurn{s.listed[4], 1});
         },
         true, all},
        {"a branch chosen that keeps every listed turn",
         [](TranscriptSources &s) {
             s.branch = BranchChoice{QStringLiteral("branch-1"), 3};
         },
         true, all},
        {"a live turn not listed", [](TranscriptSources &s) { s.liveTurnId = QStringLiteral("out-9"); }, true,
         all},
        {"a sent turn not listed yet",
         [&](TranscriptSources &s) {
             s.sent.append(LocalTurn{sent, 1});
         },
         false, all + QStringList{QStringLiteral("t6")}},
        {"a deleted turn",
         [](TranscriptSources &s) { s.deleted.insert(QStringLiteral("t2"), 1); },
         false,
         {QStringLiteral("t0"), QStringLiteral("t1"), QStringLiteral("t3"), QStringLiteral("t4"),
          QStringLiteral("t5")}},
        {"the listed live turn while it streams",
         [&](TranscriptSources &s) {
             s.listed[5] = streaming;
             s.liveTurnId = QStringLiteral("t5");
         },
         false, all.mid(0, 5)},
        {"a kept reply over its uncommitted listed turn",
         [&](TranscriptSources &s) {
             s.listed[5] = streaming;
             s.replies.append(LocalTurn{kept, 1});
         },
         false, all},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        TranscriptSources sources = base;
        c.change(sources);
        const QList<ChatTurn> listedBefore = sources.listed;
        const QList<ChatTurn> merged = mergeTranscript(sources);
        EXPECT_EQ(merged.isSharedWith(sources.listed), c.shared);
        QStringList ids;
        for (const ChatTurn &turn : merged)
            ids.append(turn.id);
        EXPECT_EQ(ids, c.ids);
        EXPECT_EQ(sources.listed, listedBefore);
    }
    // The kept reply stands in for the streaming turn; the listing keeps its own.
    TranscriptSources sources = base;
    sources.listed[5] = streaming;
    sources.replies.append(LocalTurn{kept, 1});
    EXPECT_EQ(mergeTranscript(sources).at(5).status, ChatTurnStatus::partial);
    EXPECT_EQ(sources.listed.at(5).status, ChatTurnStatus::streaming);
}

} // namespace
} // namespace ovrel::test

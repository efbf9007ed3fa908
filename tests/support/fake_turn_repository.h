#pragma once

#include "features/chat_client/turn_repository.h"
#include "support/gated_calls.h"

#include <tuple>
#include <utility>
#include <vector>

namespace ovrel::test {

// A TurnRepository whose every call waits for its answer (gated), in order per operation; each call
// records its arguments, each stream its feed.
class FakeTurnRepository final : public TurnRepository, public GatedFake
{
public:
    // Calls and streams the test left open end now, so no waiting coroutine outlives the fake.
    ~FakeTurnRepository() override
    {
        forEachCalls([](auto &calls) { calls.abandon(); });
        abandon(generationStreams);
    }

    QCoro::Task<QList<ChatTurn>> listTurns(QString conversationId) override
    {
        return record(listTurnsCalls, "listTurns", std::move(conversationId));
    }
    QCoro::Task<GenerationStart> createTurn(CreateTurnRequest request) override
    {
        return record(createTurnCalls, "createTurn", std::move(request));
    }
    QCoro::Task<GenerationStart> retryTurn(RetryTurnRequest request) override
    {
        return record(retryTurnCalls, "retryTurn", std::move(request));
    }
    QCoro::Task<ChatRevision> createRevision(ChatTurn turn, QString markdown) override
    {
        return record(createRevisionCalls, "createRevision", {std::move(turn), std::move(markdown)});
    }
    QCoro::Task<GenerationStart> resendRevision(ResendRevisionRequest request) override
    {
        return record(resendRevisionCalls, "resendRevision", std::move(request));
    }
    QCoro::Task<ConversationBranch> createBranch(Conversation conversation, ChatTurn turn,
                                                 QString name) override
    {
        return record(createBranchCalls, "createBranch",
                      {std::move(conversation), std::move(turn), std::move(name)});
    }
    QCoro::Task<void> deleteTurn(ChatTurn turn) override
    {
        return record(deleteTurnCalls, "deleteTurn", std::move(turn));
    }
    QCoro::Task<void> cancelGeneration(QString generationRunId) override
    {
        return record(cancelGenerationCalls, "cancelGeneration", std::move(generationRunId));
    }
    std::unique_ptr<GenerationEventStream> streamGenerationEvents(QString generationRunId,
                                                                  qint64 lastAppliedSeq) override
    {
        note("streamGenerationEvents",
             generationRunId + QStringLiteral(" ") + QString::number(lastAppliedSeq));
        return openStream(generationStreams, generationStreamScript, "cancelGenerationStream",
                          std::move(generationRunId), lastAppliedSeq);
    }

    GatedCalls<QList<ChatTurn>, QString> listTurnsCalls;
    GatedCalls<GenerationStart, CreateTurnRequest> createTurnCalls;
    GatedCalls<GenerationStart, RetryTurnRequest> retryTurnCalls;
    GatedCalls<ChatRevision, std::pair<ChatTurn, QString>> createRevisionCalls;
    GatedCalls<GenerationStart, ResendRevisionRequest> resendRevisionCalls;
    GatedCalls<ConversationBranch, std::tuple<Conversation, ChatTurn, QString>> createBranchCalls;
    GatedCalls<void, ChatTurn> deleteTurnCalls;
    GatedCalls<void, QString> cancelGenerationCalls;

    std::vector<OpenedStream<RunEvent>> generationStreams;
    StreamScript<RunEvent> generationStreamScript;

    // Fails every open call and ends every open stream; returns how many calls it failed.
    int answerEverything()
    {
        journal = nullptr;
        int failed = 0;
        forEachCalls([&failed](auto &calls) { failed += calls.failOpen(); });
        endOpen(generationStreams);
        return failed;
    }

private:
    template <typename F> void forEachCalls(F f)
    {
        f(listTurnsCalls);
        f(createTurnCalls);
        f(retryTurnCalls);
        f(createRevisionCalls);
        f(resendRevisionCalls);
        f(createBranchCalls);
        f(deleteTurnCalls);
        f(cancelGenerationCalls);
    }
};

} // namespace ovrel::test

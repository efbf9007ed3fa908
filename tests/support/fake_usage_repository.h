#pragma once

#include "features/usage/usage_repository.h"
#include "features/usage/usage_repository_exception.h"
#include "support/pending_call.h"

#include <QString>
#include <utility>
#include <vector>

namespace ovrel::test {

// A UsageRepository whose calls the test answers by hand, in the order they came.
class FakeUsageRepository final : public UsageRepository
{
public:
    QCoro::Task<UsageSummary> getAccountSummary(UsageQuery query) override
    {
        accountQueries.push_back(std::move(query));
        return awaitNewCall(accountSummaryCalls);
    }
    QCoro::Task<UsageEventPage> listAccountEvents(UsageEventsRequest request) override
    {
        eventRequests.push_back(std::move(request));
        return awaitNewCall(accountEventCalls);
    }
    QCoro::Task<UsageSummary> getConversationSummary(QString conversationId) override
    {
        conversationIds.push_back(std::move(conversationId));
        return awaitNewCall(conversationSummaryCalls);
    }
    QCoro::Task<UsageGenerationRunDetails> getGenerationRunUsage(QString generationRunId) override
    {
        generationRunIds.push_back(std::move(generationRunId));
        return awaitNewCall(generationRunCalls);
    }

    void answerEverything()
    {
        const UsageRepositoryException error(FailureKind::connectivity, QStringLiteral("offline"));
        failOpenCalls(accountSummaryCalls, error);
        failOpenCalls(accountEventCalls, error);
        failOpenCalls(conversationSummaryCalls, error);
        failOpenCalls(generationRunCalls, error);
    }

    CallLog<UsageSummary> accountSummaryCalls;
    CallLog<UsageEventPage> accountEventCalls;
    CallLog<UsageSummary> conversationSummaryCalls;
    CallLog<UsageGenerationRunDetails> generationRunCalls;
    std::vector<UsageQuery> accountQueries;
    std::vector<UsageEventsRequest> eventRequests;
    std::vector<QString> conversationIds;
    std::vector<QString> generationRunIds;
};

} // namespace ovrel::test

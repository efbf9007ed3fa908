#pragma once

#include "features/usage/usage_models.h"

#include <QCoro/QCoroTask>
#include <QString>
#include <optional>

namespace ovrel {

// The arguments of one page of the account's events.
struct UsageEventsRequest
{
    std::optional<QString> cursor;
    int limit = 100;
    UsageQuery query;
};

// The read-only usage service. Every failure is a UsageRepositoryException, except the argument
// error for an unusable id.
class UsageRepository
{
public:
    virtual ~UsageRepository() = default;

    virtual QCoro::Task<UsageSummary> getAccountSummary(UsageQuery query) = 0;
    virtual QCoro::Task<UsageEventPage> listAccountEvents(UsageEventsRequest request) = 0;
    virtual QCoro::Task<UsageSummary> getConversationSummary(QString conversationId) = 0;
    virtual QCoro::Task<UsageGenerationRunDetails> getGenerationRunUsage(QString generationRunId) = 0;
};

} // namespace ovrel

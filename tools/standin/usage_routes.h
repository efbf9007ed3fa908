#pragma once

#include "standin/standin_server.h"
#include "standin/standin_state.h"

namespace ovrel::standin {

struct UsageSeed
{
    int events = 48;             // metered operations of each account over the last 30 days
    bool overflowTotals = false; // report "total_tokens" as overflowed in every summary
};

// The usage part (read only): the account's summary and events page by page (from, to,
// service_kind, cursor, limit), a conversation's summary and a generation run's usage with two
// provider attempts (HTTP 429, then 200). Every service kind is seeded, an unknown one included,
// costs in CNY and USD, and some operations of unknown billing.
void addUsageRoutes(RouteTable &routes, State &state, UsageSeed seed);

} // namespace ovrel::standin

// Every usage reader: whatever the service sends, only the client's own failure escapes, and every
// figure that is read lies from 0 to 2^53 - 1.
#include "features/usage/usage_readers.h"
#include "features/usage/usage_repository_exception.h"
#include "fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    using namespace ovrel;
    boost::json::object body;
    try {
        body = usage_readers::decodeObject(fuzz::bytesOf(data, size));
    } catch (const UsageRepositoryException &) {
        return 0;
    }
    usage_readers::errorCode(fuzz::bytesOf(data, size)); // never throws
    const auto inRange = [](const std::optional<qint64> &figure) {
        return !figure || (*figure >= 0 && *figure <= maxUsageFigure);
    };
    const auto attempt = [&](auto read) {
        try {
            read(body);
        } catch (const UsageRepositoryException &) {
        }
    };
    attempt([&](const auto &o) {
        const UsageSummary summary = usage_readers::parseSummary(o);
        fuzz::require(inRange(summary.totals.operationCount) && inRange(summary.totals.metrics.inputTokens),
                      "summary figures in range");
        for (const UsageCost &cost : summary.totals.costs)
            fuzz::require(!cost.currency.isEmpty() && inRange(cost.estimatedMicros), "cost read");
    });
    attempt([](const auto &o) { usage_readers::parseEventPage(o); });
    attempt([](const auto &o) { usage_readers::parseGenerationRunDetails(o); });
    return 0;
}

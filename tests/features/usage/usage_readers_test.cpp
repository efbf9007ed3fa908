/*
 * Feeds small JSON literals through the usage readers and compares the typed results or the exact
 * failure raised. Text is first decoded into an object, then handed either to a field reader,
 * which reports a bad value as absent, or to a model parser, which throws a protocol failure when
 * a required part has the wrong shape. Several failure tables also fix the order of the checks,
 * because a body with two faults must report the earlier one. The last test covers the query
 * parameters and the exception text and needs no JSON.
 */
#include "features/usage/usage_readers.h"
#include "usage_fixture.h"

#include <gtest/gtest.h>

using namespace ovrel;
using namespace ovrel::test;
namespace readers = ovrel::usage_readers;

namespace {

// Decodes with the production decoder, so the figures reach the readers in the number form that
// real bodies give them. A malformed literal throws here, before the reader under test runs.
boost::json::object object(const QByteArray &text)
{
    return readers::decodeObject(text);
}

// Builds the expected failure without a status code, since a body that cannot be read is reported
// by kind and message alone. The message is compared in full, so rewording it in the readers
// breaks these tables.
UsageFailure protocol(const char *message)
{
    return usageFailure(FailureKind::protocol, message);
}

} // namespace

// Whole numbers from 0 to 9007199254740991 (2^53 - 1) are accepted, in whatever notation the JSON
// number uses. Text is held to a stricter form: surrounding blanks and leading zeros pass, while a
// sign, a point or an exponent does not. So 1e2 reads as 100, but "1e2" in quotes is absent.
TEST(UsageReaders, SafeIntegerTable)
{
    struct Case
    {
        const char *json;
        // An empty optional means that the reader must report the figure as absent, not that it
        // throws.
        std::optional<qint64> value;
    };
    // The limit is tried as an integer, as a real number and as text, because each form can take
    // its own route through the parser. Negative zero counts as 0, whereas -1 is refused. The
    // figures beyond 64 bits and beyond the range of a double must end as absent, not wrapped or
    // clamped.
    const Case cases[] = {
        {"0", 0},
        {"42", 42},
        {"9007199254740991", 9007199254740991},
        {"9007199254740992", std::nullopt},
        {"18446744073709551615", std::nullopt},
        {"100000000000000000000000", std::nullopt},
        {"-1", std::nullopt},
        {"3.0", 3},
        {"1e2", 100},
        {"9007199254740992.0", std::nullopt},
        {"2.5", std::nullopt},
        {"-0.0", 0},
        {"1e400", std::nullopt},
        {"-1e400", std::nullopt},
        {R"("  1234 ")", 1234},
        {R"("0012")", 12},
        {R"("+5")", std::nullopt},
        {R"("-5")", std::nullopt},
        {R"("1.0")", std::nullopt},
        {R"("1e2")", std::nullopt},
        {R"("")", std::nullopt},
        {R"("9007199254740992")", std::nullopt},
        {R"("99999999999999999999")", std::nullopt},
        {"true", std::nullopt},
        {"null", std::nullopt},
        {"{}", std::nullopt},
        {"[1]", std::nullopt},
    };
    for (const Case &c : cases) {
        // The case text is spliced in unquoted, so each entry has to be a complete JSON value,
        // with its own quotes when it stands for text.
        const auto o = object(QByteArray(R"({"n":)") + c.json + "}");
        EXPECT_EQ(readers::optionalSafeInt(o, "n"), c.value) << c.json;
    }
    // A missing key gives the same result as an unusable value, so callers cannot tell the two
    // apart.
    EXPECT_EQ(readers::optionalSafeInt(object("{}"), "n"), std::nullopt);
}

// Boost 1.81 alone reads this literal one unit low.
TEST(UsageReaders, LargestFigureAsARealNumber)
{
    // A result one unit low would be 9007199254740990, which still lies in the accepted range.
    // Checking for presence would therefore miss it, and the exact figure is compared.
    EXPECT_EQ(readers::optionalSafeInt(object(R"({"n":9007199254740991.0})"), "n"), 9007199254740991);
}

// A ratio is a finite number from 0 to 1 with both ends included. Values outside are dropped, not
// clamped: 1.0000001 and -0.1 both read as absent.
TEST(UsageReaders, RatioTable)
{
    struct Case
    {
        const char *json;
        std::optional<double> value;
    };
    // Text is read more freely here than for integers: "+1", ".5" and an exponent are accepted, so
    // " 2.5e-1 " gives 0.25. Trailing characters, as in "0.5x", and the words NaN and Infinity
    // still make the value absent. The fractions can be compared exactly because 0.25 and 0.5 have
    // exact binary forms.
    const Case cases[] = {
        {"0", 0.0},
        {"1", 1.0},
        {"0.25", 0.25},
        {R"("0.25")", 0.25},
        {R"(" 2.5e-1 ")", 0.25},
        {R"("+1")", 1.0},
        {R"(".5")", 0.5},
        {"1.0000001", std::nullopt},
        {"-0.1", std::nullopt},
        {"2", std::nullopt},
        {R"("abc")", std::nullopt},
        {R"("0.5x")", std::nullopt},
        {R"("NaN")", std::nullopt},
        {R"("Infinity")", std::nullopt},
        {"1e400", std::nullopt},
        {"true", std::nullopt},
        {R"("")", std::nullopt},
    };
    for (const Case &c : cases) {
        const auto o = object(QByteArray(R"({"r":)") + c.json + "}");
        EXPECT_EQ(readers::optionalRatio(o, "r"), c.value) << c.json;
    }
}

// Covers the field readers for text, times and sets, which answer a wrong type with an absent
// value or an empty set and do not throw.
TEST(UsageReaders, TextsTimesAndSets)
{
    // In this POSIX notation the sign is inverted, so CST-8 lies eight hours ahead of UTC. The
    // zone must be set before any time is read, or the zone-less case would depend on the machine
    // running the test.
    ScopedTimeZone zone("CST-8");
    const auto o =
        object(R"({"s":"  a  ","blank":"  ","n":5,)"
               R"("z":"2026-03-05T01:02:59Z","off":"2026-03-05T09:02:59+08:00",)"
               R"("local":"2026-03-05T09:02:59","bad":"yesterday",)"
               R"("set":[" input_tokens ","",7,null,"total_tokens","input_tokens"],"notSet":"x"})");
    EXPECT_EQ(readers::optionalString(o, "s"), QStringLiteral("a"));
    // Text is trimmed before the emptiness check, so blanks alone count as absent.
    EXPECT_EQ(readers::optionalString(o, "blank"), std::nullopt);
    // A number is not converted to text: 5 is absent, not "5".
    EXPECT_EQ(readers::optionalString(o, "n"), std::nullopt);

    // Qt compares date-times as instants, so one UTC value serves all three spellings. 09:02:59 at
    // +08:00 and 09:02:59 local time both equal 01:02:59 UTC.
    const QDateTime instant(QDate(2026, 3, 5), QTime(1, 2, 59), Qt::UTC);
    EXPECT_EQ(readers::optionalDateTime(o, "z"), instant);
    EXPECT_EQ(readers::optionalDateTime(o, "off"), instant);
    EXPECT_EQ(readers::optionalDateTime(o, "local"), instant); // zone-less: local time
    EXPECT_EQ(readers::optionalDateTime(o, "bad"), std::nullopt);
    EXPECT_EQ(readers::optionalDateTime(o, "n"), std::nullopt);

    // Six entries shrink to two. The blank, the number and the null are skipped, and "
    // input_tokens " becomes a duplicate once it is trimmed.
    EXPECT_EQ(readers::stringSet(o, "set"), (QSet<QString>{"input_tokens", "total_tokens"}));
    EXPECT_TRUE(readers::stringSet(o, "notSet").isEmpty());
}

// Two messages are told apart: text that does not parse, and valid JSON whose top level is not an
// object. The third body is broken by its encoding alone, since \xc3 opens a two-byte UTF-8
// sequence that \x28 cannot complete.
TEST(UsageReaders, DecodingFailures)
{
    const struct
    {
        QByteArray body;
        const char *message;
    } cases[] = {
        {"", "服务返回了无法解析的用量数据。"},
        {"{", "服务返回了无法解析的用量数据。"},
        {"{\"a\":\"\xc3\x28\"}", "服务返回了无法解析的用量数据。"},
        {"[]", "服务返回的用量数据格式异常。"},
        {"\"text\"", "服务返回的用量数据格式异常。"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(usageFailureOf([&] { readers::decodeObject(c.body); }), protocol(c.message))
            << c.body.constData();
    // A figure too large for a double does not spoil the body: it is an absent figure.
    const UsageSummary summary = readers::parseSummary(
        object(R"({"totals":{"operation_count":1,"attempt_count":1,"input_tokens":1e400}})"));
    // The parse itself must succeed for this line to be reached, so the oversized figure costs one
    // field and not the whole summary.
    EXPECT_EQ(summary.totals.metrics.inputTokens, std::nullopt);
}

TEST(UsageReaders, Summary)
{
    // One body mixes the forms a server may use for counts (the text "12", the real 14.0, plain
    // integers) with faults that must be tolerated: a ratio of 2, a cost entry that is a bare
    // number, and a flag sent as text.
    const auto summary = readers::parseSummary(object(R"({
        "scope":"ACCOUNT","scope_id":null,"generated_at":"2026-03-05T01:02:59Z","availability":{"x":1},
        "totals":{"operation_count":"12","attempt_count":14.0,"total_duration_ms":5000,"average_duration_ms":416,
          "source":"PROVIDER","input_tokens":100,"total_tokens":"150","image_format":"png",
          "token_metrics_coverage_ratio":"0.5","cache_input_ratio":2,
          "costs":[{"currency":"cny","provider_reported_cost_micros":1000,"estimated_micros":2000,"estimated_cost_micros":9},
                   7,{"estimated_overflowed":true},{"currency":"usd","provider_reported_overflowed":"true"}],
          "unknown_cost_attempts":2,"cost_coverage_ratio":0.75,"overflowed_metrics":["total_tokens"]}})"));
    const UsageTotals &t = summary.totals;
    EXPECT_EQ(t.operationCount, 12);
    EXPECT_EQ(t.attemptCount, 14);
    EXPECT_EQ(t.durationMs, 5000); // from total_duration_ms
    EXPECT_EQ(t.averageDurationMs, 416);
    EXPECT_EQ(t.metrics.source, QStringLiteral("PROVIDER"));
    EXPECT_EQ(t.metrics.inputTokens, 100);
    EXPECT_EQ(t.metrics.totalTokens, 150);
    EXPECT_EQ(t.metrics.imageFormat, QStringLiteral("png"));
    EXPECT_EQ(t.tokenMetricsCoverageRatio, 0.5);
    // The value sent is 2, outside the ratio range, so it is dropped while the rest of the totals
    // stay usable.
    EXPECT_EQ(t.cacheInputRatio, std::nullopt);
    // Four entries were sent. The bare 7 is not an object and is skipped without failing the list.
    ASSERT_EQ(t.costs.size(), 3);
    // The currency code is turned to upper case. Of the two estimate keys estimated_micros wins
    // here, giving 2000 and not 9; the billing of an event prefers the other key.
    EXPECT_EQ(t.costs[0], (UsageCost{"CNY", 1000, 2000, false, false}));
    // A cost without a currency is kept under UNKNOWN, because its overflow flag still carries
    // information.
    EXPECT_EQ(t.costs[1], (UsageCost{"UNKNOWN", std::nullopt, std::nullopt, false, true}));
    // The text "true" does not count as a set flag, so this entry has neither amounts nor
    // overflow.
    EXPECT_EQ(t.costs[2], (UsageCost{"USD", std::nullopt, std::nullopt, false, false}));
    EXPECT_EQ(t.unknownCostAttempts, 2);
    EXPECT_EQ(t.costCoverageRatio, 0.75);
    // The overflow list is looked up by the wire name of the metric, separately from its value:
    // total_tokens was also read as 150 above.
    EXPECT_TRUE(t.overflowed("total_tokens"));
    EXPECT_FALSE(t.isEmpty());

    // The first entry names the pair type, which lets the others be plain braces. Missing or null
    // totals are reported as bad counts, just like a missing or negative count, while totals or
    // availability of the wrong JSON type are reported as bad data.
    const auto failures = {
        std::pair<QByteArray, const char *>{R"({})", "服务返回的用量计数格式异常。"},
        {R"({"totals":null})", "服务返回的用量计数格式异常。"},
        {R"({"totals":{"operation_count":1}})", "服务返回的用量计数格式异常。"},
        {R"({"totals":{"operation_count":-1,"attempt_count":0}})", "服务返回的用量计数格式异常。"},
        {R"({"totals":[]})", "服务返回的用量数据格式异常。"},
        {R"({"totals":{"operation_count":1,"attempt_count":1},"availability":"ok"})",
         "服务返回的用量数据格式异常。"},
        // availability is looked at before the counts
        {R"({"availability":"ok"})", "服务返回的用量数据格式异常。"},
    };
    for (const auto &[body, message] : failures)
        EXPECT_EQ(usageFailureOf([&] { readers::parseSummary(object(body)); }), protocol(message))
            << body.constData();
}

// Emptiness asks whether there is anything to show, so it looks past the two counts at the metrics
// and costs as well.
TEST(UsageReaders, TotalsEmptiness)
{
    // Both required counts are fixed at zero, so the extra fields alone decide the outcome. The
    // extra text must start with a comma to keep the JSON valid.
    const auto totals = [](const char *extra) {
        return readers::parseTotals(
            object(QByteArray(R"({"operation_count":0,"attempt_count":0)") + extra + "}"));
    };
    EXPECT_TRUE(totals("").isEmpty());
    // A source, a cost entry holding nothing but a currency, and an explicit zero of unknown
    // attempts do not amount to usage.
    EXPECT_TRUE(totals(R"(,"source":"X","costs":[{"currency":"cny"}],"unknown_cost_attempts":0)").isEmpty());
    EXPECT_FALSE(totals(R"(,"image_format":"png")").isEmpty());
    EXPECT_FALSE(totals(R"(,"unknown_cost_attempts":1)").isEmpty());
    // An overflowed amount has no figure, but it proves that there was a cost, so the totals are
    // not empty.
    EXPECT_FALSE(totals(R"(,"costs":[{"estimated_overflowed":true}])").isEmpty());
    EXPECT_FALSE(readers::parseTotals(object(R"({"operation_count":0,"attempt_count":1})")).isEmpty());
}

TEST(UsageReaders, EventsAndPages)
{
    // The first item is full and has a blank operation_id, so its id must come from the fallback
    // key. The second has null usage and billing, which is allowed and leaves defaults. Both
    // billing estimates are present to settle which one is taken.
    const auto page = readers::parseEventPage(object(R"({"items":[
        {"operation_id":" ","id":"op-2","service_kind":"STORY_GENERATION","status":"SUCCEEDED",
         "conversation_id":"c-1","conversation_title":" 夜谈 ","model_id":"m-1","provider_type":"OPENAI_COMPATIBLE",
         "provider_model_key":"gpt-x","completed_at":"2026-03-05T01:02:59.250Z","duration_ms":1250,
         "usage":{"input_tokens":3,"cache_read_tokens":"2"},"attempt_count":2,"generation_run_id":"r-1",
         "billing":{"state":"PROVIDER_REPORTED","currency":"usd","provider_reported_cost_micros":5,
                    "estimated_cost_micros":6,"estimated_micros":7}},
        {"operation_id":"op-3","usage":null,"billing":null}],
      "next_cursor":"  c2 "})"));
    ASSERT_EQ(page.items.size(), 2);
    const UsageEvent &e = page.items[0];
    EXPECT_EQ(e.id, "op-2");
    EXPECT_EQ(e.serviceKind, UsageServiceKind::story);
    EXPECT_EQ(e.serviceKindValue, "STORY_GENERATION");
    EXPECT_EQ(e.conversationTitle, QStringLiteral("夜谈"));
    EXPECT_EQ(e.completedAt, QDateTime(QDate(2026, 3, 5), QTime(1, 2, 59, 250), Qt::UTC));
    EXPECT_EQ(e.metrics.cacheReadTokens, 2);
    // Here estimated_cost_micros wins, giving 6 and not 7, the reverse of the cost entries in the
    // totals.
    EXPECT_EQ(e.billing.costs(), (QList<UsageCost>{{"USD", 5, 6, false, false}}));
    EXPECT_FALSE(e.billing.unknown());
    EXPECT_EQ(e.attemptCount, 2);
    const UsageEvent &bare = page.items[1];
    EXPECT_EQ(bare.serviceKind, UsageServiceKind::other);
    // An absent kind gets the text OTHER, while a kind that was sent keeps its wire text next to
    // the enum value.
    EXPECT_EQ(bare.serviceKindValue, "OTHER");
    EXPECT_EQ(bare.status, "UNKNOWN");
    // A null billing object behaves as an unknown cost and yields no cost entries, not an entry
    // with zero amounts.
    EXPECT_TRUE(bare.billing.unknown());
    EXPECT_TRUE(bare.billing.costs().isEmpty());
    EXPECT_EQ(page.nextCursor, QStringLiteral("c2"));
    EXPECT_TRUE(page.hasMore); // no has_more: a cursor means more

    // An explicit boolean decides: false overrules a cursor, and true stands without one. The text
    // "yes" does not count as true, and with no cursor to fall back on the page is the last.
    const auto hasMore = [](const char *body) { return readers::parseEventPage(object(body)).hasMore; };
    EXPECT_FALSE(hasMore(R"({"items":[],"has_more":false,"next_cursor":"c"})"));
    EXPECT_FALSE(hasMore(R"({"items":[]})"));
    EXPECT_FALSE(hasMore(R"({"items":[],"has_more":"yes"})"));
    EXPECT_TRUE(hasMore(R"({"items":[],"has_more":true})"));

    // A kind the client does not know maps to other and does not fail the page. The match is
    // case-sensitive, so the lowercase "chat" is unknown too.
    EXPECT_EQ(readers::parseEvent(object(R"({"service_kind":"BATCH","id":"x"})")).serviceKind,
              UsageServiceKind::other);
    EXPECT_EQ(readers::parseEvent(object(R"({"service_kind":"chat","id":"x"})")).serviceKind,
              UsageServiceKind::other);

    // An items value that is missing or not an array has its own message, an entry that is not an
    // object has the general one, and an entry with no usable id has a third. One bad entry fails
    // the whole page.
    const auto failures = {
        std::pair<QByteArray, const char *>{R"({})", "服务返回的用量明细格式异常。"},
        {R"({"items":{}})", "服务返回的用量明细格式异常。"},
        {R"({"items":[1]})", "服务返回的用量数据格式异常。"},
        {R"({"items":[{"id":" "}]})", "服务返回的用量明细缺少操作标识。"},
        {R"({"items":[{"id":"x","usage":"u"}]})", "服务返回的用量数据格式异常。"},
        // the shapes of usage and billing come before the id
        {R"({"items":[{"billing":[]}]})", "服务返回的用量数据格式异常。"},
    };
    for (const auto &[body, message] : failures)
        EXPECT_EQ(usageFailureOf([&] { readers::parseEventPage(object(body)); }), protocol(message))
            << body.constData();
}

// A run is an event with a list of attempts in the same object. The two attempts differ so that
// each optional field is seen both present and absent.
TEST(UsageReaders, GenerationRunWithAttempts)
{
    const auto details =
        readers::parseGenerationRunDetails(object(R"({"operation_id":"op-1","service_kind":"CHAT",
        "attempts":[
          {"id":"a-1","attempt_number":1,"status":"FAILED","http_status":429,"error_code":"RATE_LIMITED",
           "retryable":true,"started_at":"x","completed_at":"2026-03-05T01:02:59Z","duration_ms":300,
           "billing":{"state":"UNKNOWN"}},
          {"id":"a-2","attempt_number":"2","usage":{"output_tokens":9},"first_byte_at":"bad"}]})"));
    EXPECT_EQ(details.event.id, "op-1");
    ASSERT_EQ(details.attempts.size(), 2);
    const UsageAttempt &first = details.attempts[0];
    EXPECT_EQ(first.httpStatus, 429);
    EXPECT_EQ(first.errorCode, QStringLiteral("RATE_LIMITED"));
    EXPECT_EQ(first.retryable, true);
    EXPECT_TRUE(first.billing.unknown());
    const UsageAttempt &second = details.attempts[1];
    EXPECT_EQ(second.attemptNumber, 2);
    // Absent is kept distinct from false, so a caller can tell "not retryable" from "not stated".
    EXPECT_EQ(second.retryable, std::nullopt);
    EXPECT_EQ(second.status, "UNKNOWN");
    EXPECT_EQ(second.metrics.outputTokens, 9);
    // An unreadable time costs that field alone and leaves the attempt in place.
    EXPECT_EQ(second.firstByteAt, std::nullopt);

    // An attempt needs both an id and an attempt number. A retryable value of the wrong type is
    // refused here, unlike has_more on a page, where it is tolerated. The empty attempts list
    // passes its own check, so the missing operation id surfaces next.
    const auto failures = {
        std::pair<QByteArray, const char *>{R"({"operation_id":"op-1"})", "服务返回的单次用量明细格式异常。"},
        // the attempts are looked at before the event
        {R"({"attempts":{}})", "服务返回的单次用量明细格式异常。"},
        {R"({"attempts":[]})", "服务返回的用量明细缺少操作标识。"},
        {R"({"operation_id":"op","attempts":["a"]})", "服务返回的用量数据格式异常。"},
        {R"({"operation_id":"op","attempts":[{"attempt_number":1}]})",
         "服务返回的 Provider 尝试明细格式异常。"},
        {R"({"operation_id":"op","attempts":[{"id":"a"}]})", "服务返回的 Provider 尝试明细格式异常。"},
        {R"({"operation_id":"op","attempts":[{"id":"a","attempt_number":1,"retryable":"yes"}]})",
         "服务返回的 Provider 尝试明细格式异常。"},
        {R"({"operation_id":"op","attempts":[{"id":"a","attempt_number":1,"usage":5}]})",
         "服务返回的用量数据格式异常。"},
    };
    for (const auto &[body, message] : failures)
        EXPECT_EQ(usageFailureOf([&] { readers::parseGenerationRunDetails(object(body)); }),
                  protocol(message))
            << body.constData();
}

TEST(UsageModels, QueryParametersAndExceptionText)
{
    const QDateTime from(QDate(2026, 3, 4), QTime(16, 0), Qt::UTC);
    // An offset of eight hours turns 15:30:01.005 into 07:30:01.005 UTC, which shows that times
    // are converted and not merely labelled with Z.
    const QDateTime to = QDateTime(QDate(2026, 3, 5), QTime(15, 30, 1, 5), Qt::OffsetFromUTC, 8 * 3600);
    UsageQuery query{from, to, UsageServiceKind::imageGeneration};
    // The list keeps its order (from, to, service_kind), and milliseconds are written even when
    // they are zero.
    EXPECT_EQ(query.toQueryParameters(),
              (QList<std::pair<QString, QString>>{{"from", "2026-03-04T16:00:00.000Z"},
                                                  {"to", "2026-03-05T07:30:01.005Z"},
                                                  {"service_kind", "IMAGE_GENERATION"}}));
    // These two kinds give no filter at all: the request then covers all kinds, and the caller
    // gets no error.
    for (UsageServiceKind kind : {UsageServiceKind::story, UsageServiceKind::other})
        EXPECT_TRUE((UsageQuery{std::nullopt, std::nullopt, kind}.toQueryParameters().isEmpty()));

    // The text holds the kind and the status but not the message, and a missing status is written
    // as null.
    EXPECT_EQ(UsageRepositoryException(FailureKind::rejected, "x", 404).toString(),
              "UsageRepositoryException(UsageRepositoryFailureKind.rejected, 404)");
    EXPECT_EQ(UsageRepositoryException(FailureKind::protocol, "x").toString(),
              "UsageRepositoryException(UsageRepositoryFailureKind.protocol, null)");
}

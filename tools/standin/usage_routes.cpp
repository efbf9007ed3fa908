#include "standin/usage_routes.h"

#include "core/iso_time.h"
#include "standin/standin_json.h"

#include <QDateTime>
#include <algorithm>
#include <memory>

namespace ovrel::standin {
namespace {

using json::fromQString;

constexpr const char *kKinds[] = {"CHAT",  "CHAT", "VISION", "IMAGE_GENERATION", "STORY_GENERATION",
                                  "BATCH", ""};
constexpr const char *kModels[] = {"gpt-4.1-mini", "deepseek-chat", "gpt-4o", "gpt-image-1"};

// One metered operation; `index` 0 is the newest.
boost::json::object makeEvent(int index, const QDateTime &now,
                              const QList<std::pair<QString, QString>> &chats)
{
    boost::json::object e;
    e["operation_id"] = fromQString(QStringLiteral("op-%1").arg(index));
    const char *kind = kKinds[index % 7];
    if (*kind)
        e["service_kind"] = kind;
    e["status"] = index % 17 == 5 ? "FAILED" : "SUCCEEDED";
    const bool image = QLatin1String(kind) == QLatin1String("IMAGE_GENERATION");
    e["model_id"] = fromQString(QStringLiteral("model-%1").arg(image ? 3 : index % 3));
    e["provider_model_key"] = image ? kModels[3] : kModels[index % 3];
    e["provider_type"] = "OPENAI_COMPATIBLE";
    if (!chats.isEmpty() && index % 4 != 3) {
        const auto &[id, title] = chats.at(index % chats.size());
        e["conversation_id"] = fromQString(id);
        e["conversation_title"] = fromQString(title);
    } else if (index % 8 == 7) {
        e["conversation_id"] = fromQString(QStringLiteral("3c9d7e1a-untitled-%1").arg(index % 3));
    }
    // Spread over 30 days, newest first.
    const QDateTime completed = now.addSecs(-qint64(index) * 2592000 / 2600 - 60);
    e["completed_at"] = fromQString(formatIsoTime(completed));
    e["duration_ms"] = 800 + (index * 37) % 4000;
    e["attempt_count"] = index % 9 == 0 ? 2 : 1;
    boost::json::object usage;
    usage["source"] = "PROVIDER";
    if (image) {
        usage["image_count"] = 1;
        usage["image_width"] = 1024;
        usage["image_height"] = 1024;
        usage["image_quality"] = "high";
        usage["image_format"] = "png";
    } else {
        const int input = 600 + (index * 131) % 2400;
        const int output = 120 + (index * 53) % 600;
        usage["input_tokens"] = input;
        usage["output_tokens"] = output;
        usage["total_tokens"] = input + output;
        usage["cache_read_tokens"] = index % 3 == 0 ? input / 4 : 0;
    }
    e["usage"] = usage;
    boost::json::object billing;
    if (index % 11 == 4) {
        billing["state"] = "UNKNOWN";
    } else {
        billing["state"] = index % 2 ? "PROVIDER_REPORTED" : "ESTIMATED";
        const bool usd = QLatin1String(kind) == QLatin1String("VISION") || index % 5 == 0;
        billing["currency"] = usd ? "USD" : "CNY";
        billing["estimated_cost_micros"] = 1200 + (index * 97) % 9000;
        if (index % 2)
            billing["provider_reported_cost_micros"] = 1100 + (index * 89) % 9000;
    }
    e["billing"] = billing;
    return e;
}

std::optional<qint64> figure(const boost::json::object &object, std::string_view key)
{
    const auto *value = object.if_contains(key);
    return value && value->is_int64() ? std::optional<qint64>(value->get_int64()) : std::nullopt;
}

boost::json::object summaryOf(const QList<const boost::json::object *> &events, const UsageSeed &seed)
{
    static constexpr std::string_view kSums[] = {"input_tokens", "output_tokens", "total_tokens",
                                                 "cache_read_tokens", "image_count"};
    boost::json::object totals;
    qint64 attempts = 0, duration = 0, unknown = 0;
    qint64 sums[std::size(kSums)] = {};
    QList<std::pair<QString, std::pair<qint64, qint64>>> costs; // currency -> reported, estimated
    for (const boost::json::object *e : events) {
        attempts += figure(*e, "attempt_count").value_or(1);
        duration += figure(*e, "duration_ms").value_or(0);
        const auto &usage = e->at("usage").as_object();
        for (std::size_t i = 0; i < std::size(kSums); ++i)
            sums[i] += figure(usage, kSums[i]).value_or(0);
        const auto &billing = e->at("billing").as_object();
        const auto currency = textAt(billing, "currency");
        if (!currency) {
            ++unknown;
            continue;
        }
        auto found =
            std::find_if(costs.begin(), costs.end(), [&](const auto &c) { return c.first == *currency; });
        if (found == costs.end()) {
            costs.append({*currency, {0, 0}});
            found = costs.end() - 1;
        }
        found->second.first += figure(billing, "provider_reported_cost_micros").value_or(0);
        found->second.second += figure(billing, "estimated_cost_micros").value_or(0);
    }
    totals["operation_count"] = qint64(events.size());
    totals["attempt_count"] = attempts;
    totals["duration_ms"] = duration;
    if (!events.isEmpty())
        totals["average_duration_ms"] = duration / events.size();
    for (std::size_t i = 0; i < std::size(kSums); ++i)
        totals[kSums[i]] = sums[i];
    boost::json::array overflowed;
    if (seed.overflowTotals) {
        totals.erase("total_tokens");
        overflowed.push_back("total_tokens");
    }
    totals["overflowed_metrics"] = overflowed;
    totals["token_metrics_coverage_ratio"] = events.isEmpty() ? 0.0 : 0.96;
    totals["cache_input_ratio"] = "0.21";
    totals["cache_token_hit_ratio"] = 0.18;
    totals["cache_request_hit_ratio"] = 0.33;
    totals["cache_metrics_coverage_ratio"] = 0.9;
    boost::json::array costList;
    for (const auto &[currency, figures] : costs)
        costList.push_back(boost::json::object{{"currency", fromQString(currency)},
                                               {"provider_reported_micros", figures.first},
                                               {"estimated_micros", figures.second}});
    totals["costs"] = costList;
    totals["unknown_cost_attempts"] = unknown;
    totals["cost_coverage_ratio"] =
        events.isEmpty() ? 1.0 : double(events.size() - unknown) / double(events.size());
    return boost::json::object{{"totals", totals},
                               {"availability", boost::json::object{{"events", true}}},
                               {"generated_at", fromQString(State::now())}};
}

} // namespace

void addUsageRoutes(RouteTable &routes, State &state, UsageSeed seed)
{
    // Each account's operations, made on its first usage request.
    auto store = std::make_shared<QHash<QString, QList<boost::json::object>>>();
    auto eventsOf = [&state, store, seed](const Account &account) -> const QList<boost::json::object> & {
        auto found = store->find(account.id);
        if (found != store->end())
            return *found;
        QList<std::pair<QString, QString>> chats;
        for (auto it = state.conversationOwner.cbegin(); it != state.conversationOwner.cend(); ++it)
            if (it.value() == account.id)
                chats.append(
                    {it.key(), textAt(state.conversations.value(it.key()), "title").value_or(QString())});
        std::sort(chats.begin(), chats.end());
        QList<boost::json::object> events;
        const QDateTime now = QDateTime::currentDateTimeUtc();
        for (int i = 0; i < seed.events; ++i)
            events.append(makeEvent(i, now, chats));
        return *store->insert(account.id, std::move(events));
    };
    // The events in the query's range and service, newest first.
    auto filtered = [eventsOf](const Account &account, const Request &request) {
        const auto from =
            parseIsoTime(request.query.queryItemValue(QStringLiteral("from"), QUrl::FullyDecoded));
        const auto to = parseIsoTime(request.query.queryItemValue(QStringLiteral("to"), QUrl::FullyDecoded));
        const QString kind = request.query.queryItemValue(QStringLiteral("service_kind"));
        QList<const boost::json::object *> out;
        for (const boost::json::object &e : eventsOf(account)) {
            const auto completed = parseIsoTime(textAt(e, "completed_at").value_or(QString()));
            if ((from && completed && *completed < *from) || (to && completed && *completed > *to))
                continue;
            if (!kind.isEmpty() && textAt(e, "service_kind").value_or(QString()) != kind)
                continue;
            out.append(&e);
        }
        return out;
    };

    routes.add("GET", QStringLiteral("/v1/usage/summary"),
               [&state, filtered, seed](const Request &request, auto exchange) {
                   if (const Account *account = state.authorize(request, *exchange))
                       exchange->json(200, summaryOf(filtered(*account, request), seed));
               });

    routes.add(
        "GET", QStringLiteral("/v1/usage/events"), [&state, filtered](const Request &request, auto exchange) {
            const Account *account = state.authorize(request, *exchange);
            if (!account)
                return;
            bool ok = true;
            const QString limitText = request.query.queryItemValue(QStringLiteral("limit"));
            const int limit = limitText.isEmpty() ? 100 : limitText.toInt(&ok);
            const QString cursor = request.query.queryItemValue(QStringLiteral("cursor"));
            const int offset = cursor.isEmpty() ? 0 : cursor.toInt(&ok);
            if (!ok || limit < 1 || limit > 100 || offset < 0) {
                exchange->problem(422, "VALIDATION_ERROR", QStringLiteral("Invalid cursor or limit"));
                return;
            }
            const QList<const boost::json::object *> events = filtered(*account, request);
            boost::json::array items;
            for (qsizetype i = offset; i < qMin<qsizetype>(events.size(), offset + limit); ++i)
                items.push_back(*events.at(i));
            const bool more = offset + limit < events.size();
            boost::json::object page{{"items", items}, {"has_more", more}};
            page["next_cursor"] = more ? boost::json::value(fromQString(QString::number(offset + limit)))
                                       : boost::json::value(nullptr);
            exchange->json(200, page);
        });

    routes.add("GET", QStringLiteral("/v1/conversations/:id/usage/summary"),
               [&state, eventsOf, seed](const Request &request, auto exchange) {
                   const Account *account = state.authorize(request, *exchange);
                   if (!account)
                       return;
                   const QString id = request.parameters.value(QStringLiteral("id"));
                   if (state.conversationOwner.value(id) != account->id) {
                       exchange->problem(404, "NOT_FOUND", QStringLiteral("Not found"));
                       return;
                   }
                   QList<const boost::json::object *> events;
                   for (const boost::json::object &e : eventsOf(*account))
                       if (textAt(e, "conversation_id") == id)
                           events.append(&e);
                   boost::json::object summary = summaryOf(events, seed);
                   summary["scope"] = "CONVERSATION";
                   summary["scope_id"] = fromQString(id);
                   exchange->json(200, summary);
               });

    routes.add("GET", QStringLiteral("/v1/generation-runs/:id/usage"),
               [&state](const Request &request, auto exchange) {
                   if (!state.authorize(request, *exchange))
                       return;
                   const QString id = request.parameters.value(QStringLiteral("id"));
                   const QDateTime now = QDateTime::currentDateTimeUtc();
                   boost::json::object run = makeEvent(0, now, {});
                   run["operation_id"] = fromQString(QStringLiteral("op-") + id);
                   run["generation_run_id"] = fromQString(id);
                   run["attempt_count"] = 2;
                   boost::json::object limited{{"id", fromQString(id + QStringLiteral("-attempt-1"))},
                                               {"attempt_number", 1},
                                               {"status", "FAILED"},
                                               {"http_status", 429},
                                               {"error_code", "RATE_LIMITED"},
                                               {"retryable", true},
                                               {"duration_ms", 412},
                                               {"completed_at", fromQString(formatIsoTime(now.addSecs(-75)))},
                                               {"usage", boost::json::object{{"source", "PROVIDER"}}},
                                               {"billing", boost::json::object{{"state", "NOT_BILLED"}}}};
                   boost::json::object answered{
                       {"id", fromQString(id + QStringLiteral("-attempt-2"))},
                       {"attempt_number", 2},
                       {"status", "SUCCEEDED"},
                       {"http_status", 200},
                       {"retryable", false},
                       {"duration_ms", 1888},
                       {"first_byte_at", fromQString(formatIsoTime(now.addSecs(-62)))},
                       {"completed_at", fromQString(formatIsoTime(now.addSecs(-60)))},
                       {"usage", run.at("usage")},
                       {"billing", run.at("billing")}};
                   run["attempts"] = boost::json::array{limited, answered};
                   exchange->json(200, run);
               });
}

} // namespace ovrel::standin

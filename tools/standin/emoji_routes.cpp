/*
 * Serves each account's emoji preferences, with replacement guarded by a version number, and a
 * control route that raises the versions as if another device had written. Records live in a store
 * shared by the three handlers and are created with default values when an account is first
 * touched, even by a read. A replacement is checked on a copy and takes the record's place only
 * when it is complete, so a refused request changes neither fields nor version.
 */
#include "standin/emoji_routes.h"

#include "standin/standin_json.h"

#include <QHash>
#include <memory>

namespace ovrel::standin {
namespace {

struct EmojiStore
{
    QHash<QString, boost::json::object> preferences; // by account id
};

// An absent cost limit is written as an explicit null, which is the form readWindow asks for, so a
// window read from a reply can be sent back unchanged.
boost::json::object window(qint64 maxJobs, std::optional<qint64> maxCostMinor)
{
    boost::json::object out;
    out["max_jobs"] = maxJobs;
    if (maxCostMinor)
        out["max_cost_minor"] = *maxCostMinor;
    else
        out["max_cost_minor"] = nullptr;
    return out;
}

// The version must start as an integer, since raiseVersion and the if-match check read it with
// as_int64, which throws on any other kind.
boost::json::object seededPreferences()
{
    boost::json::object budget;
    budget["currency"] = "CNY";
    budget["daily"] = window(5, std::nullopt);
    budget["monthly"] = window(50, 3000);
    budget["unknown_cost_automatic_policy"] = "DENY_AUTOMATIC_GENERATION";
    boost::json::object p;
    p["auto_send_reviewed_assets"] = true;
    p["automatic_generation_enabled"] = false;
    p["generation_authorization_mode"] = "ASK_EVERY_TIME";
    p["generation_budget"] = std::move(budget);
    p["minimum_match_confidence"] = 0.75;
    p["max_auto_sends_per_turn"] = 1;
    p["safety_suppression_locked"] = true;
    p["version"] = 1;
    p["updated_at"] = json::fromQString(State::now());
    return p;
}

// The reference points into the hash. Use it before calling this again for another account,
// because an insertion may move the entries.
boost::json::object &preferencesOf(EmojiStore &store, const QString &accountId)
{
    auto found = store.preferences.find(accountId);
    if (found == store.preferences.end())
        found = store.preferences.insert(accountId, seededPreferences());
    return *found;
}

// Takes the result of if_contains directly, so a null pointer means an absent key and counts as
// no. Zero is a valid count.
bool isCount(const boost::json::value *value)
{
    return value && value->is_int64() && value->get_int64() >= 0;
}

// A budget window of the request, or none when it is malformed.
std::optional<boost::json::object> readWindow(const boost::json::object &budget, std::string_view key)
{
    const auto *value = budget.if_contains(key);
    if (!value || !value->is_object())
        return std::nullopt;
    const boost::json::object &w = value->get_object();
    const auto *jobs = w.if_contains("max_jobs");
    const auto *cost = w.if_contains("max_cost_minor");
    // The cost key has to be present even when there is no limit: {"max_jobs": 5} is refused,
    // while {"max_jobs": 5, "max_cost_minor": null} passes.
    if (!isCount(jobs) || !cost || !(cost->is_null() || isCount(cost)))
        return std::nullopt;
    std::optional<qint64> minor;
    if (!cost->is_null())
        minor = cost->get_int64();
    // Building the window anew drops any extra keys the client sent.
    return window(jobs->get_int64(), minor);
}

// The replacement's fields checked and copied onto `stored`; false when the body is malformed.
bool replace(boost::json::object &stored, const boost::json::object &body)
{
    const auto *autoSend = body.if_contains("auto_send_reviewed_assets");
    const auto *generation = body.if_contains("automatic_generation_enabled");
    const std::optional<QString> mode = textAt(body, "generation_authorization_mode");
    const auto *budget = body.if_contains("generation_budget");
    const auto *confidence = body.if_contains("minimum_match_confidence");
    // The pointer tests come before the type tests in each pair, so an absent field is refused
    // without being dereferenced. is_number also lets a whole number such as 1 through as the
    // confidence.
    if (!autoSend || !autoSend->is_bool() || !generation || !generation->is_bool() || !mode ||
        (*mode != QLatin1String("ASK_EVERY_TIME") && *mode != QLatin1String("ALLOW_SESSION") &&
         *mode != QLatin1String("AUTO_WITHIN_BUDGET")) ||
        !budget || !budget->is_object() || !confidence || !confidence->is_number())
        return false;
    const double minimum = confidence->to_number<double>();
    const boost::json::object &b = budget->get_object();
    const auto daily = readWindow(b, "daily");
    const auto monthly = readWindow(b, "monthly");
    // Both bounds are included: 0 and 1 pass, 1.01 does not. Currency and policy accept one value
    // each, and an absent one compares unequal and is refused too.
    if (!(minimum >= 0 && minimum <= 1) || !daily || !monthly ||
        textAt(b, "currency") != QStringLiteral("CNY") ||
        textAt(b, "unknown_cost_automatic_policy") != QStringLiteral("DENY_AUTOMATIC_GENERATION"))
        return false;

    // Writing starts only after the last check. Fields not set below, such as version,
    // max_auto_sends_per_turn and safety_suppression_locked, keep their stored values whatever the
    // body says.
    stored["auto_send_reviewed_assets"] = autoSend->get_bool();
    stored["automatic_generation_enabled"] = generation->get_bool();
    stored["generation_authorization_mode"] = json::fromQString(*mode);
    boost::json::object newBudget;
    newBudget["currency"] = "CNY";
    newBudget["daily"] = *daily;
    newBudget["monthly"] = *monthly;
    newBudget["unknown_cost_automatic_policy"] = "DENY_AUTOMATIC_GENERATION";
    stored["generation_budget"] = std::move(newBudget);
    stored["minimum_match_confidence"] = minimum;
    return true;
}

void raiseVersion(boost::json::object &stored)
{
    stored["version"] = stored["version"].as_int64() + 1;
    stored["updated_at"] = json::fromQString(State::now());
}

} // namespace

void addEmojiRoutes(RouteTable &routes, State &state)
{
    // The handlers each hold a share of the store, which keeps it alive after this function
    // returns. State is held by reference and has to outlive them.
    auto store = std::make_shared<EmojiStore>();

    routes.add("GET", QStringLiteral("/v1/emoji-preferences"),
               [&state, store](const Request &request, auto exchange) {
                   const Account *account = state.authorize(request, *exchange);
                   if (!account)
                       return;
                   exchange->json(200, preferencesOf(*store, account->id));
               });

    routes.add(
        "PUT", QStringLiteral("/v1/emoji-preferences"),
        [&state, store](const Request &request, auto exchange) {
            const Account *account = state.authorize(request, *exchange);
            if (!account)
                return;
            boost::json::object &stored = preferencesOf(*store, account->id);
            const std::optional<QByteArray> guard = request.header("if-match");
            // The guard is examined before the body, so a client with a stale version gets 409
            // even when its body is malformed as well.
            if (!guard) {
                exchange->problem(428, "PRECONDITION_REQUIRED", QStringLiteral("if-match is required"));
                return;
            }
            // The quotes are part of the comparison: at version 3 the header must be "3" with its
            // quotes, and a bare 3 counts as a conflict.
            if (*guard != '"' + QByteArray::number(stored["version"].as_int64()) + '"') {
                exchange->problem(409, "VERSION_CONFLICT", QStringLiteral("Changed elsewhere"));
                return;
            }
            const auto body = request.jsonBody();
            // replace works on a copy, and the version rises only after it succeeds.
            boost::json::object changed = stored;
            if (!body || !replace(changed, *body)) {
                exchange->problem(422, "VALIDATION_ERROR", QStringLiteral("Invalid emoji preferences"));
                return;
            }
            raiseVersion(changed);
            stored = std::move(changed);
            // The reply carries the raised version, which the client needs for its next if-match.
            exchange->json(200, stored);
        });

    routes.add("POST", QStringLiteral("/control/emoji-preferences/raise-version"),
               [&state, store](const Request &request, auto exchange) {
                   const QByteArray token = request.header("x-standin-control").value_or(QByteArray());
                   // An empty token is refused before the comparison, so a missing header cannot
                   // match a control token that is itself empty.
                   if (!request.peer.isLoopback() || token.isEmpty() ||
                       token != state.controlToken.toUtf8()) {
                       exchange->problem(403, "FORBIDDEN", QStringLiteral("Control route refused"));
                       return;
                   }
                   // An account not touched before is first given the defaults at version 1 and
                   // then raised to 2. A client still holding the earlier version gets 409 on its
                   // next PUT.
                   for (const QString &accountId : state.accounts.keys())
                       raiseVersion(preferencesOf(*store, accountId));
                   exchange->empty(204);
               });
}

} // namespace ovrel::standin

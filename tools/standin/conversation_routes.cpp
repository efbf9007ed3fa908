/*
 * Gives the demo account some ready conversations at registration, then offers a control route
 * that creates one for a chosen account. Both paths need a persona of that account, take a fresh
 * object from makeConversation, adjust it and write it back to State under its id. Only the
 * control route records a change; the seeds are stored silently.
 */
#include "standin/conversation_routes.h"

#include "standin/route_support.h"
#include "standin/standin_json.h"

#include <QDateTime>

namespace ovrel::standin {
namespace {

using json::fromQString;

// The first persona of the account, or none.
std::optional<QString> anyPersonaOf(const State &state, const QString &accountId)
{
    // The map runs from persona id to account id, so the values have to be walked; with several
    // personas the map's own order decides which one is found.
    for (auto it = state.personaOwner.constBegin(); it != state.personaOwner.constEnd(); ++it)
        if (*it == accountId)
            return it.key();
    return std::nullopt;
}

QString minutesAgo(int minutes)
{
    return QDateTime::currentDateTimeUtc().addSecs(-60 * minutes).toString(Qt::ISODateWithMs);
}

void seedConversations(State &state)
{
    // Personas must already be in State when the routes are added, otherwise no conversation is
    // seeded.
    const std::optional<QString> persona = anyPersonaOf(state, State::demoAccountId);
    if (!persona)
        return;
    struct Seed
    {
        const char *title;
        bool pinned;
        const char *status;
        int minutesAgo;
    };
    // Ages are in minutes: 60 * 26 is 26 hours ago, and 60 * 24 * 9 is nine days ago. They all
    // differ, so sorting by last message gives a definite order.
    const Seed seeds[] = {
        {"星港夜航", true, "ACTIVE", 60 * 26},
        {"雨夜书店的约定", false, "ACTIVE", 60 * 50},
        {"旧日信件", false, "ARCHIVED", 60 * 24 * 9},
    };
    for (const Seed &seed : seeds) {
        boost::json::object conversation =
            state.makeConversation(State::demoAccountId, *persona, QString::fromUtf8(seed.title));
        conversation["pinned"] = seed.pinned;
        conversation["status"] = seed.status;
        conversation["last_message_at"] = fromQString(minutesAgo(seed.minutesAgo));
        conversation["updated_at"] = fromQString(minutesAgo(seed.minutesAgo));
        state.conversations[textOf(conversation["id"])] = conversation;
    }
}

} // namespace

void addConversationRoutes(RouteTable &routes, State &state)
{
    seedConversations(state);

    routes.add(
        "POST", QStringLiteral("/control/conversations"), [&state](const Request &request, auto exchange) {
            if (!admitted(state, request, *exchange))
                return;
            const auto body = request.jsonBody();
            const std::optional<QString> title = body ? textAt(*body, "title") : std::nullopt;
            // A missing body, a missing title and a title of blanks end the same way. Trimming
            // serves this test only; the title is stored with its outer spaces.
            if (!title || title->trimmed().isEmpty()) {
                exchange->problem(400, "VALIDATION_ERROR", QStringLiteral("A title is required"));
                return;
            }
            // Lower-casing lets an address typed in capitals match, provided accountByEmail has
            // lower-case keys.
            const QString email = textAt(*body, "email").value_or(State::demoEmail).toLower();
            const QString accountId = state.accountByEmail.value(email);
            const std::optional<QString> persona = anyPersonaOf(state, accountId);
            if (accountId.isEmpty() || !persona) {
                exchange->problem(404, "NOT_FOUND", QStringLiteral("No such account or it has no persona"));
                return;
            }
            boost::json::object conversation = state.makeConversation(accountId, *persona, *title);
            conversation["last_message_at"] = fromQString(State::now());
            const QString id = textOf(conversation["id"]);
            // Stored before the change is recorded, so a reader that follows the change to this id
            // finds the finished conversation.
            state.conversations[id] = conversation;
            state.recordChange(accountId, QStringLiteral("CREATE"), QStringLiteral("CONVERSATION"), id, 1);
            exchange->json(201, conversation);
        });
}

} // namespace ovrel::standin

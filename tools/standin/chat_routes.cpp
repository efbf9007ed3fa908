#include "standin/chat_routes.h"

#include "standin/standin_json.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QElapsedTimer>
#include <QPointer>
#include <QTimer>
#include <algorithm>
#include <boost/json/serialize.hpp>

namespace ovrel::standin {
namespace {

using json::fromQString;

// The reply every run plays: two bubbles, streamed in small pieces.
const QList<QStringList> &scriptedReply()
{
    static const QList<QStringList> bubbles = {
        {QStringLiteral("好的，"), QStringLiteral("我明白了。"), QStringLiteral("我们沿着小路"),
         QStringLiteral("慢慢往上走，"), QStringLiteral("边走边说。")},
        {QStringLiteral("**提示**："), QStringLiteral("这是演示服务"), QStringLiteral("回放的固定回复。")},
    };
    return bubbles;
}

// One generation run: its events, each due some time after the run started.
struct Run
{
    QString id;
    QString conversationId;
    QString turnId;
    QList<boost::json::object> events; // seq is index + 1
    QList<qint64> dueMs;
    QElapsedTimer clock;
    bool ended = false; // the assistant turn holds its final state
};

struct ChatData
{
    QHash<QString, std::shared_ptr<Run>> runs;
    std::chrono::milliseconds pause{120};
};

boost::json::object event(const Run &run, const char *name, qint64 seq)
{
    boost::json::object object;
    object["event"] = name;
    object["seq"] = seq;
    object["run_id"] = fromQString(run.id);
    return object;
}

QByteArray frame(const boost::json::object &object)
{
    const std::string data = boost::json::serialize(object);
    return "id: " + QByteArray::number(object.at("seq").as_int64()) + "\nevent: " +
           QByteArray(object.at("event").as_string().data(),
                      qsizetype(object.at("event").as_string().size())) +
           "\ndata: " + QByteArray(data.data(), qsizetype(data.size())) + "\n\n";
}

boost::json::object *findTurn(State &state, const QString &conversationId, const QString &turnId)
{
    for (boost::json::object &turn : state.turns[conversationId])
        if (textOf(turn["id"]) == turnId)
            return &turn;
    return nullptr;
}

// The assistant turn after the run has ended or stopped, with the text streamed so far.
void settle(State &state, Run &run, const char *status, qsizetype eventsPlayed)
{
    if (run.ended)
        return;
    run.ended = true;
    QString text;
    for (qsizetype i = 0; i < eventsPlayed && i < run.events.size(); ++i) {
        const boost::json::object &e = run.events[i];
        if (textOf(e.at("event")) == QLatin1String("text.delta")) {
            if (e.at("bubble_index").as_int64() > 0 && !text.endsWith(QLatin1String("\n\n")))
                text += QStringLiteral("\n\n");
            text += textOf(e.at("delta"));
        }
    }
    boost::json::object *turn = findTurn(state, run.conversationId, run.turnId);
    if (!turn)
        return;
    const QString branch = textOf((*turn)["branch_id"]);
    boost::json::object replacement = State::makeTurn(run.conversationId, branch, run.id, "ASSISTANT",
                                                      (*turn)["ordinal"].as_int64(), status, text);
    replacement["id"] = (*turn)["id"];
    replacement["version"] = (*turn)["version"].as_int64() + 1;
    *turn = std::move(replacement);
}

std::shared_ptr<Run> startRun(State &state, ChatData &data, const QString &conversationId,
                              const QString &turnId)
{
    auto run = std::make_shared<Run>();
    run->id = State::newId();
    run->conversationId = conversationId;
    run->turnId = turnId;
    run->clock.start();
    qint64 at = 0;
    auto add = [&](boost::json::object object, qint64 after) {
        at += after;
        run->events.append(std::move(object));
        run->dueMs.append(at);
    };
    const qint64 pause = data.pause.count();
    qint64 seq = 0;
    for (qsizetype b = 0; b < scriptedReply().size(); ++b) {
        boost::json::object started = event(*run, "bubble.started", ++seq);
        started["bubble_index"] = b;
        add(started, b == 0 ? pause * 2 : pause * 3);
        for (const QString &piece : scriptedReply()[b]) {
            boost::json::object delta = event(*run, "text.delta", ++seq);
            delta["bubble_index"] = b;
            delta["delta"] = fromQString(piece);
            add(delta, pause);
        }
    }
    add(event(*run, "message.committed", ++seq), pause);
    add(event(*run, "usage.available", ++seq), pause / 2);
    add(event(*run, "run.completed", ++seq), pause / 2);
    data.runs.insert(run->id, run);
    std::weak_ptr<Run> weak = run;
    QTimer::singleShot(std::chrono::milliseconds(at), [&state, weak] {
        if (auto alive = weak.lock())
            settle(state, *alive, "COMPLETED", alive->events.size());
    });
    return run;
}

// Plays the run's events after `after` as they come due; breaks off after `dropAfter` events.
void play(std::shared_ptr<Run> run, std::shared_ptr<Exchange> exchange, qint64 next, int dropAfter,
          int sent = 0)
{
    while (exchange->isOpen()) {
        if (next > run->events.size()) {
            exchange->finish();
            return;
        }
        const qint64 wait = run->dueMs[next - 1] - run->clock.elapsed();
        if (wait > 0) {
            QTimer::singleShot(std::chrono::milliseconds(wait), [run, exchange, next, dropAfter, sent] {
                play(run, exchange, next, dropAfter, sent);
            });
            return;
        }
        if (dropAfter >= 0 && sent >= dropAfter) {
            exchange->drop();
            return;
        }
        exchange->send(frame(run->events[next - 1]));
        ++next;
        ++sent;
    }
}

const Account *owner(State &state, const Request &request, Exchange &exchange,
                     const QHash<QString, QString> &owners, const QString &id)
{
    const Account *account = state.authorize(request, exchange);
    if (!account)
        return nullptr;
    if (owners.value(id) != account->id) {
        exchange.problem(404, "NOT_FOUND", QStringLiteral("Not found"));
        return nullptr;
    }
    return account;
}

boost::json::object generationStart(const boost::json::object &userTurn, const QString &outputTurnId,
                                    const QString &runId)
{
    boost::json::object answer;
    answer["user_turn"] = userTurn;
    answer["output_turn_id"] = fromQString(outputTurnId);
    answer["generation_run_id"] = fromQString(runId);
    return answer;
}

} // namespace

void addChatRoutes(RouteTable &routes, State &state)
{
    auto data = std::make_shared<ChatData>();
    if (const int pause = qEnvironmentVariableIntValue("OVRELCHAT_STANDIN_PAUSE_MS"); pause > 0)
        data->pause = std::chrono::milliseconds(pause);

    routes.add("GET", QStringLiteral("/v1/personas"), [&state](const Request &request, auto exchange) {
        const Account *account = state.authorize(request, *exchange);
        if (!account)
            return;
        boost::json::array items;
        for (auto it = state.personas.constBegin(); it != state.personas.constEnd(); ++it)
            if (state.personaOwner.value(it.key()) == account->id)
                items.push_back(*it);
        exchange->json(200, boost::json::object{{"items", items}});
    });

    routes.add("POST", QStringLiteral("/v1/personas"), [&state](const Request &request, auto exchange) {
        const Account *account = state.authorize(request, *exchange);
        if (!account)
            return;
        const auto body = request.jsonBody();
        const auto *content = body ? body->if_contains("content") : nullptr;
        if (!content || !content->is_object() || !textAt(content->get_object(), "name")) {
            exchange->problem(422, "VALIDATION_ERROR", QStringLiteral("A persona needs a name"));
            return;
        }
        boost::json::object persona = state.makePersona(account->id, content->get_object());
        state.recordChange(account->id, QStringLiteral("CREATE"), QStringLiteral("PERSONA"),
                           textOf(persona["id"]), 1);
        exchange->json(201, persona);
    });

    routes.add("GET", QStringLiteral("/v1/conversations"), [&state](const Request &request, auto exchange) {
        const Account *account = state.authorize(request, *exchange);
        if (!account)
            return;
        const QString status = request.query.queryItemValue(QStringLiteral("status"));
        const QString search = request.query.queryItemValue(QStringLiteral("search"), QUrl::FullyDecoded);
        QList<boost::json::object> found;
        for (auto it = state.conversations.constBegin(); it != state.conversations.constEnd(); ++it) {
            if (state.conversationOwner.value(it.key()) != account->id)
                continue;
            if (!status.isEmpty() && textOf(it->at("status")) != status)
                continue;
            if (!search.isEmpty() && !textOf(it->at("title")).contains(search, Qt::CaseInsensitive))
                continue;
            found.append(*it);
        }
        // Pinned first, then the most recent activity first (ISO texts in UTC sort as times).
        const auto activity = [](const boost::json::object &c) {
            return c.at("last_message_at").is_string() ? textOf(c.at("last_message_at"))
                                                       : textOf(c.at("updated_at"));
        };
        std::sort(found.begin(), found.end(),
                  [&](const boost::json::object &a, const boost::json::object &b) {
                      if (a.at("pinned").as_bool() != b.at("pinned").as_bool())
                          return a.at("pinned").as_bool();
                      if (activity(a) != activity(b))
                          return activity(a) > activity(b);
                      return textOf(a.at("id")) < textOf(b.at("id"));
                  });
        boost::json::array items;
        for (const boost::json::object &conversation : std::as_const(found))
            items.push_back(conversation);
        exchange->json(200, boost::json::object{{"items", items}});
    });

    routes.add("GET", QStringLiteral("/v1/conversations/:id"),
               [&state](const Request &request, auto exchange) {
                   const QString id = request.parameters.value(QStringLiteral("id"));
                   if (owner(state, request, *exchange, state.conversationOwner, id))
                       exchange->json(200, state.conversations[id]);
               });

    routes.add("POST", QStringLiteral("/v1/conversations"), [&state](const Request &request, auto exchange) {
        const Account *account = state.authorize(request, *exchange);
        if (!account)
            return;
        const auto body = request.jsonBody();
        const QString personaId = body ? textAt(*body, "persona_id").value_or(QString()) : QString();
        if (state.personaOwner.value(personaId) != account->id) {
            exchange->problem(422, "VALIDATION_ERROR", QStringLiteral("Unknown persona"));
            return;
        }
        const QString name =
            textOf(state.personas[personaId]["current_version"].as_object()["content"].as_object()["name"]);
        boost::json::object conversation = state.makeConversation(account->id, personaId, name);
        state.recordChange(account->id, QStringLiteral("CREATE"), QStringLiteral("CONVERSATION"),
                           textOf(conversation["id"]), 1);
        exchange->json(201, conversation);
    });

    routes.add("GET", QStringLiteral("/v1/conversations/:id/turns"),
               [&state](const Request &request, auto exchange) {
                   const QString id = request.parameters.value(QStringLiteral("id"));
                   if (!owner(state, request, *exchange, state.conversationOwner, id))
                       return;
                   boost::json::array items;
                   for (const boost::json::object &turn : std::as_const(state.turns[id]))
                       items.push_back(turn);
                   exchange->json(200, boost::json::object{{"items", items}});
               });

    routes.add("POST", QStringLiteral("/v1/conversations/:id/turns"),
               [&state, data](const Request &request, auto exchange) {
                   const QString id = request.parameters.value(QStringLiteral("id"));
                   if (!owner(state, request, *exchange, state.conversationOwner, id))
                       return;
                   const auto body = request.jsonBody();
                   QString text;
                   if (const auto *parts = body ? body->if_contains("parts") : nullptr;
                       parts && parts->is_array())
                       for (const auto &part : parts->get_array())
                           if (part.is_object())
                               text += textAt(part.get_object(), "markdown").value_or(QString());
                   if (text.trimmed().isEmpty()) {
                       exchange->problem(422, "VALIDATION_ERROR", QStringLiteral("Empty message"));
                       return;
                   }
                   boost::json::object &conversation = state.conversations[id];
                   const QString branch =
                       body ? textAt(*body, "branch_id").value_or(textOf(conversation["active_branch_id"]))
                            : textOf(conversation["active_branch_id"]);
                   QList<boost::json::object> &list = state.turns[id];
                   const qint64 ordinal = list.size() + 1;
                   boost::json::object user =
                       State::makeTurn(id, branch, std::nullopt, "USER", ordinal, "COMPLETED", text);
                   const QString runPlaceholder = State::newId();
                   boost::json::object assistant = State::makeTurn(id, branch, runPlaceholder, "ASSISTANT",
                                                                   ordinal + 1, "STREAMING", QString());
                   const QString assistantId = textOf(assistant["id"]);
                   list.append(user);
                   list.append(assistant);
                   state.turnConversation.insert(textOf(user["id"]), id);
                   state.turnConversation.insert(assistantId, id);
                   std::shared_ptr<Run> run = startRun(state, *data, id, assistantId);
                   findTurn(state, id, assistantId)->operator[]("generation_run_id") = fromQString(run->id);
                   conversation["last_message_at"] = fromQString(State::now());
                   exchange->json(202, generationStart(user, assistantId, run->id));
               });

    routes.add("POST", QStringLiteral("/v1/message-turns/:id/retries"),
               [&state, data](const Request &request, auto exchange) {
                   const QString turnId = request.parameters.value(QStringLiteral("id"));
                   const QString conversationId = state.turnConversation.value(turnId);
                   if (!owner(state, request, *exchange, state.conversationOwner, conversationId))
                       return;
                   boost::json::object *turn = findTurn(state, conversationId, turnId);
                   if (!turn) {
                       exchange->problem(404, "NOT_FOUND", QStringLiteral("Not found"));
                       return;
                   }
                   const QString branch = textOf((*turn)["branch_id"]);
                   QList<boost::json::object> &list = state.turns[conversationId];
                   boost::json::object assistant =
                       State::makeTurn(conversationId, branch, State::newId(), "ASSISTANT", list.size() + 1,
                                       "STREAMING", QString());
                   const QString assistantId = textOf(assistant["id"]);
                   list.append(assistant);
                   state.turnConversation.insert(assistantId, conversationId);
                   std::shared_ptr<Run> run = startRun(state, *data, conversationId, assistantId);
                   findTurn(state, conversationId, assistantId)->operator[]("generation_run_id") =
                       fromQString(run->id);
                   // The turn that was retried stands for the user's side of the new run.
                   exchange->json(
                       202, generationStart(*findTurn(state, conversationId, turnId), assistantId, run->id));
               });

    routes.add("DELETE", QStringLiteral("/v1/message-turns/:id"),
               [&state](const Request &request, auto exchange) {
                   const QString turnId = request.parameters.value(QStringLiteral("id"));
                   const QString conversationId = state.turnConversation.value(turnId);
                   if (!owner(state, request, *exchange, state.conversationOwner, conversationId))
                       return;
                   boost::json::object *turn = findTurn(state, conversationId, turnId);
                   const QByteArray expected =
                       turn ? "\"" + QByteArray::number((*turn)["version"].as_int64()) + "\"" : QByteArray();
                   if (!turn || request.header("if-match") != expected) {
                       exchange->problem(turn ? 412 : 404, turn ? "VERSION_MISMATCH" : "NOT_FOUND",
                                         QStringLiteral("Refused"));
                       return;
                   }
                   state.turns[conversationId].removeIf(
                       [&](const boost::json::object &t) { return textOf(t.at("id")) == turnId; });
                   state.turnConversation.remove(turnId);
                   exchange->empty(204);
               });

    routes.add(
        "POST", QStringLiteral("/v1/generation-runs/:id/cancellations"),
        [&state, data](const Request &request, auto exchange) {
            const std::shared_ptr<Run> run = data->runs.value(request.parameters.value(QStringLiteral("id")));
            if (!run || !owner(state, request, *exchange, state.conversationOwner, run->conversationId)) {
                if (!run)
                    exchange->problem(404, "NOT_FOUND", QStringLiteral("Not found"));
                return;
            }
            if (!run->ended) {
                // Everything not yet due is replaced by the stop.
                const qint64 now = run->clock.elapsed();
                qsizetype played = 0;
                while (played < run->dueMs.size() && run->dueMs[played] <= now)
                    ++played;
                run->events.resize(played);
                run->dueMs.resize(played);
                run->events.append(event(*run, "run.stopped", played + 1));
                run->dueMs.append(now);
                settle(state, *run, "PARTIAL", played);
            }
            exchange->empty(202);
        });

    routes.add("GET", QStringLiteral("/v1/generation-runs/:id/events"),
               [&state, data](const Request &request, auto exchange) {
                   const std::shared_ptr<Run> run =
                       data->runs.value(request.parameters.value(QStringLiteral("id")));
                   if (!run) {
                       exchange->problem(404, "NOT_FOUND", QStringLiteral("Not found"));
                       return;
                   }
                   if (!owner(state, request, *exchange, state.conversationOwner, run->conversationId))
                       return;
                   const qint64 last = request.header("last-event-id").value_or("0").toLongLong();
                   const int dropAfter = std::exchange(state.faults.dropStreamAfterEvents, -1);
                   exchange->startStream(
                       200, {{"content-type", "text/event-stream"}, {"cache-control", "no-cache"}});
                   play(run, exchange, last + 1, dropAfter);
               });
}

} // namespace ovrel::standin

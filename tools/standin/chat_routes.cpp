#include "standin/chat_routes.h"

#include "standin/attachment_routes.h"
#include "standin/composer_routes.h"
#include "standin/route_support.h"
#include "standin/standin_json.h"
#include "standin/sticker_routes.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QElapsedTimer>
#include <QMap>
#include <QPointer>
#include <QTimer>
#include <algorithm>
#include <boost/json/serialize.hpp>
#include <functional>
#include <limits>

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
    // The index of "message.committed": from it on, every event announces a stored reply.
    qsizetype committedAt = std::numeric_limits<qsizetype>::max();
    // Stores the reply as completed (once; nothing after a stop stored it as partial).
    std::function<void()> commit;
};

// A branch forked from another one: it sees its parent's turns up to `forkOrdinal`, then its own.
// A branch id that is not listed here is a conversation's first branch.
struct Branch
{
    QString id;
    QString conversationId;
    QString name;
    QString parent;
    qint64 forkOrdinal = 0;
    QString createdAt;
};

struct ChatData
{
    QHash<QString, std::shared_ptr<Run>> runs;
    std::chrono::milliseconds pause{120};
    QHash<QString, Branch> branches;
    QHash<QString, boost::json::object> revisions; // by id, with "turn_id"
};

boost::json::object event(const Run &run, const char *name, qint64 seq)
{
    boost::json::object object;
    object["event"] = name;
    object["seq"] = seq;
    object["run_id"] = fromQString(run.id);
    return object;
}

boost::json::object *findTurn(State &state, const QString &conversationId, const QString &turnId)
{
    for (boost::json::object &turn : state.turns[conversationId])
        if (textOf(turn["id"]) == turnId)
            return &turn;
    return nullptr;
}

// The turns the branch shows, in ordinal order.
QList<boost::json::object *> visibleTurns(State &state, const ChatData &data, const QString &conversationId,
                                          const QString &branchId)
{
    QList<std::pair<QString, qint64>> chain; // branch, highest ordinal seen from it
    QString branch = branchId;
    qint64 limit = std::numeric_limits<qint64>::max();
    while (!branch.isEmpty() && chain.size() < 1000) {
        chain.append({branch, limit});
        const auto found = data.branches.constFind(branch);
        if (found == data.branches.constEnd())
            break;
        limit = qMin(limit, found->forkOrdinal);
        branch = found->parent;
    }
    QList<boost::json::object *> out;
    for (boost::json::object &turn : state.turns[conversationId]) {
        const QString turnBranch = textOf(turn["branch_id"]);
        const qint64 ordinal = turn["ordinal"].as_int64();
        for (const auto &[id, highest] : std::as_const(chain))
            if (id == turnBranch && ordinal <= highest) {
                out.append(&turn);
                break;
            }
    }
    std::stable_sort(out.begin(), out.end(), [](const auto *a, const auto *b) {
        return a->at("ordinal").as_int64() < b->at("ordinal").as_int64();
    });
    return out;
}

QString activeBranch(State &state, const QString &conversationId)
{
    return textOf(state.conversations[conversationId]["active_branch_id"]);
}

Branch &addBranch(ChatData &data, const QString &conversationId, const QString &parent, qint64 forkOrdinal,
                  const QString &name)
{
    Branch branch{State::newId(), conversationId, name, parent, forkOrdinal, State::now()};
    return data.branches[branch.id] = branch;
}

boost::json::object branchJson(const Branch &branch)
{
    return boost::json::object{{"id", fromQString(branch.id)},
                               {"conversation_id", fromQString(branch.conversationId)},
                               {"name", fromQString(branch.name)},
                               {"created_at", fromQString(branch.createdAt)}};
}

// The plain text of a stored turn, for the excerpt of a quote.
QString excerptOf(const boost::json::object &turn)
{
    QStringList texts;
    for (const auto &bubble : turn.at("current_revision").as_object().at("bubbles").as_array())
        for (const auto &part : bubble.as_object().at("parts").as_array())
            for (const char *key : {"markdown", "code", "quoted_excerpt"})
                if (const auto *text = part.as_object().if_contains(key); text && text->is_string())
                    texts.append(textOf(*text).trimmed());
    texts.removeAll(QString());
    return texts.join(QStringLiteral("\n\n")).left(200);
}

boost::json::object storedPart(const char *kind)
{
    boost::json::object part;
    part["id"] = fromQString(State::newId());
    part["kind"] = kind;
    part["markdown"] = nullptr;
    part["code"] = nullptr;
    part["language"] = nullptr;
    part["quoted_excerpt"] = nullptr;
    part["attachment_id"] = nullptr;
    part["attachment_kind"] = nullptr;
    part["alt_text"] = nullptr;
    part["quoted_turn_id"] = nullptr;
    part["quoted_revision_id"] = nullptr;
    return part;
}

// The parts of a request body as the service stores them; none when a part is malformed or the
// message would be empty.
std::optional<boost::json::array> storedParts(State &state, const QString &conversationId,
                                              const boost::json::object &body)
{
    const auto *parts = body.if_contains("parts");
    if (!parts || !parts->is_array())
        return std::nullopt;
    boost::json::array out;
    bool content = false;
    for (const auto &value : parts->get_array()) {
        if (!value.is_object())
            return std::nullopt;
        const boost::json::object &part = value.get_object();
        const QString kind = textAt(part, "kind").value_or(QString());
        if (kind == QLatin1String("MARKDOWN")) {
            const QString text = textAt(part, "markdown").value_or(QString());
            if (text.trimmed().isEmpty())
                return std::nullopt;
            boost::json::object stored = storedPart("MARKDOWN");
            stored["markdown"] = fromQString(text);
            out.push_back(std::move(stored));
            content = true;
        } else if (kind == QLatin1String("ATTACHMENT")) {
            const auto id = textAt(part, "attachment_id");
            const auto ready =
                id ? readyAttachmentPart(state, state.conversationOwner.value(conversationId), *id)
                   : std::nullopt;
            if (!ready)
                return std::nullopt;
            boost::json::object stored = storedPart("ATTACHMENT");
            stored["attachment_id"] = fromQString(*id);
            stored["attachment_kind"] = fromQString(ready->kind);
            stored["alt_text"] = fromQString(ready->filename);
            out.push_back(std::move(stored));
            content = true;
        } else if (kind == QLatin1String("QUOTE")) {
            const auto turnId = textAt(part, "quoted_turn_id");
            const auto revisionId = textAt(part, "quoted_revision_id");
            const boost::json::object *quoted = nullptr;
            if (turnId)
                for (const boost::json::object &turn : std::as_const(state.turns[conversationId]))
                    if (textOf(turn.at("id")) == *turnId)
                        quoted = &turn;
            if (!quoted || !revisionId)
                return std::nullopt;
            boost::json::object stored = storedPart("QUOTE");
            stored["quoted_turn_id"] = fromQString(*turnId);
            stored["quoted_revision_id"] = fromQString(*revisionId);
            stored["quoted_excerpt"] = fromQString(excerptOf(*quoted));
            out.push_back(std::move(stored));
        } else {
            return std::nullopt;
        }
    }
    if (!content)
        return std::nullopt;
    return out;
}

boost::json::object turnWithParts(const QString &conversationId, const QString &branchId, const char *role,
                                  qint64 ordinal, boost::json::array parts)
{
    boost::json::object turn =
        State::makeTurn(conversationId, branchId, std::nullopt, role, ordinal, "COMPLETED", QString());
    boost::json::object bubble{{"index", 0}, {"parts", std::move(parts)}};
    turn["current_revision"].as_object()["bubbles"] = boost::json::array{std::move(bubble)};
    return turn;
}

// The answer to a stale or missing "if-match"; false when the precondition holds.
bool refusedPrecondition(const Request &request, Exchange &exchange, qint64 version)
{
    const auto header = request.header("if-match");
    if (!header) {
        exchange.problem(428, "PRECONDITION_REQUIRED", QStringLiteral("if-match is required"));
        return true;
    }
    if (*header != "\"" + QByteArray::number(version) + "\"") {
        exchange.problem(409, "VERSION_CONFLICT", QStringLiteral("The turn changed"));
        return true;
    }
    return false;
}

// The assistant turn after the run has ended or stopped: one bubble per bubble streamed so far,
// each with exactly the text streamed into it.
void settle(State &state, Run &run, const char *status, qsizetype eventsPlayed)
{
    if (run.ended)
        return;
    run.ended = true;
    QMap<qint64, QString> texts; // by bubble index
    for (qsizetype i = 0; i < eventsPlayed && i < run.events.size(); ++i) {
        const boost::json::object &e = run.events[i];
        if (textOf(e.at("event")) == QLatin1String("text.delta"))
            texts[e.at("bubble_index").as_int64()] += textOf(e.at("delta"));
    }
    boost::json::object *turn = findTurn(state, run.conversationId, run.turnId);
    if (!turn)
        return;
    const QString branch = textOf((*turn)["branch_id"]);
    boost::json::object replacement = State::makeTurn(run.conversationId, branch, run.id, "ASSISTANT",
                                                      (*turn)["ordinal"].as_int64(), status, QString());
    boost::json::array bubbles;
    for (const QString &text : std::as_const(texts)) {
        if (text.isEmpty())
            continue;
        boost::json::object part = storedPart("MARKDOWN");
        part["markdown"] = fromQString(text);
        bubbles.push_back(boost::json::object{{"index", qint64(bubbles.size())},
                                              {"parts", boost::json::array{std::move(part)}}});
    }
    replacement["current_revision"].as_object()["bubbles"] = std::move(bubbles);
    replacement["id"] = (*turn)["id"];
    replacement["version"] = (*turn)["version"].as_int64() + 1;
    *turn = std::move(replacement);
}

std::shared_ptr<Run> startRun(State &state, ChatData &data, const QString &conversationId,
                              const QString &turnId, bool stickers = false)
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
    run->committedAt = run->events.size();
    add(event(*run, "message.committed", ++seq), pause);
    add(event(*run, "usage.available", ++seq), pause / 2);
    if (stickers) {
        // A message about stickers: the service suggests one, or queues it under an active grant.
        if (const std::optional<QString> jobId = queueStickerJob(state, conversationId, turnId)) {
            boost::json::object queued = event(*run, "emoji.generation_queued", ++seq);
            queued["image_generation_job_id"] = fromQString(*jobId);
            queued["assistant_turn_id"] = fromQString(turnId);
            add(queued, pause / 2);
        } else {
            boost::json::object decision = event(*run, "emoji.decision", ++seq);
            decision["assistant_turn_id"] = fromQString(turnId);
            decision["decision"] = boost::json::object{{"recommendation", "ASK_IMAGE_GENERATION"}};
            add(decision, pause / 2);
        }
        add(event(*run, "emoji.completed", ++seq), pause / 2);
    } else {
        add(event(*run, "run.completed", ++seq), pause / 2);
    }
    data.runs.insert(run->id, run);
    std::weak_ptr<Run> weak = run;
    run->commit = [&state, weak] {
        if (auto alive = weak.lock())
            settle(state, *alive, "COMPLETED", alive->events.size());
    };
    // As a real service, the reply is stored before the commit is announced: when it falls due even
    // with no stream open, and in any case before a stream sends the commit or anything after it.
    QTimer::singleShot(std::chrono::milliseconds(run->dueMs[run->committedAt]), run->commit);
    return run;
}

// How the next stream breaks off, if at all: after this many events sent (-1: never).
struct StreamFault
{
    int dropAfter = -1; // close the connection between two frames
    int cutAfter = -1;  // send half of the next frame, close without the closing chunk
    int endAfter = -1;  // end the body cleanly before the run's end
};

// Plays the run's events from `next` on as they come due.
void play(std::shared_ptr<Run> run, std::shared_ptr<Exchange> exchange, qint64 next, StreamFault fault,
          int sent = 0)
{
    while (exchange->isOpen()) {
        if (next > run->events.size()) {
            exchange->finish();
            return;
        }
        const qint64 wait = run->dueMs[next - 1] - run->clock.elapsed();
        if (wait > 0) {
            QTimer::singleShot(std::chrono::milliseconds(wait), [run, exchange, next, fault, sent] {
                play(run, exchange, next, fault, sent);
            });
            return;
        }
        if (fault.dropAfter >= 0 && sent >= fault.dropAfter) {
            exchange->drop();
            return;
        }
        if (fault.cutAfter >= 0 && sent >= fault.cutAfter) {
            const QByteArray whole = eventFrame(run->events[next - 1]);
            exchange->send(whole.left(whole.size() / 2));
            exchange->drop();
            return;
        }
        if (fault.endAfter >= 0 && sent >= fault.endAfter) {
            exchange->finish();
            return;
        }
        if (next - 1 >= run->committedAt && run->commit)
            run->commit();
        exchange->send(eventFrame(run->events[next - 1]));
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

// A small picture as embedded image data, so a reply shows an image without any file or network.
const char *const samplePicture =
    "data:image/png;base64,iVBORw0KGgoAAAANSUhEUgAAABgAAAAYCAIAAABvFaqvAAAEBUlEQVR42g3MIc9HQADA4ffj/"
    "KMomSCYdMkEwaRLJgi/SZdMEEy6ZIJg0iUTBJMuiqKP8no+wPP3wzpYF+tjQ6zAJtgMK7ElFqzCttgeq7ETdsEa7I49sRZ7Yx/si/"
    "37cTlcLpfPFXIJroQr45JcJRdciqvl6rk018S1cBmunevkslw318P1cn3R4XC4HD5HyCE4Eo6MQ3KUHHAojpaj59AcE8fCYTh2jpPDct"
    "wcD8fL8UWbw+ay+Wwhm2BL2DI2yVaywabYWraeTbNNbAubYdvZTjbLdrM9bC/"
    "bFxkH42J8TIgRmASTYSSmxIBRmBbTYzRmwiwYg9kxJ8ZibsyDeTFftDqsLqvPGrIK1oQ1Y5WsJSusirVl7Vk168S6sBrWnfVktaw368P"
    "6sn7R7DC7zD5zyCyYE+aMWTKXzDAr5pa5Z9bME/PCbJh35pPZMt/MD/PL/"
    "EWjw+gy+owho2BMGDNGyVgywqgYW8aeUTNOjAujYdwZT0bLeDM+jC/jF2kH7aJ9dIgW6ASdoSW6RINW6BbdozV6Qi9og97RJ9qib/"
    "SDftFfNDgMLoPPEDIIhoQhY5AMJQMMiqFl6Bk0w8SwMBiGneFksAw3w8PwMnxR59C5dD5dSCfoErqMTtKVdNApupaup9N0E91CZ+"
    "h2upPO0t10D91L90WNQ+PS+DQhjaBJaDIaSVPSQKNoWpqeRtNMNAuNodlpThpLc9M8NC/"
    "NFykH5aJ8VIgSqASVoSSqRIFSqBbVozRqQi0og9pRJ8qibtSDelFfVDvULrVPHVIL6oQ6o5bUJTXUirql7qk19US9UBvqnfqkttQ39UP"
    "9Un9R5VC5VD5VSCWoEqqMSlKVVFApqpaqp9JUE9VCZah2qpPKUt1UD9VL9UWFQ+FS+"
    "BQhhaBIKDIKSVFSQKEoWoqeQlNMFAuFodgpTgpLcVM8FC/"
    "FF0kH6SJ9ZIgUyASZISWyRIJUyBbZIzVyQi5Ig9yRJ9Iib+SDfJFflDvkLrlPHpIL8oQ8I5fkJTnkirwl78k1+US+kBvynfwkt+Q3+"
    "UP+kn9R6pC6pD5pSCpIE9KMVJKWpJAq0pa0J9WkE+lCakh30pPUkt6kD+lL+kWxQ+wS+8QhsSBOiDNiSVwSQ6yIW+"
    "KeWBNPxAuxId6JT2JLfBM/xC/"
    "xFwkH4SJ8RIgQiASRISSiRIBQiBbRIzRiQiwIg9gRJ8IibsSDeBFfFDlELpFPFBIJooQoI5JEJRFEiqgl6ok00US0EBminegkskQ30UP"
    "0En1R4BC4BD5BSCAIEoKMQBKUBBAogpagJ9AEE8FCYAh2gpPAEtwED8FL8EWeg+fi+XghnsBL8DI8iVfigafwWrweT+"
    "NNeAuewdvxTjyLd+M9eC/eP+d1Xe4OhmAzAAAAAElFTkSuQmCC";

// A conversation whose turns show every kind of part the transcript draws: Markdown with code,
// lists, a table, Chinese text and two images (embedded data, which shows, and a local path, which
// never does), a code part, a quote, an attachment, a stopped reply, a system event and a failed reply.
void seedTranscript(State &state)
{
    QString personaId;
    for (auto it = state.personas.constBegin(); it != state.personas.constEnd(); ++it)
        if (state.personaOwner.value(it.key()) == State::demoAccountId && personaId.isEmpty())
            personaId = it.key();
    if (personaId.isEmpty())
        return;
    boost::json::object conversation =
        state.makeConversation(State::demoAccountId, personaId, QStringLiteral("排版演示：代码、列表与表格"));
    const QString id = textOf(conversation["id"]);
    const QString branch = textOf(conversation["active_branch_id"]);
    QList<boost::json::object> &list = state.turns[id];
    auto markdown = [](const QString &text) {
        boost::json::object part = storedPart("MARKDOWN");
        part["markdown"] = fromQString(text);
        return part;
    };
    auto add = [&](const char *role, const char *status, QList<boost::json::array> bubbles, bool run) {
        boost::json::object turn =
            State::makeTurn(id, branch, run ? std::optional<QString>(State::newId()) : std::nullopt, role,
                            qint64(list.size()) + 1, status, QString());
        boost::json::array stored;
        for (qsizetype i = 0; i < bubbles.size(); ++i)
            stored.push_back(boost::json::object{{"index", i}, {"parts", bubbles[i]}});
        turn["current_revision"].as_object()["bubbles"] = std::move(stored);
        state.turnConversation.insert(textOf(turn["id"]), id);
        list.append(std::move(turn));
        return textOf(list.last()["id"]);
    };

    add("USER", "COMPLETED", {{markdown(QStringLiteral("请演示一下：代码、列表和表格都怎么显示？"))}}, false);

    boost::json::object code = storedPart("CODE");
    code["code"] = "def route(weather):\n    if weather == \"fog\":\n        return \"east-steps\"\n    "
                   "return \"ridge\"";
    code["language"] = "python";
    const QString guideTurn = add(
        "ASSISTANT", "COMPLETED",
        {{markdown(QStringLiteral("## 今天的路线\n"
                                  "雾还没散，我们分三段走：\n"
                                  "第一行和第二行之间是软换行。\n\n"
                                  "1. 东侧石阶，约 **40 分钟**\n"
                                  "2. 松林小路，可以看到 `溪水`\n"
                                  "   - 注意湿滑的石头\n"
                                  "   - 带好 [地图](https://example.com/map)\n"
                                  "3. 山脊步道\n\n"
                                  "- [x] 水和干粮\n"
                                  "- [ ] 头灯\n\n"
                                  "| 路段 | 时长 | 难度 |\n"
                                  "|:---|---:|:---:|\n"
                                  "| 石阶 | 40 分钟 | 低 |\n"
                                  "| 松林 | 1 小时 | 中 |\n"
                                  "| 山脊 | 2 小时 | 高 |\n\n"
                                  "> 山里的天气变得快，看到乌云就下撤。\n\n"
                                  "```bash\n./check-weather --area 山口 --hours 6\n```"))},
         {code, markdown(QStringLiteral("路线图示：\n\n![路线示意图](") + QString::fromLatin1(samplePicture) +
                         QStringLiteral(")\n\n本地文件不会被读取：![本地照片](/home/demo/photo.png)"))}},
        true);

    boost::json::object quote = storedPart("QUOTE");
    quote["quoted_turn_id"] = fromQString(guideTurn);
    quote["quoted_revision_id"] = list.last()["current_revision"].as_object()["id"];
    quote["quoted_excerpt"] = fromQString(excerptOf(list.last()).left(60));
    boost::json::object attachment = storedPart("ATTACHMENT");
    attachment["alt_text"] = "山口的照片";
    add("USER", "COMPLETED",
        {{quote, attachment, markdown(QStringLiteral("那松林小路会不会太滑？我上次在那儿摔过一跤。"))}},
        false);
    add("ASSISTANT", "PARTIAL", {{markdown(QStringLiteral("松林小路在雨后确实容易滑，我建议"))}}, true);
    add("SYSTEM_EVENT", "COMPLETED", {{markdown(QStringLiteral("会话设置已更新"))}}, false);
    add("USER", "COMPLETED", {{markdown(QStringLiteral("继续说吧。"))}}, false);
    add("ASSISTANT", "FAILED", {}, true);
    add("USER", "COMPLETED", {{markdown(QStringLiteral("再试一次？"))}}, false);
    add("ASSISTANT", "COMPLETED",
        {{markdown(QStringLiteral("可以。我们先走石阶，到松林前再看看地面。\n\n"
                                  "*慢一点*也没关系，今天时间很充裕。"))},
         {markdown(QStringLiteral("**补充**：带上登山杖。"))}},
        true);
    conversation["last_message_at"] = fromQString(State::now());
    state.conversations[id] = conversation;
}

} // namespace

void addChatRoutes(RouteTable &routes, State &state)
{
    seedTranscript(state);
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
               [&state, data](const Request &request, auto exchange) {
                   const QString id = request.parameters.value(QStringLiteral("id"));
                   if (!owner(state, request, *exchange, state.conversationOwner, id))
                       return;
                   boost::json::array items;
                   for (const boost::json::object *turn :
                        visibleTurns(state, *data, id, activeBranch(state, id)))
                       items.push_back(*turn);
                   exchange->json(200, boost::json::object{{"items", items}});
               });

    routes.add(
        "POST", QStringLiteral("/v1/conversations/:id/turns"),
        [&state, data](const Request &request, auto exchange) {
            const QString id = request.parameters.value(QStringLiteral("id"));
            if (!owner(state, request, *exchange, state.conversationOwner, id))
                return;
            const auto body = request.jsonBody();
            if (body)
                logTurnBody(*body);
            const auto parts = body ? storedParts(state, id, *body) : std::nullopt;
            if (!parts) {
                exchange->problem(422, "VALIDATION_ERROR", QStringLiteral("Empty or malformed message"));
                return;
            }
            boost::json::object &conversation = state.conversations[id];
            const QString branch = textAt(*body, "branch_id").value_or(activeBranch(state, id));
            const QList<boost::json::object *> visible = visibleTurns(state, *data, id, branch);
            const qint64 ordinal = visible.isEmpty() ? 1 : visible.last()->at("ordinal").as_int64() + 1;
            boost::json::object user = turnWithParts(id, branch, "USER", ordinal, *parts);
            boost::json::object assistant =
                State::makeTurn(id, branch, State::newId(), "ASSISTANT", ordinal + 1, "STREAMING", QString());
            const QString assistantId = textOf(assistant["id"]);
            state.turns[id].append(user);
            state.turns[id].append(assistant);
            state.turnConversation.insert(textOf(user["id"]), id);
            state.turnConversation.insert(assistantId, id);
            bool stickers = false;
            for (const auto &part : *parts)
                stickers |=
                    textAt(part.as_object(), "markdown").value_or(QString()).contains(QStringLiteral("表情"));
            std::shared_ptr<Run> run = startRun(state, *data, id, assistantId, stickers);
            findTurn(state, id, assistantId)->operator[]("generation_run_id") = fromQString(run->id);
            conversation["last_message_at"] = fromQString(State::now());
            exchange->json(202, generationStart(user, assistantId, run->id));
        });

    // Both a retry and a resend continue on a new branch, which becomes the listed one: the user
    // turn is copied (a retry) or replaced by the revision (a resend), and a new reply streams.
    auto regenerate = [&state, data](const QString &conversationId, const boost::json::object &userTurn,
                                     std::optional<boost::json::object> revision, const QString &branchName,
                                     Exchange &exchange) {
        const qint64 ordinal = userTurn.at("ordinal").as_int64();
        Branch &branch =
            addBranch(*data, conversationId, activeBranch(state, conversationId), ordinal - 1, branchName);
        boost::json::object user = userTurn;
        user["id"] = fromQString(State::newId());
        user["branch_id"] = fromQString(branch.id);
        user["version"] = 1;
        user["created_at"] = fromQString(State::now());
        if (revision) {
            boost::json::object current;
            current["id"] = (*revision)["id"];
            current["revision"] = (*revision)["revision"];
            current["bubbles"] = (*revision)["bubbles"];
            user["current_revision"] = std::move(current);
        }
        boost::json::object assistant = State::makeTurn(conversationId, branch.id, State::newId(),
                                                        "ASSISTANT", ordinal + 1, "STREAMING", QString());
        const QString userId = textOf(user["id"]);
        const QString assistantId = textOf(assistant["id"]);
        state.turns[conversationId].append(user);
        state.turns[conversationId].append(assistant);
        state.turnConversation.insert(userId, conversationId);
        state.turnConversation.insert(assistantId, conversationId);
        std::shared_ptr<Run> run = startRun(state, *data, conversationId, assistantId);
        findTurn(state, conversationId, assistantId)->operator[]("generation_run_id") = fromQString(run->id);
        // The version stays: the program keeps its copy of the conversation with the new branch.
        boost::json::object &conversation = state.conversations[conversationId];
        conversation["active_branch_id"] = fromQString(branch.id);
        conversation["last_message_at"] = fromQString(State::now());
        exchange.json(202, generationStart(user, assistantId, run->id));
    };

    routes.add(
        "POST", QStringLiteral("/v1/message-turns/:id/retries"),
        [&state, data, regenerate](const Request &request, auto exchange) {
            const QString turnId = request.parameters.value(QStringLiteral("id"));
            const QString conversationId = state.turnConversation.value(turnId);
            if (!owner(state, request, *exchange, state.conversationOwner, conversationId))
                return;
            const QList<boost::json::object *> visible =
                visibleTurns(state, *data, conversationId, activeBranch(state, conversationId));
            qsizetype at = -1;
            for (qsizetype i = 0; i < visible.size(); ++i)
                if (textOf(visible[i]->at("id")) == turnId)
                    at = i;
            if (at < 0) {
                exchange->problem(404, "NOT_FOUND", QStringLiteral("Not found"));
                return;
            }
            if (textOf(visible[at]->at("role")) != QLatin1String("ASSISTANT") || at == 0 ||
                textOf(visible[at - 1]->at("role")) != QLatin1String("USER")) {
                exchange->problem(422, "VALIDATION_ERROR", QStringLiteral("Only a reply can be retried"));
                return;
            }
            regenerate(conversationId, *visible[at - 1], std::nullopt, QStringLiteral("重试"), *exchange);
        });

    routes.add(
        "POST", QStringLiteral("/v1/message-turns/:id/revisions"),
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
            if (refusedPrecondition(request, *exchange, (*turn)["version"].as_int64()))
                return;
            const auto body = request.jsonBody();
            const auto parts = body ? storedParts(state, conversationId, *body) : std::nullopt;
            if (textOf((*turn)["role"]) != QLatin1String("USER") || !parts) {
                exchange->problem(422, "VALIDATION_ERROR", QStringLiteral("Malformed revision"));
                return;
            }
            boost::json::object revision;
            revision["id"] = fromQString(State::newId());
            revision["turn_id"] = fromQString(turnId);
            revision["revision"] = (*turn)["current_revision"].as_object()["revision"].as_int64() + 1;
            revision["bubbles"] = boost::json::array{boost::json::object{{"index", 0}, {"parts", *parts}}};
            revision["created_at"] = fromQString(State::now());
            data->revisions.insert(textOf(revision["id"]), revision);
            exchange->json(201, revision);
        });

    routes.add("POST", QStringLiteral("/v1/message-revisions/:id/resends"),
               [&state, data, regenerate](const Request &request, auto exchange) {
                   const auto found =
                       data->revisions.constFind(request.parameters.value(QStringLiteral("id")));
                   const QString turnId =
                       found == data->revisions.constEnd() ? QString() : textOf(found->at("turn_id"));
                   const QString conversationId = state.turnConversation.value(turnId);
                   if (!owner(state, request, *exchange, state.conversationOwner, conversationId))
                       return;
                   const boost::json::object *turn = findTurn(state, conversationId, turnId);
                   if (!turn) {
                       exchange->problem(404, "NOT_FOUND", QStringLiteral("Not found"));
                       return;
                   }
                   const auto body = request.jsonBody();
                   const QString name =
                       body ? textAt(*body, "branch_name").value_or(QString()).trimmed() : QString();
                   regenerate(conversationId, *turn, *found,
                              name.isEmpty() ? QStringLiteral("编辑后的消息") : name, *exchange);
               });

    routes.add(
        "POST", QStringLiteral("/v1/conversations/:id/branches"),
        [&state, data](const Request &request, auto exchange) {
            const QString id = request.parameters.value(QStringLiteral("id"));
            if (!owner(state, request, *exchange, state.conversationOwner, id))
                return;
            const auto body = request.jsonBody();
            const QString turnId = body ? textAt(*body, "from_turn_id").value_or(QString()) : QString();
            const QString revisionId =
                body ? textAt(*body, "from_revision_id").value_or(QString()) : QString();
            const QString name = body ? textAt(*body, "name").value_or(QString()).trimmed() : QString();
            const boost::json::object *from = nullptr;
            for (const boost::json::object *turn : visibleTurns(state, *data, id, activeBranch(state, id)))
                if (textOf(turn->at("id")) == turnId)
                    from = turn;
            if (!from || name.isEmpty() || name.size() > 100 ||
                textOf(from->at("current_revision").as_object().at("id")) != revisionId) {
                exchange->problem(422, "VALIDATION_ERROR", QStringLiteral("Cannot branch here"));
                return;
            }
            const Branch &branch =
                addBranch(*data, id, activeBranch(state, id), from->at("ordinal").as_int64(), name);
            exchange->json(201, branchJson(branch));
        });

    routes.add("DELETE", QStringLiteral("/v1/message-turns/:id"),
               [&state](const Request &request, auto exchange) {
                   const QString turnId = request.parameters.value(QStringLiteral("id"));
                   const QString conversationId = state.turnConversation.value(turnId);
                   if (!owner(state, request, *exchange, state.conversationOwner, conversationId))
                       return;
                   boost::json::object *turn = findTurn(state, conversationId, turnId);
                   if (!turn) {
                       exchange->problem(404, "NOT_FOUND", QStringLiteral("Not found"));
                       return;
                   }
                   if (refusedPrecondition(request, *exchange, (*turn)["version"].as_int64()))
                       return;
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
                   const auto lastEventId = request.header("last-event-id");
                   if (lastEventId && !state.requestLog.isEmpty())
                       state.requestLastEventIds.insert(state.requestLog.size() - 1, *lastEventId);
                   const qint64 last = qMax(qint64(0), lastEventId.value_or("0").toLongLong());
                   // One scripted fault per stream, in this order, so a test can line up a cut and
                   // then an early end for the stream that resumes after it.
                   StreamFault fault;
                   if (state.faults.dropStreamAfterEvents >= 0)
                       fault.dropAfter = std::exchange(state.faults.dropStreamAfterEvents, -1);
                   else if (state.faults.cutStreamInFrameAfterEvents >= 0)
                       fault.cutAfter = std::exchange(state.faults.cutStreamInFrameAfterEvents, -1);
                   else
                       fault.endAfter = std::exchange(state.faults.endStreamAfterEvents, -1);
                   exchange->startStream(
                       200, {{"content-type", "text/event-stream"}, {"cache-control", "no-cache"}});
                   play(run, exchange, last + 1, fault);
               });
}

} // namespace ovrel::standin

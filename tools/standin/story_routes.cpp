/*
 * Serves story drafts, story bible versions and persona imports from memory, with canned texts and
 * timed progress in place of a real model. A draft request creates the draft and its version
 * together; elapsed time alone then moves the draft from QUEUED to SUCCEEDED, and both the status
 * route and the event stream read that same clock. Versions are edited and confirmed under an
 * if-match tag that changes with each write. An import is first parsed into a preview with
 * warnings, and a later commit turns the preview into a persona in the shared State. The handlers
 * share one StoryData, and they check the account and ownership before touching an entry.
 */
#include "standin/story_routes.h"

#include "standin/route_support.h"
#include "standin/standin_json.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QElapsedTimer>
#include <QRegularExpression>
#include <QTimer>
#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>

namespace ovrel::standin {
namespace {

using json::fromQString;

// The fields a PATCH may set on a story bible version. Members outside this list, such as id,
// status or version, are ignored in the patch body, so a client cannot write them directly.
const char *const storyKeys[] = {"world_rules", "character_relationships", "timeline_start", "opening_scene",
                                 "boundaries",  "narrative_goal"};
// The members of a persona's content. Their order here is the order in which analyse creates them,
// and so the order in the serialized text that content_hash is taken from; reordering the list
// changes the hashes.
const char *const personaKeys[] = {"name",           "description",   "personality",
                                   "speaking_style", "relationship",  "worldview",
                                   "boundaries",     "initial_scene", "visual_appearance"};

// One timed run that ends in a story bible version. It is held by shared_ptr because a pending
// timer in playDraft can need it as well as the drafts table.
struct Draft
{
    QString id;
    QString personaId;
    QString accountId;
    // Chosen when the draft is created, but shown to clients only once the second event is due.
    QString versionId;   // the story bible version it produces
    // Milliseconds after the clock's start, in ascending order. The event with sequence number n
    // is at index n - 1.
    QList<qint64> dueMs; // draft.started, draft.completed
    // Must be started before the draft is read, since elapsed() on a QElapsedTimer that was never
    // started is undefined.
    QElapsedTimer clock;
    bool dropNextStream = false; // breaks the next stream once after draft.started
};

// State shared by the handlers of addStoryRoutes, each of which holds the shared_ptr, so it lives
// as long as the routes do. An entry in versions or imports has its owner under the same id in the
// table next to it; both must be inserted together, or the ownership check will answer 404.
struct StoryData
{
    QHash<QString, std::shared_ptr<Draft>> drafts;
    QHash<QString, boost::json::object> versions; // story bible versions by id
    QHash<QString, QString> versionOwner;
    QHash<QString, boost::json::object> imports;
    QHash<QString, QString> importOwner;
    // The unit of a draft's schedule: its events fall due after two and six pauses.
    std::chrono::milliseconds pause{120};
    // Copied into each new draft as its own one-time flag; this value itself stays set.
    bool dropStreams = false;
};

// Derives progress from the clock, so a draft advances even while no stream is open. With the
// default pause of 120 ms, dueMs is {240, 720}: at 300 ms the result is 1, and from 720 ms on it
// is 2.
int eventsDue(const Draft &draft)
{
    int due = 0;
    for (qint64 at : draft.dueMs)
        due += draft.clock.elapsed() >= at ? 1 : 0;
    return due;
}

boost::json::object draftJson(const Draft &draft)
{
    // Read once, so that the status, the version id and last_event_seq describe the same moment;
    // separate calls could fall on either side of a due time. For example, 1 gives RUNNING, a null
    // version id and last_event_seq 1.
    const int due = eventsDue(draft);
    boost::json::object object;
    object["id"] = fromQString(draft.id);
    object["persona_id"] = fromQString(draft.personaId);
    object["status"] = due == 0 ? "QUEUED" : due == 1 ? "RUNNING" : "SUCCEEDED";
    object["story_bible_version_id"] = due >= 2 ? boost::json::value(fromQString(draft.versionId)) : nullptr;
    object["last_event_seq"] = due;
    object["error"] = nullptr;
    return object;
}

// Builds the event from its number alone, so a client that reconnects gets the same content again.
// Sequence number 1 is the start; the only other one is 2, which also carries the version id.
boost::json::object draftEvent(const Draft &draft, qint64 seq)
{
    boost::json::object object;
    object["event"] = seq == 1 ? "draft.started" : "draft.completed";
    object["seq"] = seq;
    object["run_id"] = fromQString(draft.id);
    if (seq == 2)
        object["story_bible_version_id"] = fromQString(draft.versionId);
    return object;
}

// Sends the draft's events after `next - 1` as they come due; `drop` breaks off after draft.started.
void playDraft(std::shared_ptr<Draft> draft, std::shared_ptr<Exchange> exchange, qint64 next, bool drop)
{
    // Checked again each time a timer calls back, so a client that leaves during a wait ends the
    // chain at the next wake-up instead of having more events sent to it.
    while (exchange->isOpen()) {
        // A client that already has both events, with next at 3, gets an empty stream that ends at
        // once.
        if (next > draft->dueMs.size()) {
            exchange->finish();
            return;
        }
        // Measured from the draft's start and not from the opening of the stream. A client that
        // connects at 500 ms with a schedule of {240, 720} gets the first event immediately and
        // the second about 220 ms later.
        const qint64 wait = draft->dueMs[next - 1] - draft->clock.elapsed();
        if (wait > 0) {
            // Returns to the event loop rather than blocking the other requests. The captured
            // shared_ptrs keep the draft and the exchange alive until the timer fires, and the
            // wait is then worked out anew, so an early wake-up only sets another timer.
            QTimer::singleShot(std::chrono::milliseconds(wait),
                               [draft, exchange, next, drop] { playDraft(draft, exchange, next, drop); });
            return;
        }
        exchange->send(eventFrame(draftEvent(*draft, next)));
        // Breaks off without finish(), after the first event has been sent, so the client can
        // resume from sequence number 1. A stream that starts at the second event never meets this
        // condition.
        if (drop && next == 1) {
            exchange->drop();
            return;
        }
        ++next;
    }
}

// Fills a version with fixed text in which only the persona's name varies. revision counts edits
// to the content, while version counts every write and feeds the if-match tag, so the two drift
// apart once a version is confirmed.
boost::json::object newVersion(const QString &personaId, const QString &personaName)
{
    boost::json::object version;
    version["id"] = fromQString(State::newId());
    version["persona_id"] = fromQString(personaId);
    version["revision"] = 1;
    version["status"] = "DRAFT";
    version["world_rules"] = "山中的雾在清晨最浓，天黑前必须回到营地。";
    version["character_relationships"] = fromQString(personaName + QStringLiteral("是第一次同行的向导。"));
    version["timeline_start"] = "初秋，登山季的第一天。";
    version["opening_scene"] = "营地的篝火刚刚点起，远处传来归鸟的叫声。";
    version["boundaries"] = "不描写血腥内容。";
    version["narrative_goal"] = "一起找到山顶的旧灯塔。";
    version["version"] = 1;
    return version;
}

// The quoted tag has a "v" before the number, as in "v1" with its quotes. Persona tags in the
// draft route have no such letter, so the two forms are not interchangeable.
QByteArray draftVersionTag(const boost::json::object &version)
{
    return "\"v" + QByteArray::number(version.at("version").as_int64()) + "\"";
}

QString sha256(const std::string &text)
{
    return QString::fromLatin1(
        QCryptographicHash::hash(QByteArray(text.data(), qsizetype(text.size())), QCryptographicHash::Sha256)
            .toHex());
}

// An empty path becomes JSON null, which is what plain text and Skill files use, since they have
// no member to point at.
boost::json::object warning(const char *code, const QString &path, const char *message)
{
    boost::json::object object;
    object["code"] = code;
    object["path"] = path.isEmpty() ? boost::json::value(nullptr) : boost::json::value(fromQString(path));
    object["message"] = message;
    return object;
}

// What the analysis makes of a file's text: the persona content and its warnings, or none when it
// cannot be read.
std::optional<boost::json::object> analyse(const QString &format, const QString &text,
                                           boost::json::array &warnings)
{
    boost::json::object content;
    // Puts each key in place up front, so the preview has the full set even when the file names
    // only a few. Later assignments keep these positions, which makes the hash independent of the
    // member order in an imported JSON file.
    for (const char *key : personaKeys)
        content[key] = nullptr;
    static const QRegularExpression link(QStringLiteral("https?://\\S+"));
    static const QRegularExpression script(QStringLiteral("<script\\b|```"),
                                           QRegularExpression::CaseInsensitiveOption);

    if (format == QLatin1String("OVRELCHAT_JSON_V1")) {
        boost::system::error_code error;
        const QByteArray utf8 = text.toUtf8();
        // The overload with an error code reports bad syntax through it instead of throwing. The
        // view points into utf8, which therefore has to stay alive during the call.
        boost::json::value parsed =
            boost::json::parse(std::string_view(utf8.constData(), utf8.size()), error);
        if (error || !parsed.is_object())
            return std::nullopt;
        for (const auto &member : parsed.get_object()) {
            const std::string_view key = member.key();
            const QString path = QStringLiteral("$.") + QString::fromUtf8(key.data(), qsizetype(key.size()));
            // "format" is accepted without a warning but is not part of the persona, so it is
            // skipped further down.
            bool known = key == "format";
            for (const char *k : personaKeys)
                known = known || key == k;
            if (!known) {
                warnings.push_back(warning("UNKNOWN_FIELD_IGNORED", path, "Unknown field ignored"));
                continue;
            }
            // A known member that is not a string is passed over without a warning and stays null;
            // for name, that leads to a refusal at the end.
            if (key == "format" || !member.value().is_string())
                continue;
            QString value = textOf(member.value());
            if (script.match(value).hasMatch()) {
                warnings.push_back(warning("EXECUTABLE_CONTENT_IGNORED", path, "Script removed"));
                value.remove(QRegularExpression(QStringLiteral("<script\\b.*?</script>"),
                                                QRegularExpression::DotMatchesEverythingOption |
                                                    QRegularExpression::CaseInsensitiveOption));
            }
            if (link.match(value).hasMatch()) {
                warnings.push_back(warning("EXTERNAL_RESOURCE_IGNORED", path, "Link ignored"));
                value.remove(link);
            }
            // Measured in UTF-16 units after the removals above, so a link that was taken out does
            // not use up the limit. Trimming comes last and can make the stored value shorter than
            // 4000.
            if (value.size() > 4000) {
                warnings.push_back(warning("VALUE_TRUNCATED", path, "Value truncated"));
                value.truncate(4000);
            }
            content[key] = fromQString(value.trimmed());
        }
    } else {
        // Text and Skill Markdown: the first line (a heading for Skill files) names the persona, the
        // rest describes it.
        QStringList lines = text.split(QLatin1Char('\n'));
        // Leading blank lines are skipped so that the name comes from the first line with text. A
        // file of nothing but blank lines is unreadable.
        while (!lines.isEmpty() && lines.first().trimmed().isEmpty())
            lines.removeFirst();
        if (lines.isEmpty())
            return std::nullopt;
        QString name = lines.takeFirst().trimmed();
        if (format == QLatin1String("SKILL_V1")) {
            // A Skill file has to open with a heading: "# Guide" gives the name "Guide", while a
            // plain "Guide" is refused, though the TEXT format would take it.
            if (!name.startsWith(QLatin1Char('#')))
                return std::nullopt;
            name = name.mid(1).trimmed();
        }
        QString rest = lines.join(QLatin1Char('\n'));
        if (script.match(rest).hasMatch()) {
            warnings.push_back(warning("EXECUTABLE_CONTENT_IGNORED", QString(), "Script removed"));
            // The lazy .*? ends each match at the nearest closing mark, so prose between two
            // fenced blocks survives, and the dot option lets a block span several lines.
            rest.remove(QRegularExpression(QStringLiteral("```.*?```|<script\\b.*?</script>"),
                                           QRegularExpression::DotMatchesEverythingOption |
                                               QRegularExpression::CaseInsensitiveOption));
        }
        if (link.match(rest).hasMatch()) {
            warnings.push_back(warning("EXTERNAL_RESOURCE_IGNORED", QString(), "Link ignored"));
            rest.remove(link);
        }
        content["name"] = fromQString(name.left(80));
        // With nothing left after the removals, description keeps its null instead of becoming an
        // empty string.
        if (!rest.trimmed().isEmpty())
            content["description"] = fromQString(rest.trimmed());
    }
    // Applies to all formats, after cleaning: a JSON file without a name, a name that consisted
    // only of a link, and a Skill heading with nothing after the "#" all end here. Warnings
    // collected so far are then of no use, and the caller drops them.
    if (!content["name"].is_string() || textOf(content["name"]).isEmpty())
        return std::nullopt;
    return content;
}

} // namespace

// Registers the routes and reads the environment once, so later changes to the variables have no
// effect. The handlers keep a reference to state, which must outlive them.
void addStoryRoutes(RouteTable &routes, State &state)
{
    auto data = std::make_shared<StoryData>();
    // An unset or non-numeric variable reads as 0, which leaves the default of 120 ms in place.
    if (const int pause = qEnvironmentVariableIntValue("OVRELCHAT_STANDIN_PAUSE_MS"); pause > 0)
        data->pause = std::chrono::milliseconds(pause);
    data->dropStreams = qEnvironmentVariableIntValue("OVRELCHAT_STANDIN_DROP_STORY_STREAM") == 1;

    routes.add("POST", QStringLiteral("/v1/personas/:id/story-drafts"),
               [&state, data](const Request &request, auto exchange) {
                   const Account *account = state.authorize(request, *exchange);
                   if (!account)
                       return;
                   const QString personaId = request.parameters.value(QStringLiteral("id"));
                   // Comes before the lookup below, and gives an unknown persona and one of
                   // another account the same answer, so the reply does not reveal which ids
                   // exist.
                   if (state.personaOwner.value(personaId) != account->id) {
                       exchange->problem(404, "NOT_FOUND", QStringLiteral("Not found"));
                       return;
                   }
                   boost::json::object &persona = state.personas[personaId];
                   const auto guard = request.header("if-match");
                   // A missing tag and a stale one are told apart: 428 asks the client to send
                   // one, 409 asks it to load the persona again.
                   if (!guard) {
                       exchange->problem(428, "PRECONDITION_REQUIRED",
                                         QStringLiteral("if-match is required"));
                       return;
                   }
                   if (*guard != "\"" + QByteArray::number(persona.at("version").as_int64()) + "\"") {
                       exchange->problem(409, "VERSION_CONFLICT", QStringLiteral("The persona changed"));
                       return;
                   }
                   const auto body = request.jsonBody();
                   // Both ids must be present, but their values do not affect the draft, whose
                   // text is fixed.
                   if (!body || !textAt(*body, "connection_id") || !textAt(*body, "model_id")) {
                       exchange->problem(422, "VALIDATION_ERROR",
                                         QStringLiteral("A connection and a model are required"));
                       return;
                   }
                   const QString name =
                       textOf(persona["current_version"].as_object()["content"].as_object()["name"]);
                   boost::json::object version = newVersion(personaId, name);
                   auto draft = std::make_shared<Draft>();
                   draft->id = State::newId();
                   draft->personaId = personaId;
                   draft->accountId = account->id;
                   draft->versionId = textOf(version["id"]);
                   // With the default pause this is {240, 720}: the draft is queued for 240 ms and
                   // then runs for another 480 ms.
                   draft->dueMs = {data->pause.count() * 2, data->pause.count() * 6};
                   draft->dropNextStream = data->dropStreams;
                   draft->clock.start();
                   // The version is stored at once, not when the draft completes. No timer has to
                   // create it, and it is there whenever the draft reports its id.
                   data->versions.insert(draft->versionId, version);
                   data->versionOwner.insert(draft->versionId, account->id);
                   data->drafts.insert(draft->id, draft);
                   exchange->json(202, draftJson(*draft));
               });

    // Finds the caller's draft for the two routes below. On null an answer has already been given,
    // so a caller must return without sending anything.
    auto ownDraft = [&state, data](const Request &request, Exchange &exchange) -> std::shared_ptr<Draft> {
        const Account *account = state.authorize(request, exchange);
        if (!account)
            return nullptr;
        std::shared_ptr<Draft> draft = data->drafts.value(request.parameters.value(QStringLiteral("id")));
        if (!draft || draft->accountId != account->id) {
            exchange.problem(404, "NOT_FOUND", QStringLiteral("Not found"));
            return nullptr;
        }
        return draft;
    };

    routes.add("GET", QStringLiteral("/v1/story-drafts/:id"),
               [ownDraft](const Request &request, auto exchange) {
                   if (auto draft = ownDraft(request, *exchange))
                       exchange->json(200, draftJson(*draft));
               });

    routes.add("GET", QStringLiteral("/v1/story-drafts/:id/events"),
               [ownDraft](const Request &request, auto exchange) {
                   auto draft = ownDraft(request, *exchange);
                   if (!draft)
                       return;
                   // A missing or unreadable header counts as 0 and plays the draft from the
                   // start; a value of 1 resumes at the second event.
                   const qint64 last = request.header("last-event-id").value_or("0").toLongLong();
                   // Reads and clears the flag in one step, before any event goes out, so the
                   // client's next connection runs to the end.
                   const bool drop = std::exchange(draft->dropNextStream, false);
                   exchange->startStream(
                       200, {{"content-type", "text/event-stream"}, {"cache-control", "no-cache"}});
                   playDraft(draft, exchange, last + 1, drop);
               });

    // Returns a pointer into the versions table so that callers edit the stored object in place.
    // Use it only within the handler, as a later insert may move the entries. On null the answer
    // has already been given.
    auto ownVersion = [&state, data](const Request &request, Exchange &exchange) -> boost::json::object * {
        const Account *account = state.authorize(request, exchange);
        if (!account)
            return nullptr;
        const QString id = request.parameters.value(QStringLiteral("id"));
        if (data->versionOwner.value(id) != account->id) {
            exchange.problem(404, "NOT_FOUND", QStringLiteral("Not found"));
            return nullptr;
        }
        // operator[] would create an empty entry for an unknown id; the ownership check above
        // prevents that.
        return &data->versions[id];
    };
    // Has to run before any change to the version. Two clients that both hold "v1" cannot both
    // write: the first raises the tag to "v2" and the second gets 409. On false the answer has
    // already been given.
    auto guarded = [](const Request &request, Exchange &exchange, const boost::json::object &version) {
        const auto guard = request.header("if-match");
        if (!guard) {
            exchange.problem(428, "PRECONDITION_REQUIRED", QStringLiteral("if-match is required"));
            return false;
        }
        if (*guard != draftVersionTag(version)) {
            exchange.problem(409, "VERSION_CONFLICT", QStringLiteral("The story bible changed"));
            return false;
        }
        return true;
    };

    routes.add("GET", QStringLiteral("/v1/story-bible-versions/:id"),
               [ownVersion](const Request &request, auto exchange) {
                   if (boost::json::object *version = ownVersion(request, *exchange))
                       exchange->json(200, *version);
               });

    routes.add(
        "PATCH", QStringLiteral("/v1/story-bible-versions/:id"),
        [ownVersion, guarded](const Request &request, auto exchange) {
            boost::json::object *version = ownVersion(request, *exchange);
            if (!version || !guarded(request, *exchange, *version))
                return;
            if (!request.header("content-type")
                     .value_or(QByteArray())
                     .startsWith("application/merge-patch+json")) {
                exchange->problem(415, "UNSUPPORTED_MEDIA_TYPE", QStringLiteral("A merge patch is required"));
                return;
            }
            const auto body = request.jsonBody();
            // A patch has to carry a non-blank opening scene even when it changes only other
            // fields; a missing one counts as blank.
            if (!body ||
                textOf(body->if_contains("opening_scene") ? body->at("opening_scene") : boost::json::value())
                    .trimmed()
                    .isEmpty()) {
                exchange->problem(422, "VALIDATION_ERROR", QStringLiteral("An opening scene is required"));
                return;
            }
            // Runs after all the checks, so a refused patch leaves the version untouched. A key
            // for which textAt finds nothing keeps its old text.
            for (const char *key : storyKeys)
                if (const auto text = textAt(*body, key))
                    (*version)[key] = fromQString(*text);
            (*version)["revision"] = (*version)["revision"].as_int64() + 1;
            (*version)["version"] = (*version)["version"].as_int64() + 1;
            // The reply carries the raised version number, from which the client forms its next
            // if-match tag. After one patch of a new version, revision and version are both 2.
            exchange->json(200, *version);
        });

    // Confirming raises version but not revision, as the content stays the same: 2 and 2 become 2
    // and 3. Repeating the request with the old tag therefore gets 409.
    routes.add("POST", QStringLiteral("/v1/story-bible-versions/:id/confirmations"),
               [ownVersion, guarded](const Request &request, auto exchange) {
                   boost::json::object *version = ownVersion(request, *exchange);
                   if (!version || !guarded(request, *exchange, *version))
                       return;
                   (*version)["status"] = "CONFIRMED";
                   (*version)["version"] = (*version)["version"].as_int64() + 1;
                   exchange->json(200, *version);
               });

    routes.add(
        "POST", QStringLiteral("/v1/persona-imports"), [&state, data](const Request &request, auto exchange) {
            const Account *account = state.authorize(request, *exchange);
            if (!account)
                return;
            const auto body = request.jsonBody();
            // A missing body or format becomes an empty string, which matches none of the accepted
            // formats and ends in the same 422.
            const QString format = body ? textAt(*body, "format").value_or(QString()) : QString();
            const auto text = body ? textAt(*body, "inline_content") : std::nullopt;
            if (!text || (format != QLatin1String("TEXT") && format != QLatin1String("OVRELCHAT_JSON_V1") &&
                          format != QLatin1String("SKILL_V1"))) {
                exchange->problem(422, "VALIDATION_ERROR",
                                  QStringLiteral("A format and a text are required"));
                return;
            }
            // The limit is 204800 bytes of UTF-8, not characters: 70000 Chinese characters at
            // three bytes each make 210000 bytes and are refused. Checking here spares the
            // analysis from larger texts.
            if (text->toUtf8().size() > 200 * 1024) {
                exchange->problem(413, "PAYLOAD_TOO_LARGE", QStringLiteral("The file is larger than 200 KB"));
                return;
            }
            boost::json::array warnings;
            const std::optional<boost::json::object> content = analyse(format, *text, warnings);
            if (!content) {
                exchange->problem(422, "UNREADABLE_IMPORT", QStringLiteral("The file cannot be read"));
                return;
            }
            boost::json::object preview;
            const QString id = State::newId();
            preview["id"] = fromQString(id);
            preview["format"] = fromQString(format);
            preview["status"] = "PARSED";
            preview["preview"] = *content;
            preview["warnings"] = warnings;
            // Hashes the cleaned content and not the uploaded text, so two files that lead to the
            // same persona content share a hash.
            preview["content_hash"] = fromQString(sha256(boost::json::serialize(*content)));
            preview["import_version"] = 1;
            preview["created_at"] = fromQString(State::now());
            preview["expires_at"] =
                fromQString(QDateTime::currentDateTimeUtc().addSecs(3600).toString(Qt::ISODateWithMs));
            data->imports.insert(id, preview);
            data->importOwner.insert(id, account->id);
            exchange->json(201, preview);
        });

    routes.add("POST", QStringLiteral("/v1/persona-imports/:id/commits"),
               [&state, data](const Request &request, auto exchange) {
                   const Account *account = state.authorize(request, *exchange);
                   if (!account)
                       return;
                   const QString id = request.parameters.value(QStringLiteral("id"));
                   // Checked before the lookup with operator[], which would otherwise add an empty
                   // import for an unknown id.
                   if (data->importOwner.value(id) != account->id) {
                       exchange->problem(404, "NOT_FOUND", QStringLiteral("Not found"));
                       return;
                   }
                   boost::json::object &preview = data->imports[id];
                   const auto body = request.jsonBody();
                   const auto *version = body ? body->if_contains("import_version") : nullptr;
                   // The number must be a JSON integer equal to the stored one; 1.0 parses as a
                   // double and is refused. A missing body, a missing number and an import that is
                   // already committed also get 409.
                   if (textOf(preview["status"]) != QLatin1String("PARSED") || !version ||
                       !version->is_int64() || version->get_int64() != preview["import_version"].as_int64()) {
                       exchange->problem(409, "VERSION_CONFLICT", QStringLiteral("The import changed"));
                       return;
                   }
                   boost::json::object persona =
                       state.makePersona(account->id, preview["preview"].as_object());
                   // Needs the id that makePersona has just assigned, so it has to follow that
                   // call.
                   state.recordChange(account->id, QStringLiteral("CREATE"), QStringLiteral("PERSONA"),
                                      textOf(persona["id"]), 1);
                   // Closes the import: the new status and the raised number each make a repeated
                   // commit fail with 409, so one import yields at most one persona.
                   preview["status"] = "COMMITTED";
                   preview["import_version"] = preview["import_version"].as_int64() + 1;
                   exchange->json(201, persona);
               });
}

} // namespace ovrel::standin

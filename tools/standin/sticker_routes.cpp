/*
 * Answers the HTTP routes for stickers: sends, matches, asset reviews, generation grants,
 * generation jobs and image downloads. addStickerRoutes fetches the StickerStore kept for the
 * given State, seeds it once and registers handlers that share both objects. A typical handler
 * checks the bearer token, then ownership and input, changes the store and answers through the
 * Exchange. Jobs do no background work: their status is worked out from elapsed time when someone
 * asks, and the resulting asset is created at the first look after success. The chat's attachment
 * routes must be registered before addStickerRoutes runs, because it wraps them.
 */
#include "standin/sticker_routes.h"

#include "standin/route_support.h"
#include "standin/standin_json.h"

#include <QBuffer>
#include <QColor>
#include <QDateTime>
#include <QElapsedTimer>
#include <QHash>
#include <QImage>
#include <QPainter>
#include <QTimer>
#include <boost/json/array.hpp>
#include <boost/json/serialize.hpp>
#include <map>
#include <memory>

namespace ovrel::standin {
namespace {

using json::fromQString;

// A pretend generation job. It stores no status: statusOf derives that from the clock, the
// cancelled flag and the store's settings, so two reads of an untouched job can differ.
struct StickerJob
{
    QString id;
    QString accountId;
    QString conversationId;
    QString turnId;
    // Started once in newJob and not restarted, so it measures the job's whole age.
    QElapsedTimer clock;
    // Outranks the clock in statusOf: once set, the job reads as CANCELLED however old it is.
    bool cancelled = false;
    QString outputAssetId; // made when the job succeeds
};

// All sticker data belonging to one State. Handlers and running job streams hold it by shared_ptr,
// and ownership is kept in separate maps so that a route can check the caller before it touches
// the resource itself.
struct StickerStore
{
    QHash<QString, boost::json::object> assets; // by id
    QHash<QString, QString> assetOwner;         // asset id -> account id
    // Downloads start from an attachment id, while owner and colour are kept by asset id; this map
    // is the link between the two.
    QHash<QString, QString> attachmentAsset;    // attachment id -> asset id
    // The asset's picture is not stored; stickerPng draws it from this colour at each download.
    QHash<QString, QColor> assetColor;
    QHash<QString, QString> tickets;                  // token -> attachment id; removed when used
    QHash<QString, QList<boost::json::object>> sends; // by conversation id, in order sent
    QHash<QString, boost::json::object> grants;       // by conversation id, the latest
    // Jobs are not removed, so a finished one can still be read, and a review can find the job
    // that made an asset.
    QHash<QString, std::shared_ptr<StickerJob>> jobs;
    qint64 step = 400; // ms between a job's status changes
    // Consumed by the next job event stream that opens, which then breaks after its RUNNING frame.
    bool dropNextAfterRunning = false;
    bool holdRunning = false; // jobs go no further than RUNNING until released
    // Keeps a second addStickerRoutes call on the same State from adding the demo assets and sends
    // again.
    bool seeded = false;
};

// Keyed by the address of the State, so separate State objects in one process do not see each
// other's stickers. Entries are not erased, and no lock guards the map or the stores, so callers
// must stay on one thread.
std::map<const State *, std::shared_ptr<StickerStore>> &stores()
{
    static std::map<const State *, std::shared_ptr<StickerStore>> all;
    return all;
}

// Creates the store on first use, which lets the two public functions below work even before the
// routes are added.
StickerStore &stickerStoreOf(State &state)
{
    std::shared_ptr<StickerStore> &store = stores()[&state];
    if (!store) {
        store = std::make_shared<StickerStore>();
        // Read only when the store is created, so changing the variable later has no effect on it.
        // An unset or non-numeric value reads as 0 and leaves the default of 400 ms in place.
        if (const int step = qEnvironmentVariableIntValue("OVRELCHAT_STANDIN_JOB_STEP_MS"); step > 0)
            store->step = step;
    }
    return *store;
}

// The time is UTC with milliseconds; 300 gives a moment five minutes from now.
QString isoAfter(qint64 seconds)
{
    return QDateTime::currentDateTimeUtc().addSecs(seconds).toString(Qt::ISODateWithMs);
}

// The path's id when `owners` has the caller as its owner; otherwise answers 404 and gives none.
std::optional<QString> ownedId(const QHash<QString, QString> &owners, const Account &account,
                               const Request &request, Exchange &exchange)
{
    const QString id = request.parameters.value(QStringLiteral("id"));
    // An unknown id yields an empty owner and fails the same comparison as somebody else's id, so
    // the answer does not tell the caller which of the two it was.
    if (owners.value(id) != account.id) {
        exchange.problem(404, "NOT_FOUND", QStringLiteral("Not found"));
        return std::nullopt;
    }
    return id;
}

// The signed-in caller's job named in the path; otherwise answers 401 or 404 and gives none.
std::shared_ptr<StickerJob> ownedJob(State &state, const StickerStore &store, const Request &request,
                                     Exchange &exchange)
{
    const Account *account = state.authorize(request, exchange);
    if (!account)
        return nullptr;
    // An unknown id gives a null pointer, which must be tested before accountId is read.
    const auto job = store.jobs.value(request.parameters.value(QStringLiteral("id")));
    if (!job || job->accountId != account->id) {
        exchange.problem(404, "NOT_FOUND", QStringLiteral("Not found"));
        return nullptr;
    }
    return job;
}

// Creates an asset together with its owner, attachment and colour entries. Later lookups go from
// one map to the next and rely on all of them being present. The returned reference points into
// the assets hash and may dangle after another insertion, so callers copy the id out of it at
// once.
boost::json::object &addAsset(StickerStore &store, const QString &accountId, const char *lifecycle,
                              const char *review, const QString &altText, QColor color)
{
    const QString id = State::newId();
    const QString attachmentId = State::newId();
    boost::json::object asset;
    asset["id"] = fromQString(id);
    asset["attachment_id"] = fromQString(attachmentId);
    asset["privacy"] = "ACCOUNT_PRIVATE";
    asset["metadata"] = boost::json::object{{"alt_text", fromQString(altText)}};
    asset["lifecycle_state"] = lifecycle;
    asset["review_state"] = review;
    asset["enabled"] = true;
    asset["suppressed"] = false;
    // Reviews and suppressions raise this number, and a review must quote the current one in its
    // If-Match header.
    asset["version"] = 1;
    store.assetOwner.insert(id, accountId);
    store.attachmentAsset.insert(attachmentId, id);
    store.assetColor.insert(id, color);
    return store.assets[id] = std::move(asset);
}

// A round face of the asset's colour on a transparent square.
QByteArray stickerPng(QColor color)
{
    QImage image(256, 256, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    {
        // The inner block ends the painter's life before the image is saved; painting has to be
        // finished before the pixels are read.
        QPainter painter(&image);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(QPen(color.darker(140), 8));
        painter.setBrush(color);
        // The 8-pixel outline is centred on the edge of the ellipse, so the face covers 16 to 240
        // and stays inside the 256-pixel square.
        painter.drawEllipse(QRectF(20, 20, 216, 216));
        painter.setBrush(QColor(40, 40, 40));
        painter.setPen(Qt::NoPen);
        painter.drawEllipse(QRectF(82, 90, 24, 32));
        painter.drawEllipse(QRectF(150, 90, 24, 32));
        painter.setPen(QPen(QColor(40, 40, 40), 10, Qt::SolidLine, Qt::RoundCap));
        painter.setBrush(Qt::NoBrush);
        // Qt counts arc angles in sixteenths of a degree, counter-clockwise from three o'clock.
        // Starting at 200 degrees and spanning 140 runs through the bottom at 270 to 340, which
        // draws a smile.
        painter.drawArc(QRectF(78, 110, 100, 80), 200 * 16, 140 * 16);
    }
    QBuffer buffer;
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return buffer.data();
}

// Builds the record without storing it; the caller appends it to the conversation's list. Both
// turn keys are present in the result even when there is no turn, with null as their value, so a
// client can rely on the keys.
boost::json::object makeSend(const QString &conversationId, const QString &assetId,
                             std::optional<QString> assistantTurnId, std::optional<QString> replyToTurnId,
                             const QString &sentAt)
{
    boost::json::object send;
    send["id"] = fromQString(State::newId());
    send["conversation_id"] = fromQString(conversationId);
    send["emoji_asset_id"] = fromQString(assetId);
    send["assistant_turn_id"] = assistantTurnId ? boost::json::value(fromQString(*assistantTurnId)) : nullptr;
    send["reply_to_turn_id"] = replyToTurnId ? boost::json::value(fromQString(*replyToTurnId)) : nullptr;
    send["delivery_mode"] = "MANUAL";
    send["sent_at"] = fromQString(sentAt);
    return send;
}

// Two reviewed stickers of the demo account, and the sends of its conversation "山口的早晨".
void seed(State &state, StickerStore &store)
{
    // Needs the State's conversations and turns to be in place already: the flag is set on the
    // first call, so a conversation added afterwards gets no sample sends.
    if (store.seeded)
        return;
    store.seeded = true;
    const QString account = State::demoAccountId;
    const QString happy = textOf(addAsset(store, account, "REUSABLE", "ACCEPTED",
                                          QStringLiteral("开心地挥手"), QColor(255, 204, 77))["id"]);
    const QString calm = textOf(addAsset(store, account, "REUSABLE", "ACCEPTED", QStringLiteral("安静地点头"),
                                         QColor(120, 190, 240))["id"]);
    // Stops at the first conversation with both the title and the demo owner. If there is none,
    // the two assets still exist and no send is made.
    for (auto it = state.conversations.constBegin(); it != state.conversations.constEnd(); ++it) {
        if (textOf(it->at("title")) != QStringLiteral("山口的早晨") ||
            state.conversationOwner.value(it.key()) != account)
            continue;
        // Both visible sends below hang on the conversation's first assistant turn. Turns are kept
        // in ordinal order, so the first match is the earliest.
        QString firstReply;
        for (const boost::json::object &turn : state.turns.value(it.key()))
            if (textOf(turn.at("role")) == QLatin1String("ASSISTANT")) {
                firstReply = textOf(turn.at("id"));
                break;
            }
        QList<boost::json::object> &list = store.sends[it.key()];
        // The list must be oldest first because the paging route returns it as stored. Offsets of
        // 0 to 117 seconds, then 200 and 201, keep the times rising. The total is 120 sends, more
        // than the largest page of 100, so a client has to follow a cursor to reach the two that
        // are shown.
        const QDateTime base = QDateTime::currentDateTimeUtc().addDays(-1);
        // Sends of deleted turns: listed, never shown.
        for (int i = 0; i < 118; ++i)
            list.append(makeSend(it.key(), i % 2 ? happy : calm, std::nullopt, std::nullopt,
                                 base.addSecs(i).toString(Qt::ISODateWithMs)));
        // One sticker goes out with the assistant's turn and the next one answers that same turn,
        // which covers both ways a send can be tied to a turn.
        list.append(makeSend(it.key(), happy, firstReply, std::nullopt,
                             base.addSecs(200).toString(Qt::ISODateWithMs)));
        list.append(makeSend(it.key(), calm, std::nullopt, firstReply,
                             base.addSecs(201).toString(Qt::ISODateWithMs)));
        break;
    }
}

// Works out the status and its event number from the job's age. With a step of 400 ms, an age of
// 399 is QUEUED (1), 400 to 799 is RUNNING (2) and 800 or more is SUCCEEDED (3). A cancelled job
// takes number 3 at once, since that number marks the end of a stream.
const char *statusOf(const StickerStore &store, const StickerJob &job, qint64 *seqOut = nullptr)
{
    const qint64 elapsed = job.clock.elapsed();
    qint64 seq = job.cancelled ? 3 : elapsed < store.step ? 1 : elapsed < store.step * 2 ? 2 : 3;
    // Holding limits what is reported and does not stop the clock. A job older than two steps
    // therefore goes straight to SUCCEEDED once released. Cancelled jobs are exempt, so that their
    // streams can still end during a hold.
    if (store.holdRunning && !job.cancelled)
        seq = qMin<qint64>(seq, 2);
    if (seqOut)
        *seqOut = seq;
    if (job.cancelled)
        return "CANCELLED";
    return seq == 1 ? "QUEUED" : seq == 2 ? "RUNNING" : "SUCCEEDED";
}

// Brings the job to its current state: a succeeded job holds one candidate asset.
boost::json::object stickerJobJson(StickerStore &store, StickerJob &job)
{
    // Taken once, so the status and the output list in one answer agree even if a step boundary
    // passes while the answer is being built.
    const QString status = QString::fromLatin1(statusOf(store, job));
    // The first look after success creates the asset, and the stored id stops later looks from
    // creating another. A job that nobody reads never gets an asset. The new asset is a private
    // draft, which is the state the review route demands.
    if (status == QLatin1String("SUCCEEDED") && job.outputAssetId.isEmpty())
        job.outputAssetId = textOf(addAsset(store, job.accountId, "CHAT_ONLY", "PRIVATE_DRAFT",
                                            QStringLiteral("眨眼微笑的新表情"), QColor(160, 220, 140))["id"]);
    boost::json::array outputs;
    if (status == QLatin1String("SUCCEEDED"))
        outputs.push_back(fromQString(job.outputAssetId));
    boost::json::object out;
    out["id"] = fromQString(job.id);
    out["conversation_id"] = fromQString(job.conversationId);
    out["source_turn_id"] = fromQString(job.turnId);
    out["status"] = fromQString(status);
    out["output_asset_ids"] = std::move(outputs);
    out["unknown_auto_retry_allowed"] = false;
    out["error"] = nullptr;
    return out;
}

// Formats one server-sent event for the given step. The id line carries the step number, and the
// blank line at the end completes the event for the client. Building a frame goes through
// stickerJobJson, so it can also create the output asset.
QByteArray jobFrame(StickerStore &store, StickerJob &job, qint64 seq)
{
    boost::json::object state = stickerJobJson(store, job);
    // A stream opened late still tells each step as it was: a frame before the last one is QUEUED
    // or RUNNING, whatever the job has reached since.
    if (seq < 3 && !job.cancelled) {
        // The output list has to be emptied together with the status change; otherwise a replayed
        // RUNNING frame would already name the finished asset.
        state["status"] = seq == 1 ? "QUEUED" : "RUNNING";
        state["output_asset_ids"] = boost::json::array();
    }
    boost::json::object event;
    event["event"] = "job.status";
    event["job_id"] = state["id"];
    event["seq"] = seq;
    event["status"] = state["status"];
    event["output_asset_ids"] = state["output_asset_ids"];
    event["error"] = nullptr;
    // JSON serialization escapes line breaks inside strings, so the payload fits on the single
    // data line that the event format needs here.
    const std::string data = boost::json::serialize(event);
    return "id: " + QByteArray::number(seq) +
           "\nevent: job.status\ndata: " + QByteArray(data.data(), qsizetype(data.size())) + "\n\n";
}

// Sends each new status as it comes due; ends after the terminal one.
void playJob(std::shared_ptr<StickerStore> store, std::shared_ptr<StickerJob> job,
             std::shared_ptr<Exchange> exchange, qint64 sent, bool dropAfterRunning)
{
    // Tested on each round, so a client that has gone away ends the chain of timers and frees what
    // the timer holds.
    if (!exchange->isOpen())
        return;
    qint64 seq = 0;
    statusOf(*store, *job, &seq);
    // Catches up on all steps that are due, one frame each. With a step of 400 ms, a stream opened
    // at 900 ms gets QUEUED, RUNNING and SUCCEEDED in a single round and then finishes; one opened
    // at 100 ms gets QUEUED alone and waits.
    while (sent < seq) {
        ++sent;
        exchange->send(jobFrame(*store, *job, sent));
        // Tested inside the loop, right after frame 2, so the break comes before the terminal
        // frame even when all three are due in the same round.
        if (dropAfterRunning && sent == 2) {
            exchange->drop();
            return;
        }
    }
    if (sent >= 3) {
        exchange->finish();
        return;
    }
    // Looks again after 50 ms through the event loop, so the call stack does not grow. The
    // captured pointers keep store, job and exchange alive in between. Polling also picks up a
    // cancellation or a release, neither of which notifies the stream.
    QTimer::singleShot(std::chrono::milliseconds(50), [store, job, exchange, sent, dropAfterRunning] {
        playJob(store, job, exchange, sent, dropAfterRunning);
    });
}

boost::json::object grantJson(const boost::json::object &grant)
{
    return grant;
}

// Accepts null as meaning no grant. Expiry is compared with the clock at each call and is not
// written back, so the stored status may still read ACTIVE after the time has passed; callers
// should ask here instead of reading the status.
bool grantActive(const boost::json::object *grant)
{
    if (!grant || textOf(grant->at("status")) != QLatin1String("ACTIVE"))
        return false;
    return QDateTime::fromString(textOf(grant->at("expires_at")), Qt::ISODateWithMs) >
           QDateTime::currentDateTimeUtc();
}

// Registers the job and starts its clock, so its age counts from this call. It checks neither
// ownership nor grant; both callers do their own checks first.
std::shared_ptr<StickerJob> newJob(StickerStore &store, const QString &accountId,
                                   const QString &conversationId, const QString &turnId)
{
    auto job = std::make_shared<StickerJob>();
    job->id = State::newId();
    job->accountId = accountId;
    job->conversationId = conversationId;
    job->turnId = turnId;
    job->clock.start();
    store.jobs.insert(job->id, job);
    return job;
}

} // namespace

// Asks without spending anything. The lookup uses constFind, so asking about a conversation that
// has no grant adds no entry.
bool hasActiveStickerGrant(State &state, const QString &conversationId)
{
    StickerStore &store = stickerStoreOf(state);
    const auto found = store.grants.constFind(conversationId);
    return found != store.grants.constEnd() && grantActive(&*found);
}

// Starts a job on the conversation's grant and returns its id, or gives none when no grant is
// active. The conversation's owner becomes the job's owner, which is what later lets that account
// read or cancel it.
std::optional<QString> queueStickerJob(State &state, const QString &conversationId, const QString &turnId)
{
    StickerStore &store = stickerStoreOf(state);
    auto found = store.grants.find(conversationId);
    if (found == store.grants.end() || !grantActive(&*found))
        return std::nullopt;
    boost::json::object &grant = *found;
    // The job is counted before it is created, and the grant closes with the job that reaches the
    // limit. With max_jobs of 2, the first call leaves it ACTIVE at 1, the second makes it
    // EXHAUSTED at 2 and still gets its job, and the third gets none.
    const qint64 used = grant["jobs_reserved_or_used"].as_int64() + 1;
    grant["jobs_reserved_or_used"] = used;
    if (used >= grant["max_jobs"].as_int64())
        grant["status"] = "EXHAUSTED";
    return newJob(store, state.conversationOwner.value(conversationId), conversationId, turnId)->id;
}

// Handlers keep a reference to the State, so it must outlive the route table. The store is shared
// by pointer and stays alive as long as a handler or stream holds it.
void addStickerRoutes(RouteTable &routes, State &state)
{
    StickerStore &store = stickerStoreOf(state);
    seed(state, store);
    // Must follow stickerStoreOf above, which fills the entry; a plain map lookup on its own would
    // produce a null pointer.
    const std::shared_ptr<StickerStore> shared = stores()[&state];

    // The conversation's sends, oldest first, in pages.
    routes.add("GET", QStringLiteral("/v1/conversations/:id/emoji-sends"),
               [&state, shared](const Request &request, auto exchange) {
                   const Account *account = state.authorize(request, *exchange);
                   if (!account)
                       return;
                   const std::optional<QString> owned =
                       ownedId(state.conversationOwner, *account, request, *exchange);
                   if (!owned)
                       return;
                   const QString id = *owned;
                   bool limitOk = false;
                   // A missing limit converts as a failure too, so the parameter is required and
                   // has no default.
                   const int limit = request.query.queryItemValue(QStringLiteral("limit")).toInt(&limitOk);
                   if (!limitOk || limit < 1 || limit > 100) {
                       exchange->problem(422, "VALIDATION_ERROR", QStringLiteral("limit must be 1 to 100"));
                       return;
                   }
                   // The cursor is a plain offset into the list. Sends are only ever appended, so
                   // an offset handed out earlier still points at the same send when new ones
                   // arrive.
                   int start = 0;
                   if (request.query.hasQueryItem(QStringLiteral("cursor"))) {
                       bool cursorOk = false;
                       start = request.query.queryItemValue(QStringLiteral("cursor")).toInt(&cursorOk);
                       if (!cursorOk || start < 0) {
                           exchange->problem(422, "VALIDATION_ERROR", QStringLiteral("Invalid cursor"));
                           return;
                       }
                   }
                   const QList<boost::json::object> &all = shared->sends[id];
                   boost::json::array items;
                   // With 120 sends and a limit of 50, the pages start at 0, 50 and 100; the last
                   // holds 20 items, has_more false and a null cursor. An offset past the end
                   // gives an empty page, not an error.
                   for (int i = start; i < all.size() && i < start + limit; ++i)
                       items.push_back(all[i]);
                   const bool more = start + limit < all.size();
                   boost::json::object page{{"items", std::move(items)}, {"has_more", more}};
                   page["next_cursor"] =
                       more ? boost::json::value(fromQString(QString::number(start + limit))) : nullptr;
                   exchange->json(200, page);
               });

    routes.add(
        "POST", QStringLiteral("/v1/conversations/:id/emoji-sends"),
        [&state, shared](const Request &request, auto exchange) {
            const Account *account = state.authorize(request, *exchange);
            if (!account)
                return;
            const QString id = request.parameters.value(QStringLiteral("id"));
            const auto body = request.jsonBody();
            const std::optional<QString> assetId = body ? textAt(*body, "emoji_asset_id") : std::nullopt;
            const std::optional<QString> replyTo = body ? textAt(*body, "reply_to_turn_id") : std::nullopt;
            // A body that is missing or lacks the asset id ends up here as well, and gets the same
            // 404 as a conversation or asset of another account.
            if (state.conversationOwner.value(id) != account->id || !assetId ||
                shared->assetOwner.value(*assetId) != account->id) {
                exchange->problem(404, "NOT_FOUND", QStringLiteral("Not found"));
                return;
            }
            // The turn has to belong to this very conversation; one from another conversation is
            // refused even if the caller owns both.
            if (!replyTo || state.turnConversation.value(*replyTo) != id) {
                exchange->problem(422, "VALIDATION_ERROR", QStringLiteral("reply_to_turn_id is invalid"));
                return;
            }
            boost::json::object send = makeSend(id, *assetId, std::nullopt, replyTo, State::now());
            shared->sends[id].append(send);
            exchange->json(201, send);
        });

    // The reviewed assets that can be sent, newest first.
    routes.add(
        "POST", QStringLiteral("/v1/emoji-matches"), [&state, shared](const Request &request, auto exchange) {
            const Account *account = state.authorize(request, *exchange);
            if (!account)
                return;
            boost::json::array candidates;
            double score = 0.92;
            for (auto it = shared->assets.constBegin(); it != shared->assets.constEnd(); ++it) {
                const boost::json::object &asset = *it;
                // Drafts, rejected stickers and those sent once stay out, because just ACCEPTED
                // passes. The request body is not read, so the candidates do not depend on what
                // the client asked to match.
                if (shared->assetOwner.value(it.key()) != account->id || asset.at("suppressed").as_bool() ||
                    textOf(asset.at("review_state")) != QLatin1String("ACCEPTED"))
                    continue;
                candidates.push_back(boost::json::object{{"emoji_asset_id", asset.at("id")},
                                                         {"score", score},
                                                         {"allowed_for_automatic_send", true}});
                score -= 0.1;
            }
            exchange->json(200, boost::json::object{{"candidates", std::move(candidates)}});
        });

    routes.add("GET", QStringLiteral("/v1/emoji-assets/:id"),
               [&state, shared](const Request &request, auto exchange) {
                   const Account *account = state.authorize(request, *exchange);
                   if (!account)
                       return;
                   const std::optional<QString> owned =
                       ownedId(shared->assetOwner, *account, request, *exchange);
                   if (!owned)
                       return;
                   const QString id = *owned;
                   // The lookup cannot create an empty asset here: ownedId has found the id among
                   // the owners, and addAsset fills both maps together.
                   exchange->json(200, shared->assets[id]);
               });

    routes.add(
        "POST", QStringLiteral("/v1/emoji-assets/:id/review-decisions"),
        [&state, shared](const Request &request, auto exchange) {
            const Account *account = state.authorize(request, *exchange);
            if (!account)
                return;
            const std::optional<QString> owned = ownedId(shared->assetOwner, *account, request, *exchange);
            if (!owned)
                return;
            const QString id = *owned;
            boost::json::object &asset = shared->assets[id];
            // The header must hold the version in double quotes, such as "1" with its quotes for a
            // new asset. A missing header differs as well and gives 409. This comes before the
            // body checks, so a stale client learns of the conflict even if its body is invalid.
            if (request.header("if-match") != '"' + QByteArray::number(asset["version"].as_int64()) + '"') {
                exchange->problem(409, "VERSION_CONFLICT", QStringLiteral("Changed elsewhere"));
                return;
            }
            const auto body = request.jsonBody();
            const QString action = body ? textAt(*body, "action").value_or(QString()) : QString();
            const std::optional<QString> conversationId =
                body ? textAt(*body, "conversation_id") : std::nullopt;
            // An asset can be decided on once: any decision moves it out of PRIVATE_DRAFT, and a
            // second one gets 422 even with the right version. Sending needs a conversation of the
            // caller, while DISCARD needs none.
            if (textOf(asset["review_state"]) != QLatin1String("PRIVATE_DRAFT") ||
                (action != QLatin1String("SEND_ONCE") && action != QLatin1String("SAVE_AND_SEND") &&
                 action != QLatin1String("DISCARD")) ||
                (action != QLatin1String("DISCARD") &&
                 (!conversationId || state.conversationOwner.value(*conversationId) != account->id))) {
                exchange->problem(422, "VALIDATION_ERROR", QStringLiteral("Invalid review"));
                return;
            }
            boost::json::value send = nullptr;
            if (action == QLatin1String("DISCARD")) {
                asset["review_state"] = "REJECTED";
                asset["lifecycle_state"] = "REJECTED";
            } else {
                // SEND_ONCE leaves the lifecycle at CHAT_ONLY and its review state keeps it out of
                // later matches. SAVE_AND_SEND makes the asset ACCEPTED and REUSABLE, so the match
                // route offers it from then on.
                asset["review_state"] = action == QLatin1String("SEND_ONCE") ? "SENT_ONCE" : "ACCEPTED";
                if (action == QLatin1String("SAVE_AND_SEND"))
                    asset["lifecycle_state"] = "REUSABLE";
                QString turnId;
                // The asset does not record where it came from, so the jobs are searched for the
                // one that produced it. Its source turn becomes the turn the send replies to; if
                // no job matches, that field is null.
                for (const auto &job : std::as_const(shared->jobs))
                    if (job->outputAssetId == id)
                        turnId = job->turnId;
                boost::json::object made =
                    makeSend(*conversationId, id, std::nullopt,
                             turnId.isEmpty() ? std::nullopt : std::optional(turnId), State::now());
                shared->sends[*conversationId].append(made);
                send = made;
            }
            // Raised after the state changes and before the asset is copied into the answer, so
            // the client receives the version it must quote next.
            asset["version"] = asset["version"].as_int64() + 1;
            boost::json::object answer;
            answer["action"] = fromQString(action);
            answer["asset"] = asset;
            answer["emoji_send"] = send;
            exchange->json(200, answer);
        });

    // Takes no If-Match, so it works from any version. Since it raises the version, a review
    // prepared against the earlier number then gets 409. Repeating the call succeeds and raises
    // the version again; sends already made stay in their lists.
    routes.add("POST", QStringLiteral("/v1/emoji-assets/:id/suppressions"),
               [&state, shared](const Request &request, auto exchange) {
                   const Account *account = state.authorize(request, *exchange);
                   if (!account)
                       return;
                   const std::optional<QString> owned =
                       ownedId(shared->assetOwner, *account, request, *exchange);
                   if (!owned)
                       return;
                   const QString id = *owned;
                   boost::json::object &asset = shared->assets[id];
                   asset["suppressed"] = true;
                   asset["version"] = asset["version"].as_int64() + 1;
                   exchange->json(
                       201, boost::json::object{{"emoji_asset_id", asset["id"]}, {"reason", "DO_NOT_USE"}});
               });

    // Checks the asset's owner and the action, then answers with a fresh id. The feedback is not
    // stored and does not influence later matches.
    routes.add("POST", QStringLiteral("/v1/emoji-feedback"),
               [&state, shared](const Request &request, auto exchange) {
                   const Account *account = state.authorize(request, *exchange);
                   if (!account)
                       return;
                   const auto body = request.jsonBody();
                   const std::optional<QString> assetId =
                       body ? textAt(*body, "emoji_asset_id") : std::nullopt;
                   const QString action = body ? textAt(*body, "action").value_or(QString()) : QString();
                   if (!assetId || shared->assetOwner.value(*assetId) != account->id ||
                       (action != QLatin1String("LIKED") && action != QLatin1String("NOT_RELEVANT"))) {
                       exchange->problem(422, "VALIDATION_ERROR", QStringLiteral("Invalid feedback"));
                       return;
                   }
                   exchange->json(201, boost::json::object{{"id", fromQString(State::newId())}});
               });

    // ---- the session grant
    routes.add("POST", QStringLiteral("/v1/conversations/:id/image-generation-grants"),
               [&state, shared](const Request &request, auto exchange) {
                   const Account *account = state.authorize(request, *exchange);
                   if (!account)
                       return;
                   const std::optional<QString> owned =
                       ownedId(state.conversationOwner, *account, request, *exchange);
                   if (!owned)
                       return;
                   const QString id = *owned;
                   const auto body = request.jsonBody();
                   // These pointers lead into the parsed body, which therefore has to stay in
                   // scope until the grant is filled. They are null when the body or the key is
                   // missing.
                   const auto *maxJobs = body ? body->if_contains("max_jobs") : nullptr;
                   const auto *maxCost = body ? body->if_contains("max_cost_minor") : nullptr;
                   const std::optional<QString> expires = body ? textAt(*body, "expires_at") : std::nullopt;
                   const QDateTime expiry =
                       expires ? QDateTime::fromString(*expires, Qt::ISODateWithMs) : QDateTime();
                   // The order matters: without a body maxJobs is null, which ends the chain
                   // before the body is read for the currency. The cost limit must be present but
                   // may be null. The expiry must lie ahead, by at most eight hours and one
                   // minute, or 28,860 seconds.
                   if (!maxJobs || !maxJobs->is_int64() || maxJobs->get_int64() < 1 ||
                       maxJobs->get_int64() > 100 || !maxCost ||
                       !(maxCost->is_null() || (maxCost->is_int64() && maxCost->get_int64() >= 0)) ||
                       !expiry.isValid() || expiry <= QDateTime::currentDateTimeUtc() ||
                       expiry > QDateTime::currentDateTimeUtc().addSecs(8 * 3600 + 60) ||
                       textAt(*body, "currency") != QStringLiteral("CNY")) {
                       exchange->problem(422, "VALIDATION_ERROR", QStringLiteral("Invalid grant"));
                       return;
                   }
                   boost::json::object grant;
                   grant["id"] = fromQString(State::newId());
                   grant["conversation_id"] = fromQString(id);
                   grant["currency"] = "CNY";
                   grant["status"] = "ACTIVE";
                   grant["max_jobs"] = maxJobs->get_int64();
                   grant["jobs_reserved_or_used"] = 0;
                   grant["max_cost_minor"] = *maxCost;
                   grant["cost_reserved_or_used_minor"] = 0;
                   // Stored in the same UTC format that grantActive parses, whatever offset the
                   // client sent.
                   grant["expires_at"] = fromQString(expiry.toUTC().toString(Qt::ISODateWithMs));
                   grant["version"] = 1;
                   // Replaces any earlier grant of the conversation, whatever its status, so the
                   // job count starts again from 0.
                   shared->grants[id] = grant;
                   exchange->json(201, grant);
               });

    routes.add("GET", QStringLiteral("/v1/conversations/:id/image-generation-grant"),
               [&state, shared](const Request &request, auto exchange) {
                   const Account *account = state.authorize(request, *exchange);
                   if (!account)
                       return;
                   const QString id = request.parameters.value(QStringLiteral("id"));
                   const auto found = shared->grants.constFind(id);
                   // No grant, a revoked, used-up or expired one, and a conversation of someone
                   // else all get the same answer.
                   if (state.conversationOwner.value(id) != account->id ||
                       found == shared->grants.constEnd() || !grantActive(&*found)) {
                       exchange->problem(404, "NOT_FOUND", QStringLiteral("No active grant"));
                       return;
                   }
                   exchange->json(200, grantJson(*found));
               });

    routes.add("DELETE", QStringLiteral("/v1/conversations/:id/image-generation-grant"),
               [&state, shared](const Request &request, auto exchange) {
                   const Account *account = state.authorize(request, *exchange);
                   if (!account)
                       return;
                   const QString id = request.parameters.value(QStringLiteral("id"));
                   // A mutable lookup, because the status is changed in place. The revoked grant
                   // stays stored but is no longer active, so a second DELETE gets 404. Jobs
                   // already started keep running.
                   auto found = shared->grants.find(id);
                   if (state.conversationOwner.value(id) != account->id || found == shared->grants.end() ||
                       !grantActive(&*found)) {
                       exchange->problem(404, "NOT_FOUND", QStringLiteral("No active grant"));
                       return;
                   }
                   (*found)["status"] = "REVOKED";
                   exchange->empty(204);
               });

    // ---- generation jobs
    routes.add("POST", QStringLiteral("/v1/image-generation-jobs"),
               [&state, shared](const Request &request, auto exchange) {
                   const Account *account = state.authorize(request, *exchange);
                   if (!account)
                       return;
                   const auto body = request.jsonBody();
                   const std::optional<QString> conversationId =
                       body ? textAt(*body, "conversation_id") : std::nullopt;
                   const std::optional<QString> turnId =
                       body ? textAt(*body, "source_turn_id") : std::nullopt;
                   const std::optional<QString> connectionId =
                       body ? textAt(*body, "connection_id") : std::nullopt;
                   // Each id is tested for presence before it is read, and the turn must be part
                   // of the named conversation. Ids owned by others give 422 here, not 404,
                   // because they come from the body and not from the path.
                   if (!conversationId || state.conversationOwner.value(*conversationId) != account->id ||
                       !turnId || state.turnConversation.value(*turnId) != *conversationId || !connectionId ||
                       state.connectionOwner.value(*connectionId) != account->id) {
                       exchange->problem(422, "VALIDATION_ERROR", QStringLiteral("Invalid job"));
                       return;
                   }
                   // A job requested directly goes to newJob without passing through
                   // queueStickerJob, so it neither needs nor uses up a grant.
                   std::shared_ptr<StickerJob> job = newJob(*shared, account->id, *conversationId, *turnId);
                   exchange->json(202, stickerJobJson(*shared, *job));
               });

    routes.add("GET", QStringLiteral("/v1/image-generation-jobs/:id"),
               [&state, shared](const Request &request, auto exchange) {
                   const std::shared_ptr<StickerJob> job = ownedJob(state, *shared, request, *exchange);
                   if (!job)
                       return;
                   // This read can itself create the output asset, when it is the first look after
                   // the job has succeeded.
                   exchange->json(200, stickerJobJson(*shared, *job));
               });

    routes.add("POST", QStringLiteral("/v1/image-generation-jobs/:id/cancellations"),
               [&state, shared](const Request &request, auto exchange) {
                   const std::shared_ptr<StickerJob> job = ownedJob(state, *shared, request, *exchange);
                   if (!job)
                       return;
                   // Success is final, so an asset that exists is not withdrawn. A job held at
                   // RUNNING can still be cancelled however old it is, and cancelling twice gives
                   // 202 both times.
                   if (QString::fromLatin1(statusOf(*shared, *job)) == QLatin1String("SUCCEEDED")) {
                       exchange->problem(409, "JOB_FINISHED", QStringLiteral("The job has finished"));
                       return;
                   }
                   // An open stream of this job notices the flag at its next 50 ms look and ends
                   // with the CANCELLED status.
                   job->cancelled = true;
                   exchange->json(202, stickerJobJson(*shared, *job));
               });

    routes.add("GET", QStringLiteral("/v1/image-generation-jobs/:id/events"),
               [&state, shared](const Request &request, auto exchange) {
                   const std::shared_ptr<StickerJob> job = ownedJob(state, *shared, request, *exchange);
                   if (!job)
                       return;
                   // Read and cleared in one step, so one stream breaks and the reconnecting one
                   // runs to the end. It comes after the ownership check, so a refused request
                   // does not use up the fault.
                   const bool drop = std::exchange(shared->dropNextAfterRunning, false);
                   exchange->startStream(
                       200, {{"content-type", "text/event-stream"}, {"cache-control", "no-cache"}});
                   // Playback starts from 0 on each connection, so a client that reconnects
                   // receives the earlier frames again and can recognise them by their id.
                   playJob(shared, job, exchange, 0, drop);
               });

    routes.add("POST", QStringLiteral("/control/sticker-jobs/drop-once"),
               [&state, shared](const Request &request, auto exchange) {
                   if (!admitted(state, request, *exchange))
                       return;
                   shared->dropNextAfterRunning = true;
                   exchange->empty(204);
               });

    // One handler serves both paths. The flag is captured by value, which gives each registered
    // route its own fixed setting.
    for (const bool hold : {true, false})
        routes.add("POST",
                   hold ? QStringLiteral("/control/sticker-jobs/hold")
                        : QStringLiteral("/control/sticker-jobs/release"),
                   [&state, shared, hold](const Request &request, auto exchange) {
                       if (!admitted(state, request, *exchange))
                           return;
                       shared->holdRunning = hold;
                       exchange->empty(204);
                   });

    // ---- sticker images behind single-use tickets; other attachments go on to the chat's routes
    const Handler chatTickets = routes.take("POST", QStringLiteral("/v1/attachments/:id/download-tickets"));
    // Both chat handlers are fetched before the sticker handlers are added under the same paths.
    // Either may be empty; the sticker handler then answers 404 itself for ids or tokens it does
    // not know.
    const Handler chatDownloads = routes.take("GET", QStringLiteral("/v1/attachment-downloads/:token"));
    routes.add("POST", QStringLiteral("/v1/attachments/:id/download-tickets"),
               [&state, shared, chatTickets](const Request &request, auto exchange) {
                   const QString attachmentId = request.parameters.value(QStringLiteral("id"));
                   // Attachments that are not stickers are passed on before any authorization or
                   // answer, leaving the request and the exchange untouched for the chat's
                   // handler.
                   if (!shared->attachmentAsset.contains(attachmentId) && chatTickets) {
                       chatTickets(request, exchange);
                       return;
                   }
                   const Account *account = state.authorize(request, *exchange);
                   if (!account)
                       return;
                   const QString assetId = shared->attachmentAsset.value(attachmentId);
                   if (assetId.isEmpty() || shared->assetOwner.value(assetId) != account->id) {
                       exchange->problem(404, "NOT_FOUND", QStringLiteral("Not found"));
                       return;
                   }
                   const QString token = State::newId() + u'.' + State::newToken();
                   shared->tickets.insert(token, attachmentId);
                   // The ticket's address repeats the host the client used, so the download comes
                   // back to this server by the name or port that reached it.
                   const QString host = QString::fromLatin1(request.header("host").value_or(QByteArray()));
                   boost::json::object ticket;
                   ticket["attachment_id"] = fromQString(attachmentId);
                   ticket["single_use"] = true;
                   ticket["expires_at"] = fromQString(isoAfter(300));
                   ticket["ticket_url"] = fromQString(QStringLiteral("https://") + host +
                                                      QStringLiteral("/v1/attachment-downloads/") + token);
                   exchange->json(201, ticket);
               });

    // The ticket is the credential: no authorization, and one use only.
    routes.add("GET", QStringLiteral("/v1/attachment-downloads/:token"),
               [shared, chatDownloads](const Request &request, auto exchange) {
                   const QString token = request.parameters.value(QStringLiteral("token"));
                   // A sticker ticket that has been used is no longer in the map, so a repeat
                   // request takes this branch too when a chat handler exists.
                   if (!shared->tickets.contains(token) && chatDownloads) {
                       chatDownloads(request, exchange);
                       return;
                   }
                   // Looking up and removing are one step, done before the image is drawn, so the
                   // same token cannot be accepted a second time. An unknown token gives an empty
                   // id.
                   const QString attachmentId = shared->tickets.take(token);
                   if (attachmentId.isEmpty()) {
                       exchange->problem(404, "TICKET_INVALID", QStringLiteral("Ticket used or unknown"));
                       return;
                   }
                   // Goes from attachment to asset to colour and draws the picture afresh, so
                   // repeated downloads through new tickets show the same face.
                   const QByteArray png =
                       stickerPng(shared->assetColor.value(shared->attachmentAsset.value(attachmentId)));
                   exchange->whole(200, {{"content-type", "image/png"}}, png);
               });
}

} // namespace ovrel::standin

/*
 * Serves devices, data export and account deletion from memory. The handlers share one
 * AccountControl through a shared_ptr, which keeps it alive as long as they are, while sign-in
 * data comes from State. An export has to go in order: create the job, read it twice, ask for a
 * ticket, then download with that ticket. Deletion takes a challenge first and then a request that
 * repeats its phrase. Apart from the ticket download, a handler starts with authorize and returns
 * without an answer of its own when that gives null.
 */
#include "standin/account_routes.h"

#include "core/iso_time.h"
#include "standin/export_zip.h"
#include "standin/route_support.h"
#include "standin/standin_json.h"

#include <QDateTime>
#include <QTimer>
#include <memory>

namespace ovrel::standin {
namespace {

using json::fromQString;

// The sign-out route looks a device up by deviceId, not by id. The age is kept in minutes rather
// than as a time, so last_seen_at is worked out afresh for each answer.
struct Device
{
    QString id;
    QString deviceId;
    const char *platform;
    QString name;
    QString appVersion;
    bool current;
    qint64 minutesAgo;
    bool revoked;
};

// reads is the job's whole progress: no timer or worker moves it on, just the status route
// counting up. accountId lets the routes refuse another account's job.
struct ExportJob
{
    QString id;
    QString accountId;
    QDateTime createdAt;
    int reads = 0;
};

struct AccountControl
{
    AccountSeed seed;
    QHash<QString, QList<Device>> devices; // by account id, seeded on first use
    QHash<QString, ExportJob> jobs;
    QHash<QString, QString> tickets;    // ticket token -> job id; removed when used
    QHash<QString, QString> challenges; // challenge id -> account id
};

// Minutes become seconds and are counted back from now: 95 gives the time 5700 seconds ago, in
// UTC.
QString isoAgo(qint64 minutes)
{
    return formatIsoTime(QDateTime::currentDateTimeUtc().addSecs(-minutes * 60));
}

// Seeds an account's list on first use and hands back the same list afterwards, so a sign-out
// stays visible in later answers. The reference points into the hash; use it before anything else
// is inserted there, because an insertion can move the entries.
QList<Device> &devicesOf(AccountControl &control, const QString &accountId)
{
    auto found = control.devices.find(accountId);
    if (found == control.devices.end()) {
        // The ages are in minutes: 60 * 26 is 26 hours and 60 * 24 * 9 is nine days. One device is
        // the current one, and the last starts out revoked so that this state can be seen without
        // a sign-out.
        found = control.devices.insert(
            accountId,
            {
                {State::newId(), QStringLiteral("this-device"), "WINDOWS", QStringLiteral("这台电脑"),
                 QStringLiteral("1.0.0"), true, 0, false},
                {State::newId(), QStringLiteral("pixel-8"), "ANDROID", QStringLiteral("Pixel 8"),
                 QStringLiteral("0.9.4"), false, 95, false},
                {State::newId(), QStringLiteral("office-browser"), "WEB", QStringLiteral("办公室浏览器"),
                 QStringLiteral("web-2026.03"), false, 60 * 26, false},
                {State::newId(), QStringLiteral("old-laptop"), "WINDOWS", QStringLiteral("旧笔记本"),
                 QStringLiteral("0.8.0"), false, 60 * 24 * 9, true},
            });
    }
    return *found;
}

boost::json::object deviceJson(const Device &device)
{
    boost::json::object d;
    d["id"] = fromQString(device.id);
    d["device_id"] = fromQString(device.deviceId);
    d["platform"] = device.platform;
    d["device_name"] = fromQString(device.name);
    d["app_version"] = fromQString(device.appVersion);
    d["current"] = device.current;
    d["last_seen_at"] = fromQString(isoAgo(device.minutesAgo));
    d["expires_at"] = fromQString(isoAhead(60 * 24 * 30));
    d["revoked"] = device.revoked;
    // The explicit JSON value gives the conditional a type that nullptr can convert to, which
    // makes the field null for a device still signed in.
    d["revoked_at"] = device.revoked ? boost::json::value(fromQString(isoAgo(device.minutesAgo))) : nullptr;
    return d;
}

// QUEUED, RUNNING, then SUCCEEDED as the job is read.
boost::json::object jobJson(const ExportJob &job)
{
    boost::json::object j;
    j["id"] = fromQString(job.id);
    // The creating POST shows a job with 0 reads, hence QUEUED. The status route counts before it
    // answers, so the first GET says RUNNING and the second and later ones SUCCEEDED.
    const char *status = job.reads == 0 ? "QUEUED" : job.reads == 1 ? "RUNNING" : "SUCCEEDED";
    j["status"] = status;
    j["format"] = "JSON_ZIP";
    j["created_at"] = fromQString(formatIsoTime(job.createdAt));
    j["completed_at"] = job.reads >= 2 ? boost::json::value(fromQString(State::now())) : nullptr;
    j["expires_at"] = fromQString(formatIsoTime(job.createdAt.addDays(7)));
    j["error"] = nullptr;
    return j;
}

// Streams the archive a piece per turn of the event loop, so it never sits in memory whole.
void streamZip(std::shared_ptr<Exchange> exchange, std::shared_ptr<ExportZip> zip)
{
    // The client may have gone since the last turn. Returning without a new timer releases the
    // last references held here to the exchange and the archive.
    if (!exchange->isOpen())
        return;
    // An empty piece marks the end of the archive, so the response is finished rather than sent an
    // empty chunk.
    const QByteArray piece = zip->next();
    if (piece.isEmpty()) {
        exchange->finish();
        return;
    }
    exchange->send(piece);
    // The zero timer goes back through the event loop instead of calling itself directly, so other
    // requests get their turn and the stack does not grow. The captured pointers keep both objects
    // alive until then.
    QTimer::singleShot(0, [exchange, zip] { streamZip(exchange, zip); });
}

} // namespace

// Without the flag, or with the flag as the last argument, the default size stays. Text that is no
// number parses as 0 and is raised to 1, as is a negative number: both "abc" and "-5" give 1.
AccountSeed accountSeedFrom(const QStringList &arguments)
{
    AccountSeed seed;
    const qsizetype at = arguments.indexOf(QStringLiteral("--export-bytes"));
    if (at >= 0 && at + 1 < arguments.size())
        seed.exportBytes = qMax<qint64>(1, arguments.at(at + 1).toLongLong());
    return seed;
}

void addAccountRoutes(RouteTable &routes, State &state, AccountSeed seed)
{
    auto control = std::make_shared<AccountControl>();
    control->seed = seed;
    // The handlers copy this pointer, so the State has to outlive the routes.
    State *s = &state;

    routes.add("GET", QStringLiteral("/v1/devices"), [s, control](const Request &request, auto exchange) {
        const Account *account = s->authorize(request, *exchange);
        if (!account)
            return;
        boost::json::array items;
        for (const Device &device : devicesOf(*control, account->id))
            items.push_back(deviceJson(device));
        exchange->json(200, boost::json::object{{"items", items}});
    });
    routes.add("DELETE", QStringLiteral("/v1/devices/sessions"),
               [s, control](const Request &request, auto exchange) {
                   const Account *account = s->authorize(request, *exchange);
                   if (!account)
                       return;
                   // Signs out the others and leaves the current device as it was. A device
                   // already revoked stays revoked, so repeating the call changes nothing.
                   for (Device &device : devicesOf(*control, account->id))
                       device.revoked = device.revoked || !device.current;
                   exchange->empty(204);
               });
    routes.add("DELETE", QStringLiteral("/v1/devices/:deviceId/session"),
               [s, control](const Request &request, auto exchange) {
                   const Account *account = s->authorize(request, *exchange);
                   if (!account)
                       return;
                   for (Device &device : devicesOf(*control, account->id)) {
                       // The current device can be signed out this way too, and a second call for
                       // the same device answers 204 again.
                       if (device.deviceId == request.parameters.value(QStringLiteral("deviceId"))) {
                           device.revoked = true;
                           exchange->empty(204);
                           return;
                       }
                   }
                   exchange->problem(404, "NOT_FOUND", QStringLiteral("No such device"));
               });

    routes.add("POST", QStringLiteral("/v1/me/export-jobs"),
               [s, control](const Request &request, auto exchange) {
                   const Account *account = s->authorize(request, *exchange);
                   if (!account)
                       return;
                   const auto body = request.jsonBody();
                   // A missing body, another format and a missing idempotency-key header all end
                   // in the same 422, and the body has to be tested first because the next operand
                   // dereferences it.
                   if (!body || textAt(*body, "format") != QLatin1String("JSON_ZIP") ||
                       !request.header("idempotency-key")) {
                       exchange->problem(422, "VALIDATION_ERROR", QStringLiteral("format must be JSON_ZIP"));
                       return;
                   }
                   // Zero reads, so the 202 answer shows the job as QUEUED.
                   ExportJob job{State::newId(), account->id, QDateTime::currentDateTimeUtc(), 0};
                   control->jobs.insert(job.id, job);
                   exchange->json(202, jobJson(job));
               });
    routes.add("GET", QStringLiteral("/v1/me/export-jobs/:jobId"),
               [s, control](const Request &request, auto exchange) {
                   const Account *account = s->authorize(request, *exchange);
                   if (!account)
                       return;
                   auto found = control->jobs.find(request.parameters.value(QStringLiteral("jobId")));
                   // The end test comes first because the owner test dereferences the iterator.
                   // Another account's job gets the same 404 as an unknown one, so the answer does
                   // not reveal that it exists.
                   if (found == control->jobs.end() || found->accountId != account->id) {
                       exchange->problem(404, "NOT_FOUND", QStringLiteral("No such export"));
                       return;
                   }
                   // Counting has to come before jobJson, which derives the status from the count;
                   // this is what makes the first GET say RUNNING.
                   ++found->reads;
                   exchange->json(200, jobJson(*found));
               });
    routes.add("POST", QStringLiteral("/v1/me/export-jobs/:jobId/download-tickets"),
               [s, control](const Request &request, auto exchange) {
                   const Account *account = s->authorize(request, *exchange);
                   if (!account)
                       return;
                   const auto found =
                       control->jobs.constFind(request.parameters.value(QStringLiteral("jobId")));
                   if (found == control->jobs.constEnd() || found->accountId != account->id) {
                       exchange->problem(404, "NOT_FOUND", QStringLiteral("No such export"));
                       return;
                   }
                   // Matches the SUCCEEDED threshold in jobJson, and the two have to change
                   // together. Asking for a ticket does not count as a read, so retrying here
                   // alone never makes the job ready.
                   if (found->reads < 2) {
                       exchange->problem(409, "EXPORT_NOT_READY", QStringLiteral("Export not ready"));
                       return;
                   }
                   const QString token = State::newToken();
                   // Each request makes a new token, so one job can have several unused tickets at
                   // a time.
                   control->tickets.insert(token, found->id);
                   boost::json::object ticket;
                   ticket["single_use"] = true;
                   ticket["expires_at"] = fromQString(isoAhead(5));
                   // A relative address without the /v1 prefix; the client has to resolve it
                   // against the API base to reach the download route below.
                   ticket["ticket_url"] = fromQString(QStringLiteral("export-downloads/") + token);
                   exchange->json(201, ticket);
               });
    // The ticket is the credential: no authorization, and one use only.
    routes.add("GET", QStringLiteral("/v1/export-downloads/:token"),
               [control](const Request &request, auto exchange) {
                   // remove reports whether the token was there, so checking and using it up are
                   // one step. It is spent before the first byte goes out: a download that breaks
                   // off needs a new ticket.
                   if (!control->tickets.remove(request.parameters.value(QStringLiteral("token")))) {
                       exchange->problem(404, "TICKET_INVALID", QStringLiteral("Ticket used or unknown"));
                       return;
                   }
                   exchange->startStream(
                       200, {{"content-type", "application/zip"},
                             {"content-disposition", "attachment; filename=\"ovrelchat-export.zip\""}});
                   // The archive is made from the seeded size alone; the job behind the ticket
                   // does not change its content.
                   streamZip(exchange, std::make_shared<ExportZip>(control->seed.exportBytes));
               });

    routes.add("POST", QStringLiteral("/v1/me/deletion-challenges"),
               [s, control](const Request &request, auto exchange) {
                   const Account *account = s->authorize(request, *exchange);
                   if (!account)
                       return;
                   const QString id = State::newId();
                   control->challenges.insert(id, account->id);
                   boost::json::object challenge;
                   challenge["id"] = fromQString(id);
                   // For the display name "Ann" the phrase is "注销 Ann". The deletion route builds
                   // it again in the same way, so a change here has to be made there too.
                   challenge["confirmation_phrase"] =
                       fromQString(QStringLiteral("注销 ") + account->displayName);
                   challenge["expires_at"] = fromQString(isoAhead(10));
                   exchange->json(201, challenge);
               });
    routes.add("POST", QStringLiteral("/v1/me/deletion-requests"),
               [s, control](const Request &request, auto exchange) {
                   const Account *account = s->authorize(request, *exchange);
                   if (!account)
                       return;
                   const QString accountId = account->id;
                   const auto body = request.jsonBody();
                   // Without a body both values stay empty optionals, which leads to the same 422
                   // as a wrong phrase.
                   const std::optional<QString> challengeId =
                       body ? textAt(*body, "challenge_id") : std::nullopt;
                   const std::optional<QString> phrase =
                       body ? textAt(*body, "confirmation_phrase") : std::nullopt;
                   // The challenge must have been issued to the calling account, and the phrase
                   // must match its display name exactly. A failed try leaves the challenge in
                   // place, so the user can correct the phrase and send it again.
                   if (!challengeId || control->challenges.value(*challengeId) != accountId ||
                       phrase != QStringLiteral("注销 ") + account->displayName) {
                       exchange->problem(422, "CONFIRMATION_MISMATCH",
                                         QStringLiteral("Confirmation does not match"));
                       return;
                   }
                   // Used up once accepted, so the same challenge cannot start a second deletion.
                   control->challenges.remove(*challengeId);
                   // Every session ends: the account's tokens are refused from now on.
                   for (auto it = s->accessTokens.begin(); it != s->accessTokens.end();)
                       it = *it == accountId ? s->accessTokens.erase(it) : std::next(it);
                   // Refresh tokens are kept apart from access tokens and need their own pass to
                   // end the sessions fully.
                   for (auto it = s->refreshTokens.begin(); it != s->refreshTokens.end();)
                       it = *it == accountId ? s->refreshTokens.erase(it) : std::next(it);
                   boost::json::object accepted;
                   accepted["id"] = fromQString(State::newId());
                   accepted["status"] = "QUEUED";
                   accepted["active_data_inaccessible_at"] = fromQString(State::now());
                   accepted["backup_expiry_deadline"] = fromQString(isoAhead(60 * 24 * 30));
                   exchange->json(202, accepted);
               });
}

} // namespace ovrel::standin

/*
 * Feeds hand-written JSON bodies, status codes and ticket addresses to the reader functions and
 * compares the value or the failure that comes back, without a server. A body goes through
 * decodeObject first and then through one parser, so a bad one may be caught at either stage, and
 * both must end in the same malformedAnswer() failure. Refusal cases mostly start from an accepted
 * body and change one thing in it, which ties the refusal to that change. The last tests turn to
 * the texts and wire words of the models themselves.
 */
#include "account_security_fixture.h"
#include "features/account_security/account_security_models.h"
#include "features/account_security/account_security_readers.h"

#include <QTimeZone>
#include <gtest/gtest.h>

using namespace ovrel;
using namespace ovrel::test;
namespace readers = ovrel::account_security_readers;

namespace {

// Builds one device object that the reader accepts. The argument adds members before the closing
// brace and takes no leading comma; it does not replace a key that is already there, so tests that
// need another value call replace() on the result.
QByteArray deviceJson(const QByteArray &overrides = {})
{
    QByteArray body = R"({"id":"s-1","device_id":"d-1","platform":"WINDOWS","device_name":"Office PC",)"
                      R"("app_version":"1.4.0","current":true,"last_seen_at":"2026-03-05T08:07:00Z",)"
                      R"("expires_at":"2026-04-05T08:07:00Z","revoked":false)";
    // The comma goes in only when a member follows, since a trailing comma would make the JSON
    // invalid and hide what a case is meant to show.
    if (!overrides.isEmpty())
        body += "," + overrides;
    return body + "}";
}

// Runs both stages in order and lets a failure of either pass to the caller.
QList<DeviceSession> devicesOf(const QByteArray &body)
{
    return readers::parseDeviceSessions(readers::decodeObject(body));
}

// The closing brace is left off so that a test can append members; whoever uses this text has to
// add it.
const QByteArray kJob = R"({"id":"job-1","status":"SUCCEEDED","created_at":"2026-03-05T01:00:00Z",)"
                        R"("expires_at":"2026-03-12T01:00:00Z")";

// Unlike deviceJson, the added text brings its own leading comma. An empty text gives the plain
// job, and ,"error":null gives the job with one more member.
AccountExportJob jobOf(const QByteArray &extra)
{
    return readers::parseExportJob(readers::decodeObject(kJob + extra + "}"));
}

} // namespace

TEST(AccountSecurityReaders, DeviceListKeepsOrderAndReadsEveryField)
{
    // This device carries the unusual but valid parts: a name of three spaces, a revocation with
    // its time, and a key the reader does not know and has to ignore.
    const QByteArray second = R"({"id":"s-2","device_id":"d-2","platform":"ANDROID","device_name":"   ",)"
                              R"("app_version":"0.9","current":false,"last_seen_at":"2026-03-04T08:07:00Z",)"
                              R"("expires_at":"2026-04-05T08:07:00Z","revoked":true,)"
                              R"("revoked_at":"2026-03-04T00:00:00Z","extra":1})";
    const QList<DeviceSession> sessions = devicesOf("{\"items\":[" + deviceJson() + "," + second + "]}");
    // Stops the test here when the count is wrong, because the lines below index into the list.
    ASSERT_EQ(sessions.size(), 2);
    // Comparing the whole value covers its fields at once. The id and expires_at of the JSON are
    // not among them, yet the next test shows that a device without either is refused.
    EXPECT_EQ(sessions[0],
              (DeviceSession{"d-1", DeviceSessionPlatform::windows, "Office PC", "1.4.0", true,
                             QDateTime(QDate(2026, 3, 5), QTime(8, 7), QTimeZone::utc()), false}));
    EXPECT_EQ(sessions[1].deviceId, "d-2");
    EXPECT_EQ(sessions[1].deviceName, "   "); // white space is content
    EXPECT_EQ(sessions[1].platform, DeviceSessionPlatform::android);
    EXPECT_TRUE(sessions[1].revoked);
    EXPECT_FALSE(sessions[1].current);
    // A list with no devices is a valid answer, unlike a body with no items key.
    EXPECT_TRUE(devicesOf(R"({"items":[]})").isEmpty());
    // An explicit null for revoked_at is taken like a missing key.
    EXPECT_EQ(devicesOf("{\"items\":[" + deviceJson(R"("revoked_at":null)") + "]}").size(), 1);
}

// A device that cannot be read must fail the call; dropping it silently would show the user a list
// that looks complete.
TEST(AccountSecurityReaders, AnyFaultInOneDeviceFailsTheWholeList)
{
    // The cases go from the outer shape inwards: not an object, no items, items that is no array,
    // an element that is no object, then single members. 30 February has the right form but is no
    // calendar day. An empty name is refused although three spaces pass, and the last two cases
    // break the text itself, with words after the object and a byte that is not UTF-8.
    const QList<QByteArray> bodies = {
        "[]",
        "{}",
        R"({"items":{}})",
        R"({"items":[1]})",
        "{\"items\":[" + deviceJson(R"("revoked_at":"")") + "]}",
        "{\"items\":[" + deviceJson(R"("revoked_at":"yesterday")") + "]}",
        "{\"items\":[" + deviceJson().replace("Office PC", "") + "]}",
        "{\"items\":[" + deviceJson().replace("WINDOWS", "windows") + "]}",
        "{\"items\":[" + deviceJson().replace("WINDOWS", "IOS") + "]}",
        "{\"items\":[" + deviceJson().replace("\"current\":true", "\"current\":1") + "]}",
        "{\"items\":[" + deviceJson().replace("\"revoked\":false", "\"revoked\":\"false\"") + "]}",
        "{\"items\":[" + deviceJson().replace(R"("id":"s-1",)", "") + "]}",
        "{\"items\":[" + deviceJson().replace(R"("expires_at":"2026-04-05T08:07:00Z",)", "") + "]}",
        "{\"items\":[" + deviceJson().replace("2026-03-05T08:07:00Z", "2026-02-30T08:07:00Z") + "]}",
        "{\"items\":[" + deviceJson().replace("1.4.0", "") + "]}",
        "{\"items\":[" + deviceJson() + "]} x",
        "{\"items\":[" + deviceJson().replace("Office PC", "Office \xff") + "]}",
    };
    for (const QByteArray &body : bodies) {
        SCOPED_TRACE(body.toStdString());
        // The parsed list is thrown away, as the failure is what counts.
        EXPECT_EQ(securityFailureOf([&] { devicesOf(body); }), malformedAnswer());
    }
}

TEST(AccountSecurityReaders, ExportJobReadsAndValidatesItsOptionalKeys)
{
    const AccountExportJob job = jobOf("");
    EXPECT_EQ(job.id, "job-1");
    EXPECT_EQ(job.status, AccountExportStatus::succeeded);
    EXPECT_EQ(job.createdAt, QDateTime(QDate(2026, 3, 5), QTime(1, 0), QTimeZone::utc()));
    EXPECT_EQ(job.expiresAt, QDateTime(QDate(2026, 3, 12), QTime(1, 0), QTimeZone::utc()));
    // Optional means that the key may be missing or null. An error object may also lack its code,
    // and a time may carry an offset such as +08:00 instead of Z.
    for (const QByteArray extra :
         {R"(,"error":null)", R"(,"error":{})", R"(,"error":{"code":"X"})", R"(,"error":{"code":null})",
          R"(,"completed_at":null)", R"(,"completed_at":"2026-03-05T01:02:00+08:00")"})
        EXPECT_NO_THROW(jobOf(extra)) << extra.toStdString();
    // A key that is present with the wrong type or an empty time is still a fault, even though
    // leaving it out would have been fine.
    for (const QByteArray extra :
         {R"(,"error":"boom")", R"(,"error":{"code":7})", R"(,"completed_at":"")", R"(,"completed_at":5)"}) {
        SCOPED_TRACE(extra.toStdString());
        EXPECT_EQ(securityFailureOf([&] { jobOf(extra); }), malformedAnswer());
    }
    // The replacement works on a copy because replace() changes its object and kJob is shared by
    // the tests. A status word outside the known set fails the job instead of falling back to a
    // default.
    EXPECT_EQ(securityFailureOf([&] {
                  readers::parseExportJob(
                      readers::decodeObject(QByteArray(kJob).replace("SUCCEEDED", "DONE") + "}"));
              }),
              malformedAnswer());
}

TEST(AccountSecurityReaders, TicketChallengeAndDeletionRequest)
{
    const auto ticket = [](const QByteArray &body) {
        return readers::parseDownloadTicket(readers::decodeObject(body));
    };
    // The reader hands on the relative address as it stands; resolving it against the base is left
    // to validatedTicketUri.
    EXPECT_EQ(
        ticket(R"({"single_use":true,"expires_at":"2026-03-05T01:00:00Z","ticket_url":"t/1"})").ticketUrl,
        "t/1");
    // Only the JSON value true will do for single_use: false, a missing key and the string "true"
    // are refused alike. The last two bodies lack the expiry and have an empty address.
    for (const QByteArray body :
         {R"({"single_use":false,"expires_at":"2026-03-05T01:00:00Z","ticket_url":"t"})",
          R"({"expires_at":"2026-03-05T01:00:00Z","ticket_url":"t"})",
          R"({"single_use":"true","expires_at":"2026-03-05T01:00:00Z","ticket_url":"t"})",
          R"({"single_use":true,"ticket_url":"t"})",
          R"({"single_use":true,"expires_at":"2026-03-05T01:00:00Z","ticket_url":""})"})
        EXPECT_EQ(securityFailureOf([&] { ticket(body); }), malformedAnswer()) << body.toStdString();

    const AccountDeletionChallenge challenge = readers::parseDeletionChallenge(readers::decodeObject(
        R"({"id":"c-1","confirmation_phrase":" 注销 我的账号 ","expires_at":"2026-03-05T01:00:00Z"})"));
    // The outer spaces must survive, since a trimmed phrase would no longer be the one the service
    // sent.
    EXPECT_EQ(challenge.confirmationPhrase, QStringLiteral(" 注销 我的账号 "));
    EXPECT_EQ(securityFailureOf([&] {
                  readers::parseDeletionChallenge(
                      readers::decodeObject(R"({"id":"c-1","confirmation_phrase":"x"})"));
              }),
              malformedAnswer());

    const QByteArray request = R"({"id":"r-1","status":"PARTIAL_FAILURE","active_data_inaccessible_at":)"
                               R"("2026-03-05T01:00:00Z","backup_expiry_deadline":"2026-04-04T16:00:00Z"})";
    EXPECT_EQ(readers::parseDeletionRequest(readers::decodeObject(request)).backupExpiryDeadline,
              QDateTime(QDate(2026, 4, 4), QTime(16, 0), QTimeZone::utc()));
    // PARTIAL is the beginning of a known word, so this fails if the status is matched by prefix.
    EXPECT_EQ(securityFailureOf([&] {
                  readers::parseDeletionRequest(
                      readers::decodeObject(QByteArray(request).replace("PARTIAL_FAILURE", "PARTIAL")));
              }),
              malformedAnswer());
}

// Several rules can fit one answer, so the table pins down which wins. With VALIDATION_ERROR, 404,
// 429 and 503 keep the message of their status, while 403 has none of its own and takes the
// message of the code. Without a code, 403 falls through to the general text. The lower-case code
// shows that case matters.
TEST(AccountSecurityReaders, StatusMessagesFollowTheRulesInOrder)
{
    const QString validation = QStringLiteral("VALIDATION_ERROR");
    const struct
    {
        int status;
        std::optional<QString> code;
        const char *message;
    } cases[] = {
        {400, validation, "确认内容不正确或已经过期，请重新操作。"},
        {422, std::nullopt, "确认内容不正确或已经过期，请重新操作。"},
        {404, validation, "记录已不存在或下载票据已失效。"},
        {409, std::nullopt, "账号状态已发生变化，请刷新后重试。"},
        {429, validation, "操作过于频繁，请稍后再试。"},
        {500, std::nullopt, "服务暂时不可用，请稍后重试。"},
        {503, validation, "服务暂时不可用，请稍后重试。"},
        {403, validation, "请求内容不完整，请检查后重试。"},
        {403, std::nullopt, "请求未能完成，请稍后重试。"},
        {302, std::nullopt, "请求未能完成，请稍后重试。"},
        {401, QStringLiteral("validation_error"), "请求未能完成，请稍后重试。"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(readers::messageFor(c.status, c.code), QString::fromUtf8(c.message)) << c.status;

    // An error answer may hold anything, so a code that cannot be read gives no value and does not
    // raise a second failure.
    EXPECT_EQ(readers::errorCode(R"({"code":"VALIDATION_ERROR"})"), validation);
    EXPECT_EQ(readers::errorCode(R"({"code":7})"), std::nullopt);
    EXPECT_EQ(readers::errorCode(R"(["code"])"), std::nullopt);
    EXPECT_EQ(readers::errorCode("not json"), std::nullopt);
}

TEST(AccountSecurityReaders, TicketUrlKeepsTheBaseOrigin)
{
    // The final slash matters for relative tickets: export-downloads/abc lands below /v1/, while
    // /downloads/abc replaces the whole path.
    const QUrl base(QStringLiteral("https://api.example.com/v1/"));
    const struct
    {
        const char *ticket;
        const char *expected; // none: refused
    } cases[] = {
        {"https://api.example.com/v1/export-downloads/abc",
         "https://api.example.com/v1/export-downloads/abc"},
        {"https://api.example.com:443/d/abc", "https://api.example.com:443/d/abc"},
        {"https://API.example.com/d", "https://api.example.com/d"},
        {"export-downloads/abc", "https://api.example.com/v1/export-downloads/abc"},
        {"/downloads/abc", "https://api.example.com/downloads/abc"},
        {"https://api.example.com/d?token=1", nullptr},
        {"https://api.example.com/d?", nullptr},
        {"https://api.example.com/d#x", nullptr},
        {"https://user@api.example.com/d", nullptr},
        {"https://user:pw@api.example.com/d", nullptr},
        {"https://files.example.com/d", nullptr},
        {"https://api.example.com:8443/d", nullptr},
        {"http://api.example.com/d", nullptr},
        {"//evil.example.com/d", nullptr},
        {"ftp://api.example.com/d", nullptr},
        {"https://api.example.com:99999/d", nullptr},
        {"https://[bad/d", nullptr},
        {"d?x=1", nullptr},
    };
    // Port 443 is the default of https, so naming it keeps the origin, and the host is compared
    // without regard to case. A bare question mark counts as a query and is refused too. An
    // address starting with two slashes takes its scheme from the base but names its own host.
    for (const auto &c : cases) {
        SCOPED_TRACE(c.ticket);
        if (c.expected)
            EXPECT_EQ(readers::validatedTicketUri(QString::fromUtf8(c.ticket), base),
                      QUrl(QString::fromUtf8(c.expected)));
        else
            EXPECT_EQ(
                securityFailureOf([&] { readers::validatedTicketUri(QString::fromUtf8(c.ticket), base); }),
                malformedAnswer());
    }
    // A base on its own port: the ticket must name that port.
    const QUrl local(QStringLiteral("https://127.0.0.1:8443/v1/"));
    EXPECT_EQ(readers::validatedTicketUri(QStringLiteral("dl/1"), local),
              QUrl("https://127.0.0.1:8443/v1/dl/1"));
    // Without a port https means 443, which differs from 8443. This line asks only that a failure
    // comes back, not which one.
    EXPECT_TRUE(securityFailureOf(
        [&] { readers::validatedTicketUri(QStringLiteral("https://127.0.0.1/d"), local); }));
}

TEST(AccountSecurityReaders, FileNameIsTheLocalDayOfCreation)
{
    // The zone belongs to the whole process, and tzset() makes the C library read the changed
    // variable.
    qputenv("TZ", "Asia/Shanghai");
    tzset();
    // 16:30 UTC is 00:30 on the next day at eight hours ahead, so the name says the 5th and not
    // the 4th.
    EXPECT_EQ(readers::exportFilename(QDateTime(QDate(2026, 3, 4), QTime(16, 30), QTimeZone::utc())),
              "ovrelchat-export-2026-03-05.zip");
    // A year below 1000 is written without leading zeros.
    EXPECT_EQ(readers::exportFilename(QDateTime(QDate(987, 11, 20), QTime(1, 0), QTimeZone::utc())),
              "ovrelchat-export-987-11-20.zip");
    // Removed again so that the tests that follow in this process do not run in this zone.
    qunsetenv("TZ");
    tzset();
}

TEST(AccountSecurityReaders, TextForms)
{
    // The message x does not appear in the text; a missing code is written as null.
    EXPECT_EQ(AccountSecurityException(FailureKind::rejected, QStringLiteral("x"), 404).toString(),
              "AccountSecurityException(AccountSecurityFailureKind.rejected, 404, null)");
    // The enumerator local is written as localSave, so the text cannot be derived from the C++
    // name.
    EXPECT_EQ(AccountSecurityException(FailureKind::local, QStringLiteral("x"), std::nullopt,
                                       QStringLiteral("DISK"))
                  .toString(),
              "AccountSecurityException(AccountSecurityFailureKind.localSave, null, DISK)");
    EXPECT_EQ(qualifiedName(DeviceSessionPlatform::windows), "DeviceSessionPlatform.windows");
    EXPECT_EQ(qualifiedName(AccountExportStatus::expired), "AccountExportStatus.expired");
    EXPECT_EQ(qualifiedName(AccountDeletionStatus::partialFailure), "AccountDeletionStatus.partialFailure");
    EXPECT_EQ(AccountSecurityException(FailureKind::authentication, QStringLiteral("x")).toString(),
              "AccountSecurityException(AccountSecurityFailureKind.authentication, null, null)");
    EXPECT_EQ(toWire(AccountDeletionStatus::partialFailure), "PARTIAL_FAILURE");
    EXPECT_EQ(parseAccountExportStatus(QStringLiteral("CANCELLED")), AccountExportStatus::cancelled);
    // Wire words are matched exactly, and an unknown one gives no value here instead of throwing.
    EXPECT_EQ(parseDeviceSessionPlatform(QStringLiteral("Web")), std::nullopt);
}

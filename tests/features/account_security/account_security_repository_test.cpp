/*
 * Runs the HTTP repository against a local HTTPS server and checks both sides: the requests that
 * arrive, and the results, failures and files that come out. A test queues the server's answers in
 * the order in which the calls will need them, then runs the calls. A download takes two of them,
 * one for the ticket and one for the file. Time limits are driven by hand-operated timers, and the
 * files go to a temporary home, so neither real waiting nor the user's own folders are involved.
 */
#include "account_security_fixture.h"
#include "features/account_security/export_file_worker.h"
#include "features/account_security/http_account_security_repository.h"
#include "support/https_test_server.h"
#include "support/manual_timers.h"
#include "support/task_runner.h"

#include <QCoreApplication>
#include <QDir>
#include <QEvent>
#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QThreadPool>
#include <QTimeZone>
#include <atomic>
#include <gtest/gtest.h>
#include <memory>

using namespace ovrel;
using namespace ovrel::test;
using namespace std::chrono_literals;

namespace {

const QByteArray kDevices =
    R"({"items":[{"id":"s-1","device_id":"d-1","platform":"WEB","device_name":"Browser","app_version":"1.0",)"
    R"("current":true,"last_seen_at":"2026-03-05T08:07:00Z","expires_at":"2026-04-05T08:07:00Z","revoked":false}]})";
// Serves as the answer both to creating a job and to asking for one, as the two return the same
// object.
const QByteArray kQueuedJob = R"({"id":"job-1","status":"QUEUED","created_at":"2026-03-05T01:00:00Z",)"
                              R"("expires_at":"2026-03-12T01:00:00Z"})";
const QByteArray kChallenge =
    R"({"id":"c-1","confirmation_phrase":"DELETE","expires_at":"2026-03-05T01:00:00Z"})";
const QByteArray kDeletion =
    R"({"id":"r-1","status":"QUEUED","active_data_inaccessible_at":"2026-03-05T01:00:00Z",)"
    R"("backup_expiry_deadline":"2026-04-04T16:00:00Z"})";

// The second argument is put in as raw JSON, so "true" becomes a boolean and not a string. The
// address is not escaped and must not contain quotes.
QByteArray ticket(const QByteArray &url, const char *singleUse = "true")
{
    return QByteArray(R"({"single_use":)") + singleUse +
           R"(,"expires_at":"2026-03-05T02:00:00Z","ticket_url":")" + url + "\"}";
}

// The slash in the id is there on purpose: it has to reach the server as %2F, or it would split
// the path.
AccountExportJob succeededJob()
{
    // 16:30 UTC on 4 March is 5 March in Shanghai.
    return {QStringLiteral("job/1"), AccountExportStatus::succeeded,
            QDateTime(QDate(2026, 3, 4), QTime(16, 30), QTimeZone::utc()),
            QDateTime(QDate(2026, 3, 12), QTime(0, 0), QTimeZone::utc())};
}

// The marker keeps a file that cannot be opened apart from one that is empty.
QByteArray readFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
}

// Hidden files are counted as well, so a partial file under a name with a leading dot would not go
// unnoticed.
int filesIn(const QString &folder)
{
    return static_cast<int>(QDir(folder).entryList(QDir::Files | QDir::Hidden).size());
}

// QDir::tempPath() follows TMPDIR on Unix, which lets a test point this count at a folder of its
// own.
int exportFoldersInTemp()
{
    return static_cast<int>(
        QDir(QDir::tempPath()).entryList({QStringLiteral("ovrelchat-export-*")}, QDir::Dirs).size());
}

// A failed download reports at once and cancels its file on the export thread: once a job given to
// that thread after it has run, the cancellation has too.
void waitForTheExportThread()
{
    // The flag is shared with the job because the job may still run after a wait that has given up
    // and returned.
    auto reached = std::make_shared<std::atomic<bool>>(false);
    ExportFileWorker::threads().start([reached] { *reached = true; });
    EXPECT_TRUE(waitUntil([&] { return reached->load(); }));
}

// Holds the server, the temporary home and the sign-in state that the repository's callbacks read.
// The repository is built on first use, so a test can change the state or choose its timers
// beforehand.
class AccountSecurityRepositoryTest : public ::testing::Test
{
protected:
    // The file name contains the local day, so the expected name holds only in a fixed zone.
    AccountSecurityRepositoryTest() : profile(true)
    {
        qputenv("TZ", "Asia/Shanghai");
        tzset();
    }
    ~AccountSecurityRepositoryTest() override
    {
        qunsetenv("TZ");
        tzset();
    }

    void TearDown() override
    {
        // The order matters. The repository goes first, while the server and timers it uses still
        // exist; settle() then lets work already under way finish.
        repository.reset();
        settle();
        // Objects given to deleteLater() are not certain to be removed by a nested event loop, so
        // their deletion is forced here, before the members go.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }

    // The argument counts only on the call that builds the repository. A test that needs manual
    // timers must therefore pass true the first time; later calls return the same object whatever
    // they pass.
    HttpAccountSecurityRepository &repo(bool manualTimers = false)
    {
        if (!repository) {
            AuthCallbacks callbacks;
            // The callbacks read the members when they are called, so changing token,
            // recoveredToken or recoveryFails takes effect on a repository that already exists.
            callbacks.accessToken = [this] { return token; };
            callbacks.onAuthenticationExpired = [this]() -> QCoro::Task<void> {
                ++expiries;
                co_return;
            };
            // There are three outcomes to choose from: a new token, no token when recoveredToken
            // is empty, or an exception, which reaches the caller when it awaits the task.
            callbacks.recoverAccessToken = [this](QString) -> QCoro::Task<std::optional<QString>> {
                if (recoveryFails)
                    throw std::runtime_error("refresh unreachable");
                co_return std::optional<QString>(recoveredToken);
            };
            HttpClientSettings settings{10s, server.clientSslConfiguration()};
            // With these timers no limit runs out until the test calls expireAll(); otherwise the
            // limit of ten seconds is real.
            if (manualTimers)
                settings.timers = timers.factory();
            repository = std::make_unique<HttpAccountSecurityRepository>(
                callbacks, server.url(QStringLiteral("/v1")).toString(), settings);
        }
        return *repository;
    }

    // Queues one answer for a coming request and sends nothing by itself, so it has to come before
    // the call that needs it.
    void replyJson(int status, const QByteArray &body)
    {
        server.reply(status, {{"content-type", "application/json"}}, body);
    }

    // Takes the task over and runs it to its end; a result is dropped, since only the failure is
    // wanted.
    template <typename T> std::optional<SecurityFailure> failureOf(QCoro::Task<T> task)
    {
        return securityFailureOf([&] { run(std::move(task)); });
    }

    // The day is that of succeededJob() in Shanghai: 16:30 UTC on the 4th is 00:30 on the 5th.
    QString exportPath() const
    {
        return QDir(profile.downloads()).filePath("ovrelchat-export-2026-03-05.zip");
    }

    // This failure and the timeout below share their kind and carry no status, so the message
    // alone tells them apart.
    static SecurityFailure downloadBroken()
    {
        return securityFailure(FailureKind::connectivity, "下载连接失败，未保存任何文件。请重新下载。");
    }
    static SecurityFailure downloadTimedOut()
    {
        return securityFailure(FailureKind::connectivity, "下载超时，未保存任何文件。请重新下载。");
    }

    TemporaryHome profile;
    HttpsTestServer server;
    ManualTimers timers;
    std::optional<QString> token = QStringLiteral("tok-1");
    std::optional<QString> recoveredToken = QStringLiteral("tok-2");
    bool recoveryFails = false;
    // Counts how often the repository reported that the sign-in is over, which a refresh that
    // merely failed must not do.
    int expiries = 0;
    // Declared last so that it is destroyed before the server, timers and home above, even if
    // TearDown did not reset it.
    std::unique_ptr<HttpAccountSecurityRepository> repository;
};

// Looks for headers that belong to API calls or to a browser-like client. The file request has to
// be free of them, above all of the token.
bool hasOurHeaders(const RecordedRequest &request)
{
    for (const char *name : {"content-type", "idempotency-key", "accept", "cookie", "authorization"}) {
        if (request.hasHeader(name))
            return true;
    }
    return false;
}

} // namespace

TEST_F(AccountSecurityRepositoryTest, EachOperationSendsItsExactRequest)
{
    // Seven answers for the seven calls below, in the same order.
    replyJson(200, kDevices);
    server.reply(204);
    server.reply(204);
    replyJson(202, kQueuedJob);
    replyJson(200, kQueuedJob);
    replyJson(201, kChallenge);
    replyJson(202, kDeletion);

    EXPECT_EQ(run(repo().listDeviceSessions()).size(), 1);
    // The id contains a slash, a space and a character outside ASCII, which must become %2F, %20
    // and three escaped bytes within one path segment.
    run(repo().revokeDeviceSession(QStringLiteral("d/1 中")));
    run(repo().revokeOtherDeviceSessions());
    EXPECT_EQ(run(repo().createExport()).status, AccountExportStatus::queued);
    EXPECT_EQ(run(repo().getExport(QStringLiteral("job?1"))).id, "job-1");
    const AccountDeletionChallenge challenge = run(repo().createDeletionChallenge());
    // The phrase sent is the one typed by the user, not the DELETE of the challenge. Its quotes
    // and Chinese characters also test the JSON escaping.
    EXPECT_EQ(
        run(repo().createDeletionRequest({challenge, QStringLiteral("删除 \"我\"")})).backupExpiryDeadline,
        QDateTime(QDate(2026, 4, 4), QTime(16, 0), QTimeZone::utc()));

    const QList<RecordedRequest> &requests = server.requests();
    // The loop below indexes seven requests, so a wrong count has to stop the test.
    ASSERT_EQ(requests.size(), 7);
    const struct
    {
        const char *method;
        const char *target;
        const char *keyWord; // none: no idempotency key
        const char *body;    // none: no body and no content type
    } expected[] = {
        {"GET", "/v1/devices", nullptr, nullptr},
        {"DELETE", "/v1/devices/d%2F1%20%E4%B8%AD/session", nullptr, nullptr},
        {"DELETE", "/v1/devices/sessions", nullptr, nullptr},
        {"POST", "/v1/me/export-jobs", "account-export", R"({"format":"JSON_ZIP"})"},
        {"GET", "/v1/me/export-jobs/job%3F1", nullptr, nullptr},
        {"POST", "/v1/me/deletion-challenges", "deletion-challenge", nullptr},
        {"POST", "/v1/me/deletion-requests", "account-deletion",
         "{\"challenge_id\":\"c-1\",\"confirmation_phrase\":\"\xe5\x88\xa0\xe9\x99\xa4 "
         "\\\"\xe6\x88\x91\\\"\"}"},
    };
    // The pattern asks for a random UUID of version 4: the third group starts with 4 and the
    // fourth with 8, 9, a or b.
    const QRegularExpression uuid(QRegularExpression::anchoredPattern(
        QStringLiteral("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}")));
    for (int i = 0; i < 7; ++i) {
        SCOPED_TRACE(i);
        const RecordedRequest &request = requests[i];
        EXPECT_EQ(request.method, expected[i].method);
        EXPECT_EQ(request.target, expected[i].target);
        EXPECT_EQ(request.header("authorization"), QByteArray("Bearer tok-1"));
        EXPECT_FALSE(request.hasHeader("accept"));
        EXPECT_FALSE(request.hasHeader("cookie"));
        if (expected[i].keyWord) {
            // A missing header becomes the word none, which fails the prefix check below instead
            // of ending the test.
            const QString key = QString::fromLatin1(request.header("idempotency-key").value_or("none"));
            const QString prefix = QString::fromLatin1(expected[i].keyWord) + QLatin1Char('-');
            // A key is the word, a dash and a UUID, so account-export- is cut off and the rest
            // must match as a whole.
            EXPECT_TRUE(key.startsWith(prefix) && uuid.match(key.mid(prefix.size())).hasMatch())
                << key.toStdString();
        } else {
            EXPECT_FALSE(request.hasHeader("idempotency-key"));
        }
        if (expected[i].body) {
            EXPECT_EQ(request.header("content-type"), QByteArray("application/json; charset=utf-8"));
            EXPECT_EQ(request.body, QByteArray(expected[i].body));
        } else {
            EXPECT_FALSE(request.hasHeader("content-type"));
            EXPECT_TRUE(request.body.isEmpty());
        }
    }
}

TEST_F(AccountSecurityRepositoryTest, ResendAfterRefreshCarriesANewKeyAndCredentialFailuresMap)
{
    // The first answer makes the repository ask for a new token and send the request again; the
    // second answers that resend.
    server.reply(401);
    replyJson(201, kChallenge);
    EXPECT_EQ(run(repo().createDeletionChallenge()).id, "c-1");
    ASSERT_EQ(server.requests().size(), 2);
    EXPECT_EQ(server.requests()[1].header("authorization"), QByteArray("Bearer tok-2"));
    // The resend must not reuse the key of the refused request.
    EXPECT_NE(server.requests()[0].header("idempotency-key"), server.requests()[1].header("idempotency-key"));

    // Two refusals in a row mean that the fresh token was not accepted either. The repository then
    // gives up and reports the sign-in as expired once.
    server.reply(401);
    server.reply(401);
    EXPECT_EQ(failureOf(repo().listDeviceSessions()),
              securityFailure(FailureKind::authentication, "为保护账号，请重新登录后继续。", 401));
    EXPECT_EQ(expiries, 1);

    // Here the refresh itself fails, which says nothing about the sign-in. The result is a
    // connectivity failure without a status, and the count stays at 1. One answer is enough
    // because nothing is sent again.
    recoveryFails = true;
    server.reply(401);
    EXPECT_EQ(failureOf(repo().revokeOtherDeviceSessions()),
              securityFailure(FailureKind::connectivity, "登录状态暂时无法续期，请检查网络后重试。"));
    EXPECT_EQ(expiries, 1);
}

TEST_F(AccountSecurityRepositoryTest, UnexpectedStatusesAreRefusalsWithTheirCode)
{
    replyJson(503, R"({"code":"DOWN"})");
    replyJson(403, R"({"code":"VALIDATION_ERROR"})");
    // This answer is not JSON, so the failure below carries a status and no code.
    server.reply(403, {{"content-type", "text/plain"}}, "nope");
    replyJson(422, R"({"code":"PHRASE_MISMATCH"})");
    replyJson(200, kDevices); // success status of a DELETE is 204

    EXPECT_EQ(
        failureOf(repo().listDeviceSessions()),
        securityFailure(FailureKind::rejected, "服务暂时不可用，请稍后重试。", 503, QStringLiteral("DOWN")));
    EXPECT_EQ(failureOf(repo().createExport()),
              securityFailure(FailureKind::rejected, "请求内容不完整，请检查后重试。", 403,
                              QStringLiteral("VALIDATION_ERROR")));
    EXPECT_EQ(failureOf(repo().getExport(QStringLiteral("j"))),
              securityFailure(FailureKind::rejected, "请求未能完成，请稍后重试。", 403));
    EXPECT_EQ(failureOf(repo().createDeletionRequest(
                  {{QStringLiteral("c"), QStringLiteral("p")}, QStringLiteral("q")})),
              securityFailure(FailureKind::rejected, "确认内容不正确或已经过期，请重新操作。", 422,
                              QStringLiteral("PHRASE_MISMATCH")));
    // A successful status is still a refusal when it is not the one the operation expects, and the
    // failure then reports 200.
    EXPECT_EQ(failureOf(repo().revokeDeviceSession(QStringLiteral("d"))),
              securityFailure(FailureKind::rejected, "请求未能完成，请稍后重试。", 200));
}

TEST_F(AccountSecurityRepositoryTest, UnusableIdsAndUnfinishedJobsSendNothing)
{
    const SecurityFailure unusable = securityFailure(FailureKind::rejected, "请求未能完成，请稍后重试。");
    // Percent-encoding leaves dots alone, so . and .. would be resolved as path steps and lead to
    // another address; an empty id would leave its segment blank. They have to be refused before a
    // request is built.
    for (const char *id : {".", "..", ""}) {
        SCOPED_TRACE(id);
        EXPECT_EQ(failureOf(repo().revokeDeviceSession(QString::fromLatin1(id))), unusable);
        EXPECT_EQ(failureOf(repo().getExport(QString::fromLatin1(id))), unusable);
        AccountExportJob job = succeededJob();
        job.id = QString::fromLatin1(id);
        EXPECT_EQ(failureOf(repo().downloadExport(job)), unusable);
    }
    // The id is usable here, so the refusal comes from the status alone and has its own message.
    AccountExportJob queued = succeededJob();
    queued.status = AccountExportStatus::queued;
    EXPECT_EQ(failureOf(repo().downloadExport(queued)),
              securityFailure(FailureKind::rejected, "导出文件尚未准备好，请等待状态更新。"));
    // Gives a request sent by mistake the time to arrive before the list is found empty.
    settle();
    EXPECT_TRUE(server.requests().isEmpty());
}

TEST_F(AccountSecurityRepositoryTest, DownloadFetchesTheTicketWithoutCredentialsAndSavesTheFile)
{
    // The relative address is resolved below /v1/, although the repository was given the base
    // without a final slash.
    replyJson(201, ticket("export-downloads/t-1"));
    // The media type is in mixed case and the body comes in two chunks, so the type must be
    // compared without case and the parts joined in order.
    server.replyChunked(200, {{"content-type", "Application/ZIP"}}, {"PK\x03\x04", "rest of the zip"});
    const ExportSaveReceipt receipt = run(repo().downloadExport(succeededJob()));

    EXPECT_EQ(receipt.message, QStringLiteral("导出文件已保存。"));
    EXPECT_EQ(receipt.path, QDir::toNativeSeparators(exportPath()));
    EXPECT_EQ(readFile(exportPath()), QByteArray("PK\x03\x04rest of the zip"));
    ASSERT_EQ(server.requests().size(), 2);
    const RecordedRequest &ticketRequest = server.requests()[0];
    EXPECT_EQ(ticketRequest.method, "POST");
    EXPECT_EQ(ticketRequest.target, "/v1/me/export-jobs/job%2F1/download-tickets");
    EXPECT_TRUE(ticketRequest.header("idempotency-key").value_or("").startsWith("export-download-"));
    // The ticket request is a POST without a body, hence without a content type.
    EXPECT_FALSE(ticketRequest.hasHeader("content-type"));
    const RecordedRequest &fileRequest = server.requests()[1];
    EXPECT_EQ(fileRequest.method, "GET");
    EXPECT_EQ(fileRequest.target, "/v1/export-downloads/t-1");
    // The ticket address stands on its own, so the bearer token must not go out with it.
    EXPECT_FALSE(hasOurHeaders(fileRequest));
}

TEST_F(AccountSecurityRepositoryTest, RefusedTicketsFetchNothing)
{
    const QByteArray absolute = server.url(QStringLiteral("/v1/d")).toString().toUtf8();
    // The answers differ from a good ticket in one respect each: the single use flag, a query, a
    // fragment, a user name, the host, the port or the scheme. The name localhost leads to the
    // same machine and is still another host, as names are compared and not resolved.
    const QList<QByteArray> answers = {
        ticket("d", "false"),
        R"({"expires_at":"2026-03-05T02:00:00Z","ticket_url":"d"})",
        ticket("d?once=1"),
        ticket("d#part"),
        ticket(QByteArray(absolute).replace("https://", "https://user@")),
        ticket(QByteArray(absolute).replace("127.0.0.1", "localhost")),
        ticket(QByteArray(absolute).replace(QByteArray::number(server.port()), "1")),
        ticket(QByteArray(absolute).replace("https://", "http://")),
    };
    for (const QByteArray &answer : answers) {
        SCOPED_TRACE(answer.toStdString());
        replyJson(201, answer);
        const qsizetype before = server.requests().size();
        EXPECT_EQ(failureOf(repo().downloadExport(succeededJob())), malformedAnswer());
        settle();
        // Exactly one more request means that the ticket was asked for and its address was not
        // fetched.
        EXPECT_EQ(server.requests().size(), before + 1);
    }
    EXPECT_FALSE(QFile::exists(exportPath()));
}

TEST_F(AccountSecurityRepositoryTest, WrongContentEmptyBodiesAndRedirectsWriteNothing)
{
    replyJson(201, ticket("d"));
    // The ticket is good in this test, and the second answer is at fault. This one has another
    // media type than a zip file.
    server.reply(200, {{"content-type", "application/octet-stream"}}, "PK");
    EXPECT_EQ(failureOf(repo().downloadExport(succeededJob())), malformedAnswer());

    replyJson(201, ticket("d"));
    // The type is right but there are no bytes, which must not be saved as an empty export.
    server.reply(200, {{"content-type", "application/zip"}}, "");
    EXPECT_EQ(failureOf(repo().downloadExport(succeededJob())), malformedAnswer());

    replyJson(201, ticket("d"));
    // A missing content type is refused like a wrong one.
    server.reply(200, {}, "PK");
    EXPECT_EQ(failureOf(repo().downloadExport(succeededJob())), malformedAnswer());

    replyJson(201, ticket("d"));
    // A redirect would lead away from the address that was checked, so it is reported as a refusal
    // with its own status.
    server.reply(302, {{"location", server.url(QStringLiteral("/elsewhere")).toString().toUtf8()}});
    EXPECT_EQ(failureOf(repo().downloadExport(succeededJob())),
              securityFailure(FailureKind::rejected, "请求未能完成，请稍后重试。", 302));

    replyJson(201, ticket("d"));
    // An error answer from the file address has its code read just as one from an API call.
    replyJson(404, R"({"code":"TICKET_USED"})");
    EXPECT_EQ(failureOf(repo().downloadExport(succeededJob())),
              securityFailure(FailureKind::rejected, "记录已不存在或下载票据已失效。", 404,
                              QStringLiteral("TICKET_USED")));

    settle();
    // Five downloads with two requests each make ten; following the redirect would have added an
    // eleventh.
    EXPECT_EQ(server.requests().size(), 10); // the redirect was not followed
    EXPECT_TRUE(QDir(profile.downloads()).isEmpty());
}

TEST_F(AccountSecurityRepositoryTest, AnErrorBodyIsReadOnlyUpToItsBound)
{
    replyJson(201, ticket("d"));
    // The stream is kept open and not finished, so a client that read the error body to its end
    // would hang here.
    auto stream = server.replyStreamed(500, {{"content-type", "application/json"}});
    const QByteArray piece(16 * 1024, 'x');
    for (int i = 0; i < 8; ++i)
        stream->sendChunk(piece); // 128 KiB, never finished
    // The failure arrives with its status although the body is still open, and without a code.
    EXPECT_EQ(failureOf(repo().downloadExport(succeededJob())),
              securityFailure(FailureKind::rejected, "服务暂时不可用，请稍后重试。", 500));
}

TEST_F(AccountSecurityRepositoryTest, TheHeadLimitEndsTheDownload)
{
    // This first call builds the repository and so decides that the timers are manual.
    HttpAccountSecurityRepository &client = repo(true);
    replyJson(201, ticket("d"));
    server.replyLater(); // the head never comes
    auto waiting = start(client.downloadExport(succeededJob()));
    // The first request is for the ticket and the second for the file, so the download is now
    // waiting for its head.
    ASSERT_TRUE(server.waitForRequests(2));
    // The request may reach the server before its limit is seen running here, and expireAll()
    // needs a timer to act on.
    ASSERT_TRUE(waitUntil([&] { return timers.running() == 1; }));
    timers.expireAll();
    ASSERT_TRUE(waitUntil([&] { return waiting->done; }));
    EXPECT_EQ(securityFailureOf([&] { waiting->get(); }), downloadTimedOut());
}

TEST_F(AccountSecurityRepositoryTest, SilenceInTheBodyEndsTheDownloadWithoutAFile)
{
    HttpAccountSecurityRepository &client = repo(true);
    replyJson(201, ticket("d"));
    auto stream = server.replyStreamed(200, {{"content-type", "application/zip"}});
    stream->sendChunk("PK first part");
    auto silent = start(client.downloadExport(succeededJob()));
    ASSERT_TRUE(server.waitForRequests(2));
    // The part is taken and the body falls silent; the file is written where nobody sees it yet
    // (an unnamed temporary file on Linux), so nothing shows in the folder either way.
    ASSERT_TRUE(waitUntil([&] { return timers.running() == 1; }));
    // Real time passes here so that the first part can be handled, while the manual limit stands
    // still.
    settle(std::chrono::milliseconds(100));
    EXPECT_EQ(filesIn(profile.downloads()), 0);
    timers.expireAll();
    ASSERT_TRUE(waitUntil([&] { return silent->done; }));
    EXPECT_EQ(securityFailureOf([&] { silent->get(); }), downloadTimedOut());
    // The count is repeated because the cleanup after a timeout must not leave a partial file
    // either.
    EXPECT_EQ(filesIn(profile.downloads()), 0);
}

TEST_F(AccountSecurityRepositoryTest, ABodyBrokenMidwayKeepsTheEarlierFileAndLeavesNoFolder)
{
    // The earlier file has the very name the new download will use, so writing straight into it
    // would destroy it.
    QFile earlier(exportPath());
    ASSERT_TRUE(earlier.open(QIODevice::WriteOnly));
    earlier.write("earlier export");
    earlier.close();

    replyJson(201, ticket("d"));
    auto stream = server.replyStreamed(200, {{"content-type", "application/zip"}});
    stream->sendChunk("PK new part");
    // The connection is cut before the final chunk, which is how the client can tell a broken body
    // from a complete one.
    stream->drop();
    EXPECT_EQ(failureOf(repo().downloadExport(succeededJob())), downloadBroken());
    EXPECT_EQ(readFile(exportPath()), QByteArray("earlier export"));
    // The one file is the earlier export; a partial file beside it would raise the count.
    EXPECT_EQ(filesIn(profile.downloads()), 1);

    // Without a Downloads folder the temporary folder made for the file goes again. The system's
    // temporary folder is one of this test's own, so no other process's export folder counts.
    QTemporaryDir temporary;
    ASSERT_TRUE(temporary.isValid());
    // Has to stay in force until the folders are counted below, because that count looks in the
    // same place.
    ScopedEnvironment ownTemporary("TMPDIR", temporary.path().toUtf8());
    QDir(profile.downloads()).removeRecursively();
    replyJson(201, ticket("d"));
    auto second = server.replyStreamed(200, {{"content-type", "application/zip"}});
    second->sendChunk("PK new part");
    second->drop();
    EXPECT_EQ(failureOf(repo().downloadExport(succeededJob())), downloadBroken());
    // The failure is reported before the file is cancelled, so counting at once could still find
    // the folder.
    waitForTheExportThread();
    EXPECT_EQ(exportFoldersInTemp(), 0);
}

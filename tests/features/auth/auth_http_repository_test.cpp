/*
 * Runs the HTTP authentication repository against a local HTTPS server whose answers are scripted,
 * and checks both sides of each exchange: the requests it sends and the state it keeps. A test
 * queues answers first, then runs a task to its end, or starts it and holds the answer back when
 * the order of events matters. The access token lives in the repository and the refresh token in a
 * store, and most tests compare the two after a success, a refusal or a lost connection. In-memory
 * stores can be told to fail, and two wrapping stores expose the moment of a write. The last part
 * puts a controller on top to let sign-outs meet a refresh that is still running.
 */
#include "core/argument_error.h"
#include "features/auth/auth_controller.h"
#include "features/auth/http_auth_repository.h"
#include "support/https_test_server.h"
#include "support/in_memory_preferences_store.h"
#include "support/in_memory_refresh_token_store.h"
#include "support/task_runner.h"

#include <QRegularExpression>
#include <gtest/gtest.h>

using namespace ovrel;
using test::HttpsTestServer;

namespace {

const QString kDeviceId = QStringLiteral("0f8e2f3c-6a1b-4c5d-8e9f-0a1b2c3d4e5f");
// Becomes part of request bodies that are compared byte by byte, so the order of the members and
// the absence of blanks matter. The id must equal kDeviceId, which the fixture stores beforehand.
const QByteArray kDeviceJson = R"({"device_id":"0f8e2f3c-6a1b-4c5d-8e9f-0a1b2c3d4e5f","platform":"WINDOWS",)"
                               R"("device_name":"Windows 电脑","app_version":"0.1.0"})";
const HeaderList kJson{{"content-type", "application/json"}};
const QByteArray kSessionAnswer =
    R"({"account":{"id":"acc-1","display_name":"小林"},)"
    R"("tokens":{"access_token":"at-signed-in","refresh_token":"rt-signed-in"}})";
const QByteArray kTokenAnswer = R"({"access_token":"at-2","refresh_token":"rt-2"})";
const QByteArray kMeAnswer = R"({"id":"acc-1","display_name":"小林"})";

const QString kFormatText = QStringLiteral("服务响应格式异常，请稍后重试。");
const QString kIncompleteText = QStringLiteral("登录响应不完整，请稍后重试。");
const QString kSaveText = QStringLiteral("无法安全保存登录状态，请检查系统安全存储。");
const QString kReadText = QStringLiteral("无法读取登录状态，请重新登录。");
const QString kCleanupText = QStringLiteral("本机安全存储清理失败，请检查系统设置。");
const QString kOfflineText = QStringLiteral("暂时无法连接 OvrelChat，请检查网络后重试。");
const QString kTimeoutText = QStringLiteral("连接超时，请检查网络后重试。");
const QString kUnavailableText = QStringLiteral("服务暂时不可用，请稍后重试。");

// Runs a task that must fail with an AuthFailure, and gives that failure.
template <typename T> AuthFailure failureOf(QCoro::Task<T> task)
{
    // Only an AuthFailure is caught, and a copy of it is returned. Another exception type passes
    // through to the test, and a task that succeeds falls to the throw below.
    try {
        test::run(std::move(task));
    } catch (const AuthFailure &failure) {
        return failure;
    }
    throw std::runtime_error("the call did not fail with an AuthFailure");
}

// Qt sends a request once more after its connection closed without an answer, so both tries are
// dropped.
void dropNextExchange(HttpsTestServer &server)
{
    // Answers are used up in the order they are queued. With one dropped entry, the second try
    // would take whatever answer the test queued next.
    server.replyLater()->drop();
    server.replyLater()->drop();
}

// The whole header must be the word, a hyphen and a lower-case version 4 UUID, as in
// "token-refresh-0f8e2f3c-6a1b-4c5d-8e9f-0a1b2c3d4e5f". A missing header gives false. As the match
// is anchored, the word "registration" does not accept a key made for "registration-verification".
bool isIdempotencyKey(const std::optional<QByteArray> &header, const QString &word)
{
    static const QString uuid =
        QStringLiteral("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}");
    return header && QRegularExpression(
                         QRegularExpression::anchoredPattern(QRegularExpression::escape(word) + "-" + uuid))
                         .match(QString::fromLatin1(*header))
                         .hasMatch();
}

// Gives each test its own server, stores and repository. Members are destroyed in reverse order of
// declaration, so the repository goes before the stores and the server it talks to.
class AuthHttpRepositoryTest : public ::testing::Test
{
protected:
    // The id is stored before any request is made, which makes the device part of the bodies
    // predictable. The member initialisers have already run here, so both stores exist.
    AuthHttpRepositoryTest()
    {
        test::run(preferences->setString(PersistedDeviceDescriptorProvider::deviceIdKey(), kDeviceId));
        repository = makeRepository(tokenStore);
    }

    // Builds a repository on the given token store but on the fixture's server and preferences. A
    // new one holds no access token, which tests use to start again from a signed-out state
    // without losing the stores.
    std::unique_ptr<HttpAuthRepository> makeRepository(std::shared_ptr<RefreshTokenStore> store)
    {
        HttpAuthRepositoryOptions options;
        options.http = HttpClientSettings{std::chrono::seconds(5), server.clientSslConfiguration()};
        options.tokenStore = std::move(store);
        options.deviceDescriptorProvider = std::make_shared<PersistedDeviceDescriptorProvider>(preferences);
        return std::make_unique<HttpAuthRepository>(server.url("/v1").toString(), std::move(options));
    }

    // Signed in through the service: access token "at-signed-in", refresh token "rt-signed-in".
    void signIn()
    {
        // The answer has to be queued first, because the next line does not return until the
        // sign-in has ended.
        server.reply(201, kJson, kSessionAnswer);
        test::run(repository->signIn({"me@example.com", "pw"}));
        ASSERT_EQ(repository->accessToken(), QStringLiteral("at-signed-in"));
    }

    // Refers into the server's record of requests, so read what is needed from it before causing
    // another request.
    const test::RecordedRequest &lastRequest() const { return server.requests().last(); }

    HttpsTestServer server;
    std::shared_ptr<InMemoryPreferencesStore> preferences = std::make_shared<InMemoryPreferencesStore>();
    std::shared_ptr<InMemoryRefreshTokenStore> tokenStore = std::make_shared<InMemoryRefreshTokenStore>();
    std::unique_ptr<HttpAuthRepository> repository;
};

// A store that runs a check at every write, to see what the repository held at that moment.
class ObservedTokenStore final : public RefreshTokenStore
{
public:
    // May be empty, in which case writes go straight to the inner store. The tests set it late to
    // leave out the write made by signing in.
    std::function<void(const QString &)> onWrite;
    InMemoryRefreshTokenStore inner;

    QCoro::Task<std::optional<QString>> read() override { return inner.read(); }
    QCoro::Task<void> write(QString token) override
    {
        // Runs before the inner store is asked to write, so the check sees the repository while
        // the new token is not yet stored.
        if (onWrite)
            onWrite(token);
        return inner.write(std::move(token));
    }
    QCoro::Task<void> remove() override { return inner.remove(); }
};

// A store whose writes wait until the test opens the gate.
class GatedTokenStore final : public RefreshTokenStore
{
public:
    // Tells how many writes are waiting, which lets a test act exactly between the arrival of an
    // answer and the storing of its token.
    test::Gate gate;
    InMemoryRefreshTokenStore inner;

    QCoro::Task<std::optional<QString>> read() override { return inner.read(); }
    QCoro::Task<void> write(QString token) override
    {
        // The token is a by-value parameter, so it stays alive in the suspended coroutine until
        // the gate opens. The inner store still has its old token during that time.
        co_await gate.wait();
        co_await inner.write(std::move(token));
    }
    QCoro::Task<void> remove() override { return inner.remove(); }
};

} // namespace

TEST_F(AuthHttpRepositoryTest, ConstructorRefusesBaseUrlsThatAreNotHttps)
{
    // Caught by hand instead of with EXPECT_THROW because the message and the name of the refused
    // argument are checked too.
    try {
        HttpAuthRepository refused(QStringLiteral("http://api.example/v1"));
        FAIL() << "an http base URL was accepted";
    } catch (const ArgumentError &error) {
        EXPECT_EQ(error.message(), QStringLiteral("API 地址必须使用 HTTPS"));
        EXPECT_EQ(error.name(), QStringLiteral("baseUrl"));
    }
    // HTTPS alone is not enough: a base URL with a query is refused as well.
    EXPECT_THROW(HttpAuthRepository(QStringLiteral("https://api.example/v1?x=1")), ArgumentError);
}

TEST_F(AuthHttpRepositoryTest, PostBodiesByteForByte)
{
    struct Case
    {
        const char *name;
        // Makes the task only when called, so that the row's token and answer are in place before
        // the request. These lambdas are coroutines that reach repo through their closure, which
        // therefore has to outlive the task; the table keeps it alive for the whole loop.
        std::function<QCoro::Task<void>()> call;
        int status;
        QByteArray answer;
        QByteArray target;
        QByteArray body;
        // Without a value, the header must be absent. Sign-in is the one row of this kind.
        std::optional<QString> idempotencyWord;
    };
    HttpAuthRepository &repo = *repository;
    const Case cases[] = {
        {"sign-in",
         [&repo]() -> QCoro::Task<void> {
             // Named: g++ 12 destroys a braced aggregate temporary inside co_await twice.
             const SignInRequest request{QStringLiteral("  Me.Name@Example.COM \t"), " Pa ss "};
             co_await repo.signIn(request);
         },
         201, kSessionAnswer, "/v1/auth/sessions",
         R"({"email":"me.name@example.com","password":" Pa ss ","device":)" + kDeviceJson + "}",
         std::nullopt},
        {"start registration",
         [&repo]() -> QCoro::Task<void> {
             co_await repo.startRegistration(QStringLiteral(" New@Example.com"));
         },
         201,
         R"({"id":"ch-1","expires_at":"2026-12-15T04:09:33.000Z","resend_available_at":"2026-12-15T04:00:33Z"})",
         "/v1/auth/registrations", R"({"email":"new@example.com","locale":"zh-CN"})", "registration"},
        {"verify registration",
         [&repo]() -> QCoro::Task<void> {
             // Of the challenge only the id is sent, so an invalid expiry time does not stop the
             // request. The code " 123456 " is trimmed to "123456", and the password keeps its
             // blanks.
             const VerifyRegistrationRequest request{RegistrationChallenge{"ch-1", QDateTime()}, " pw ",
                                                     " 123456 "};
             co_await repo.verifyRegistration(request);
         },
         201, kSessionAnswer, "/v1/auth/registration-verifications",
         R"({"challenge_id":"ch-1","verification_code":"123456","password":" pw ","device":)" + kDeviceJson +
             "}",
         "registration-verification"},
        {"start password reset",
         [&repo]() -> QCoro::Task<void> {
             co_await repo.startPasswordReset(QStringLiteral("ME@example.com "));
         },
         202, R"({"accepted":true,"request_id":"req-1"})", "/v1/auth/password-reset-challenges",
         R"({"email":"me@example.com"})", "password-reset-challenge"},
        {"reset password",
         [&repo]() -> QCoro::Task<void> {
             // The request id from the earlier answer goes out as challenge_id. Tab and newline
             // are stripped from the code, but the new password stays as typed.
             const ResetPasswordRequest request{PasswordResetChallenge{"req-1"}, " new pw ", "\t654321\n"};
             co_await repo.resetPassword(request);
         },
         204,
         {},
         "/v1/auth/password-resets",
         R"({"challenge_id":"req-1","verification_code":"654321","new_password":" new pw "})",
         "password-reset"},
        {"token refresh",
         [&repo]() -> QCoro::Task<void> { co_await repo.refreshAccessToken(StillCurrent()); }, 200,
         R"({"access_token":"at-2","refresh_token":"rt-1"})", "/v1/auth/token-refreshes",
         R"({"refresh_token":"rt-1"})", "token-refresh"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Set again for each row, because the sign-in and verification rows replace it with
        // "rt-signed-in" and the refresh row expects "rt-1" in its body.
        tokenStore->setToken(QStringLiteral("rt-1"));
        // The 204 row has no body, so it is answered without a content type.
        server.reply(c.status, c.answer.isEmpty() ? HeaderList{} : kJson, c.answer);
        EXPECT_NO_THROW(test::run(c.call()));
        const test::RecordedRequest &request = lastRequest();
        EXPECT_EQ(request.method, QByteArray("POST"));
        EXPECT_EQ(request.target, c.target);
        EXPECT_EQ(request.body, c.body);
        EXPECT_EQ(request.header("content-type"), QByteArray("application/json; charset=utf-8"));
        // Looking a header up by name would not reveal a second one, so the occurrences are
        // counted, without regard to case.
        int contentTypes = 0;
        for (const auto &[name, value] : request.headers)
            contentTypes += name.compare("content-type", Qt::CaseInsensitive) == 0;
        EXPECT_EQ(contentTypes, 1);
        // The first row signs in, so the repository holds an access token during the later rows.
        // These POST requests must still go out without it.
        EXPECT_FALSE(request.hasHeader("authorization"));
        EXPECT_FALSE(request.hasHeader("cookie"));
        if (c.idempotencyWord)
            EXPECT_TRUE(isIdempotencyKey(request.header("idempotency-key"), *c.idempotencyWord));
        else
            EXPECT_FALSE(request.hasHeader("idempotency-key"));
    }
}

TEST_F(AuthHttpRepositoryTest, AnswersAreRead)
{
    server.reply(
        201, kJson,
        R"({"id":"ch-9","expires_at":"2026-12-15T12:09:33+08:00","resend_available_at":"2026-12-15T04:00:33Z"})");
    const RegistrationChallenge challenge = test::run(repository->startRegistration("a@b.cn"));
    EXPECT_EQ(challenge.id, QStringLiteral("ch-9"));
    // The answer said 12:09:33 at +08:00, which is 04:09:33 UTC. QDateTime compares instants, so
    // the two are equal although their offsets differ.
    EXPECT_EQ(challenge.expiresAt, QDateTime::fromString("2026-12-15T04:09:33Z", Qt::ISODate));

    server.reply(202, kJson, R"({"accepted":true,"request_id":"req-9"})");
    EXPECT_EQ(test::run(repository->startPasswordReset("a@b.cn")).requestId, QStringLiteral("req-9"));

    server.reply(201, kJson, kSessionAnswer);
    const AuthSession session = test::run(repository->signIn({"a@b.cn", "pw"}));
    EXPECT_EQ(session.account, (AuthAccount{"acc-1", QStringLiteral("小林")}));
    EXPECT_EQ(repository->accessToken(), QStringLiteral("at-signed-in"));
    EXPECT_EQ(tokenStore->token(), QStringLiteral("rt-signed-in"));
}

// Checks which rule wins when the status and the error code of an answer point to different
// messages. All rows use the password reset request, whose success status is 202.
TEST_F(AuthHttpRepositoryTest, RefusalMessagesInTheirOrder)
{
    struct Case
    {
        int status;
        QByteArray body;
        QString message;
        // A code is reported only when the body is a JSON object with a text under "code". The
        // number 7, an array and a body that is not JSON give no code, and the refusal is still
        // reported by its status.
        std::optional<QString> code;
    };
    // Status 401 and 409 decide before the code is looked at, so VALIDATION_ERROR does not change
    // their texts. After them that code decides, even with status 500, while a 500 without it
    // means the service is unavailable. The 200 row has a body that would be fine with 202, yet it
    // is refused for its status.
    const Case cases[] = {
        {401, R"({"code":"VALIDATION_ERROR"})", QStringLiteral("邮箱或密码不正确，或登录已过期。"),
         "VALIDATION_ERROR"},
        {409, R"({"code":"VALIDATION_ERROR"})", QStringLiteral("账号状态已发生变化，请返回后重试。"),
         "VALIDATION_ERROR"},
        {422, R"({"message":"bad"})", QStringLiteral("验证码无效或已过期，请检查后重试。"), std::nullopt},
        {400, R"({"code":"VALIDATION_ERROR"})", QStringLiteral("验证码无效或已过期，请检查后重试。"),
         "VALIDATION_ERROR"},
        {500, R"({"code":"VALIDATION_ERROR"})", QStringLiteral("验证码无效或已过期，请检查后重试。"),
         "VALIDATION_ERROR"},
        {429, R"({"code":"RATE_LIMITED"})", QStringLiteral("操作过于频繁，请稍后再试。"), "RATE_LIMITED"},
        {400, R"({"code":"BAD_EMAIL"})", QStringLiteral("请求未能完成，请检查输入后重试。"), "BAD_EMAIL"},
        {404, "not json at all", QStringLiteral("请求未能完成，请检查输入后重试。"), std::nullopt},
        {200, R"({"accepted":true,"request_id":"r"})", QStringLiteral("请求未能完成，请检查输入后重试。"),
         std::nullopt},
        {403, R"({"code":7})", QStringLiteral("请求未能完成，请检查输入后重试。"), std::nullopt},
        {400, R"(["code","X"])", QStringLiteral("请求未能完成，请检查输入后重试。"), std::nullopt},
        {500, "<html>oops</html>", kUnavailableText, std::nullopt},
        {503, {}, kUnavailableText, std::nullopt},
    };
    for (const Case &c : cases) {
        // The rows have no names, so status and body together identify a failing one; several rows
        // share a status.
        SCOPED_TRACE(c.status);
        SCOPED_TRACE(c.body.toStdString());
        server.reply(c.status, kJson, c.body);
        const AuthFailure failure = failureOf(repository->startPasswordReset("a@b.cn"));
        EXPECT_EQ(failure.failureKind(), FailureKind::rejected);
        EXPECT_EQ(failure.message(), c.message);
        EXPECT_EQ(failure.statusCode(), c.status);
        EXPECT_EQ(failure.code(), c.code);
    }
}

TEST_F(AuthHttpRepositoryTest, ConnectivityFailures)
{
    // A closed connection and a missing answer are both connectivity failures, but each has its
    // own text.
    dropNextExchange(server);
    const AuthFailure dropped = failureOf(repository->startRegistration("a@b.cn"));
    EXPECT_EQ(dropped.failureKind(), FailureKind::connectivity);
    EXPECT_EQ(dropped.message(), kOfflineText);

    HttpAuthRepositoryOptions options;
    // The time limit is fixed when a repository is built, so this case needs one of its own. With
    // 200 milliseconds instead of the fixture's five seconds, the test does not have to wait long.
    options.http = HttpClientSettings{std::chrono::milliseconds(200), server.clientSslConfiguration()};
    options.tokenStore = tokenStore;
    options.deviceDescriptorProvider = std::make_shared<PersistedDeviceDescriptorProvider>(preferences);
    HttpAuthRepository impatient(server.url("/v1").toString(), std::move(options));
    // Queued but left unanswered, so that only the time limit can end the call.
    auto never = server.replyLater();
    const AuthFailure timedOut = failureOf(impatient.startRegistration("a@b.cn"));
    EXPECT_EQ(timedOut.failureKind(), FailureKind::connectivity);
    EXPECT_EQ(timedOut.message(), kTimeoutText);
}

// Sends answers with a success status but a faulty body, and expects a protocol failure that
// leaves both tokens as they were.
TEST_F(AuthHttpRepositoryTest, StrictReading)
{
    struct Case
    {
        const char *name;
        // Selects the call to make and also the success status that the server answers with.
        int operation; // 0 start registration, 1 start password reset, 2 refresh, 3 sign-in
        QByteArray body;
        QString message;
    };
    // The text for an incomplete answer belongs to a refresh token that is missing, empty or null.
    // The other defects give the format text, including an empty access token. In the first row
    // the byte 0xff makes the body invalid, as it cannot occur in UTF-8.
    const Case cases[] = {
        {"invalid UTF-8", 0,
         "{\"id\":\"ch\xff\",\"expires_at\":\"2026-12-15T04:09:33Z\",\"resend_available_at\":\"2026-12-15T04:"
         "09:33Z\"}",
         kFormatText},
        {"top-level array", 0, R"([{"id":"ch"}])", kFormatText},
        {"not JSON", 1, "accepted", kFormatText},
        {"empty id", 0,
         R"({"id":"","expires_at":"2026-12-15T04:09:33Z","resend_available_at":"2026-12-15T04:09:33Z"})",
         kFormatText},
        {"bad time", 0,
         R"({"id":"ch","expires_at":"2026-13-45T04:09:33Z","resend_available_at":"2026-12-15T04:09:33Z"})",
         kFormatText},
        {"time without offset", 0,
         R"({"id":"ch","expires_at":"2026-12-15T04:09:33Z","resend_available_at":"2026-12-15 04:09"})",
         kFormatText},
        {"missing resend time", 0, R"({"id":"ch","expires_at":"2026-12-15T04:09:33Z"})", kFormatText},
        {"accepted as a text", 1, R"({"accepted":"true","request_id":"r"})", kFormatText},
        {"accepted false", 1, R"({"accepted":false,"request_id":"r"})", kFormatText},
        {"request id a number", 1, R"({"accepted":true,"request_id":5})", kFormatText},
        {"empty access token", 2, R"({"access_token":"","refresh_token":"rt-2"})", kFormatText},
        {"access token a number", 2, R"({"access_token":1,"refresh_token":"rt-2"})", kFormatText},
        {"missing refresh token", 2, R"({"access_token":"at-2"})", kIncompleteText},
        {"empty refresh token", 2, R"({"access_token":"at-2","refresh_token":""})", kIncompleteText},
        {"refresh token null", 2, R"({"access_token":"at-2","refresh_token":null})", kIncompleteText},
        {"tokens not an object", 3, R"({"account":{"id":"a","display_name":"n"},"tokens":"at"})",
         kFormatText},
        {"account missing", 3, R"({"tokens":{"access_token":"at-x","refresh_token":"rt-x"}})", kFormatText},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        tokenStore->setToken(QStringLiteral("rt-1"));
        // Each operation gets its own success status: 202 for the password reset, 200 for the
        // refresh and 201 for the other two. With a wrong one the call would be refused before its
        // body was read.
        server.reply(c.operation == 1 ? 202 : c.operation == 2 ? 200 : 201, kJson, c.body);
        // A lambda called on the spot lets the switch initialise a const value.
        const AuthFailure failure = [&] {
            switch (c.operation) {
            case 0:
                return failureOf(repository->startRegistration("a@b.cn"));
            case 1:
                return failureOf(repository->startPasswordReset("a@b.cn"));
            case 2:
                return failureOf(repository->refreshAccessToken({}));
            default:
                return failureOf(repository->signIn({"a@b.cn", "pw"}));
            }
        }();
        EXPECT_EQ(failure.failureKind(), FailureKind::protocol);
        EXPECT_EQ(failure.message(), c.message);
        // The HTTP exchange itself succeeded, so the failure carries no status, unlike a refusal.
        EXPECT_EQ(failure.statusCode(), std::nullopt);
        // Nothing of a refused answer is kept.
        EXPECT_EQ(repository->accessToken(), std::nullopt);
        // Holds for the sign-in rows too: with no account object in the answer, "rt-x" is not
        // stored.
        EXPECT_EQ(tokenStore->token(), QStringLiteral("rt-1"));
    }
}

TEST_F(AuthHttpRepositoryTest, RotatedRefreshTokenIsStoredBeforeTheNewAccessTokenIsKept)
{
    auto store = std::make_shared<ObservedTokenStore>();
    // Replaces the fixture's repository, so signIn and the checks below work on the observed
    // store.
    repository = makeRepository(store);
    signIn();
    std::vector<std::optional<QString>> heldAtWrite;
    // Set after signing in, so that only the write made by the refresh is recorded.
    store->onWrite = [&](const QString &) { heldAtWrite.push_back(repository->accessToken()); };

    server.reply(200, kJson, kTokenAnswer);
    test::run(repository->refreshAccessToken({}));
    // One write, and at that moment the old access token was still held. In the other order, a
    // failed write would leave a new access token beside a refresh token that has already been
    // exchanged.
    EXPECT_EQ(heldAtWrite, (std::vector<std::optional<QString>>{QStringLiteral("at-signed-in")}));
    EXPECT_EQ(store->inner.token(), QStringLiteral("rt-2"));
    EXPECT_EQ(repository->accessToken(), QStringLiteral("at-2"));
    EXPECT_EQ(lastRequest().body, QByteArray(R"({"refresh_token":"rt-signed-in"})"));
}

TEST_F(AuthHttpRepositoryTest, IncompleteOrUnsavableTokensLeaveTheEarlierState)
{
    signIn();
    // The new access token is present but no refresh token comes with it, so neither half is taken
    // over.
    server.reply(200, kJson, R"({"access_token":"at-2"})");
    const AuthFailure incomplete = failureOf(repository->refreshAccessToken({}));
    EXPECT_EQ(incomplete.message(), kIncompleteText);
    EXPECT_EQ(repository->accessToken(), QStringLiteral("at-signed-in"));
    EXPECT_EQ(tokenStore->token(), QStringLiteral("rt-signed-in"));

    // Stays switched on to the end of the test, so the sign-in further down fails to save as well.
    tokenStore->setWritesFail(true);
    server.reply(200, kJson, kTokenAnswer);
    const AuthFailure unsaved = failureOf(repository->refreshAccessToken({}));
    EXPECT_EQ(unsaved.failureKind(), FailureKind::protocol);
    EXPECT_EQ(unsaved.message(), kSaveText);
    EXPECT_EQ(repository->accessToken(), QStringLiteral("at-signed-in"));
    EXPECT_EQ(tokenStore->token(), QStringLiteral("rt-signed-in"));

    // A sign-in whose tokens cannot be saved leaves the user signed out.
    repository->close();
    // A new repository holds no access token, so finding none after the failed sign-in shows that
    // the sign-in left none, and not that an older one was dropped.
    repository = makeRepository(tokenStore);
    // Sets the store's content directly, which works although writes are made to fail.
    tokenStore->setToken(std::nullopt);
    server.reply(201, kJson, kSessionAnswer);
    EXPECT_EQ(failureOf(repository->signIn({"a@b.cn", "pw"})).message(), kSaveText);
    EXPECT_EQ(repository->accessToken(), std::nullopt);
    EXPECT_EQ(tokenStore->token(), std::nullopt);
}

// An account object without a display name is noticed only after the tokens have been stored and
// kept, so the call fails but both tokens remain. An answer with no account object at all is
// refused earlier and stores nothing, as StrictReading shows.
TEST_F(AuthHttpRepositoryTest, SessionAnswerWithoutDisplayNameKeepsTheTokensItStored)
{
    server.reply(
        201, kJson,
        R"({"account":{"id":"acc-1"},"tokens":{"access_token":"at-signed-in","refresh_token":"rt-signed-in"}})");
    const AuthFailure failure = failureOf(repository->signIn({"a@b.cn", "pw"}));
    EXPECT_EQ(failure.message(), kFormatText);
    EXPECT_EQ(tokenStore->token(), QStringLiteral("rt-signed-in"));
    EXPECT_EQ(repository->accessToken(), QStringLiteral("at-signed-in"));
}

TEST_F(AuthHttpRepositoryTest, OvertakenRefreshStoresAndKeepsNothing)
{
    signIn();
    // The service answers with a good token pair, so only the check passed to the refresh can keep
    // it from being stored.
    server.reply(200, kJson, kTokenAnswer);
    // The issued token is only handed back, for a sign-out that overtook the refresh.
    EXPECT_EQ(test::run(repository->refreshAccessToken([] { return false; })), QStringLiteral("at-2"));
    EXPECT_EQ(tokenStore->token(), QStringLiteral("rt-signed-in"));
    // The single write is the one made by signing in.
    EXPECT_EQ(tokenStore->writeCount(), 1);
    EXPECT_EQ(repository->accessToken(), QStringLiteral("at-signed-in"));

    // Overtaken while the rotated token was being written: the new access token is not kept.
    auto gated = std::make_shared<GatedTokenStore>();
    gated->inner.setToken(QStringLiteral("rt-1"));
    repository = makeRepository(gated);
    // The check given to the refresh reads this variable by reference, so it can change its answer
    // while the refresh is suspended.
    bool current = true;
    server.reply(200, kJson, kTokenAnswer);
    auto refresh = test::start(repository->refreshAccessToken([&] { return current; }));
    // One waiting write means that the answer was read and the refresh was still current when it
    // began to store the token. Changing the flag earlier would test the first case again.
    ASSERT_TRUE(test::waitUntil([&] { return gated->gate.waiting() == 1; }));
    current = false;
    gated->gate.open();
    ASSERT_TRUE(test::waitUntil([&] { return refresh->done; }));
    // Being overtaken is not an error: the task ends normally.
    EXPECT_NO_THROW(refresh->get());
    // This repository was new and had no earlier access token, so it must end with none.
    EXPECT_EQ(repository->accessToken(), std::nullopt);
}

TEST_F(AuthHttpRepositoryTest, RefreshWithoutStoredTokenAsksNothing)
{
    // An empty text counts as no token, just like a missing one.
    const std::optional<QString> stored[] = {std::nullopt, QStringLiteral("")};
    for (const auto &token : stored) {
        tokenStore->setToken(token);
        const AuthFailure failure = failureOf(repository->refreshAccessToken({}));
        EXPECT_EQ(failure.failureKind(), FailureKind::rejected);
        EXPECT_EQ(failure.message(), QStringLiteral("登录已过期，请重新登录。"));
        // No request was made, so the repository itself builds this failure, with the status and
        // code of a refused login. Callers can then treat both alike.
        EXPECT_EQ(failure.statusCode(), 401);
        EXPECT_EQ(failure.code(), QStringLiteral("AUTHENTICATION_REQUIRED"));
    }
    // A store that cannot be read is told apart from an empty one and gets a different message.
    tokenStore->setReadsFail(true);
    EXPECT_EQ(failureOf(repository->refreshAccessToken({})).message(), kReadText);
    // Checked once at the end, which covers the two calls without a token and the one with the
    // failing store.
    EXPECT_TRUE(server.requests().isEmpty());
}

// Having nothing to restore is a normal result, not a failure: the caller gets no session, and
// neither the server nor the store is asked to do anything more.
TEST_F(AuthHttpRepositoryTest, RestoreSessionWithNothingStored)
{
    const std::optional<QString> stored[] = {std::nullopt, QStringLiteral("")};
    for (const auto &token : stored) {
        tokenStore->setToken(token);
        EXPECT_EQ(test::run(repository->restoreSession()), std::nullopt);
    }
    EXPECT_TRUE(server.requests().isEmpty());
    EXPECT_EQ(tokenStore->removeCount(), 0);
}

TEST_F(AuthHttpRepositoryTest, RestoreSessionRefreshesThenAsksWhoIsSignedIn)
{
    tokenStore->setToken(QStringLiteral("rt-1"));
    // The first answer goes to the token refresh and the second to the account request, as answers
    // are used in the order they are queued.
    server.reply(200, kJson, kTokenAnswer);
    server.reply(200, kJson, kMeAnswer);
    const std::optional<AuthSession> session = test::run(repository->restoreSession());
    ASSERT_TRUE(session);
    EXPECT_EQ(session->account, (AuthAccount{"acc-1", QStringLiteral("小林")}));
    // Fatal, because the second request is read by its index next.
    ASSERT_EQ(server.requests().size(), 2);
    const test::RecordedRequest &me = server.requests()[1];
    EXPECT_EQ(me.method, QByteArray("GET"));
    EXPECT_EQ(me.target, QByteArray("/v1/me"));
    // The account request already uses the access token that the refresh has just returned.
    EXPECT_EQ(me.header("authorization"), QByteArray("Bearer at-2"));
    EXPECT_FALSE(me.hasHeader("idempotency-key"));
    EXPECT_TRUE(me.body.isEmpty());
    EXPECT_EQ(tokenStore->token(), QStringLiteral("rt-2"));
}

TEST_F(AuthHttpRepositoryTest, RestoreSessionRefusedWith400Or401Invalidates)
{
    struct Case
    {
        const char *name;
        std::function<void(HttpsTestServer &)> script;
    };
    // A refusal with 400 or 401 ends the session at either step. The rows that fail at the account
    // request first queue a successful refresh, so by then "rt-2" has replaced "rt-1" and has to
    // be removed too.
    const Case cases[] = {
        {"refresh 401",
         [](HttpsTestServer &s) { s.reply(401, kJson, R"({"code":"AUTHENTICATION_REQUIRED"})"); }},
        {"refresh 400", [](HttpsTestServer &s) { s.reply(400, kJson, R"({"code":"BAD_TOKEN"})"); }},
        {"me 401",
         [](HttpsTestServer &s) {
             s.reply(200, kJson, kTokenAnswer);
             s.reply(401);
         }},
        {"me 400",
         [](HttpsTestServer &s) {
             s.reply(200, kJson, kTokenAnswer);
             s.reply(400, kJson, "{}");
         }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // The row before has removed the token, and without one no request would be made.
        tokenStore->setToken(QStringLiteral("rt-1"));
        c.script(server);
        EXPECT_EQ(test::run(repository->restoreSession()), std::nullopt);
        EXPECT_EQ(tokenStore->token(), std::nullopt);
        EXPECT_EQ(repository->accessToken(), std::nullopt);
    }
}

TEST_F(AuthHttpRepositoryTest, RestoreSessionPassesOtherFailuresAndKeepsTheStoredToken)
{
    struct Case
    {
        const char *name;
        std::function<void(HttpsTestServer &)> script;
        FailureKind kind;
        QString message;
        // Shows how far the restore got. It stays "rt-1" when the refresh fails, and is "rt-2"
        // when the refresh succeeded and only the account request failed: going back to the
        // exchanged token would lose the session.
        std::optional<QString> storedAfter;
    };
    const Case cases[] = {
        {"refresh 500", [](HttpsTestServer &s) { s.reply(500); }, FailureKind::rejected, kUnavailableText,
         "rt-1"},
        {"refresh 409", [](HttpsTestServer &s) { s.reply(409); }, FailureKind::rejected,
         QStringLiteral("账号状态已发生变化，请返回后重试。"), "rt-1"},
        {"network error", [](HttpsTestServer &s) { dropNextExchange(s); }, FailureKind::connectivity,
         kOfflineText, "rt-1"},
        {"unreadable refresh answer", [](HttpsTestServer &s) { s.reply(200, kJson, "[]"); },
         FailureKind::protocol, kFormatText, "rt-1"},
        {"me 500",
         [](HttpsTestServer &s) {
             s.reply(200, kJson, kTokenAnswer);
             s.reply(503);
         },
         FailureKind::rejected, kUnavailableText, "rt-2"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        tokenStore->setToken(QStringLiteral("rt-1"));
        c.script(server);
        const AuthFailure failure = failureOf(repository->restoreSession());
        EXPECT_EQ(failure.failureKind(), c.kind);
        EXPECT_EQ(failure.message(), c.message);
        EXPECT_EQ(tokenStore->token(), c.storedAfter);
        // The count runs on over all rows, so zero here means that no row so far has removed a
        // token. A passing fault must not sign the user out.
        EXPECT_EQ(tokenStore->removeCount(), 0);
    }
}

TEST_F(AuthHttpRepositoryTest, RestoreSessionTimeOutAndStoreReadFailureKeepTheStoredToken)
{
    HttpAuthRepositoryOptions options;
    // A short limit lets the refresh time out quickly. This repository shares the fixture's token
    // store, so the check below sees what it leaves there.
    options.http = HttpClientSettings{std::chrono::milliseconds(200), server.clientSslConfiguration()};
    options.tokenStore = tokenStore;
    options.deviceDescriptorProvider = std::make_shared<PersistedDeviceDescriptorProvider>(preferences);
    HttpAuthRepository impatient(server.url("/v1").toString(), std::move(options));
    tokenStore->setToken(QStringLiteral("rt-1"));
    auto never = server.replyLater();
    const AuthFailure timedOut = failureOf(impatient.restoreSession());
    EXPECT_EQ(timedOut.message(), kTimeoutText);
    EXPECT_EQ(tokenStore->token(), QStringLiteral("rt-1"));

    // Back to the fixture's repository: the store now fails before a request can be made, and this
    // must not be mistaken for having no session.
    tokenStore->setReadsFail(true);
    const AuthFailure unreadable = failureOf(repository->restoreSession());
    EXPECT_EQ(unreadable.failureKind(), FailureKind::protocol);
    EXPECT_EQ(unreadable.message(), kReadText);
    EXPECT_EQ(tokenStore->removeCount(), 0);
}

TEST_F(AuthHttpRepositoryTest, SignOutAsksTheServiceThenCleansUp)
{
    signIn();
    // Signing out succeeds with 204 and no body.
    server.reply(204);
    test::run(repository->signOut(std::nullopt));
    const test::RecordedRequest &request = lastRequest();
    EXPECT_EQ(request.method, QByteArray("DELETE"));
    EXPECT_EQ(request.target, QByteArray("/v1/auth/session"));
    EXPECT_EQ(request.header("authorization"), QByteArray("Bearer at-signed-in"));
    EXPECT_FALSE(request.hasHeader("idempotency-key"));
    EXPECT_EQ(repository->accessToken(), std::nullopt);
    EXPECT_EQ(tokenStore->token(), std::nullopt);

    // Without an access token only the local clean-up runs.
    tokenStore->setToken(QStringLiteral("rt-left"));
    // Counted before the second sign-out, to show that it adds no request. The leftover refresh
    // token must still be removed.
    const int requests = server.requests().size();
    test::run(repository->signOut(std::nullopt));
    EXPECT_EQ(server.requests().size(), requests);
    EXPECT_EQ(tokenStore->token(), std::nullopt);
}

TEST_F(AuthHttpRepositoryTest, SignOutOfflineStillCleansUpLocally)
{
    signIn();
    dropNextExchange(server);
    // The failure is reported only after the local clean-up, so the caller learns about it while
    // both tokens are already gone.
    const AuthFailure failure = failureOf(repository->signOut(std::nullopt));
    EXPECT_EQ(failure.failureKind(), FailureKind::connectivity);
    EXPECT_EQ(repository->accessToken(), std::nullopt);
    EXPECT_EQ(tokenStore->token(), std::nullopt);

    // Signs in again on the same repository, since the first part cleared both tokens. A refusal
    // by the service now takes the place of the lost connection, and the clean-up has to happen
    // all the same.
    signIn();
    server.reply(401);
    EXPECT_EQ(failureOf(repository->signOut(std::nullopt)).statusCode(), 401);
    EXPECT_EQ(tokenStore->token(), std::nullopt);
}

TEST_F(AuthHttpRepositoryTest, WhenRequestAndDeletionBothFailTheDeletionWins)
{
    signIn();
    // Now both halves of the sign-out fail, and just one failure can be thrown. The lost
    // connection would give a connectivity failure, so the protocol kind below shows which one was
    // chosen.
    tokenStore->setRemovalsFail(true);
    dropNextExchange(server);
    const AuthFailure failure = failureOf(repository->signOut(std::nullopt));
    EXPECT_EQ(failure.failureKind(), FailureKind::protocol);
    EXPECT_EQ(failure.message(), kCleanupText);
    EXPECT_EQ(repository->accessToken(), std::nullopt);

    // invalidateLocalSession: the access token is dropped before the store fails.
    signIn();
    // Removals still fail here, while the sign-in before it could write its tokens normally.
    EXPECT_EQ(failureOf(repository->invalidateLocalSession()).message(), kCleanupText);
    EXPECT_EQ(repository->accessToken(), std::nullopt);
}

TEST_F(AuthHttpRepositoryTest, CloseDropsTheAccessTokenButKeepsTheStoredOne)
{
    signIn();
    // Closing is not signing out: the stored refresh token stays, so a later start can restore the
    // session.
    repository->close();
    EXPECT_EQ(repository->accessToken(), std::nullopt);
    EXPECT_EQ(tokenStore->token(), QStringLiteral("rt-signed-in"));
    const int requests = server.requests().size();
    // A call on a closed repository ends like a lost connection, and the unchanged count shows
    // that nothing was sent.
    EXPECT_EQ(failureOf(repository->startRegistration("a@b.cn")).failureKind(), FailureKind::connectivity);
    EXPECT_EQ(server.requests().size(), requests);
}

TEST_F(AuthHttpRepositoryTest, FailingPreferencesFailSignInWithTheirOwnErrorBeforeAnyRequest)
{
    preferences->setReadsFail(true);
    // Sign-in and verification both send the device description, so both need the preferences. The
    // store's error comes out as it is and is not turned into an AuthFailure.
    EXPECT_THROW(test::run(repository->signIn({"a@b.cn", "pw"})), PreferencesStoreError);
    EXPECT_THROW(
        test::run(repository->verifyRegistration({RegistrationChallenge{"c", QDateTime()}, "pw", "1"})),
        PreferencesStoreError);
    EXPECT_TRUE(server.requests().isEmpty());
}

TEST_F(AuthHttpRepositoryTest, NewDeviceIdIsStoredBeforeTheRequestThatCarriesIt)
{
    // Removes the id stored by the fixture, so that a new one has to be made during the sign-in.
    test::run(preferences->remove(PersistedDeviceDescriptorProvider::deviceIdKey()));
    server.reply(201, kJson, kSessionAnswer);
    test::run(repository->signIn({"a@b.cn", "pw"}));
    const QString stored = preferences->values().value(PersistedDeviceDescriptorProvider::deviceIdKey());
    // A UUID in text form has 32 hexadecimal digits and 4 hyphens.
    ASSERT_EQ(stored.size(), 36);
    EXPECT_TRUE(lastRequest().body.contains(("\"device_id\":\"" + stored + "\"").toUtf8()));
}

TEST_F(AuthHttpRepositoryTest, TokensAppearInNoTextAndNowhereOutsideTheSecureStore)
{
    const QString secrets[] = {QStringLiteral("at-signed-in"), QStringLiteral("rt-signed-in"),
                               QStringLiteral("at-2"), QStringLiteral("rt-2")};
    // Collects failures from different paths first, so that the same checks can be applied to each
    // of them below.
    std::vector<AuthFailure> failures;
    signIn();
    server.reply(200, kJson, R"({"access_token":"at-2"})");
    failures.push_back(failureOf(repository->refreshAccessToken({})));
    tokenStore->setWritesFail(true);
    server.reply(200, kJson, kTokenAnswer);
    failures.push_back(failureOf(repository->refreshAccessToken({})));
    tokenStore->setWritesFail(false);
    // The array is not closed, so the body cannot be parsed, although it contains both tokens. An
    // error text that quoted the body would reveal them.
    server.reply(200, kJson, R"({"access_token":"at-2","refresh_token":"rt-2","x":[)");
    failures.push_back(failureOf(repository->refreshAccessToken({})));
    // Here a refusal carries a token next to its code. Only the code may be taken into the
    // failure.
    server.reply(401, kJson, R"({"code":"AUTHENTICATION_REQUIRED","access_token":"at-2"})");
    failures.push_back(failureOf(repository->refreshAccessToken({})));
    // The deletion error wins over the lost connection, so the last failure comes from the store.
    tokenStore->setRemovalsFail(true);
    dropNextExchange(server);
    failures.push_back(failureOf(repository->signOut(std::nullopt)));

    for (const AuthFailure &failure : failures) {
        for (const QString &secret : secrets) {
            // Each text that a failure offers is searched separately, since they could be built
            // from different parts.
            EXPECT_FALSE(failure.toString().contains(secret));
            EXPECT_FALSE(QString::fromUtf8(failure.what()).contains(secret));
            EXPECT_FALSE(failure.message().contains(secret));
            EXPECT_FALSE(failure.code().value_or(QString()).contains(secret));
        }
    }
    // The preferences hold the device id and nothing else.
    EXPECT_EQ(preferences->values().keys(), QStringList{PersistedDeviceDescriptorProvider::deviceIdKey()});
}

// The controller with the real client: a local sign-out that overtakes a running refresh wins,
// so the next start cannot restore the session the service had refused.
TEST_F(AuthHttpRepositoryTest, LocalSignOutOvertakingRefreshLeavesNothingBehind)
{
    // The controller shares ownership, so the fixture's pointer is moved out and is null from here
    // on. The rest of the test uses shared.
    auto shared = std::shared_ptr<HttpAuthRepository>(std::move(repository));
    AuthController controller(shared);
    tokenStore->setToken(QStringLiteral("rt-1"));
    // Starting up takes two requests, the refresh and the account request, so the recovery below
    // sends the third.
    server.reply(200, kJson, R"({"access_token":"at-1","refresh_token":"rt-1b"})");
    server.reply(200, kJson, kMeAnswer);
    test::run(controller.bootstrap());
    ASSERT_TRUE(controller.session());

    auto held = server.replyLater();
    auto recovery = test::start(controller.recoverAccessToken(QStringLiteral("at-1")));
    // Makes sure that the refresh has reached the server and is waiting for its answer before the
    // local sign-out begins.
    ASSERT_TRUE(server.waitForRequests(3));
    // Finishes while the answer to the refresh is still held back, so it does not wait for the
    // refresh, unlike the sign-out in the next test.
    test::run(controller.handleAuthenticationExpired());
    EXPECT_EQ(tokenStore->token(), std::nullopt);

    // The late answer is complete and valid. Without the overtaking it would be stored, so only
    // the sign-out can be the reason why it is dropped.
    held->sendHead(200, kJson);
    held->sendChunk(kTokenAnswer);
    held->finish();
    ASSERT_TRUE(test::waitUntil([&] { return recovery->done; }));
    EXPECT_EQ(recovery->get(), std::nullopt);
    EXPECT_EQ(tokenStore->token(), std::nullopt);
    EXPECT_EQ(controller.accessToken(), std::nullopt);
    EXPECT_FALSE(controller.session());

    // The next start finds nothing to restore.
    EXPECT_EQ(test::run(shared->restoreSession()), std::nullopt);
    // Still the two requests of the start and the one refresh: neither the local sign-out nor the
    // attempt to restore has sent anything.
    EXPECT_EQ(server.requests().size(), 3);
}

// A sign-out that waits for a running refresh ends the service's session with the token that the
// refresh obtained (the held one was just refused), and still keeps nothing of that refresh.
TEST_F(AuthHttpRepositoryTest, SignOutWaitingForARefreshEndsTheSessionWithTheRefreshedToken)
{
    auto shared = std::shared_ptr<HttpAuthRepository>(std::move(repository));
    AuthController controller(shared);
    tokenStore->setToken(QStringLiteral("rt-1"));
    server.reply(200, kJson, R"({"access_token":"at-1","refresh_token":"rt-1b"})");
    server.reply(200, kJson, kMeAnswer);
    test::run(controller.bootstrap());
    ASSERT_TRUE(controller.session());

    // Holds back the answer to the third request, the refresh, so that the sign-out begins while
    // it is running.
    auto held = server.replyLater();
    auto recovery = test::start(controller.recoverAccessToken(QStringLiteral("at-1")));
    ASSERT_TRUE(server.waitForRequests(3));
    auto signOut = test::start(controller.signOut());
    // Gives the started sign-out the chance to get as far as it can, so that the check after it
    // means something.
    test::settle();
    EXPECT_FALSE(signOut->done); // waits for the refresh

    // Queued before the held answer is released, because the sign-out sends its own request as
    // soon as the refresh ends.
    server.reply(204);
    held->sendHead(200, kJson);
    held->sendChunk(kTokenAnswer);
    held->finish();
    ASSERT_TRUE(test::waitUntil([&] { return signOut->done && recovery->done; }));
    EXPECT_EQ(signOut->get(), std::nullopt);
    // Two requests for the start, one refresh and one sign-out.
    ASSERT_EQ(server.requests().size(), 4);
    EXPECT_EQ(lastRequest().method, QByteArray("DELETE"));
    EXPECT_EQ(lastRequest().target, QByteArray("/v1/auth/session"));
    // "at-1" was the token reported as refused, so ending the session with it would fail. The
    // sign-out gets "at-2" although the repository does not keep it.
    EXPECT_EQ(lastRequest().header("authorization"), QByteArray("Bearer at-2"));
    // The refreshed token went to the sign-out alone.
    EXPECT_EQ(recovery->get(), std::nullopt);
    EXPECT_EQ(controller.accessToken(), std::nullopt);
    EXPECT_EQ(tokenStore->token(), std::nullopt);
    EXPECT_EQ(tokenStore->writeCount(), 1); // the bootstrap's rotation; the overtaken one stored nothing
    EXPECT_FALSE(controller.session());
}

TEST_F(AuthHttpRepositoryTest, SignOutUsesTheTokenItIsGivenAndOtherwiseTheHeldOne)
{
    signIn();
    server.reply(204);
    // The given token goes before the held "at-signed-in", and the clean-up afterwards is the
    // same.
    test::run(repository->signOut(QStringLiteral("at-given")));
    EXPECT_EQ(lastRequest().header("authorization"), QByteArray("Bearer at-given"));
    EXPECT_EQ(repository->accessToken(), std::nullopt);
    EXPECT_EQ(tokenStore->token(), std::nullopt);

    // The sign-out above cleared the held token, so the second part needs a new one.
    signIn();
    server.reply(204);
    // An optional that contains an empty text counts as no token given, so the held one is used
    // and no empty bearer value is sent.
    test::run(repository->signOut(QString()));
    EXPECT_EQ(lastRequest().header("authorization"), QByteArray("Bearer at-signed-in"));
}

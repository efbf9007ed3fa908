/*
 * Checks how chat requests turn a wrong HTTP status or a transport exception into one kind of
 * failure with a text for the user, and how their JSON headers are built. Most tests are tables:
 * each row goes through requireStatus or rethrowAsChatFailure inside failureOf, which reports
 * whether a failure was thrown and with which kind and message. The header test compares two calls
 * on the same input. Nothing is sent over a network here.
 */
#include "chat_models_fixture.h"
#include "core/uuid.h"
#include "features/chat_client/chat_repository_exception.h"
#include "features/chat_client/http_chat_repository_steps.h"
#include "network/authenticated_request.h"

#include <gtest/gtest.h>
#include <stdexcept>

using namespace ovrel;
using ovrel::chat_http::jsonHeaders;
using ovrel::test::failureOf;

namespace {

// These texts are compared in full, so a change of wording in the client has to be made here as
// well.
const std::string rejectedGeneric = "请求未能完成，请检查设置后重试。";
const std::string serviceDown = "OvrelChat 服务暂时不可用，请稍后重试。";
const std::string conflict = "内容已在其他设备更新，请刷新后重试。";
const std::string notFound = "内容不存在或你没有访问权限。";

} // namespace

// The match is exact: 200 and 204 fail when 201 is expected, though both are success codes. 404
// and 422 have their own text but stay in the rejected kind, while 409 and 428 share both kind and
// text.
TEST(ChatStatus, TableForAnOperationExpecting201)
{
    using Kind = FailureKind;
    const struct
    {
        int status;
        Kind kind;
        std::string message;
    } cases[] = {
        {200, Kind::rejected, rejectedGeneric},
        {204, Kind::rejected, rejectedGeneric},
        {302, Kind::rejected, rejectedGeneric},
        {400, Kind::rejected, rejectedGeneric},
        {403, Kind::rejected, rejectedGeneric},
        {404, Kind::rejected, notFound},
        {409, Kind::conflict, conflict},
        {428, Kind::conflict, conflict},
        {422, Kind::rejected, "当前设置无法完成操作，请检查人格场景和模型配置。"},
        {429, Kind::rejected, "操作过于频繁，请稍后重试。"},
        {499, Kind::rejected, rejectedGeneric},
        {500, Kind::connectivity, serviceDown},
        {503, Kind::connectivity, serviceDown},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.status);
        HttpResponse response;
        response.status = c.status;
        const auto failure = failureOf([&] { requireStatus(response, 201); });
        // Kind and message mean something only after a throw, so a status that passes by mistake
        // ends the test here.
        ASSERT_TRUE(failure.thrown);
        EXPECT_EQ(failure.kind, c.kind);
        EXPECT_EQ(failure.message, c.message);
    }
    HttpResponse created;
    created.status = 201;
    EXPECT_FALSE(failureOf([&] { requireStatus(created, 201); }).thrown);
    // The expected status is a parameter: 200 failed above against 201 and passes here against
    // 200. This form takes the bare number in place of a response.
    EXPECT_FALSE(failureOf([&] { requireStatus(200, 200); }).thrown);
}

TEST(ChatStatus, OverrideRowsComeFirst)
{
    // 422 also has a text in the default table, so its row proves that the caller's rows win. 413
    // has none and would otherwise get the generic text.
    const QList<ChatStatusRule> importRows{
        {413, FailureKind::rejected, QStringLiteral("人格文件超过 200 KB，无法导入。")},
        {422, FailureKind::rejected, QStringLiteral("文件格式或内容不受支持，请检查后重新选择。")},
    };
    EXPECT_EQ(failureOf([&] { requireStatus(422, 201, importRows); }).message,
              "文件格式或内容不受支持，请检查后重新选择。");
    EXPECT_EQ(failureOf([&] { requireStatus(413, 201, importRows); }).message,
              "人格文件超过 200 KB，无法导入。");
    // A status without a row of its own falls back to the default table.
    EXPECT_EQ(failureOf([&] { requireStatus(404, 201, importRows); }).message, notFound);
    EXPECT_EQ(failureOf([&] { requireStatus(413, 201); }).message, rejectedGeneric);
    // An override row never turns the expected status into a failure.
    EXPECT_FALSE(failureOf([&] { requireStatus(201, 201, {{201, FailureKind::rejected, "x"}}); }).thrown);
}

TEST(ChatStatus, TextFormLeavesTheMessageOut)
{
    using Kind = FailureKind;
    const struct
    {
        Kind kind;
        const char *text;
    } cases[] = {
        {Kind::connectivity, "ChatRepositoryException(ChatRepositoryFailureKind.connectivity)"},
        {Kind::authentication, "ChatRepositoryException(ChatRepositoryFailureKind.authentication)"},
        {Kind::protocol, "ChatRepositoryException(ChatRepositoryFailureKind.protocol)"},
        {Kind::conflict, "ChatRepositoryException(ChatRepositoryFailureKind.conflict)"},
        {Kind::rejected, "ChatRepositoryException(ChatRepositoryFailureKind.rejected)"},
    };
    for (const auto &c : cases) {
        const ChatRepositoryException error(c.kind, QStringLiteral("任何文字"));
        // Both text forms name the kind only; the user's text is reached through message() alone.
        EXPECT_EQ(error.toString(), QLatin1String(c.text));
        EXPECT_STREQ(error.what(), c.text);
        EXPECT_EQ(error.message(), QStringLiteral("任何文字"));
    }
}

TEST(ChatStatus, TransportFailuresMapToChatFailures)
{
    using Kind = FailureKind;
    const std::string network = "网络连接中断，请检查网络后重试。";
    const struct
    {
        const char *name;
        // An exception_ptr lets one table hold exceptions of unrelated types, each rethrown with
        // its own type.
        std::exception_ptr failure;
        Kind kind;
        std::string message;
    } cases[] = {
        {"time-out", std::make_exception_ptr(HttpTimeoutError()), Kind::connectivity, network},
        {"network error", std::make_exception_ptr(HttpNetworkError("reset")), Kind::connectivity, network},
        {"refresh unavailable",
         std::make_exception_ptr(
             AuthenticatedRequestException(AuthenticatedRequestFailureKind::refreshUnavailable)),
         Kind::connectivity, network},
        {"credential unavailable",
         std::make_exception_ptr(
             AuthenticatedRequestException(AuthenticatedRequestFailureKind::credentialUnavailable)),
         Kind::authentication, "登录已过期，请重新登录。"},
        {"chat failure passes unchanged",
         std::make_exception_ptr(ChatRepositoryException(Kind::conflict, QStringLiteral("原样"))),
         Kind::conflict, "原样"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const auto failure = failureOf([&] { rethrowAsChatFailure(c.failure); });
        ASSERT_TRUE(failure.thrown);
        EXPECT_EQ(failure.kind, c.kind);
        EXPECT_EQ(failure.message, c.message);
    }
    // Anything else is not a chat failure and keeps its own type.
    EXPECT_THROW(rethrowAsChatFailure(std::make_exception_ptr(std::logic_error("bug"))), std::logic_error);
}

TEST(ChatStatus, JsonHeadersReplaceAndRenew)
{
    const HeaderList given{
        {"authorization", "Bearer abc"}, {"Content-Type", "text/plain"}, {"if-match", "\"7\""}};
    const HeaderList first = jsonHeaders(given, QStringLiteral("turn-create"));
    const HeaderList second = jsonHeaders(given, QStringLiteral("turn-create"));

    EXPECT_EQ(findHeader(first, "authorization"), QByteArray("Bearer abc"));
    EXPECT_EQ(findHeader(first, "if-match"), QByteArray("\"7\""));
    // Counting every match, whatever its case, shows that the given text/plain entry was replaced;
    // a lookup of a single value could miss a second entry.
    int contentTypes = 0;
    for (const auto &[name, value] : first) {
        if (name.compare("content-type", Qt::CaseInsensitive) == 0) {
            ++contentTypes;
            EXPECT_EQ(value, "application/json; charset=utf-8");
        }
    }
    EXPECT_EQ(contentTypes, 1);

    const QByteArray key = findHeader(first, "idempotency-key").value_or(QByteArray());
    ASSERT_TRUE(key.startsWith("turn-create-")) << key.toStdString();
    // "turn-create-" is 12 characters long, so the UUID starts at index 12.
    const QString uuid = QString::fromLatin1(key.mid(12));
    EXPECT_TRUE(isCanonicalUuid(uuid));
    EXPECT_EQ(uuid, uuid.toLower());
    // In the 8-4-4-4-12 form the version digit stands at index 14 (8 + 1 + 4 + 1); 4 marks a
    // random UUID.
    EXPECT_EQ(uuid.at(14), QLatin1Char('4'));
    // Equal input still gives a new key on each call, so a caller that repeats a request under the
    // same key has to keep the headers it built.
    EXPECT_NE(findHeader(second, "idempotency-key"), key);
    EXPECT_EQ(given.size(), 3); // the input is copied, not changed
}

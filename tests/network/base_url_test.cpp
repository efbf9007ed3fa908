#include "core/argument_error.h"
#include "core/uuid.h"
#include "network/api_endpoint.h"
#include "network/http_client_core.h"

#include <gtest/gtest.h>

namespace ovrel {
namespace {

struct BaseUrlCase
{
    const char *text;
    const char *expected; // the validated URL, or nullptr when refused
    bool notHttps = false;
};

TEST(ValidatedBaseUrl, AcceptsHttpsBaseUrlsAndRefusesTheRest)
{
    const BaseUrlCase cases[] = {
        {"https://api.example.com/v1", "https://api.example.com/v1/"},
        {"https://api.example.com/v1/", "https://api.example.com/v1/"},
        {"  https://api.example.com/v1 \n", "https://api.example.com/v1/"},
        {"https://api.example.com", "https://api.example.com/"},
        {"https://api.example.com:8443/a/b", "https://api.example.com:8443/a/b/"},
        {"HTTPS://API.example.com/v1", "https://api.example.com/v1/"},
        {"https://127.0.0.1:9/v1", "https://127.0.0.1:9/v1/"},
        {"http://api.example.com/v1", nullptr, true},
        {"ftp://api.example.com/v1", nullptr, true},
        {"https://api.example.com/v1?x=1", nullptr},
        {"https://api.example.com/v1#top", nullptr},
        {"https://user@api.example.com/v1", nullptr},
        {"https://user:secret@api.example.com/v1", nullptr},
        {"http://user@api.example.com/v1", nullptr},
        {"https:///v1", nullptr},
        {"https:v1", nullptr},
        {"api.example.com/v1", nullptr},
        {"/v1", nullptr},
        {"", nullptr},
        {"   ", nullptr},
        {"https://api example.com/v1", nullptr},
        {"https://api.example.com:99999/v1", nullptr},
    };
    for (const BaseUrlCase &c : cases) {
        const QString text = QString::fromUtf8(c.text);
        SCOPED_TRACE(c.text);
        if (c.expected) {
            EXPECT_EQ(validatedBaseUrl(text).toString(), QString::fromUtf8(c.expected));
            continue;
        }
        try {
            validatedBaseUrl(text);
            ADD_FAILURE() << "accepted";
        } catch (const ArgumentError &error) {
            EXPECT_EQ(error.message(),
                      c.notHttps ? QStringLiteral("API 地址必须使用 HTTPS") : QStringLiteral("API 地址无效"));
            EXPECT_EQ(error.name(), QStringLiteral("baseUrl"));
            EXPECT_EQ(error.value(), text);
        }
    }
}

TEST(ValidatedBaseUrl, EnglishTextsAndUntrimmedRejectedValue)
{
    const QString http = QStringLiteral(" http://api.example.com/v1 ");
    const QString query = QStringLiteral("\thttps://api.example.com/v1?a=b");
    try {
        validatedBaseUrl(http, englishBaseUrlTexts());
        ADD_FAILURE() << "accepted";
    } catch (const ArgumentError &error) {
        EXPECT_EQ(error.message(), QStringLiteral("API base URL must use HTTPS"));
        EXPECT_EQ(error.value(), http);
        EXPECT_EQ(error.name(), QStringLiteral("baseUrl"));
    }
    try {
        validatedBaseUrl(query, englishBaseUrlTexts());
        ADD_FAILURE() << "accepted";
    } catch (const ArgumentError &error) {
        EXPECT_EQ(error.message(), QStringLiteral("Invalid API base URL"));
        EXPECT_EQ(error.value(), query);
    }
}

TEST(HttpClientCore, ConstructorChecksTheBaseUrl)
{
    EXPECT_THROW(HttpClientCore(QStringLiteral("http://api.example.com/v1")), ArgumentError);
    EXPECT_THROW(
        HttpClientCore(QStringLiteral("https://api.example.com/v1#x"), {}, {}, englishBaseUrlTexts()),
        ArgumentError);
}

TEST(HttpClientCore, ResolvesRequestPathsUnderTheBasePath)
{
    HttpClientCore core(QStringLiteral("https://api.example.com/v1"));
    EXPECT_EQ(core.baseUrl().toString(), QStringLiteral("https://api.example.com/v1/"));
    EXPECT_EQ(core.resolve(QStringLiteral("auth/sessions")).toString(),
              QStringLiteral("https://api.example.com/v1/auth/sessions"));
    EXPECT_EQ(core.resolve(QStringLiteral("conversations/a%2Fb/turns")).toEncoded(),
              QByteArray("https://api.example.com/v1/conversations/a%2Fb/turns"));
}

TEST(HttpClientCore, IdempotencyKeyIsTheWordAndAFreshUuid)
{
    const QString first = HttpClientCore::idempotencyKey(QStringLiteral("create-persona"));
    const QString second = HttpClientCore::idempotencyKey(QStringLiteral("create-persona"));
    ASSERT_TRUE(first.startsWith(QStringLiteral("create-persona-")));
    const QString uuid = first.mid(QStringLiteral("create-persona-").size());
    EXPECT_EQ(uuid.size(), 36);
    EXPECT_TRUE(isCanonicalUuid(uuid));
    EXPECT_EQ(uuid, uuid.toLower());
    EXPECT_EQ(uuid[14], QLatin1Char('4'));
    EXPECT_NE(first, second);
}

TEST(ApiEndpoint, KeepsAnHttpsUrlAndReplacesAnythingElse)
{
    const QString placeholder = QString::fromLatin1(ApiEndpoint::placeholderBaseUrl);
    EXPECT_EQ(ApiEndpoint::baseUrlFrom(QStringLiteral("https://api.example.com/v1")),
              QStringLiteral("https://api.example.com/v1"));
    EXPECT_EQ(ApiEndpoint::baseUrlFrom(QStringLiteral("http://api.example.com/v1")), placeholder);
    EXPECT_EQ(ApiEndpoint::baseUrlFrom(QStringLiteral("https://api example.com/v1")), placeholder);
    EXPECT_EQ(ApiEndpoint::baseUrlFrom(QStringLiteral("")), placeholder);
    EXPECT_EQ(ApiEndpoint::baseUrlFrom(QStringLiteral("api.example.com/v1")), placeholder);
    EXPECT_TRUE(placeholder.startsWith(QStringLiteral("https://")));
    EXPECT_TRUE(QUrl(placeholder).host().endsWith(QStringLiteral(".invalid")));
    EXPECT_EQ(QUrl(placeholder).path(), QStringLiteral("/v1"));
    // The build's own setting passes the client's check.
    EXPECT_NO_THROW(validatedBaseUrl(ApiEndpoint::baseUrl()));
}

} // namespace
} // namespace ovrel

/*
 * Pins down the exact texts the auth types produce: the string form of a failure, the wire names
 * of the client platforms and the JSON of a device. The expected values are spelled out as
 * literals, so a change to one of these forms fails here at once. The tests share no state and can
 * run in any order.
 */
#include "core/json.h"
#include "features/auth/auth_failure.h"
#include "features/auth/auth_models.h"

#include <gtest/gtest.h>

using namespace ovrel;

TEST(AuthFailure, TextFormNamesKindStatusAndCodeButNotTheMessage)
{
    const AuthFailure rejected(FailureKind::rejected, QStringLiteral("邮箱或密码不正确，或登录已过期。"), 401,
                               QStringLiteral("AUTHENTICATION_REQUIRED"));
    EXPECT_EQ(rejected.toString(), QStringLiteral("AuthFailure(rejected, 401, AUTHENTICATION_REQUIRED)"));
    EXPECT_STREQ(rejected.what(), "AuthFailure(rejected, 401, AUTHENTICATION_REQUIRED)");

    // Without a status and a code, both places read "none", so the text keeps its three parts.
    const AuthFailure offline(FailureKind::connectivity, QStringLiteral("连接超时，请检查网络后重试。"));
    EXPECT_EQ(offline.toString(), QStringLiteral("AuthFailure(connectivity, none, none)"));
    EXPECT_EQ(AuthFailure(FailureKind::protocol, "x").toString(),
              QStringLiteral("AuthFailure(protocol, none, none)"));
}

TEST(AuthClientPlatform, WireTexts)
{
    const std::pair<AuthClientPlatform, const char *> table[] = {
        {AuthClientPlatform::android, "ANDROID"},
        {AuthClientPlatform::web, "WEB"},
        {AuthClientPlatform::windows, "WINDOWS"},
    };
    for (const auto &[platform, wire] : table) {
        EXPECT_EQ(toWire(platform), QString::fromLatin1(wire));
        EXPECT_EQ(parseAuthClientPlatform(QString::fromLatin1(wire)), platform);
    }
    // Matching is case-sensitive: "WINDOWS" parses, "windows" gives nullopt.
    EXPECT_EQ(parseAuthClientPlatform("windows"), std::nullopt);
}

TEST(DeviceDescriptor, JsonFormKeepsTheDocumentedKeyOrder)
{
    const DeviceDescriptor device{"0f8e2f3c-6a1b-4c5d-8e9f-0a1b2c3d4e5f", AuthClientPlatform::windows,
                                  QStringLiteral("Windows 电脑"), "0.1.0"};
    // Compared as bytes, not as parsed JSON, so key order, missing spaces and the unescaped UTF-8
    // name all count.
    EXPECT_EQ(json::write(device.toJson()),
              QByteArray(R"({"device_id":"0f8e2f3c-6a1b-4c5d-8e9f-0a1b2c3d4e5f","platform":"WINDOWS",)"
                         R"("device_name":"Windows 电脑","app_version":"0.1.0"})"));
}

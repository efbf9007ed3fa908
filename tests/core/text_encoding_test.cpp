/*
 * Checks query and path-segment encoding, ISO time reading and writing, and random version 4 UUIDs
 * against fixed expectations. The tests share no state, so each can run alone. Refusals take two
 * shapes: encodePathSegment throws an ArgumentError that carries the parameter's name and the
 * refused value, while parseIsoTime returns an empty optional.
 */
#include "core/argument_error.h"
#include "core/iso_time.h"
#include "core/url_encoding.h"
#include "core/uuid.h"

#include <gtest/gtest.h>

using namespace ovrel;

TEST(QueryEncoding, SpacesPlusAmpersandAndChinese)
{
    // A query writes a space as +, so a literal + has to become %2B to stay distinct; a path
    // segment writes a space as %20.
    EXPECT_EQ(encodeQuery({{"q", "a b+c&d=e"}, {"name", QStringLiteral("你好")}, {"x", "-._~"}}),
              QByteArray("q=a+b%2Bc%26d%3De&name=%E4%BD%A0%E5%A5%BD&x=-._~"));
    EXPECT_EQ(encodeQuery({}), QByteArray());
}

TEST(PathSegment, EncodesOneSegmentAndRefusesDotSegments)
{
    EXPECT_EQ(encodePathSegment("a/b?c#d%e f"), "a%2Fb%3Fc%23d%25e%20f");
    EXPECT_EQ(encodePathSegment("conv_1-2"), "conv_1-2");
    for (const QString &bad : {QString(), QStringLiteral("."), QStringLiteral("..")}) {
        try {
            encodePathSegment(bad, "conversationId");
            ADD_FAILURE() << bad.toStdString();
        } catch (const ArgumentError &e) {
            EXPECT_EQ(e.name(), "conversationId");
            EXPECT_EQ(e.value(), bad);
        }
    }
    // Three dots have no special meaning in a path, unlike one or two, and pass unchanged.
    EXPECT_EQ(encodePathSegment("..."), "...");
}

TEST(IsoTime, ReadTable)
{
    struct Case
    {
        const char *text;
        qint64 msecs; // -1: refused
    };
    const Case cases[] = {
        {"1970-01-01T00:00:00Z", 0},
        {"1970-01-01T00:00:00.5Z", 500},
        {"1970-01-01T00:00:00.123456789Z", 123},
        {"1970-01-01T08:00:00+08:00", 0},
        {"1969-12-31T23:00:00-01:00", 0},
        {"1970-01-01T00:00:00", -1},
        {"1970-01-01t00:00:00Z", -1},
        {"1970-01-01T00:00:00z", -1},
        {"1970-02-30T00:00:00Z", -1},
        {"1970-01-01T24:00:00Z", -1},
        {"1970-01-01T00:00:00.Z", -1},
        {"1970-01-01T00:00:00Z ", -1},
        {"1970-01-01 00:00:00Z", -1},
        {"1970-01-01T00:00:00+0800", -1},
        {"", -1},
    };
    for (const auto &c : cases) {
        const auto parsed = parseIsoTime(QString::fromLatin1(c.text));
        // No accepted row lies before the epoch, which leaves negative values free to mark a
        // refusal.
        if (c.msecs < 0)
            EXPECT_FALSE(parsed.has_value()) << c.text;
        else
            EXPECT_EQ(parsed ? parsed->toMSecsSinceEpoch() : -1, c.msecs) << c.text;
    }
}

TEST(IsoTime, WritesUtcWithMilliseconds)
{
    const auto t = parseIsoTime("2026-12-15T12:09:33.5+08:00");
    ASSERT_TRUE(t);
    EXPECT_EQ(formatIsoTime(*t), "2026-12-15T04:09:33.500Z");
}

TEST(Uuid, Version4CanonicalLowerCase)
{
    const QString a = randomUuidV4();
    EXPECT_TRUE(isCanonicalUuid(a));
    EXPECT_EQ(a, a.toLower());
    // In the 8-4-4-4-12 form, index 14 is the version digit and index 19 the variant digit, whose
    // top bits 10 allow 8, 9, a or b.
    EXPECT_EQ(a.at(14), u'4');
    EXPECT_TRUE(QStringLiteral("89ab").contains(a.at(19)));
    EXPECT_NE(a, randomUuidV4());
    EXPECT_FALSE(isCanonicalUuid("not-a-uuid"));
}

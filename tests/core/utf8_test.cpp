#include "core/utf8.h"

#include <gtest/gtest.h>

using ovrel::decodeUtf8Strict;
using ovrel::Utf8Decoder;

struct Utf8Case
{
    const char *name;
    QByteArray bytes;
    bool valid;
};

TEST(Utf8, StrictTable)
{
    const Utf8Case cases[] = {
        {"ascii", "hello", true},
        {"chinese", "\xe4\xbd\xa0\xe5\xa5\xbd", true},
        {"four-byte emoji", "\xf0\x9f\x98\x80", true},
        {"largest code point", "\xf4\x8f\xbf\xbf", true},
        {"overlong slash", "\xc0\xaf", false},
        {"overlong three-byte", "\xe0\x80\xaf", false},
        {"overlong four-byte", "\xf0\x80\x80\xaf", false},
        {"surrogate D800", "\xed\xa0\x80", false},
        {"above U+10FFFF", "\xf4\x90\x80\x80", false},
        {"lead byte F5", "\xf5\x80\x80\x80", false},
        {"stray continuation", "\x80", false},
        {"cut-off tail", "ab\xe4\xbd", false},
        {"ascii after lead",
         "\xe4"
         "a",
         false},
    };
    for (const auto &c : cases)
        EXPECT_EQ(decodeUtf8Strict(c.bytes).has_value(), c.valid) << c.name;
}

TEST(Utf8, SplitAtEveryOffsetGivesSameText)
{
    const QByteArray bytes = "a\xe4\xbd\xa0\xf0\x9f\x91\xa8\xe2\x80\x8d\xf0\x9f\x91\xa9z";
    const QString whole = *decodeUtf8Strict(bytes);
    for (int cut = 0; cut <= bytes.size(); ++cut) {
        Utf8Decoder decoder;
        QString text;
        ASSERT_TRUE(decoder.feed(bytes.left(cut), text));
        ASSERT_TRUE(decoder.feed(bytes.mid(cut), text));
        EXPECT_TRUE(decoder.finish());
        EXPECT_EQ(text, whole) << cut;
    }
}

TEST(Utf8, HalfSequenceIsNotFinished)
{
    Utf8Decoder decoder;
    QString text;
    EXPECT_TRUE(decoder.feed("\xf0\x9f", text));
    EXPECT_FALSE(decoder.finish());
}

#include "core/utf8.h"

#include <gtest/gtest.h>

using ovrel::decodeUtf8Strict;
using ovrel::isValidUtf8;
using ovrel::Utf8Decoder;
using ovrel::Utf8Validator;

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
        // The validator takes ASCII sixteen bytes at a time; these end or break such runs.
        {"sequence inside a run", "0123456789abcd\xe4\xbd\xa0xyz0123456789", true},
        {"stray byte after a run", QByteArray(40, 'a') + "\x80", false},
        {"stray byte at a run's last byte", QByteArray(15, 'a') + "\xff" + QByteArray(16, 'a'), false},
        {"cut-off tail after a run", QByteArray(33, 'a') + "\xe4\xbd", false},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(decodeUtf8Strict(c.bytes).has_value(), c.valid) << c.name;
        Utf8Validator validator;
        EXPECT_EQ(validator.feed(c.bytes) && validator.finish(), c.valid) << c.name;
        EXPECT_EQ(isValidUtf8(c.bytes), c.valid) << c.name;
    }
}

// Every way of cutting the input into three chunks, so that each multi-byte sequence is split at
// each of its positions, also across two cuts.
TEST(Utf8, ValidatorChunksSplitAnywhere)
{
    const QByteArray run(18, 'a');
    const struct
    {
        const char *name;
        QByteArray bytes;
        bool valid = false;
    } cases[] = {
        {"two, three and four bytes", "a\xc3\xa9\xe4\xbd\xa0\xf0\x9f\x91\xa8z", true},
        {"largest code point", run + "\xf4\x8f\xbf\xbf" + run, true},
        {"overlong two-byte", run + "\xc0\xaf" + run},
        {"overlong three-byte", "a\xe0\x80\xafz"},
        {"overlong four-byte", "a\xf0\x80\x80\xafz"},
        {"surrogate", run + "\xed\xa0\x80" + run},
        {"above U+10FFFF", "a\xf4\x90\x80\x80z"},
        {"lead byte F5", "a\xf5\x80\x80\x80z"},
        {"stray continuation", run + "\x80" + run},
        {"ascii after lead", "a\xf0\x9fzz"},
        {"cut-off tail", run + "\xf0\x9f\x98"},
    };
    for (const auto &c : cases) {
        ASSERT_EQ(decodeUtf8Strict(c.bytes).has_value(), c.valid) << c.name;
        const qsizetype n = c.bytes.size();
        for (qsizetype first = 0; first <= n; ++first)
            for (qsizetype second = first; second <= n; ++second) {
                Utf8Validator validator;
                const bool fed = validator.feed(c.bytes.first(first)) &&
                                 validator.feed(c.bytes.sliced(first, second - first)) &&
                                 validator.feed(c.bytes.sliced(second));
                EXPECT_EQ(fed && validator.finish(), c.valid)
                    << c.name << " cut at " << first << ", " << second;
                EXPECT_EQ(validator.failed(), !fed) << c.name;
            }
    }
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

#include "core/utf8.h"

#include <cstring>
#include <gtest/gtest.h>
#include <initializer_list>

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

// The whole-buffer check takes sixteen bytes at a time and compares each byte with the three before
// it: every pair of bytes, and the starts of longer sequences, at each position around a block's
// edge and at the text's end, get the verdict of the sequence-by-sequence rules.
TEST(Utf8, WholeBufferCheckAgreesAtBlockEdgesAndTheEnd)
{
    const auto reference = [](const QByteArray &bytes) {
        Utf8Validator validator;
        return validator.feed(bytes) && validator.finish();
    };
    // One buffer for all: the sequence written over a run of ASCII, then cut right after it.
    QByteArray text;
    const auto around = [&](const QByteArray &sequence, const char *what) {
        for (const int at : {0, 13, 14, 15, 31}) {
            for (const bool atEnd : {false, true}) {
                text.fill('a', at + sequence.size() + (atEnd ? 0 : 20));
                std::memcpy(text.data() + at, sequence.constData(),
                            static_cast<std::size_t>(sequence.size()));
                if (isValidUtf8(text) != reference(text)) {
                    ADD_FAILURE() << what << " " << sequence.toHex().constData() << " at " << at
                                  << (atEnd ? " at the end" : "");
                    return false;
                }
            }
        }
        return true;
    };
    const auto bytes = [](std::initializer_list<int> values) {
        QByteArray out;
        for (const int value : values)
            out.append(static_cast<char>(value));
        return out;
    };
    for (int first = 0x00; first <= 0xFF; ++first)
        for (int second = 0x00; second <= 0xFF; ++second)
            if (!around(bytes({first, second}), "pair"))
                return;
    // Leads of three and four bytes with continuations at and past the edges of their ranges.
    const int nearEdges[] = {0x00, 0x41, 0x7F, 0x80, 0x8F, 0x90, 0x9F, 0xA0, 0xBF, 0xC0, 0xE0, 0xF0, 0xFF};
    for (int lead = 0xC0; lead <= 0xFF; ++lead)
        for (const int second : nearEdges)
            for (const int third : nearEdges) {
                const QByteArray three = bytes({lead, second, third});
                if (!around(three, "three"))
                    return;
                for (const int fourth : {0x41, 0x80, 0xBF, 0xC0})
                    if (!around(three + static_cast<char>(fourth), "four"))
                        return;
            }
    // A long valid text of every length of sequence, then one fault at each position of it.
    QByteArray mixed;
    for (int i = 0; i < 20; ++i)
        mixed += QByteArray("a\xc3\xa9\xe4\xbd\xa0\xf0\x9f\x98\x80\xf4\x8f\xbf\xbf\xed\x9f\xbf");
    ASSERT_TRUE(isValidUtf8(mixed));
    for (qsizetype i = 0; i < mixed.size(); ++i) {
        QByteArray broken = mixed;
        broken[i] = '\xff';
        EXPECT_FALSE(isValidUtf8(broken)) << i;
        EXPECT_FALSE(isValidUtf8(mixed.first(i) + '\x80' + mixed.sliced(i))) << i;
    }
}

/*
 * Pins the exact bytes canonicalJsonUtf8() writes, the values it refuses, and what
 * readCanonicalCandidate() accepts. The two belong together: a text is canonical when reading it
 * and writing the value back gives the same bytes, so texts that must survive this round trip and
 * texts that must not are both tested. Strings travel as WTF-8, which is UTF-8 extended to lone
 * surrogates; toWtf8() and fromWtf8() convert them and are tested last.
 */
#include "features/sync/canonical_json.h"
#include "features/sync/sync_failures.h"
#include "features/sync/sync_text.h"

#include <QStringList>
#include <bit>
#include <boost/json.hpp>
#include <cmath>
#include <cstdint>
#include <gtest/gtest.h>
#include <limits>
#include <string>

namespace ovrel {
namespace {

std::string canonical(const boost::json::value &value)
{
    return canonicalJsonUtf8(value).toStdString();
}

// The refusal's message, or "accepted".
std::string refusal(const boost::json::value &value)
{
    // Turns both outcomes into a string, so accepted and refused values fit into one table. An
    // exception of another type is not caught and fails the test.
    try {
        canonicalJsonUtf8(value);
        return "accepted";
    } catch (const ArgumentError &e) {
        EXPECT_EQ(e.name(), QStringLiteral("value"));
        return e.message().toStdString();
    }
}

// Lone surrogates survive this conversion, whereas toUtf8() would replace them. The length is
// passed along, so U+0000 does not end the string.
boost::json::string wtf8(const QString &text)
{
    const QByteArray bytes = toWtf8(text);
    return boost::json::string(std::string_view(bytes.constData(), static_cast<std::size_t>(bytes.size())));
}

// Builds a text from raw code units, because a universal character name in a literal may not
// denote a surrogate.
QString units(std::initializer_list<char16_t> codeUnits)
{
    QString text;
    for (const char16_t unit : codeUnits)
        text.append(QChar(unit));
    return text;
}

// Expected texts written by Node's String(x) for the same bit patterns.
TEST(CanonicalJson, DoublesAreWrittenAsJavaScriptWritesThem)
{
    // The bit patterns fix the doubles exactly. JavaScript turns to exponents from 1e21 upwards
    // and below 1e-6, and otherwise writes the shortest digits that read back as the same double,
    // padded with zeros: 2^60 is 1152921504606846976 but is written 1152921504606847000.
    const struct
    {
        const char *name;
        std::uint64_t bits;
        const char *expected;
    } cases[] = {
        {"1e20", 0x4415af1d78b58c40, "100000000000000000000"},
        {"1e21", 0x444b1ae4d6e2ef50, "1e+21"},
        {"1e-6", 0x3eb0c6f7a0b5ed8d, "0.000001"},
        {"1e-7", 0x3e7ad7f29abcaf48, "1e-7"},
        {"-1e-7", 0xbe7ad7f29abcaf48, "-1e-7"},
        {"1.5e-7", 0x3e8421f5f40d8376, "1.5e-7"},
        {"0.1+0.2", 0x3fd3333333333334, "0.30000000000000004"},
        {"2^60", 0x43b0000000000000, "1152921504606847000"},
        {"2^53", 0x4340000000000000, "9007199254740992"},
        {"5e-324", 0x0000000000000001, "5e-324"},
        {"3 x 5e-324", 0x0000000000000003, "1.5e-323"},
        {"smallest normal", 0x0010000000000000, "2.2250738585072014e-308"},
        {"largest double", 0x7fefffffffffffff, "1.7976931348623157e+308"},
        {"-0", 0x8000000000000000, "0"},
        {"+0", 0x0000000000000000, "0"},
        {"5.0", 0x4014000000000000, "5"},
        {"0.5", 0x3fe0000000000000, "0.5"},
        {"-1.5", 0xbff8000000000000, "-1.5"},
        {"123.456", 0x405edd2f1a9fbe77, "123.456"},
        {"1/3", 0x3fd5555555555555, "0.3333333333333333"},
        {"123456789012345680000", 0x441ac53a7e04bcda, "123456789012345680000"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(canonical(std::bit_cast<double>(c.bits)), c.expected) << c.name;
}

TEST(CanonicalJson, RefusesNumbersJavaScriptCannotHold)
{
    // Values held as integers may go up to 2^53 - 1 = 9007199254740991 in magnitude. The limit
    // depends on the kind of the value: 2^53 is refused here as an int64 but written as a double
    // in the test above.
    const struct
    {
        const char *name;
        boost::json::value value;
        const char *expected;
    } cases[] = {
        {"NaN", std::numeric_limits<double>::quiet_NaN(), "JSON numbers must be finite"},
        {"infinity", std::numeric_limits<double>::infinity(), "JSON numbers must be finite"},
        {"minus infinity", -std::numeric_limits<double>::infinity(), "JSON numbers must be finite"},
        {"2^53 - 1", std::int64_t{9007199254740991}, "accepted"},
        {"-(2^53 - 1)", std::int64_t{-9007199254740991}, "accepted"},
        {"2^53", std::int64_t{9007199254740992}, "JSON integers must be within the ECMAScript safe range"},
        {"-2^53", std::int64_t{-9007199254740992}, "JSON integers must be within the ECMAScript safe range"},
        {"int64 maximum", std::numeric_limits<std::int64_t>::max(),
         "JSON integers must be within the ECMAScript safe range"},
        {"uint64 maximum", std::numeric_limits<std::uint64_t>::max(),
         "JSON integers must be within the ECMAScript safe range"},
        {"a small uint64", std::uint64_t{42}, "accepted"},
        {"nested", boost::json::array{1, boost::json::object{{"a", std::int64_t{9007199254740992}}}},
         "JSON integers must be within the ECMAScript safe range"},
    };
    // The nested case shows that the check also reaches values inside arrays and objects.
    for (const auto &c : cases)
        EXPECT_EQ(refusal(c.value), c.expected) << c.name;
    EXPECT_EQ(canonical(std::int64_t{-9007199254740991}), "-9007199254740991");
    EXPECT_EQ(canonical(std::uint64_t{42}), "42");
}

TEST(CanonicalJson, WritesNoWhiteSpaceAndSortsKeys)
{
    // Boost.JSON makes an object of a list whose elements are all pairs beginning with a string,
    // and an array of any other list, so "a" holds an array of three here.
    const boost::json::value value = {{"b", 1}, {"a", {true, nullptr, "x"}}};
    EXPECT_EQ(canonical(value), R"({"a":[true,null,"x"],"b":1})");
    EXPECT_EQ(canonical(boost::json::object{}), "{}");
    EXPECT_EQ(canonical(boost::json::array{}), "[]");
    // Keys are sorted at each level, while the order of array elements is kept.
    EXPECT_EQ(canonical(boost::json::parse(R"({"z":{"y":[{"b":false,"a":""}]},"a":-3})")),
              R"({"a":-3,"z":{"y":[{"a":"","b":false}]}})");
}

// UTF-16 order, not UTF-8 byte order: a supplementary character (a surrogate pair) sorts before
// U+E000..U+FFFF, though its UTF-8 bytes are larger.
TEST(CanonicalJson, KeysSortByUtf16CodeUnits)
{
    // In UTF-16 the emoji is D83D DE00, which lies after D7FF and before E000 and FF21. In UTF-8
    // it begins with F0, above the EE and EF of the other two, so comparing bytes would put it
    // last.
    const QString emoji = QString::fromUtf8("\xF0\x9F\x98\x80");  // U+1F600
    const QString fullwidthA = QString::fromUtf8("\xEF\xBC\xA1"); // U+FF21
    const QString privateUse = QString::fromUtf8("\xEE\x80\x80"); // U+E000
    const QString hangul = QString::fromUtf8("\xED\x9F\xBF");     // U+D7FF
    const QString loneHigh = units({0xD83D});                     // emoji's own high surrogate
    // Shares its first unit with the emoji, so the second decides: 0061 comes before DE00.
    const QString loneHighThenA = units({0xD83D, u'a'});
    const struct
    {
        const char *name;
        QStringList keys; // in the expected order, given reversed
    } cases[] = {
        {"upper case before lower case", {"Z", "a"}},
        {"a prefix first", {"a", "ab", "b"}},
        {"the emoji before U+FF21", {emoji, fullwidthA}},
        {"the emoji before U+E000", {emoji, privateUse}},
        {"U+D7FF before the emoji", {hangul, emoji}},
        {"as JavaScript sorts them", {"Z", "a", hangul, emoji, privateUse, fullwidthA}},
        {"a lone high surrogate before its pair", {loneHigh, loneHighThenA, emoji}},
        {"the same first character", {emoji + "a", emoji + fullwidthA}},
    };
    for (const auto &c : cases) {
        boost::json::object object;
        // Boost.JSON objects keep the order of insertion, so inserting in reverse makes a writer
        // that does not sort fail.
        for (auto it = c.keys.rbegin(); it != c.keys.rend(); ++it)
            object[wtf8(*it)] = 0;
        QStringList entries;
        // The keys go through the writer themselves, so a lone surrogate appears in the expected
        // text with the same escape.
        for (const auto &key : c.keys)
            entries.append(QString::fromUtf8(canonicalJsonUtf8(boost::json::value(wtf8(key)))) + ":0");
        const QString expected = "{" + entries.join(',') + "}";
        EXPECT_EQ(canonicalJson(object).toStdString(), expected.toStdString()) << c.name;
    }
}

TEST(CanonicalJson, EscapesStringsTheStandardWay)
{
    const struct
    {
        const char *name;
        QString text;
        const char *expected;
    } cases[] = {
        {"newline, tab, quote, backslash, U+0001", QStringLiteral("\n\t\"\\") + QChar(0x01),
         R"("\n\t\"\\\u0001")"},
        {"the two-character escapes", QStringLiteral("\b\f\r"), R"("\b\f\r")"},
        {"U+0000", QString(QChar(u'\0')), R"("\u0000")"},
        {"lower-case hex", QString(QChar(0x1F)) + QChar(0x0B) + QChar(0x1A), R"("\u001f\u000b\u001a")"},
        {"U+007F and U+0020 raw", QStringLiteral("\x7F "), "\"\x7F \""},
        {"slash raw", QStringLiteral("a/b"), R"("a/b")"},
        {"U+2028 and U+2029 raw", units({0x2028, 0x2029}), "\"\xE2\x80\xA8\xE2\x80\xA9\""},
        {"Chinese and emoji raw", QString::fromUtf8("同步\xF0\x9F\x98\x80"), "\"同步\xF0\x9F\x98\x80\""},
        {"a lone high surrogate", units({u'a', 0xD83D, u'b'}), R"("a\ud83db")"},
        {"a lone low surrogate", units({0xDE00}), R"("\ude00")"},
        {"low before high: two lone ones", units({0xDE00, 0xD83D}), R"("\ude00\ud83d")"},
        {"a high surrogate at the end", units({0xD83D, 0xD83D, 0xDE00}), "\"\\ud83d\xF0\x9F\x98\x80\""},
    };
    for (const auto &c : cases)
        EXPECT_EQ(canonical(wtf8(c.text)), c.expected) << c.name;
}

TEST(CanonicalJson, RefusesBytesThatAreNoText)
{
    const struct
    {
        const char *name;
        const char *bytes;
    } cases[] = {
        {"a stray continuation byte", "a\x80"},
        {"0xFF", "\xFF"},
        {"an overlong slash", "\xC0\xAF"},
        {"a cut-off sequence", "\xE5\x90"},
        {"an encoded surrogate pair (CESU-8)", "\xED\xA0\xBD\xED\xB8\x80"},
    };
    for (const auto &c : cases) {
        // The same bytes are tried as a value and as a key, since the two are refused with
        // different messages.
        EXPECT_EQ(refusal(boost::json::string(c.bytes)), "Not JSON serializable") << c.name;
        boost::json::object object;
        object[c.bytes] = 1;
        EXPECT_EQ(refusal(object), "JSON object keys must be strings") << c.name;
    }
}

// The reader behind stored payloads: a canonical text reads back into a value that is written
// back to exactly that text.
TEST(CanonicalJson, CanonicalTextsAreFixedPoints)
{
    const char *texts[] = {
        R"({"a":[true,null,"x"],"b":1})",
        R"({"n":[0,-1,0.5,1e+21,1e-7,1152921504606847000,1.7976931348623157e+308,5e-324,9007199254740991]})",
        R"(["\u0000\u001f\b\t\n\f\r\"\\/"])",
        R"(["a\ud83db","\ude00\ud83d","\ud83d"])",
        "[\"\\ud83d\xF0\x9F\x98\x80\",\"\xE2\x80\xA8\"]",
        "{\"\xF0\x9F\x98\x80\":1,\"\xEF\xBC\xA1\":2}",
        "\"同步\"",
    };
    for (const char *text : texts) {
        const boost::json::value value = readCanonicalCandidate(QByteArray(text));
        EXPECT_EQ(canonical(value), text);
    }
    // A double of 2^60 reads back as that double, not as an integer canonical JSON refuses.
    EXPECT_TRUE(readCanonicalCandidate("1152921504606847000").is_double());
    // The largest safe integer keeps its integer kind.
    EXPECT_TRUE(readCanonicalCandidate("9007199254740991").is_int64());
}

TEST(CanonicalJson, NonCanonicalTextsDoNotSurviveARewrite)
{
    // These can all be read, but spell their value differently from the writer: 1.0 comes back as
    // 1, 0.10 as 0.1, and a repeated key is kept once. 9007199254740993 is 2^53 + 1, which no
    // double holds, so its digits cannot come back.
    const char *texts[] = {
        R"({"a": 1})",
        R"({"b":1,"a":2})",
        R"({"a":1,"a":1})",
        R"([1.0])",
        R"([1E21])",
        R"([1e21])",
        R"([-0])",
        R"(["\u0041"])",
        R"(["\/"])",
        R"(["\u001F"])",
        R"(["\uD83D"])",
        R"([0.10])",
        R"([9007199254740993])",
        "[\"\\ud83d\\ude00\"]", // an escaped pair: canonical JSON writes the character itself
        " [] ",
    };
    for (const char *text : texts) {
        const boost::json::value value = readCanonicalCandidate(QByteArray(text));
        EXPECT_NE(canonical(value), text) << text;
    }
}

TEST(CanonicalJson, ReaderRefusesWhatIsNoJson)
{
    // 1e400 follows the grammar but exceeds the range of a double. The bytes ED A0 80 are a
    // surrogate in raw form, which toWtf8() may produce but a JSON text may carry only as an
    // escape.
    const char *texts[] = {"",        "{",  "[1,]", "{\"a\":1}x", "[\"\xFF\"]", "[\"\xED\xA0\x80\"]",
                           "[1e400]", "nul"};
    for (const char *text : texts)
        EXPECT_THROW(readCanonicalCandidate(QByteArray(text)), SyncFormatError) << text;
}

TEST(Wtf8, KeepsLoneSurrogatesThatUtf8Loses)
{
    // DE00 before D83D is the wrong order for a pair, so both stay lone and have to come back as
    // they were.
    const QString texts[] = {QStringLiteral("plain"), QString::fromUtf8("同步\xF0\x9F\x98\x80"),
                             units({0xD83D}), units({0xDE00, 0xD83D, u'x'}), QString()};
    for (const auto &text : texts) {
        const QByteArray bytes = toWtf8(text);
        EXPECT_EQ(fromWtf8(std::string_view(bytes.constData(), static_cast<std::size_t>(bytes.size()))),
                  text);
    }
    // A lone surrogate takes the ordinary three-byte form: D83D becomes ED A0 BD.
    EXPECT_EQ(toWtf8(units({0xD83D})), QByteArray("\xED\xA0\xBD"));
    // The result tests as false for malformed bytes.
    EXPECT_FALSE(fromWtf8("\xED\xA0\xBD\xED\xB8\x80")); // a pair must be one four-byte sequence
    EXPECT_FALSE(fromWtf8("\xC0\x80"));
    EXPECT_FALSE(fromWtf8("ab\xE5\x90")); // cut off at the end
}

} // namespace
} // namespace ovrel

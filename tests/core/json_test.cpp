#include "core/json.h"

#include <charconv>
#include <cmath>
#include <cstring>
#include <gtest/gtest.h>
#include <random>

namespace json = ovrel::json;

struct ParseCase
{
    const char *name;
    QByteArray text;
    bool valid;
};

TEST(Json, StrictParseTable)
{
    const ParseCase cases[] = {
        {"object", R"({"a":1})", true},
        {"top-level array", "[1,2]", true},
        {"top-level string", R"("x")", true},
        {"chinese text", "{\"a\":\"\xe4\xbd\xa0\"}", true},
        {"surrogate pair escape", R"({"a":"\ud83d\ude00"})", true},
        {"bad escape", R"({"a":"\x"})", false},
        {"lone surrogate escape", R"({"a":"\ud800"})", false},
        {"invalid utf-8 in string", "{\"a\":\"\xc0\xaf\"}", false},
        {"invalid utf-8 outside string", "{\"a\":1}\xff", false},
        {"duplicate key", R"({"a":1,"a":2})", false},
        {"duplicate key nested", R"({"o":{"k":1,"k":1}})", false},
        {"same key in sibling objects", R"([{"k":1},{"k":2}])", true},
        {"duplicate key in an array's object", R"([{"k":1},{"k":2,"k":3}])", false},
        {"duplicate key in the only object, inside an array", R"([{"k":1,"k":2}])", false},
        {"duplicate key in an object inside an array value", R"({"a":[{"k":1,"k":2}]})", false},
        {"duplicate key written with an escape", R"({"a":1,"\u0061":2})", false},
        {"same key at two depths", R"({"k":{"k":{"k":1}}})", true},
        {"overflowing number", R"({"a":1e400})", false},
        {"comment", "{\"a\":1 /* c */}", false},
        {"trailing comma", R"({"a":1,})", false},
        {"trailing data", R"({"a":1} {})", false},
        {"empty", "", false},
    };
    // A reused parser gives the same answers as a fresh one, also right after a refused text.
    json::Parser reused{json::ParseOptions()};
    for (const auto &c : cases) {
        bool ok = true;
        try {
            json::parse(c.text);
        } catch (const json::JsonFormatError &) {
            ok = false;
        }
        EXPECT_EQ(ok, c.valid) << c.name;
        bool reusedOk = true;
        try {
            reused.parse(c.text);
        } catch (const json::JsonFormatError &) {
            reusedOk = false;
        }
        EXPECT_EQ(reusedOk, c.valid) << c.name << " (reused parser)";
    }
    EXPECT_EQ(json::write(reused.parse(R"({"a":[1,{"b":2}]})")), R"({"a":[1,{"b":2}]})");
}

TEST(Json, DepthIsLimited)
{
    const QByteArray deep = QByteArray(100, '[') + QByteArray(100, ']');
    EXPECT_THROW(json::parse(deep, 64), json::JsonFormatError);
    EXPECT_NO_THROW(json::parse(deep, 128));
}

TEST(Json, IntegersOnlyFromIntegerLiterals)
{
    const auto o = json::parseObject(R"({"i":3,"d":3.0,"e":1e2,"big":18446744073709551615,"neg":-5})");
    EXPECT_EQ(json::integer(o, "i"), 3);
    EXPECT_EQ(json::integer(o, "neg"), -5);
    EXPECT_THROW(json::integer(o, "d"), json::JsonFormatError);
    EXPECT_THROW(json::integer(o, "e"), json::JsonFormatError);
    EXPECT_THROW(json::integer(o, "big"), json::JsonFormatError);
    EXPECT_THROW(json::integer(o, "missing"), json::JsonFormatError);
}

TEST(Json, ShapeReaders)
{
    const auto o =
        json::parseObject(R"({"s":"x","blank":"  ","n":null,"b":true,"t":"2026-01-02T03:04:05.678+08:00"})");
    EXPECT_EQ(json::string(o, "s"), "x");
    EXPECT_THROW(json::nonBlankString(o, "blank"), json::JsonFormatError);
    EXPECT_EQ(json::optionalString(o, "n"), std::nullopt);
    EXPECT_THROW(json::optionalString(o, "absent"), json::JsonFormatError);
    EXPECT_THROW(json::string(o, "b"), json::JsonFormatError);
    EXPECT_TRUE(json::boolean(o, "b"));
    EXPECT_THROW(json::boolean(o, "s"), json::JsonFormatError);
    EXPECT_EQ(json::time(o, "t").toMSecsSinceEpoch(),
              QDateTime::fromString("2026-01-01T19:04:05.678Z", Qt::ISODateWithMs).toMSecsSinceEpoch());
    EXPECT_THROW(json::time(o, "s"), json::JsonFormatError);
    EXPECT_THROW(json::parseObject("[1]"), json::JsonFormatError);
}

TEST(Json, WriterKeepsOrderAndWritesEcmaScriptNumbers)
{
    boost::json::object o;
    o["z"] = 1;
    o["a"] = 1.5;
    o["big"] = 1e21;
    o["int-double"] = 3.0;
    o["text"] = json::fromQString(QString::fromUtf8("引号\"\\\n\x01/"));
    o["null"] = nullptr;
    o["list"] = boost::json::array{true, false};
    EXPECT_EQ(
        json::write(o),
        QByteArray("{\"z\":1,\"a\":1.5,\"big\":1e+21,\"int-double\":3,\"text\":\"") +
            QByteArray("\xe5\xbc\x95\xe5\x8f\xb7\\\"\\\\\\n\\u0001/\",\"null\":null,\"list\":[true,false]}"));
    EXPECT_THROW(json::write(boost::json::value(std::nan(""))), json::JsonFormatError);
}

TEST(Json, EcmaScriptNumberTable)
{
    const std::pair<double, const char *> cases[] = {
        {1e20, "100000000000000000000"},
        {1e21, "1e+21"},
        {1e-7, "1e-7"},
        {1e-6, "0.000001"},
        {1152921504606846976.0, "1152921504606847000"},
        {5e-324, "5e-324"},
        {-0.0, "0"},
        {0.1 + 0.2, "0.30000000000000004"},
    };
    for (const auto &[value, text] : cases)
        EXPECT_EQ(json::ecmaScriptNumber(value), QByteArray(text)) << text;
}

// The literal's own correctly rounded value, as the reference.
double fromChars(const char *text)
{
    double d = 0;
    std::from_chars(text, text + std::strlen(text), d);
    return d;
}

TEST(Json, NumberLiteralsAreCorrectlyRounded)
{
    const char *cases[] = {
        "982.8439066551693", // Boost 1.81 alone reads these one unit off
        "1.180573368176524e-10",
        "1231e100",
        "1e23",
        "8.589973e9",
        "9007199254740993.0",      // 2^53 + 1: halfway, rounds to even
        "9007199254740991.0",      // 2^53 - 1
        "9007199254740995.0",      // halfway, rounds up to even
        "2.2250738585072011e-308", // below the smallest normal
        "2.2250738585072014e-308",
        "4.9406564584124654e-324",
        "5e-324",
        "2.4703282292062328e-324", // just above half the smallest subnormal: rounds up
        "1.7976931348623157e308",
        "1.7976931348623158e308", // still rounds down to the largest double
        "0.1",
        "123456789012345678901234567890e-10",
        "100000000000000000000", // beyond 64 bits: a double
        "-0.0",
    };
    for (const char *text : cases) {
        const auto value = json::parse(QByteArray("[") + text + "]").as_array().at(0);
        ASSERT_TRUE(value.is_double()) << text;
        const double expected = fromChars(text);
        const double read = value.get_double();
        EXPECT_EQ(std::memcmp(&read, &expected, sizeof expected), 0)
            << text << " read as " << json::ecmaScriptNumber(read).constData();
    }
}

TEST(Json, UnderflowReadsAsZeroAndOverflowIsRefused)
{
    const auto tiny = json::parse("[1e-400,-1e-400,2.4703282292062327e-324]").as_array();
    EXPECT_EQ(tiny.at(0).get_double(), 0.0);
    EXPECT_FALSE(std::signbit(tiny.at(0).get_double()));
    EXPECT_TRUE(std::signbit(tiny.at(1).get_double()));
    EXPECT_EQ(tiny.at(2).get_double(), 0.0);
    EXPECT_THROW(json::parse("[1.7976931348623159e308]"), json::JsonFormatError);
    EXPECT_THROW(json::parse("[-1e400]"), json::JsonFormatError);
}

TEST(Json, WritingAParsedDoubleIsAFixedPoint)
{
    std::mt19937_64 random(20261215);
    int checked = 0;
    for (int i = 0; i < 200000; ++i) {
        const std::uint64_t bits = random();
        double d = 0;
        std::memcpy(&d, &bits, sizeof d);
        if (!std::isfinite(d))
            continue;
        const QByteArray text = json::write(boost::json::value(d));
        const auto parsed = json::parse(text);
        // Integral values below 1e21 are written without a fraction and read back as integers.
        const double back = parsed.is_double()   ? parsed.get_double()
                            : parsed.is_uint64() ? static_cast<double>(parsed.get_uint64())
                                                 : static_cast<double>(parsed.as_int64());
        ASSERT_EQ(back, d) << text.constData();
        ASSERT_EQ(json::write(parsed), text);
        ++checked;
    }
    EXPECT_GT(checked, 190000);
}

TEST(Json, WideObjectsAreCheckedForDuplicateKeys)
{
    QByteArray wide = "{";
    for (int i = 0; i < 80000; ++i)
        wide += (i ? ",\"k" : "\"k") + QByteArray::number(i) + "\":" + QByteArray::number(i);
    EXPECT_EQ(json::parse(wide + "}").as_object().size(), 80000u);
    EXPECT_THROW(json::parse(wide + ",\"k79999\":0}"), json::JsonFormatError);
    EXPECT_THROW(json::parse(wide + ",\"k3\":0}"), json::JsonFormatError);
}

TEST(Json, ArrayElementsAreReadOneByOne)
{
    // The elements as handed over, written back, or the outcome of the read.
    // `piece` > 0 reads the text in pieces of that many bytes.
    const auto elementsOf = [](const QByteArray &text, qsizetype piece = 0) {
        std::vector<QByteArray> seen;
        const auto keep = [&seen](const boost::json::value &element) {
            seen.push_back(json::write(element));
        };
        try {
            bool found = false;
            if (piece == 0) {
                found = json::readArrayElements(text, "items", keep);
            } else {
                json::ArrayElementReader reader("items", keep);
                for (qsizetype at = 0; at < text.size(); at += piece)
                    reader.write(QByteArrayView(text).sliced(at, std::min(piece, text.size() - at)));
                found = reader.end();
            }
            if (!found)
                return std::string("no array");
        } catch (const json::JsonFormatError &) {
            return std::string("refused");
        }
        std::string out;
        for (const QByteArray &element : seen)
            out += element.toStdString() + ";";
        return out;
    };
    const struct
    {
        const char *name;
        QByteArray text;
        std::string read;
    } cases[] = {
        {"every kind of element", R"({"items":[{"a":[1,{"b":null}]},[2],"x",-3,4.5,true,null,{}]})",
         R"({"a":[1,{"b":null}]};[2];"x";-3;4.5;true;null;{};)"},
        {"empty array", R"({"items":[]})", ""},
        {"other keys around it", R"({"n":{"items":[9]},"items":[1],"m":[[7]],"s":"t"})", "1;"},
        {"key written with an escape", R"({"it\u0065ms":[1]})", "1;"},
        {"key missing", R"({"other":[1]})", "no array"},
        {"key on a nested object only", R"({"o":{"items":[1]}})", "no array"},
        {"key not an array", R"({"items":{"0":1}})", "no array"},
        {"key null", R"({"items":null})", "no array"},
        {"same key in sibling elements", R"({"items":[{"k":1},{"k":2}]})", R"({"k":1};{"k":2};)"},
        {"duplicate key in an element", R"({"items":[{"k":1,"k":2}]})", "refused"},
        {"duplicate key in another value", R"({"items":[],"o":{"k":1,"k":2}})", "refused"},
        {"key repeated on the object", R"({"items":[1],"items":[2]})", "refused"},
        {"other key repeated on the object", R"({"a":1,"items":[],"a":1})", "refused"},
        {"overflowing number in an element", R"({"items":[1e400]})", "refused"},
        {"overflowing number in another value", R"({"a":1e400,"items":[]})", "refused"},
        {"malformed after the elements", R"({"items":[1,2],)", "refused"},
        {"trailing data", R"({"items":[1]} {})", "refused"},
        {"top-level array", R"([{"items":[1]}])", "refused"},
        {"top-level string", R"("items")", "refused"},
        {"not UTF-8", "{\"items\":[\"\xc0\xaf\"]}", "refused"},
        {"empty", "", "refused"},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(elementsOf(c.text), c.read) << c.name;
        // Split anywhere: inside keys, strings, escapes, numbers and UTF-8 sequences.
        for (const qsizetype piece : {1, 2, 5})
            EXPECT_EQ(elementsOf(c.text, piece), c.read) << c.name << " in pieces of " << piece;
    }
    EXPECT_EQ(elementsOf("{\"items\":[\"\xe4\xbd\xa0\\n\\u4f60\",123456789,-1.25e3]}", 1),
              "\"\xe4\xbd\xa0\\n\xe4\xbd\xa0\";123456789;-1250;");

    const QByteArray deep = "{\"items\":[" + QByteArray(70, '[') + QByteArray(70, ']') + "]}";
    EXPECT_EQ(elementsOf(deep), "refused");
}

TEST(Json, ArrayElementRefusalWaitsForTheWholeText)
{
    struct Refusal
    {
        int at;
    };
    int calls = 0;
    const auto refuseSecond = [&calls](const boost::json::value &) {
        if (++calls == 2)
            throw Refusal{calls};
    };
    // What the element reader threw comes out once the text has been read, and no further element
    // is handed over.
    bool refused = false;
    try {
        json::readArrayElements(QByteArrayView(R"({"items":[1,2,3,4],"after":{}})"), "items", refuseSecond);
    } catch (const Refusal &refusal) {
        refused = refusal.at == 2;
    }
    EXPECT_TRUE(refused);
    EXPECT_EQ(calls, 2);
    // A fault of the text after the refused element wins, as it would in a whole parse.
    calls = 0;
    EXPECT_THROW(
        json::readArrayElements(QByteArrayView(R"({"items":[1,2,3],"a":1,"a":2})"), "items", refuseSecond),
        json::JsonFormatError);
    calls = 0;
    EXPECT_THROW(json::readArrayElements(QByteArrayView(R"({"items":[1,2,3]]})"), "items", refuseSecond),
                 json::JsonFormatError);
}

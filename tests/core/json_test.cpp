#include "core/json.h"

#include <cmath>
#include <gtest/gtest.h>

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
        {"overflowing number", R"({"a":1e400})", false},
        {"comment", "{\"a\":1 /* c */}", false},
        {"trailing comma", R"({"a":1,})", false},
        {"trailing data", R"({"a":1} {})", false},
        {"empty", "", false},
    };
    for (const auto &c : cases) {
        bool ok = true;
        try {
            json::parse(c.text);
        } catch (const json::JsonFormatError &) {
            ok = false;
        }
        EXPECT_EQ(ok, c.valid) << c.name;
    }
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

/*
 * Runs a table of header lists through announcedLength, which matches the header name in either
 * case and gives no size for anything but plain digits.
 */
#include "network/http_types.h"

#include <gtest/gtest.h>

namespace ovrel {
namespace {

TEST(AnnouncedLength, OnlyPlainDigitsThatFitAreASize)
{
    // The largest qint64, 9223372036854775807, has 19 digits, so any 18-digit value fits and the
    // digit count can stand in for an overflow check.
    const struct
    {
        HeaderList headers;
        std::optional<qint64> length;
    } cases[] = {
        {{{"Content-Length", "1024"}}, 1024},
        {{{"content-length", "0"}}, 0},
        {{{"content-length", "999999999999999999"}}, 999999999999999999},
        {{{"content-length", "1000000000000000000"}}, std::nullopt}, // 19 digits
        {{{"content-length", ""}}, std::nullopt},
        {{{"content-length", "+12"}}, std::nullopt},
        {{{"content-length", "-1"}}, std::nullopt},
        {{{"content-length", " 12"}}, std::nullopt},
        {{{"content-length", "0x10"}}, std::nullopt},
        {{{"content-type", "text/plain"}}, std::nullopt},
    };
    for (const auto &c : cases)
        EXPECT_EQ(announcedLength(c.headers), c.length) << c.headers.value(0).second.constData();
}

} // namespace
} // namespace ovrel

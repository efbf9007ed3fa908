/*
 * Checks the line and frame limits of SseFrameReader, first on byte arrays and then on a response
 * streamed over HTTPS. Both tests follow the same cycle: feed bytes, then call next() for finished
 * frames, with a broken limit surfacing as SseFormatError. The wire test sends a line that never
 * ends and watches how much is read and how far the heap grows.
 */
#include "network/sse_frame_reader.h"
#include "network_fixture.h"
#include "support/heap_usage.h"

#include <functional>

namespace ovrel::test {
namespace {

// Feeds `body` in pieces of `step` bytes; the frames' data up to the failure, then "!" and its text.
QStringList readInSteps(const QByteArray &body, qsizetype step, SseLimits limits)
{
    SseFrameReader reader(SseDataCheck::utf8, limits);
    QStringList seen;
    try {
        // The step must be above zero or the loop would not advance; the last piece is shortened
        // to the bytes that remain.
        for (qsizetype at = 0; at < body.size(); at += step) {
            reader.feed(QByteArrayView(body).sliced(at, std::min(step, body.size() - at)));
            while (auto frame = reader.next())
                seen.append(QString::fromUtf8(frame->data));
        }
        reader.finish();
        while (auto frame = reader.next())
            seen.append(QString::fromUtf8(frame->data));
    } catch (const SseFormatError &error) {
        seen.append(QStringLiteral("!") + QString::fromUtf8(error.what()));
        // The failure has to stick: asking again throws again instead of returning a later frame.
        EXPECT_THROW(reader.next(), SseFormatError); // nothing after a failure
    }
    return seen;
}

TEST(SseFrameReaderLimits, LinesAndFramesBeyondTheirLimitsFailTheStream)
{
    EXPECT_EQ(SseLimits().lineBytes, 1024 * 1024);
    EXPECT_EQ(SseLimits().frameBytes, 1024 * 1024);
    // A line counts its field name: "data: " plus ten digits is 6 + 10 = 16 bytes. A frame counts
    // its joined data: 10 digits, a newline and 4 digits make 15, and a fifth digit makes 16.
    const SseLimits small{.lineBytes = 16, .frameBytes = 15};
    const struct
    {
        const char *name;
        QByteArray body;
        QStringList expected;
    } cases[] = {
        {"a line at the limit", "data: 0123456789\n\n", {"0123456789"}},
        {"a line one byte over", "data: 01234567890\n\nnever\n", {"!event stream line too long"}},
        {"an unterminated line over", "data: 0123456789abcdef", {"!event stream line too long"}},
        {"a comment over", ": 0123456789abcdefgh\ndata: x\n\n", {"!event stream line too long"}},
        {"a frame at the limit", "data: 0123456789\ndata: 0123\n\n", {"0123456789\n0123"}},
        {"a frame one byte over", "data: 0123456789\ndata: 01234\n\n", {"!event stream frame too large"}},
        {"frames each under the limit",
         "data: 0123456789\n\ndata: 0123456789\n\n",
         {"0123456789", "0123456789"}},
    };
    for (const auto &c : cases) {
        // Single bytes and steps of five split lines at awkward places, and the outcome must match
        // feeding the body whole.
        for (const qsizetype step : {qsizetype(1), qsizetype(5), c.body.size()})
            EXPECT_EQ(readInSteps(c.body, step, small), c.expected) << c.name << " in steps of " << step;
    }
}

class SseOverTheWireTest : public NetworkTest
{
};

TEST_F(SseOverTheWireTest, AnEndlessLineFailsAtTheLineLimitWithBoundedMemory)
{
    auto core = makeCore();
    auto endless = server.replyStreamed(200, {{"content-type", "text/event-stream"}});
    endless->sendChunk("data: ");
    const QByteArray chunk(64 * 1024, 'x');
    HeapPeak heap;

    auto response = take(core->sendStreamed(get(core->resolve(QStringLiteral("events")))));
    SseFrameReader reader;
    bool failed = false;
    // The length of "data: ", which was sent before the loop.
    qsizetype written = 6;
    qsizetype fed = 0;
    // A new chunk goes out only once the last one is read, so a slow reader is never flooded.
    while (!failed && fed < 4 * 1024 * 1024) {
        if (fed == written) {
            endless->sendChunk(chunk);
            written += chunk.size();
        }
        const std::optional<QByteArray> piece = run(response->next());
        ASSERT_TRUE(piece);
        // Outside the try block, so the limit error is expected from next() and not from feed().
        reader.feed(*piece);
        fed += piece->size();
        try {
            // No newline is ever sent, so no frame can be complete.
            EXPECT_FALSE(reader.next().has_value());
        } catch (const SseFormatError &) {
            failed = true;
        }
        heap.sample();
    }
    EXPECT_TRUE(failed);
    // Qt may hand a chunk over in pieces: what counts is that the reader stops within one chunk of
    // the limit.
    EXPECT_LE(fed, 1024 * 1024 + chunk.size());
    RecordProperty("heap_growth_bytes", std::to_string(heap.growth()));
    EXPECT_LT(heap.growth(), 6u * 1024 * 1024);
    // The server has not ended this response, so the client has to.
    response->abort();
}

} // namespace
} // namespace ovrel::test

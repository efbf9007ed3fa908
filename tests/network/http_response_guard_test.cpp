// What a hostile server can do to a response before its body is read: a head that never ends, and
// a body that Qt cannot decode (an encoding it refuses, a decoding that breaks, or one that expands
// without bound). Each is a failure of the request, whole or streamed, and memory stays flat.

#include "network_fixture.h"
#include "support/heap_usage.h"

#include <zlib.h>

namespace ovrel::test {
namespace {

using namespace std::chrono_literals;

class HttpResponseGuardTest : public NetworkTest
{
};

// gzip made piece by piece, so that no more than one piece of the plain text is ever held.
class GzipWriter
{
public:
    GzipWriter()
    {
        m_stream.zalloc = Z_NULL;
        m_stream.zfree = Z_NULL;
        m_stream.opaque = Z_NULL;
        deflateInit2(&m_stream, Z_BEST_COMPRESSION, Z_DEFLATED, 15 + 16, 9, Z_DEFAULT_STRATEGY);
    }
    ~GzipWriter() { deflateEnd(&m_stream); }
    GzipWriter(const GzipWriter &) = delete;
    GzipWriter &operator=(const GzipWriter &) = delete;

    QByteArray write(const QByteArray &plain, bool last)
    {
        QByteArray out;
        m_stream.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(plain.constData()));
        m_stream.avail_in = static_cast<uInt>(plain.size());
        char buffer[16384];
        do {
            m_stream.next_out = reinterpret_cast<Bytef *>(buffer);
            m_stream.avail_out = sizeof buffer;
            deflate(&m_stream, last ? Z_FINISH : Z_NO_FLUSH);
            out.append(buffer, static_cast<qsizetype>(sizeof buffer - m_stream.avail_out));
        } while (m_stream.avail_out == 0);
        return out;
    }

private:
    z_stream m_stream{};
};

QByteArray gzip(const QByteArray &plain)
{
    GzipWriter writer;
    return writer.write(plain, true);
}

constexpr qint64 mebibyte = 1024 * 1024;

// Sends gzip of `total` zero bytes as chunks while the client reads, one mebibyte of plain text
// at a time; true when all of it went out.
class BombSender
{
public:
    BombSender(std::shared_ptr<ScriptedReply> reply, qint64 total) : m_reply(std::move(reply)), m_left(total)
    {
    }
    void step()
    {
        if (m_left <= 0 || !m_reply->requested())
            return;
        static const QByteArray zeros(mebibyte, '\0');
        m_left -= mebibyte;
        m_reply->sendChunk(m_writer.write(zeros, m_left <= 0));
        if (m_left <= 0)
            m_reply->finish();
    }

private:
    std::shared_ptr<ScriptedReply> m_reply;
    qint64 m_left;
    GzipWriter m_writer;
};

TEST_F(HttpResponseGuardTest, GzipBodiesAreDecodedForWholeAndStreamedRequests)
{
    auto core = makeCore();
    const QByteArray plain = QByteArray("{\"text\":\"") + QByteArray(100000, 'a') + "\"}";
    server.reply(200, {{"content-encoding", "gzip"}}, gzip(plain));
    auto streamed = server.replyStreamed(200, {{"content-encoding", "gzip"}});
    streamed->sendChunk(gzip(plain));
    streamed->finish();

    EXPECT_EQ(run(core->send(get(core->resolve(QStringLiteral("whole"))))).body, plain);
    auto response = take(core->sendStreamed(get(core->resolve(QStringLiteral("streamed")))));
    QByteArray body;
    while (auto piece = run(response->next()))
        body += *piece;
    EXPECT_EQ(body, plain);
}

// Only an error that mirrors the status makes a reply an answer, so every status Qt mirrors with
// one must still come through as an answer with its body, whole or streamed.
TEST_F(HttpResponseGuardTest, EveryErrorStatusIsStillAnAnswerWithItsBody)
{
    auto core = makeCore();
    for (int status = 400; status <= 599; ++status) {
        SCOPED_TRACE(status);
        const QByteArray body = "{\"status\":" + QByteArray::number(status) + "}";
        server.reply(status, {{"content-type", "application/json"}}, body);
        const HttpResponse response = run(core->send(get(core->resolve(QStringLiteral("whole")))));
        EXPECT_EQ(response.status, status);
        EXPECT_EQ(response.body, body);
    }
    for (int status : {400, 404, 418, 422, 500, 503, 599}) {
        SCOPED_TRACE(status);
        server.replyChunked(status, {{"content-encoding", "gzip"}}, {gzip("refused")});
        auto response = take(core->sendStreamed(get(core->resolve(QStringLiteral("streamed")))));
        EXPECT_EQ(response->status(), status);
        QByteArray read;
        while (auto piece = run(response->next()))
            read += *piece;
        EXPECT_EQ(read, "refused");
    }
}

// A damaged body was reported as success: the whole request returned 200 with what had been
// decoded so far, and a stream ended as if cleanly (a streamed export would be saved as complete).
TEST_F(HttpResponseGuardTest, ABodyThatCannotBeDecodedFailsTheRequest)
{
    QByteArray broken = gzip(QByteArray(4096, 'x') + QByteArray(4096, 'y'));
    broken[broken.size() / 2] = char(broken[broken.size() / 2] ^ 0x5a);
    const QByteArray notGzip("\x1f\x8b\x08\x00\x00\x00\x00\x00\x00\x03\xff\xff\xff\xff\xff\xff", 16);
    const struct
    {
        const char *name;
        QByteArray encoding;
        QByteArray body;
        int status;
    } cases[] = {
        {"a gzip stream broken in the middle", "gzip", broken, 200},
        {"no gzip stream at all", "gzip", notGzip, 200},
        {"a broken deflate stream", "deflate", notGzip.mid(10), 200},
        {"an encoding Qt did not ask for", "x-squeeze", "plain?", 200},
        {"two encodings at once", "gzip, gzip", gzip(gzip("twice")), 200},
        {"an error answer whose body breaks", "gzip", notGzip, 404},
    };
    auto core = makeCore();
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        server.reply(c.status, {{"content-encoding", c.encoding}}, c.body);
        auto whole = start(core->send(get(core->resolve(QStringLiteral("whole")))));
        ASSERT_TRUE(waitUntil([&] { return whole->done; }));
        EXPECT_THROW(whole->get(), HttpNetworkError);

        auto stream = server.replyStreamed(c.status, {{"content-encoding", c.encoding}});
        stream->sendChunk(c.body);
        stream->finish();
        auto response = take(core->sendStreamed(get(core->resolve(QStringLiteral("streamed")))));
        EXPECT_THROW(
            {
                while (run(response->next())) {
                }
            },
            HttpNetworkError);
    }
}

TEST_F(HttpResponseGuardTest, AGigabyteExpansionFailsAtTheBodyBoundWithFlatMemory)
{
    auto core = makeCore({}, 60s);
    for (const qint64 bodyBound : {qint64(1) * mebibyte, ResponseLimits::defaultBodyBytes}) {
        SCOPED_TRACE(bodyBound);
        BombSender bomb(server.replyStreamed(200, {{"content-encoding", "gzip"}}), 1024 * mebibyte);
        HttpRequest request = get(core->resolve(QStringLiteral("whole")));
        request.limits.bodyBytes = bodyBound;
        HeapPeak heap;
        auto whole = start(core->send(request));
        ASSERT_TRUE(waitUntil(
            [&] {
                heap.sample();
                bomb.step();
                return whole->done;
            },
            60s));
        EXPECT_THROW(whole->get(), HttpNetworkError); // a limit error or Qt's refusal
        RecordProperty("whole_heap_growth_bytes_" + std::to_string(bodyBound), std::to_string(heap.growth()));
        // The bound itself, Qt's read buffer and the test server's own buffers: not the gigabyte.
        EXPECT_LT(heap.growth(), std::size_t(bodyBound) + 24 * mebibyte);
    }

    BombSender bomb(server.replyStreamed(200, {{"content-encoding", "gzip"}}), 1024 * mebibyte);
    auto response = take(core->sendStreamed(get(core->resolve(QStringLiteral("streamed")))));
    HeapPeak heap;
    qint64 read = 0;
    std::exception_ptr failure;
    for (;;) {
        auto piece = start(response->next());
        ASSERT_TRUE(waitUntil(
            [&] {
                heap.sample();
                bomb.step();
                return piece->done;
            },
            60s));
        if (piece->error) {
            failure = piece->error;
            break;
        }
        if (!*piece->value)
            break;
        read += (*piece->value)->size();
    }
    ASSERT_TRUE(failure) << "the stream ended cleanly after " << read << " bytes";
    EXPECT_THROW(std::rethrow_exception(failure), HttpNetworkError);
    EXPECT_LT(read, 1024 * mebibyte);
    RecordProperty("streamed_heap_growth_bytes", std::to_string(heap.growth()));
    EXPECT_LT(heap.growth(), std::size_t(24 * mebibyte));
}

// Qt 6.4 reads a response head without a bound of its own and tells nothing until the head has
// ended; all that bounds one that never ends is the time limit on the head. The request fails at
// that limit, and what Qt held of the head goes with the request.
TEST_F(HttpResponseGuardTest, AHeadThatNeverEndsFailsAtItsTimeLimitAndLetsItsMemoryGo)
{
    auto core = makeCore({}, 1s);
    const QByteArray line = "x-filler: " + QByteArray(8 * 1024, 'a') + "\r\n";
    QByteArray burst;
    for (int i = 0; i < 16; ++i)
        burst += line;
    for (const bool streamed : {false, true}) {
        SCOPED_TRACE(streamed ? "streamed" : "whole");
        auto endless = server.replyLater();
        endless->sendRaw("HTTP/1.1 200 OK\r\ncontent-type: application/json\r\n");
        const std::size_t before = heapInUse();
        HeapPeak heap;
        std::shared_ptr<Observed<HttpResponse>> whole;
        std::shared_ptr<Observed<std::unique_ptr<StreamedResponse>>> head;
        if (streamed)
            head = start(core->sendStreamed(get(core->resolve(QStringLiteral("streamed")))));
        else
            whole = start(core->send(get(core->resolve(QStringLiteral("whole")))));
        qint64 sent = 0;
        ASSERT_TRUE(waitUntil(
            [&] {
                heap.sample();
                // As fast as the client takes it, and no faster: the server's buffers stay small.
                if (endless->requested() && endless->bytesToWrite() < mebibyte) {
                    endless->sendRaw(burst);
                    sent += burst.size();
                }
                return streamed ? head->done : whole->done;
            },
            30s));
        if (streamed) {
            ASSERT_TRUE(head->error);
            EXPECT_THROW(std::rethrow_exception(head->error), HttpTimeoutError);
        } else {
            EXPECT_THROW(whole->get(), HttpTimeoutError);
        }
        RecordProperty(std::string("head_sent_bytes_") + (streamed ? "streamed" : "whole"),
                       std::to_string(sent));
        RecordProperty(std::string("head_heap_growth_bytes_") + (streamed ? "streamed" : "whole"),
                       std::to_string(heap.growth()));
        EXPECT_GT(sent, 64 * 1024); // far past the head's size bound before the limit ended it
        // Qt's network thread lets the head go once the aborted reply is gone.
        EXPECT_TRUE(waitUntil(
            [&] {
                QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
                return heapInUse() < before + 4 * mebibyte;
            },
            10s))
            << heapInUse() - before;
    }
}

} // namespace
} // namespace ovrel::test

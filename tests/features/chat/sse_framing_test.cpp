/*
 * Feeds raw server-sent event bytes to RunEventFramer and SseFrameReader and checks the events,
 * the failures and the end state they report. Most framer tests go through readAll, which turns a
 * list of chunks into one comparable Outcome, so the same body can be read whole, split in two or
 * byte by byte and must give equal results. The reader tests work one level lower, on frames whose
 * data has not been parsed as JSON. In both classes input goes in through feed, results come out
 * of next until it is empty, and finish must be called before a last unclosed frame is handed out.
 */
#include "core/json.h"
#include "features/chat_client/chat_repository_exception.h"
#include "features/chat_client/generation_event_framing.h"

#include <QList>
#include <gtest/gtest.h>
#include <string>
#include <vector>

using namespace ovrel;

namespace {

// Also the default run id that deltaFrame writes; the two must stay equal, since a frame with
// another run id fails the stream.
const QString kRun = QStringLiteral("run-1");

struct Seen
{
    QString event;
    qint64 seq = 0;
    std::string data; // the event object as written back

    // Compares all members, so two readings match only if name, number and written JSON agree.
    bool operator==(const Seen &) const = default;
};

struct Outcome
{
    std::vector<Seen> events;
    // Empty when the stream was read to its end without an exception.
    std::optional<FailureKind> failure;
    QString message;

    bool operator==(const Outcome &) const = default;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// Outcome.
void PrintTo(const Outcome &outcome, std::ostream *os)
{
    *os << outcome.events.size() << " events";
    for (const auto &e : outcome.events)
        *os << " [" << e.event.toStdString() << " " << e.seq << " " << e.data << "]";
    if (outcome.failure)
        *os << ", failed: " << outcome.message.toStdString();
}

// Feeds the chunks in order, taking every event that is ready after each one.
Outcome readAll(const std::vector<QByteArray> &chunks, const QString &runId = kRun)
{
    Outcome outcome;
    RunEventFramer framer(runId);
    // One chunk can complete several frames, so this takes events until next has none left.
    const auto drain = [&] {
        while (auto event = framer.next())
            outcome.events.push_back({event->event, event->seq, json::write(event->data).toStdString()});
    };
    // The exception may come from feed, next or finish. Outcome is declared outside, so events
    // taken before the failure stay in it.
    try {
        for (const auto &chunk : chunks) {
            framer.feed(chunk);
            drain();
        }
        // finish closes a frame that has no empty line after it, which is why a second drain has
        // to follow.
        framer.finish();
        drain();
        EXPECT_TRUE(framer.atEnd());
    } catch (const ChatRepositoryException &error) {
        outcome.failure = error.failureKind();
        outcome.message = error.message();
    }
    return outcome;
}

std::vector<QByteArray> whole(const QByteArray &body)
{
    return {body};
}

// Cuts inside CRLF pairs and inside multi-byte characters as well. An empty body gives no chunk at
// all here, while whole gives one empty chunk.
std::vector<QByteArray> byteByByte(const QByteArray &body)
{
    std::vector<QByteArray> chunks;
    for (char c : body)
        chunks.emplace_back(1, c);
    return chunks;
}

// Writes the name and number both in the header lines and in the object, so that they agree. The
// delta goes in as it stands: quotes and line breaks must already be escaped for JSON.
QByteArray deltaFrame(const QByteArray &event, qint64 seq, const QByteArray &delta,
                      const QByteArray &runId = "run-1")
{
    const QByteArray n = QByteArray::number(seq);
    return "event: " + event + "\nid: " + n + "\ndata: {\"event\":\"" + event + "\",\"seq\":" + n +
           ",\"run_id\":\"" + runId + "\",\"bubble_index\":0,\"delta\":\"" + delta + "\"}\n\n";
}

// A stream as the service sends it, with every line-end form, comments, an ignored field, a frame
// without data, an object over two data lines, and a last frame without the closing empty line.
QByteArray recordedStream()
{
    QByteArray body;
    body += ": keep-alive\r\n";
    body += "retry: 3000\r\n\r\n";
    body +=
        "event: bubble.started\r\nid: 1\r\ndata:{\"event\":\"bubble.started\",\"seq\":1,\"run_id\":\"run-1\","
        "\"bubble_index\":0}\r\n\r\n";
    body += deltaFrame("text.delta", 2, "你好，世界");
    // A family of four (ZWJ sequence) and a thumbs-up with a skin tone: several code points each.
    body += "event: text.delta\rid: 3\rdata: {\"event\":\"text.delta\",\"seq\":3,\"run_id\":\"run-1\",\r"
            "data: \"bubble_index\":0,\"delta\":\"\xF0\x9F\x91\xA8\xE2\x80\x8D\xF0\x9F\x91\xA9\xE2\x80\x8D"
            "\xF0\x9F\x91\xA7\xE2\x80\x8D\xF0\x9F\x91\xA6 \xF0\x9F\x91\x8D\xF0\x9F\x8F\xBD\"}\r\r";
    // Follows the two CRs of the frame above. As no LF comes next, the second CR has to count as a
    // line end of its own.
    body += ":\n";
    body += "event: usage.available\nid: 4\n\n"; // no data: dropped
    // After the C++ escapes the stream holds backslash-quote and backslash-n, so the JSON stays on
    // one data line.
    body += deltaFrame("text.delta", 5, "第二段：\\\"引号\\\"与换行\\n");
    // Ends with a single LF, so this event appears only after finish.
    body +=
        "event: run.completed\nid: 6\ndata: {\"event\":\"run.completed\",\"seq\":6,\"run_id\":\"run-1\"}\n";
    return body;
}

} // namespace

TEST(SseFraming, RecordedStreamGivesTheSameEventsHoweverItIsSplit)
{
    const QByteArray body = recordedStream();
    const Outcome expected = readAll(whole(body));
    ASSERT_FALSE(expected.failure) << expected.message.toStdString();
    // The events are 1, 2, 3, 5 and 6. Number 4 had no data, and the gap it leaves is no failure.
    // The assert guards the indexing below.
    ASSERT_EQ(expected.events.size(), 5u);
    EXPECT_EQ(expected.events[0].event, QStringLiteral("bubble.started"));
    EXPECT_EQ(expected.events[1].data, R"({"event":"text.delta","seq":2,"run_id":"run-1","bubble_index":0,)"
                                       R"("delta":"你好，世界"})");
    // The object came over two data lines; the line break between them is plain JSON whitespace
    // and is gone when the object is written back.
    EXPECT_EQ(expected.events[2].data,
              "{\"event\":\"text.delta\",\"seq\":3,\"run_id\":\"run-1\",\"bubble_index\":0,\"delta\":"
              "\"\xF0\x9F\x91\xA8\xE2\x80\x8D\xF0\x9F\x91\xA9\xE2\x80\x8D\xF0\x9F\x91\xA7\xE2\x80\x8D"
              "\xF0\x9F\x91\xA6 \xF0\x9F\x91\x8D\xF0\x9F\x8F\xBD\"}");
    EXPECT_EQ(expected.events[3].seq, 5);
    EXPECT_EQ(expected.events[4].event, QStringLiteral("run.completed"));

    EXPECT_EQ(readAll(byteByByte(body)), expected);
    // Both ends are included, so an empty first chunk and an empty last chunk are tried too.
    for (qsizetype at = 0; at <= body.size(); ++at) {
        SCOPED_TRACE(at);
        EXPECT_EQ(readAll({body.first(at), body.sliced(at)}), expected);
    }
}

TEST(SseFraming, EventNameAndSequenceAndWholeObjectAreKept)
{
    RunEventFramer framer(kRun);
    framer.feed(deltaFrame("text.delta", 9, "x"));
    const auto event = framer.next();
    ASSERT_TRUE(event);
    EXPECT_EQ(event->event, QStringLiteral("text.delta"));
    EXPECT_EQ(event->seq, 9);
    EXPECT_EQ(json::string(event->data, "delta"), QStringLiteral("x"));
    EXPECT_EQ(json::integer(event->data, "bubble_index"), 0);
    EXPECT_FALSE(framer.next());
    // All frames are taken, but without finish more bytes could still come, so this is not the
    // end.
    EXPECT_FALSE(framer.atEnd());
}

struct FrameCase
{
    const char *name;
    QByteArray body;
    std::size_t events; // delivered before the end or the failure
    bool fails;
};

TEST(SseFraming, FrameRules)
{
    // Put before many of the bad frames to show that an event ahead of the failure is still
    // delivered.
    const QByteArray good = deltaFrame("text.delta", 1, "a");
    // Valid in itself with seq 2 and run-1, so in the rows that use it the header lines decide the
    // result.
    const QByteArray data = R"(data: {"event":"text.delta","seq":2,"run_id":"run-1"})";
    // In the row with a name used again, events 1, 2 and 3 pass, then the event line says
    // text.delt while the object says text.delta. A mere prefix must not match, so the row expects
    // three events and a failure.
    const std::vector<FrameCase> cases = {
        {"no id line", good + "event: text.delta\n" + data + "\n\n", 1, true},
        {"id differs from seq", good + "event: text.delta\nid: 3\n" + data + "\n\n", 1, true},
        {"id not decimal", good + "event: text.delta\nid: 0x2\n" + data + "\n\n", 1, true},
        {"another run", good + deltaFrame("text.delta", 2, "b", "run-2"), 1, true},
        {"run id missing", good + "event: text.delta\nid: 2\ndata: {\"event\":\"text.delta\",\"seq\":2}\n\n",
         1, true},
        {"event line differs", good + "event: text.done\nid: 2\n" + data + "\n\n", 1, true},
        {"no event line", good + "id: 2\n" + data + "\n\n", 1, true},
        {"event line with two blanks keeps one", good + "event:  text.delta\nid: 2\n" + data + "\n\n", 1,
         true},
        {"seq 0", "event: a\nid: 0\ndata: {\"event\":\"a\",\"seq\":0,\"run_id\":\"run-1\"}\n\n", 0, true},
        {"seq negative", "event: a\nid: -1\ndata: {\"event\":\"a\",\"seq\":-1,\"run_id\":\"run-1\"}\n\n", 0,
         true},
        {"seq 3.0", "event: a\nid: 3\ndata: {\"event\":\"a\",\"seq\":3.0,\"run_id\":\"run-1\"}\n\n", 0, true},
        {"seq as text", "event: a\nid: 3\ndata: {\"event\":\"a\",\"seq\":\"3\",\"run_id\":\"run-1\"}\n\n", 0,
         true},
        {"data not an object", good + "event: a\nid: 2\ndata: [1]\n\n", 1, true},
        {"duplicate key",
         "event: a\nid: 1\ndata: {\"event\":\"a\",\"seq\":1,\"seq\":1,\"run_id\":\"run-1\"}\n\n", 0, true},
        {"JSON cut off at the end", good + "event: text.delta\nid: 2\ndata: {\"event\":\"text.delta\",\"se",
         1, true},
        {"not UTF-8: overlong", good + "event: a\nid: 2\ndata: {\"x\":\"\xC0\xAF\"}\n\n", 1, true},
        {"not UTF-8: surrogate in data", good + "event: a\nid: 2\ndata: {\"x\":\"\xED\xA0\x80\"}\n\n", 1,
         true},
        {"not UTF-8: above U+10FFFF in data",
         good + "event: a\nid: 2\ndata: {\"x\":\"\xF4\x90\x80\x80\"}\n\n", 1, true},
        {"not UTF-8: sequence broken by a data line end",
         good + "event: a\nid: 2\ndata: {\"x\":\"\xE4\xB8\ndata: \xAD\"}\n\n", 1, true},
        {"not UTF-8: in an event line", good + "event: \xFF\nid: 2\n" + data + "\n\n", 1, true},
        {"not UTF-8: surrogate in a comment", good + ": \xED\xA0\x80\n", 1, true},
        {"not UTF-8: in an ignored field", good + "retry: 1\xFF\n", 1, true},
        {"not UTF-8: cut-off tail", good + ": \xE4\xB8", 1, true},
        {"multi-line data",
         "event: a\nid: 1\ndata: {\"event\":\"a\",\ndata: \"seq\":1,\"run_id\":\"run-1\"}\n\n", 1, false},
        {"data without blank after colon",
         "event:a\nid:1\ndata:{\"event\":\"a\",\"seq\":1,\"run_id\":\"run-1\"}\n\n", 1, false},
        {"frame without data dropped", good + "event: text.delta\nid: 7\nretry: 10\n\n", 1, false},
        {"only comments and blank lines", ":\n: hello\n\n\n", 0, false},
        {"last frame without blank line",
         good + "event: a\nid: 2\ndata: {\"event\":\"a\",\"seq\":2,\"run_id\":\"run-1\"}", 2, false},
        {"a name used again after another",
         good + "event: a\nid: 2\ndata: {\"event\":\"a\",\"seq\":2,\"run_id\":\"run-1\"}\n\n" +
             deltaFrame("text.delta", 3, "c") +
             "event: text.delt\nid: 4\ndata: {\"event\":\"text.delta\",\"seq\":4,\"run_id\":\"run-1\"}\n\n",
         3, true},
        {"later event and id lines replace earlier ones",
         "event: x\nid: 9\nevent: a\nid: 1\ndata: {\"event\":\"a\",\"seq\":1,\"run_id\":\"run-1\"}\n\n", 1,
         false},
        {"empty body", "", 0, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // With a single chunk nothing is collected until feed has returned. A count of 1 beside a
        // failure therefore means that the error came out of next or finish, after the good event.
        const Outcome outcome = readAll(whole(c.body));
        EXPECT_EQ(outcome.events.size(), c.events);
        EXPECT_EQ(outcome.failure.has_value(), c.fails);
        // Whatever rule was broken, the kind and the message shown are the same.
        if (c.fails) {
            EXPECT_EQ(outcome.failure, FailureKind::protocol);
            EXPECT_EQ(outcome.message, QStringLiteral("流式响应格式异常，请重新连接。"));
        }
        // Compares whole outcomes, so splitting the input may change neither the number of events
        // before a failure nor its message.
        EXPECT_EQ(readAll(byteByByte(c.body)), outcome);
    }
}

TEST(SseFraming, FailureIsFinal)
{
    RunEventFramer framer(kRun);
    // The second frame is valid and already buffered. The second call to next must throw again
    // instead of moving on to it.
    framer.feed("event: a\nid: 2\ndata: {}\n\n" + deltaFrame("text.delta", 3, "later"));
    EXPECT_THROW(framer.next(), ChatRepositoryException);
    EXPECT_THROW(framer.next(), ChatRepositoryException);
}

TEST(SseFraming, ReaderHandsOutRawFramesForOtherStreams)
{
    // Other streams reuse the line handling with checks of their own.
    SseFrameReader reader;
    // The last CR ends the empty line, so the frame is ready without waiting to see whether an LF
    // follows.
    reader.feed("event: change.available\r\nid: 8\r\ndata: {\"sequence_hint\":8}\r\ndata:\r\n\r");
    auto first = reader.next();
    ASSERT_TRUE(first);
    EXPECT_EQ(first->event, QStringLiteral("change.available"));
    EXPECT_EQ(first->id, QStringLiteral("8"));
    // The second data line is empty; joining the two with LF leaves the line break at the end.
    EXPECT_EQ(first->data, QByteArray("{\"sequence_hint\":8}\n"));
    reader.feed("\nid: 1\nevent: 变化\ndata: x");
    EXPECT_FALSE(reader.next()); // the LF after the CR closes nothing; the frame is still open
    reader.finish();
    auto last = reader.next();
    ASSERT_TRUE(last);
    EXPECT_EQ(last->event, QStringLiteral("变化"));
    EXPECT_EQ(last->data, QByteArray("x"));
    EXPECT_FALSE(reader.next());
    EXPECT_TRUE(reader.atEnd());
}

TEST(SseFraming, ReaderChecksDataLinesUnlessTheJsonParserDoes)
{
    const QByteArray body = "data: \xED\xA0\x80\n\n";
    SseFrameReader strict;
    strict.feed(body);
    EXPECT_THROW(strict.next(), SseFormatError);
    EXPECT_THROW(strict.next(), SseFormatError);

    // In this mode the reader passes the encoded surrogate through, so the caller has to run the
    // data through json::parse, which refuses it.
    SseFrameReader deferred(SseDataCheck::byJsonParser);
    deferred.feed(body);
    const auto frame = deferred.next();
    ASSERT_TRUE(frame);
    EXPECT_THROW(json::parse(frame->data), json::JsonFormatError);
}

TEST(SseFraming, DecimalId)
{
    // The text and the byte forms read alike.
    const struct
    {
        // Zero-terminated, so the byte view below ends at the same place as the QString.
        const char *id;
        std::optional<qint64> value;
    } cases[] = {
        {"42", 42},
        {"007", 7},
        {"9223372036854775807", std::numeric_limits<qint64>::max()},
        {"", std::nullopt},
        {" 4", std::nullopt},
        {"4 ", std::nullopt},
        {"+4", std::nullopt},
        {"-4", std::nullopt},
        {"4.0", std::nullopt},
        {"9223372036854775808", std::nullopt},
        {"\xD9\xA4", std::nullopt}, // an Arabic-Indic four
    };
    // Leading zeros are accepted, so 007 gives 7. One above the qint64 maximum gives no value
    // instead of wrapping round.
    for (const auto &c : cases) {
        EXPECT_EQ(sseDecimalId(QString::fromUtf8(c.id)), c.value) << c.id;
        EXPECT_EQ(sseDecimalIdBytes(QByteArrayView(c.id)), c.value) << c.id;
    }
    // A missing id reads like an empty one: no value.
    EXPECT_EQ(sseDecimalId(std::nullopt), std::nullopt);
    EXPECT_EQ(sseDecimalIdBytes(std::nullopt), std::nullopt);
}

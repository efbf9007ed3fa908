#include "features/sync/sync_transport_hints.h"

#include <gtest/gtest.h>
#include <vector>

namespace ovrel {
namespace {

QByteArray hintFrameWith(qint64 id, qint64 hint, const QByteArray &extra = {})
{
    return "event: change.available\nid: " + QByteArray::number(id) +
           "\ndata: {\"event\":\"change.available\",\"sequence_hint\":" + QByteArray::number(hint) +
           ",\"occurred_at\":\"2026-12-15T04:09:33.120Z\"" + extra + "}\n\n";
}

struct Outcome
{
    std::vector<qint64> hints;
    bool failed = false; // protocol
    bool operator==(const Outcome &) const = default;
};

void PrintTo(const Outcome &outcome, std::ostream *out)
{
    *out << (outcome.failed ? "failed after" : "ended after");
    for (qint64 hint : outcome.hints)
        *out << ' ' << hint;
}

// Feeds the chunks, then the end of the body, and collects what came out.
Outcome read(const QList<QByteArray> &chunks)
{
    SyncHintReader reader;
    Outcome outcome;
    try {
        for (const QByteArray &chunk : chunks) {
            reader.feed(chunk);
            while (auto hint = reader.next())
                outcome.hints.push_back(hint->sequenceHint);
        }
        reader.finish();
        while (auto hint = reader.next())
            outcome.hints.push_back(hint->sequenceHint);
    } catch (const SyncTransportException &error) {
        EXPECT_EQ(error.kind(), SyncFailureKind::protocol);
        EXPECT_EQ(error.status(), std::nullopt);
        outcome.failed = true;
    }
    return outcome;
}

QList<QByteArray> bytewise(const QByteArray &body)
{
    QList<QByteArray> chunks;
    for (char c : body)
        chunks.append(QByteArray(1, c));
    return chunks;
}

TEST(SyncHintReader, HowTheBodyIsSplitChangesNothing)
{
    // A comment, a frame with an event line only, a non-ASCII comment and field, CR LF endings.
    const QByteArray lf = ": 心跳\n" + hintFrameWith(3, 3) + "event: change.available\n\n" +
                          hintFrameWith(9, 9, ",\"note\":\"资料已更新\"") + ": keep-alive\n";
    const QByteArray crlf = QByteArray(lf).replace("\n", "\r\n");
    const Outcome expected{{3, 9}, false};

    EXPECT_EQ(read({lf}), expected);
    EXPECT_EQ(read({crlf}), expected);
    EXPECT_EQ(read(bytewise(crlf)), expected);

    const qsizetype crAt = crlf.indexOf("\r\n", crlf.indexOf("sequence_hint")) + 1; // between CR and LF
    EXPECT_EQ(read({crlf.first(crAt), crlf.sliced(crAt)}), expected);

    const qsizetype charAt = lf.indexOf("资") + 1; // inside a three-byte character
    EXPECT_EQ(read({lf.first(charAt), lf.sliced(charAt)}), expected);
}

TEST(SyncHintReader, FrameRules)
{
    struct Case
    {
        const char *what;
        QByteArray body;
        Outcome expected;
    };
    const Case cases[] = {
        {"last frame without its empty line", hintFrameWith(4, 4).chopped(1), {{4}, false}},
        {"event line without data is dropped",
         "event: change.available\nid: 5\n\n" + hintFrameWith(6, 6),
         {{6}, false}},
        {"id differs from the hint", hintFrameWith(7, 8), {{}, true}},
        {"no id line",
         "event: change.available\ndata: {\"event\":\"change.available\",\"sequence_hint\":2,"
         "\"occurred_at\":\"2026-12-15T04:09:33Z\"}\n\n",
         {{}, true}},
        {"another event name",
         QByteArray(hintFrameWith(2, 2)).replace("event: change.available", "event: ping"),
         {{}, true}},
        {"no event line",
         QByteArray(hintFrameWith(2, 2)).replace("event: change.available\n", ""),
         {{}, true}},
        {"data event differs",
         QByteArray(hintFrameWith(2, 2)).replace("\"event\":\"change.available\"", "\"event\":\"x\""),
         {{}, true}},
        {"hint zero", hintFrameWith(0, 0), {{}, true}},
        {"hint as a double",
         QByteArray(hintFrameWith(2, 2)).replace("\"sequence_hint\":2", "\"sequence_hint\":2.0"),
         {{}, true}},
        {"hint as text",
         QByteArray(hintFrameWith(2, 2)).replace("\"sequence_hint\":2", "\"sequence_hint\":\"2\""),
         {{}, true}},
        {"occurred_at not a time",
         QByteArray(hintFrameWith(2, 2)).replace("2026-12-15T04:09:33.120Z", "yesterday"),
         {{}, true}},
        {"occurred_at without offset",
         QByteArray(hintFrameWith(2, 2)).replace("2026-12-15T04:09:33.120Z", "2026-12-15T04:09:33"),
         {{}, true}},
        {"data not JSON", "event: change.available\nid: 2\ndata: {\n\n", {{}, true}},
        {"data an array", "event: change.available\nid: 2\ndata: [1]\n\n", {{}, true}},
        {"bad UTF-8 in a comment", hintFrameWith(1, 1) + ": \xC0\xAF\n" + hintFrameWith(2, 2), {{1}, true}},
        {"bad UTF-8 in data",
         hintFrameWith(1, 1) + "event: change.available\nid: 2\ndata: {\"x\":\"\xED\xA0\x80\"}\n\n",
         {{1}, true}},
        {"failure after good hints keeps them",
         hintFrameWith(1, 1) + hintFrameWith(2, 2) + hintFrameWith(3, 4),
         {{1, 2}, true}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(read({c.body}), c.expected);
    }
}

TEST(SyncHintReader, StaysFailed)
{
    SyncHintReader reader;
    reader.feed(hintFrameWith(7, 8));
    EXPECT_THROW(reader.next(), SyncTransportException);
    reader.feed(hintFrameWith(9, 9));
    EXPECT_THROW(reader.next(), SyncTransportException);
}

} // namespace
} // namespace ovrel

/*
 * Checks how generation events travel from an HTTP body to a handler, first through the repository
 * against a scripted local server, then on the stream object alone with events fed by hand. In the
 * server tests a reply is queued, a stream is asked for and listened to, and the handler's events
 * are collected until the listening task ends. That end is then read as clean or as a chat
 * failure. The later tests swap the network for a source that counts reads and cancels, which
 * shows when the stream touches its source.
 */
#include "chat_http_fixture.h"
#include "core/json.h"

#include <QCoreApplication>
#include <deque>
#include <exception>
#include <memory>
#include <variant>
#include <vector>

namespace ovrel::test {
namespace {

using Kind = FailureKind;

// The sequence number goes into both the id line and the JSON, so the two agree in each frame
// built here. The extra text is spliced in just before the closing brace and must start with its
// own comma, as in ,"bubble_index":0. The two newlines at the end close the frame.
QByteArray frame(const QByteArray &event, qint64 seq, const QByteArray &runId = "run-1",
                 const QByteArray &extra = {})
{
    const QByteArray n = QByteArray::number(seq);
    return "event: " + event + "\nid: " + n + "\ndata: {\"event\":\"" + event + "\",\"seq\":" + n +
           ",\"run_id\":\"" + runId + "\"" + extra + "}\n\n";
}

// The text is put between JSON quotes as it stands, without escaping, so it must not contain a
// quote, a backslash or a line break.
QByteArray delta(qint64 seq, const QByteArray &text)
{
    return frame("text.delta", seq, "run-1", ",\"bubble_index\":0,\"delta\":\"" + text + "\"");
}

const HeaderList kEventStream = {{"content-type", "text/event-stream"}};

// What a listener saw.
struct Listener
{
    std::vector<RunEvent> events;
    // Set once listening has started. It turns done when the task ends and keeps the exception if
    // the task ended with one.
    std::shared_ptr<Observed<void>> done;

    // Comparing the numbers in one go checks order, gaps and repeats together, and a mismatch
    // prints the whole list.
    std::vector<qint64> seqs() const
    {
        std::vector<qint64> out;
        for (const auto &e : events)
            out.push_back(e.seq);
        return out;
    }
};

// Gives nullopt for a task without an error, which is also the state of one still running, so wait
// with finished() before trusting the answer.
std::optional<ChatFailure> doneFailure(const Observed<void> &done)
{
    if (!done.error)
        return std::nullopt;
    try {
        std::rethrow_exception(done.error);
    } catch (const ChatRepositoryException &error) {
        return ChatFailure{error.failureKind(), error.message()};
    } catch (...) {
        // Some other exception becomes a failure with a marker text, so the comparison in the test
        // fails and shows that text instead of the exception leaving the test.
        return ChatFailure{Kind::rejected, QStringLiteral("<not a chat failure>")};
    }
}

class GenerationStreamTest : public ChatHttpTest
{
protected:
    // Starts listening and records each event before passing it to the extra handler, so an event
    // that makes that handler cancel is still in the list.
    std::shared_ptr<Listener> listen(GenerationEventStream &stream,
                                     std::function<void(const RunEvent &)> also = {})
    {
        auto listener = std::make_shared<Listener>();
        // The handler refers to the listener weakly and does not keep it alive. Once the test lets
        // go of it, later events are no longer recorded, though the extra handler would still be
        // called.
        std::weak_ptr<Listener> weak = listener;
        listener->done = start(stream.listen([weak, also](const RunEvent &event) {
            if (auto l = weak.lock())
                l->events.push_back(event);
            if (also)
                also(event);
        }));
        return listener;
    }

    // Use it inside ASSERT_TRUE: when the wait gives up, the test stops there and does not read
    // the result of a task that has not ended.
    static bool finished(const Listener &listener)
    {
        return waitUntil([&] { return listener.done->done; });
    }
};

TEST_F(GenerationStreamTest, RequestIsSentWhenListenedToAndResumesAfterTheLastSequence)
{
    struct Case
    {
        // Zero means from the start and must send no last-event-id header at all. With 42 the
        // header is "42" and the reply carries event 43.
        qint64 after;
        std::optional<QByteArray> lastEventId;
    };
    for (const Case &c : {Case{0, std::nullopt}, Case{42, "42"}}) {
        SCOPED_TRACE(c.after);
        // The same server serves both rounds, so laziness is measured against the count at the
        // start of the round and not against zero.
        const auto before = server.requests().size();
        auto stream = repo().streamGenerationEvents(QStringLiteral("run-1"), c.after);
        // Gives a request that was wrongly sent early the time to show up before the count is
        // compared.
        settle();
        EXPECT_EQ(server.requests().size(), before); // lazy

        server.replyChunked(200, kEventStream, {delta(c.after + 1, "你好")});
        auto listener = listen(*stream);
        ASSERT_TRUE(finished(*listener));
        EXPECT_FALSE(listener->done->error);
        EXPECT_EQ(listener->seqs(), std::vector<qint64>{c.after + 1});

        const RecordedRequest &sent = server.requests().last();
        EXPECT_EQ(sent.method, QByteArray("GET"));
        EXPECT_EQ(sent.target, QByteArray("/v1/generation-runs/run-1/events"));
        EXPECT_EQ(sent.header("accept"), QByteArray("text/event-stream"));
        EXPECT_EQ(sent.header("authorization"), QByteArray("Bearer tok-1"));
        EXPECT_EQ(sent.header("last-event-id"), c.lastEventId);
        EXPECT_TRUE(sent.body.isEmpty());
    }
}

TEST_F(GenerationStreamTest, EventsArriveAsTheBodyArrivesAndTheEndIsNoFailure)
{
    auto reply = server.replyStreamed(200, kEventStream);
    auto stream = repo().streamGenerationEvents(QStringLiteral("run-1"), 0);
    auto listener = listen(*stream);

    // The third event's bytes are a thumbs-up followed by a skin tone, two code points of four
    // bytes each that must come out as one unbroken string.
    const QByteArray body = frame("bubble.started", 1, "run-1", ",\"bubble_index\":0") +
                            delta(2, "星光落在湖面") + delta(3, "\xF0\x9F\x91\x8D\xF0\x9F\x8F\xBD");
    // Split inside a character and between a CR and its LF.
    const QByteArray crlf = QByteArray(body).replace("\n", "\r\n");
    // The character takes three bytes in UTF-8 and the cut falls after the first. The first chunk
    // thus holds all of event 1 and an unfinished event 2, which is why exactly one event is
    // awaited below.
    const qsizetype cut = crlf.indexOf("湖") + 1;
    reply->sendChunk(crlf.first(cut));
    ASSERT_TRUE(waitUntil([&] { return listener->events.size() == 1; }));
    // The search starts at the cut and finds the blank line that ends event 2. With that position
    // p, the chunk covers cut up to and including p, the first CR, and the next chunk starts with
    // the LF at p + 1.
    reply->sendChunk(crlf.sliced(cut, crlf.indexOf("\r\n\r\n", cut) + 1 - cut)); // ends on the CR
    reply->sendChunk(crlf.sliced(crlf.indexOf("\r\n\r\n", cut) + 1));
    // Both newlines are cut off, so even the data line is unterminated and only the end of the
    // body can complete the event. This frame also uses bare LF after a body of CRLF lines.
    reply->sendChunk(frame("run.completed", 4).chopped(2)); // the last frame without an empty line
    reply->finish();

    ASSERT_TRUE(finished(*listener));
    EXPECT_FALSE(listener->done->error);
    ASSERT_EQ(listener->seqs(), (std::vector<qint64>{1, 2, 3, 4}));
    EXPECT_EQ(std::get<run_events::TextDelta>(listener->events[1].kind()).delta,
              QStringLiteral("星光落在湖面"));
    EXPECT_EQ(std::get<run_events::TextDelta>(listener->events[2].kind()).delta, QStringLiteral("👍🏽"));
    EXPECT_TRUE(listener->events[3].isTerminal());
}

TEST_F(GenerationStreamTest, DroppedConnectionAfterOneEventIsAConnectivityFailure)
{
    auto reply = server.replyStreamed(200, kEventStream);
    auto stream = repo().streamGenerationEvents(QStringLiteral("run-1"), 0);
    auto listener = listen(*stream);
    reply->sendChunk(delta(1, "一"));
    // Waiting here makes sure that event 1 was delivered before the connection goes, so the
    // failure cannot overtake it.
    ASSERT_TRUE(waitUntil([&] { return listener->events.size() == 1; }));
    // The second frame stops in the middle of its JSON. It must not be delivered, and the drop
    // must count as a lost connection, not as a malformed frame.
    reply->sendChunk("event: text.delta\nid: 2\ndata: {\"ev");
    reply->drop();

    ASSERT_TRUE(finished(*listener));
    EXPECT_EQ(listener->seqs(), std::vector<qint64>{1});
    EXPECT_EQ(doneFailure(*listener->done),
              chatFailure(Kind::connectivity, "网络连接中断，请检查网络后重试。"));
}

TEST_F(GenerationStreamTest, BadFrameFailsAfterTheEventsBeforeIt)
{
    // The frame for run-2 shares a chunk with a good one: event 1 is still delivered, the foreign
    // run id then ends the stream, and the valid event 3 in the next chunk is not reached.
    server.replyChunked(200, kEventStream,
                        {delta(1, "一") + frame("text.delta", 2, "run-2"), delta(3, "三")});
    auto stream = repo().streamGenerationEvents(QStringLiteral("run-1"), 0);
    auto listener = listen(*stream);
    ASSERT_TRUE(finished(*listener));
    EXPECT_EQ(listener->seqs(), std::vector<qint64>{1});
    EXPECT_EQ(doneFailure(*listener->done), chatFailure(Kind::protocol, "流式响应格式异常，请重新连接。"));
}

TEST_F(GenerationStreamTest, CancelInsideTheHandlerDeliversNothingMore)
{
    auto reply = server.replyStreamed(200, kEventStream);
    auto stream = repo().streamGenerationEvents(QStringLiteral("run-1"), 0);
    // The handler needs the stream that is calling it. A plain pointer is enough because the owner
    // stays in scope until the test ends.
    GenerationEventStream *raw = stream.get();
    auto listener = listen(*stream, [raw](const RunEvent &event) {
        if (event.seq == 2)
            raw->cancel();
    });
    // All four frames come in one chunk, so cancelling at event 2 must also hold back the frames
    // that arrived together with it.
    reply->sendChunk(delta(1, "一") + delta(2, "二") + delta(3, "三") + frame("run.completed", 4));

    ASSERT_TRUE(finished(*listener));
    EXPECT_FALSE(listener->done->error);
    EXPECT_EQ(listener->seqs(), (std::vector<qint64>{1, 2}));
    EXPECT_TRUE(stream->isCancelled());
    // The server goes on writing after the cancel. The short wait leaves time for event 5 to turn
    // up, and the count must stay at two.
    reply->sendChunk(delta(5, "五"));
    settle(std::chrono::milliseconds(50));
    EXPECT_EQ(listener->events.size(), 2u);

    // The aborted reply does not hold up the client.
    replyJson(200, conversationJson());
    EXPECT_EQ(run(repo().getConversation(QStringLiteral("conv-1"))).id, QStringLiteral("conv-1"));
}

TEST_F(GenerationStreamTest, DestroyingOrCancellingWhileWaiting)
{
    // Destroyed while the body is open: the listener ends without an event and without a failure.
    auto open = server.replyStreamed(200, kEventStream);
    auto stream = repo().streamGenerationEvents(QStringLiteral("run-1"), 0);
    auto listener = listen(*stream);
    ASSERT_TRUE(server.waitForRequests(1));
    // The request has reached the server by now; this lets the client take in the reply head, so
    // the stream is destroyed while it waits for body data.
    settle();
    stream.reset();
    ASSERT_TRUE(finished(*listener));
    EXPECT_FALSE(listener->done->error);
    EXPECT_TRUE(listener->events.empty());

    // Cancelled before the head arrived: nothing is delivered once it does.
    auto held = server.replyLater();
    auto second = repo().streamGenerationEvents(QStringLiteral("run-1"), 0);
    auto waiting = listen(*second);
    // The count runs over the whole test, so the second stream's request is number two.
    ASSERT_TRUE(server.waitForRequests(2));
    second->cancel();
    held->sendHead(200, kEventStream);
    held->sendChunk(delta(1, "一"));
    ASSERT_TRUE(finished(*waiting));
    EXPECT_FALSE(waiting->done->error);
    EXPECT_TRUE(waiting->events.empty());
}

// The requests add up over the steps: 404 is index 0, 500 is index 1, 401 is index 2 and its retry
// is index 3. A step added in between shifts the indexes used below.
TEST_F(GenerationStreamTest, RefusedStreams)
{
    // A 404 body is read and dropped, then the stream fails by the status table.
    server.replyChunked(404, {{"content-type", "application/json"}}, {"{\"error\":", "\"not found\"}"});
    auto missing = repo().streamGenerationEvents(QStringLiteral("run-1"), 0);
    auto listener = listen(*missing);
    ASSERT_TRUE(finished(*listener));
    EXPECT_EQ(doneFailure(*listener->done), chatFailure(Kind::rejected, "内容不存在或你没有访问权限。"));

    server.reply(500);
    auto broken = repo().streamGenerationEvents(QStringLiteral("run-1"), 0);
    auto failed = listen(*broken);
    ASSERT_TRUE(finished(*failed));
    EXPECT_EQ(doneFailure(*failed->done),
              chatFailure(Kind::connectivity, "OvrelChat 服务暂时不可用，请稍后重试。"));

    // 401: the refused body is drained, the token refreshed, the stream opened once more.
    server.replyChunked(401, {}, {"expired"});
    server.replyChunked(200, kEventStream, {delta(8, "八")});
    auto refreshed = repo().streamGenerationEvents(QStringLiteral("run-1"), 7);
    auto resumed = listen(*refreshed);
    ASSERT_TRUE(finished(*resumed));
    EXPECT_FALSE(resumed->done->error);
    EXPECT_EQ(resumed->seqs(), std::vector<qint64>{8});
    const auto &requests = server.requests();
    ASSERT_EQ(requests.size(), 4);
    EXPECT_EQ(requests[2].header("authorization"), QByteArray("Bearer tok-1"));
    EXPECT_EQ(requests[3].header("authorization"), QByteArray("Bearer tok-2"));
    // The retry must repeat the cursor as well as carry the new token; without it the run would be
    // asked for from its beginning.
    EXPECT_EQ(requests[3].header("last-event-id"), QByteArray("7"));

    // No token at all: nothing is sent.
    token = std::nullopt;
    auto signedOut = repo().streamGenerationEvents(QStringLiteral("run-1"), 0);
    auto refused = listen(*signedOut);
    ASSERT_TRUE(finished(*refused));
    EXPECT_EQ(doneFailure(*refused->done), chatFailure(Kind::authentication, "登录已过期，请重新登录。"));
    // Still four, so the missing token was noticed before a request went out.
    EXPECT_EQ(server.requests().size(), 4);
}

TEST_F(GenerationStreamTest, ClosingTheClientBreaksAnOpenStream)
{
    auto reply = server.replyStreamed(200, kEventStream);
    auto stream = repo().streamGenerationEvents(QStringLiteral("run-1"), 0);
    auto listener = listen(*stream);
    reply->sendChunk(delta(1, "一"));
    ASSERT_TRUE(waitUntil([&] { return listener->events.size() == 1; }));
    // Unlike a cancel, which ends the listener cleanly, closing the client under an open stream is
    // reported as a lost connection.
    repo().close();
    ASSERT_TRUE(finished(*listener));
    EXPECT_EQ(doneFailure(*listener->done),
              chatFailure(Kind::connectivity, "网络连接中断，请检查网络后重试。"));
}

// A source whose events the test hands out, to see what the stream object does on its own.
class ScriptedSource final : public GenerationEventSource
{
public:
    struct Script
    {
        std::deque<RunEvent> events;
        // Counts calls to next(), including one that finds the queue empty.
        int reads = 0;
        int cancels = 0;
    };
    explicit ScriptedSource(std::shared_ptr<Script> script) : m_script(std::move(script)) {}

    // Answers at once without waiting on anything, and an empty queue is the regular end of the
    // stream.
    QCoro::Task<std::optional<RunEvent>> next() override
    {
        ++m_script->reads;
        if (m_script->events.empty())
            co_return std::nullopt;
        RunEvent event = m_script->events.front();
        m_script->events.pop_front();
        co_return event;
    }
    void cancel() override { ++m_script->cancels; }

private:
    // Shared with the test, so the counts can still be read after the stream has destroyed its
    // source.
    std::shared_ptr<Script> m_script;
};

// The payload is left at its default, since the stream tests below look only at the sequence
// number.
RunEvent runEventAt(qint64 seq)
{
    return {QStringLiteral("text.delta"), seq, {}};
}

TEST(GenerationEventStream, HandlerFailureCancelsAndPassesThrough)
{
    auto script = std::make_shared<ScriptedSource::Script>();
    script->events = {runEventAt(1), runEventAt(2), runEventAt(3)};
    GenerationEventStream stream(std::make_unique<ScriptedSource>(script));
    int seen = 0;
    auto done = start(stream.listen([&](const RunEvent &e) {
        ++seen;
        if (e.seq == 2)
            throw std::runtime_error("handler broke");
    }));
    ASSERT_TRUE(waitUntil([&] { return done->done; }));
    EXPECT_THROW(done->get(), std::runtime_error);
    EXPECT_EQ(seen, 2);
    // The failing handler makes the stream cancel its source once, and event 3 is never handed
    // out.
    EXPECT_EQ(script->cancels, 1);
    EXPECT_TRUE(stream.isCancelled());
    // A stream can be listened to once. The second call throws directly and not through the task
    // it would return.
    EXPECT_THROW(stream.listen([](const RunEvent &) {}), std::logic_error);
}

TEST(GenerationEventStream, FollowHandsOnEventsThenTheEndAndNothingOnceCancelled)
{
    // Dropped by its end handler: the source is let go after that handler returned.
    auto script = std::make_shared<ScriptedSource::Script>();
    script->events = {runEventAt(1), runEventAt(2)};
    auto stream = std::make_unique<GenerationEventStream>(std::make_unique<ScriptedSource>(script));
    std::vector<qint64> seen;
    int ends = 0;
    // Starts at -1 so that a handler which never ran cannot be mistaken for one that saw zero
    // cancels.
    int cancelsAtEnd = -1;
    stream->follow([&](const RunEvent &e) { seen.push_back(e.seq); },
                   [&](std::exception_ptr failure) {
                       EXPECT_FALSE(failure);
                       ++ends;
                       // Destroys the stream from inside its own end handler. The source must
                       // survive until the handler returns, so the count read on the next line is
                       // still 0 and becomes 1 only afterwards.
                       stream.reset();
                       cancelsAtEnd = script->cancels;
                   });
    ASSERT_TRUE(waitUntil([&] { return ends == 1; }));
    EXPECT_EQ(seen, (std::vector<qint64>{1, 2}));
    EXPECT_EQ(cancelsAtEnd, 0);
    EXPECT_EQ(script->cancels, 1);

    // Cancelled by its event handler: no more events and no end.
    auto cut = std::make_shared<ScriptedSource::Script>();
    cut->events = {runEventAt(1), runEventAt(2)};
    GenerationEventStream cancelled(std::make_unique<ScriptedSource>(cut));
    seen.clear();
    cancelled.follow(
        [&](const RunEvent &e) {
            seen.push_back(e.seq);
            cancelled.cancel();
        },
        [&](std::exception_ptr) { ++ends; });
    ASSERT_TRUE(waitUntil([&] { return cut->cancels == 1; }));
    // One more turn of the event loop, so that a wrongly queued event or end would be seen by the
    // checks below.
    QCoreApplication::processEvents();
    EXPECT_EQ(seen, (std::vector<qint64>{1}));
    // The counter is shared with the first half, so 1 means that the cancelled stream added no end
    // of its own.
    EXPECT_EQ(ends, 1);
    EXPECT_THROW(cancelled.listen([](const RunEvent &) {}), std::logic_error);
}

TEST(GenerationEventStream, PullFormStopsAtTheEndAndAfterCancel)
{
    auto script = std::make_shared<ScriptedSource::Script>();
    script->events = {runEventAt(1), runEventAt(2)};
    GenerationEventStream stream(std::make_unique<ScriptedSource>(script));
    EXPECT_EQ(run(stream.next())->seq, 1);
    stream.cancel();
    EXPECT_FALSE(run(stream.next()));
    // Event 2 is still queued, but after the cancel next() answers empty without asking the
    // source, so the count stays at one.
    EXPECT_EQ(script->reads, 1);
    EXPECT_EQ(script->cancels, 1);

    auto ending = std::make_shared<ScriptedSource::Script>();
    GenerationEventStream empty(std::make_unique<ScriptedSource>(ending));
    EXPECT_FALSE(run(empty.next()));
    EXPECT_FALSE(run(empty.next()));
    // The stream remembers that it has ended: the second call does not read the source again.
    EXPECT_EQ(ending->reads, 1);
}

} // namespace
} // namespace ovrel::test

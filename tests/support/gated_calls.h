#pragma once

#include "core/event_stream.h"
#include "features/chat_client/chat_repository_exception.h"
#include "support/fake_event_feed.h"
#include "support/pending_call.h"

#include <QCoro/QCoroTask>
#include <QString>
#include <functional>
#include <memory>
#include <stdexcept>
#include <type_traits>
#include <utility>
#include <vector>

namespace ovrel::test {

// Every call of one operation, in order: what each was asked, and the answer the test gives. A
// `script`, when set, sees each call as it is made and may answer it at once (the renders and
// benchmarks answer so); a call it leaves open waits for the test like any other.
template <typename T, typename Args> struct GatedCalls
{
    CallLog<T> log;
    std::vector<Args> args;
    std::function<void(PendingCall<T> &call, const Args &args)> script;

    std::size_t count() const { return log.count(); }
    PendingCall<T> &at(std::size_t index) { return log.at(index); }
    PendingCall<T> &last() { return log.last(); }
    const Args &argsAt(std::size_t index) const { return args.at(index); }

    // Answers every later call at once with `value`.
    template <typename V = T>
    requires(!std::is_void_v<V>) void answerWith(V value)
    {
        script = [value](PendingCall<T> &call, const Args &) { call.succeed(value); };
    }
    void answerWith() requires std::is_void_v<T>
    {
        script = [](PendingCall<T> &call, const Args &) { call.succeed(); };
    }
    // Fails every later call at once with `error`.
    template <typename E> void failWith(E error)
    {
        script = [error](PendingCall<T> &call, const Args &) { call.fail(error); };
    }

    // Fails every call not answered yet with the connectivity failure; returns how many.
    int failOpen()
    {
        int failed = 0;
        for (std::size_t i = 0; i < log.count(); ++i)
            if (!log.at(i).isDone()) {
                log.at(i).fail(chatConnectivityFailure());
                ++failed;
            }
        return failed;
    }
    // Ends every call that is still awaited, so that no coroutine outlives the fake.
    void abandon()
    {
        for (std::size_t i = 0; i < log.count(); ++i)
            if (log.at(i).isWaiting())
                log.at(i).fail(std::runtime_error("the test ended"));
    }

    // Records a call, shows it to the script, and waits for its answer.
    QCoro::Task<T> add(Args arguments)
    {
        args.push_back(std::move(arguments));
        const std::shared_ptr<PendingCall<T>> call = log.add();
        if (script)
            script(*call, args.back());
        return awaitCall(call);
    }
};

// A stream the code under test opened: the run, draft or job asked for, the sequence number it
// resumes after, and the feed the test drives.
template <typename Event> struct OpenedStream
{
    QString id;
    qint64 lastAppliedSeq = 0;
    std::shared_ptr<FakeEventFeed<Event>> feed;
};

// What a fake does with each stream of one kind as it opens, before anything reads it (the renders
// push their events so).
template <typename Event> using StreamScript = std::function<void(OpenedStream<Event> &stream)>;

// What the fakes of the chat service share: the journal and the recording of calls and streams.
class GatedFake
{
public:
    // When set, receives one line per call and per stream cancel, so a test can read the order of
    // what happened, also across the fakes that write to the same journal.
    std::vector<QString> *journal = nullptr;

protected:
    void note(const char *what, const QString &detail = QString()) const
    {
        if (journal)
            journal->push_back(QString::fromLatin1(what) +
                               (detail.isEmpty() ? QString() : QStringLiteral(" ") + detail));
    }

    // Records one call of `calls` under `name` and waits for its answer.
    template <typename T, typename Args>
    QCoro::Task<T> record(GatedCalls<T, Args> &calls, const char *name, std::type_identity_t<Args> args)
    {
        note(name);
        return calls.add(std::move(args));
    }

    // A stream over a new feed, recorded in `streams` and shown to `script`; its cancel is noted as
    // `cancelName` when that is given.
    template <typename Event>
    std::unique_ptr<EventStream<Event>> openStream(std::vector<OpenedStream<Event>> &streams,
                                                   const StreamScript<Event> &script, const char *cancelName,
                                                   QString id, qint64 lastAppliedSeq)
    {
        auto feed = std::make_shared<FakeEventFeed<Event>>();
        if (cancelName)
            feed->onCancel = [this, cancelName, id] { note(cancelName, id); };
        streams.push_back({id, lastAppliedSeq, feed});
        if (script)
            script(streams.back());
        return feed->stream();
    }

    // Ends every stream not cancelled yet; its cancel is no longer noted.
    template <typename Event> static void endOpen(std::vector<OpenedStream<Event>> &streams)
    {
        for (auto &stream : streams) {
            stream.feed->onCancel = nullptr;
            if (!stream.feed->isCancelled())
                stream.feed->end();
        }
    }
    // Ends every stream that is being read, so that no coroutine outlives the fake.
    template <typename Event> static void abandon(std::vector<OpenedStream<Event>> &streams)
    {
        for (auto &stream : streams) {
            stream.feed->onCancel = nullptr;
            if (stream.feed->isWaiting())
                stream.feed->end();
        }
    }
};

} // namespace ovrel::test

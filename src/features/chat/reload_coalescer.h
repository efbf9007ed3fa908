#pragma once

#include <QCoro/QCoroTask>
#include <coroutine>
#include <functional>
#include <memory>
#include <vector>

namespace ovrel {

// Serialises the reloads of one list: at most one read in flight and one waiting; every request
// made while a read runs joins the waiting one. A read that answers false began before a newer
// local change and dropped its answer; it is made again for the same requests.
class ReloadCoalescer
{
    struct Batch
    {
        bool done = false;
        std::vector<std::coroutine_handle<>> waiters;
    };

public:
    // Reads and applies; false when the answer was dropped as older than a local change.
    using Read = std::function<QCoro::Task<bool>()>;
    // One requested reload; it ends once a read that began after the request has ended.
    using Handle = std::shared_ptr<const Batch>;

    explicit ReloadCoalescer(Read read);

    Handle request();
    // Ends when the reload of `handle` has ended (at once when it already has). Needs no
    // coalescer: the reads go on after their owner has gone.
    static QCoro::Task<void> finished(Handle handle);

    bool isReading() const { return m_core->running != nullptr; }
    bool hasWaiting() const { return m_core->pending != nullptr; }

private:
    struct Core
    {
        Read read;
        std::shared_ptr<Batch> running;
        std::shared_ptr<Batch> pending;
        bool driving = false;
    };
    struct Awaiter
    {
        std::shared_ptr<Batch> batch;
        bool await_ready() const noexcept { return batch->done; }
        void await_suspend(std::coroutine_handle<> handle) { batch->waiters.push_back(handle); }
        void await_resume() const noexcept {}
    };

    static QCoro::Task<void> drive(std::shared_ptr<Core> core);

    std::shared_ptr<Core> m_core;
};

} // namespace ovrel

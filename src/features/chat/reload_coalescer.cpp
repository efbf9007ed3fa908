#include "features/chat/reload_coalescer.h"

#include "core/async.h"
#include "core/log_categories.h"

#include <utility>

namespace ovrel {

ReloadCoalescer::ReloadCoalescer(Read read) : m_core(std::make_shared<Core>())
{
    m_core->read = std::move(read);
}

ReloadCoalescer::Handle ReloadCoalescer::request()
{
    if (m_core->pending)
        return m_core->pending;
    m_core->pending = std::make_shared<Batch>();
    Handle handle = m_core->pending;
    if (!m_core->driving)
        fireAndForget(lcChat(), drive(m_core));
    return handle;
}

QCoro::Task<void> ReloadCoalescer::finished(Handle handle)
{
    Awaiter awaiter{std::const_pointer_cast<Batch>(std::move(handle))};
    co_await awaiter;
}

QCoro::Task<void> ReloadCoalescer::drive(std::shared_ptr<Core> core)
{
    core->driving = true;
    while (core->pending) {
        core->running = std::exchange(core->pending, nullptr);
        bool applied = false;
        while (!applied) {
            try {
                QCoro::Task<bool> reading = core->read();
                applied = co_await std::move(reading);
            } catch (...) {
                // The read reports its own failures; nothing is left to wait for.
                applied = true;
            }
        }
        const std::shared_ptr<Batch> batch = std::exchange(core->running, nullptr);
        batch->done = true;
        // A waiter that asks again finds this driver still driving and is read next.
        for (const std::coroutine_handle<> waiter : std::exchange(batch->waiters, {}))
            waiter.resume();
    }
    core->driving = false;
}

} // namespace ovrel

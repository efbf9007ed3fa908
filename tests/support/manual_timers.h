#pragma once

#include "network/limit_timer.h"

#include <chrono>
#include <functional>
#include <memory>
#include <vector>

namespace ovrel::test {

// Limit timers that run out only when the test says, so limits hold however slow the machine is.
//
//   ManualTimers timers;
//   HttpClientSettings settings{10s, ssl, timers.factory()};
//   ...
//   timers.expireAll(); // every running timer fires now
class ManualTimers
{
public:
    LimitTimerFactory factory()
    {
        return [this]() -> std::unique_ptr<LimitTimer> {
            auto timer = std::make_unique<Timer>();
            m_timers.push_back(timer->state);
            return timer;
        };
    }

    // Fires every timer that is running; returns how many fired.
    int expireAll()
    {
        int fired = 0;
        const auto timers = m_timers;
        for (const auto &weak : timers) {
            const auto state = weak.lock();
            if (!state || !state->running)
                continue;
            state->running = false;
            ++fired;
            auto onTimeout = state->onTimeout;
            onTimeout();
        }
        return fired;
    }

    int running() const
    {
        int count = 0;
        for (const auto &weak : m_timers) {
            const auto state = weak.lock();
            count += state && state->running ? 1 : 0;
        }
        return count;
    }

private:
    struct State
    {
        bool running = false;
        std::function<void()> onTimeout;
    };
    struct Timer final : LimitTimer
    {
        std::shared_ptr<State> state = std::make_shared<State>();
        void start(std::chrono::milliseconds, std::function<void()> onTimeout) override
        {
            state->running = true;
            state->onTimeout = std::move(onTimeout);
        }
        void stop() override { state->running = false; }
    };

    std::vector<std::weak_ptr<State>> m_timers;
};

} // namespace ovrel::test

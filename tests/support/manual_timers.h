#pragma once

#include "network/limit_timer.h"

#include <algorithm>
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
//   timers.expireAll();   // every running timer fires now
//   timers.advance(400ms); // or: the timers' own time moves on, and those it reaches fire
class ManualTimers
{
public:
    LimitTimerFactory factory()
    {
        return [this]() -> std::unique_ptr<LimitTimer> {
            auto timer = std::make_unique<Timer>(m_clock);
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
            fire(*state);
            ++fired;
        }
        return fired;
    }

    // Moves the timers' time on by `by` and fires, earliest first, each running timer whose limit
    // that reaches (also one started again by another's firing); returns how many fired.
    int advance(std::chrono::milliseconds by)
    {
        const std::chrono::milliseconds until = m_clock->now + by;
        int fired = 0;
        for (;;) {
            std::shared_ptr<State> next;
            for (const auto &weak : m_timers) {
                const auto state = weak.lock();
                if (state && state->running && state->deadline <= until &&
                    (!next || state->deadline < next->deadline))
                    next = state;
            }
            if (!next)
                break;
            m_clock->now = std::max(m_clock->now, next->deadline);
            fire(*next);
            ++fired;
        }
        m_clock->now = until;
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

    // How often any of the timers was started (or started again); a test waits for it to grow to
    // know that the code under test has taken in what it was sent and waits afresh.
    int starts() const { return m_clock->starts; }

private:
    struct Clock
    {
        std::chrono::milliseconds now{0};
        int starts = 0;
    };
    struct State
    {
        bool running = false;
        std::chrono::milliseconds deadline{0};
        std::function<void()> onTimeout;
    };
    struct Timer final : LimitTimer
    {
        explicit Timer(std::shared_ptr<Clock> clock) : clock(std::move(clock)) {}
        std::shared_ptr<Clock> clock;
        std::shared_ptr<State> state = std::make_shared<State>();
        void start(std::chrono::milliseconds limit, std::function<void()> onTimeout) override
        {
            ++clock->starts;
            state->running = true;
            state->deadline = clock->now + limit;
            state->onTimeout = std::move(onTimeout);
        }
        void stop() override { state->running = false; }
    };

    static void fire(State &state)
    {
        state.running = false;
        auto onTimeout = state.onTimeout;
        onTimeout();
    }

    std::shared_ptr<Clock> m_clock = std::make_shared<Clock>();
    std::vector<std::weak_ptr<State>> m_timers;
};

} // namespace ovrel::test

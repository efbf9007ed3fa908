#pragma once

#include "network/limit_timer.h"

#include <QTimer>
#include <chrono>
#include <functional>
#include <memory>
#include <utility>

namespace ovrel::test {

// Timers that run out at the event loop's next turn whatever their limit: a screen paced by them
// shows each change once the events pending are handled, as a test or benchmark expects.
inline LimitTimerFactory nextTurnTimers()
{
    struct Timer final : LimitTimer
    {
        Timer()
        {
            timer.setSingleShot(true);
            QObject::connect(&timer, &QTimer::timeout, [this] {
                if (onTimeout)
                    onTimeout();
            });
        }
        void start(std::chrono::milliseconds, std::function<void()> call) override
        {
            onTimeout = std::move(call);
            timer.start(0);
        }
        void stop() override { timer.stop(); }
        QTimer timer;
        std::function<void()> onTimeout;
    };
    return [] { return std::make_unique<Timer>(); };
}

} // namespace ovrel::test

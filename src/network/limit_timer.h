#pragma once

#include <chrono>
#include <functional>
#include <memory>

namespace ovrel {

// A one-shot timer for the time limits of requests. The client core makes its timers through a
// LimitTimerFactory, so tests can hand it timers that they fire by hand instead of waiting.
class LimitTimer
{
public:
    virtual ~LimitTimer() = default;
    // Calls `onTimeout` once, `limit` from now, unless stopped or started again first.
    virtual void start(std::chrono::milliseconds limit, std::function<void()> onTimeout) = 0;
    virtual void stop() = 0;
};

using LimitTimerFactory = std::function<std::unique_ptr<LimitTimer>()>;

// Precise one-shot QTimers.
std::unique_ptr<LimitTimer> makeQtLimitTimer();

} // namespace ovrel

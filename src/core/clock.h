#pragma once

#include <QDateTime>

namespace ovrel {

// The wall clock, injected wherever a behaviour depends on the current time.
class Clock
{
public:
    virtual ~Clock() = default;
    virtual QDateTime now() const = 0;
};

class SystemClock final : public Clock
{
public:
    QDateTime now() const override { return QDateTime::currentDateTimeUtc(); }
};

} // namespace ovrel

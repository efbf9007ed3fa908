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

class FakeClock final : public Clock
{
public:
    explicit FakeClock(QDateTime start = QDateTime::fromMSecsSinceEpoch(0, Qt::UTC)) : m_now(start) {}
    QDateTime now() const override { return m_now; }
    void set(QDateTime time) { m_now = std::move(time); }
    void advance(qint64 milliseconds) { m_now = m_now.addMSecs(milliseconds); }

private:
    QDateTime m_now;
};

} // namespace ovrel

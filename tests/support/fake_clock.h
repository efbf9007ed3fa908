#pragma once

#include "core/clock.h"
#include "support/fake_clock.h"

namespace ovrel {

// A clock that moves only when the test says.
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

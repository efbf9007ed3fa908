#include "network/limit_timer.h"

#include <QTimer>

namespace ovrel {
namespace {

class QtLimitTimer final : public LimitTimer
{
public:
    QtLimitTimer()
    {
        m_timer.setSingleShot(true);
        m_timer.setTimerType(Qt::PreciseTimer);
        QObject::connect(&m_timer, &QTimer::timeout, [this] {
            if (m_onTimeout)
                m_onTimeout();
        });
    }

    void start(std::chrono::milliseconds limit, std::function<void()> onTimeout) override
    {
        m_onTimeout = std::move(onTimeout);
        m_timer.start(limit);
    }
    void stop() override { m_timer.stop(); }

private:
    QTimer m_timer;
    std::function<void()> m_onTimeout;
};

} // namespace

std::unique_ptr<LimitTimer> makeQtLimitTimer()
{
    return std::make_unique<QtLimitTimer>();
}

} // namespace ovrel

#include "features/chat_client/turn_list_reading.h"

#include "features/chat_client/chat_readers.h"

#include <QThreadPool>
#include <atomic>
#include <utility>

namespace ovrel {
namespace {

// Large enough that a long answer makes a few dozen jobs, small enough that what is left at the
// last byte reads in a few milliseconds.
constexpr qsizetype stepBytes = 512 * 1024;

} // namespace

struct TurnListReading::Shared
{
    TurnListReader reader;
    std::atomic_bool dropped = false;
};

TurnListReading::TurnListReading()
    : m_shared(std::make_shared<Shared>()), m_steps(QtFuture::makeReadyFuture())
{
}

TurnListReading::~TurnListReading()
{
    if (!m_ended)
        m_shared->dropped = true;
}

void TurnListReading::add(const QByteArray &piece)
{
    m_pending.append(piece);
    if (m_pending.size() >= stepBytes)
        handOver();
}

QFuture<QList<ChatTurn>> TurnListReading::end()
{
    if (!m_pending.isEmpty())
        handOver();
    m_ended = true;
    // A failed step passes its failure on; the steps after it do not run.
    return m_steps.then(QThreadPool::globalInstance(),
                        [shared = m_shared] { return shared->reader.finish(); });
}

void TurnListReading::handOver()
{
    m_steps = m_steps.then(QThreadPool::globalInstance(),
                           [shared = m_shared, piece = std::exchange(m_pending, QByteArray())] {
                               if (!shared->dropped)
                                   shared->reader.write(QByteArrayView(piece));
                           });
}

} // namespace ovrel

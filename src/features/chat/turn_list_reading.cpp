#include "features/chat/turn_list_reading.h"

#include "features/chat/chat_readers.h"

#include <QThreadPool>
#include <utility>

namespace ovrel {
namespace {

// Large enough that a long answer makes a few dozen jobs, small enough that what is left at the
// last byte reads in a few milliseconds.
constexpr qsizetype stepBytes = 512 * 1024;

} // namespace

TurnListReading::TurnListReading()
    : m_reader(std::make_shared<TurnListReader>()), m_steps(QtFuture::makeReadyFuture())
{
}

TurnListReading::~TurnListReading() = default;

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
    // A failed step passes its failure on; the steps after it do not run.
    return m_steps.then(QThreadPool::globalInstance(), [reader = m_reader] { return reader->finish(); });
}

void TurnListReading::handOver()
{
    m_steps = m_steps.then(QThreadPool::globalInstance(),
                           [reader = m_reader, piece = std::exchange(m_pending, QByteArray())] {
                               reader->write(QByteArrayView(piece));
                           });
}

} // namespace ovrel

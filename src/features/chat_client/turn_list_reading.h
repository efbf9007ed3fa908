#pragma once

#include "model/chat_models.h"

#include <QByteArray>
#include <QFuture>
#include <QList>
#include <memory>

namespace ovrel {

// Reads a turn list answer into turns on the pool while it arrives: the pieces are read one after
// another in their order, a few hundred kilobytes at a time, so that once the last byte came
// little is left to read. A fault ends the reading; end() then fails with it. Dropped before
// end() (the page went away, the answer broke off), what is still queued is not read.
class TurnListReading
{
public:
    TurnListReading();
    ~TurnListReading();
    TurnListReading(const TurnListReading &) = delete;
    TurnListReading &operator=(const TurnListReading &) = delete;

    void add(const QByteArray &piece);
    // The answer ended: its turns, or the reader's failure.
    QFuture<QList<ChatTurn>> end();

private:
    void handOver();

    struct Shared;
    std::shared_ptr<Shared> m_shared;
    QFuture<void> m_steps;
    QByteArray m_pending;
    bool m_ended = false;
};

} // namespace ovrel

#pragma once

#include "model/chat_models.h"

#include <QByteArray>
#include <QFuture>
#include <QList>
#include <memory>

namespace ovrel {

class TurnListReader;

// Reads a turn list answer into turns on the pool while it arrives: the pieces are read one after
// another in their order, a few hundred kilobytes at a time, so that once the last byte came
// little is left to read. A fault ends the reading; end() then fails with it.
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

    std::shared_ptr<TurnListReader> m_reader;
    QFuture<void> m_steps;
    QByteArray m_pending;
};

} // namespace ovrel

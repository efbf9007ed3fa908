#pragma once

#include "core/argument_error.h"

#include <QString>
#include <stdexcept>

namespace ovrel {

// The three ways the outbox models refuse something. Argument failures are ovrel::ArgumentError
// (field name, message, offending value). The stores tell them apart when a stored row fails to
// restore, so each is its own type.

// A text that cannot be read: the JSON readers and the restoring of a stored record.
class SyncFormatError : public std::runtime_error
{
public:
    explicit SyncFormatError(QString message)
        : std::runtime_error(message.toStdString()), m_message(std::move(message))
    {
    }
    const QString &message() const { return m_message; }

private:
    QString m_message;
};

// An operation that the current state does not allow: illegal transitions, mismatched results.
class SyncStateError : public std::logic_error
{
public:
    explicit SyncStateError(QString message)
        : std::logic_error(message.toStdString()), m_message(std::move(message))
    {
    }
    const QString &message() const { return m_message; }

private:
    QString m_message;
};

} // namespace ovrel

#pragma once

#include <QString>
#include <stdexcept>

namespace ovrel {

// An argument that a constructor or operation refuses: which argument, the value as given, and why.
class ArgumentError : public std::invalid_argument
{
public:
    ArgumentError(QString message, QString name, QString value)
        : std::invalid_argument(message.toStdString()), m_message(std::move(message)),
          m_name(std::move(name)), m_value(std::move(value))
    {
    }

    const QString &message() const { return m_message; }
    const QString &name() const { return m_name; }
    const QString &value() const { return m_value; }

private:
    QString m_message;
    QString m_name;
    QString m_value;
};

} // namespace ovrel

#pragma once

#include <QString>

namespace ovrel::test {

// `unit` written `times` times: inputs at and past a length limit.
inline QString repeated(const QString &unit, int times)
{
    QString text;
    for (int i = 0; i < times; ++i)
        text += unit;
    return text;
}

} // namespace ovrel::test

#pragma once

#include <QString>

namespace ovrel {

// User-facing Chinese texts stand in the source as UTF-8 literals.
inline QString text(const char *utf8)
{
    return QString::fromUtf8(utf8);
}

} // namespace ovrel

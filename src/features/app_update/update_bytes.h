#pragma once

#include <QString>

namespace ovrel {

// A byte count in units of 1024 with one decimal, rounded half up: 1023 B, 1.3 KB (1280), 1024.0 KB
// (1048575), 1.0 MB, 1.0 GB.
QString formatUpdateBytes(qint64 bytes);

} // namespace ovrel

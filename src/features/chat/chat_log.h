#pragma once

#include <QLoggingCategory>

namespace ovrel {

// The chat screen.
Q_DECLARE_LOGGING_CATEGORY(lcChat)

} // namespace ovrel

#pragma once

#include <QLoggingCategory>

namespace ovrel {

// The usage client and screen.
Q_DECLARE_LOGGING_CATEGORY(lcUsage)

} // namespace ovrel

#pragma once

#include <QLoggingCategory>

namespace ovrel {

// Update checks and installs.
Q_DECLARE_LOGGING_CATEGORY(lcAppUpdate)

} // namespace ovrel

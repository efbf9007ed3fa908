#pragma once

#include <QLoggingCategory>

namespace ovrel {

// The home screen.
Q_DECLARE_LOGGING_CATEGORY(lcHome)

} // namespace ovrel

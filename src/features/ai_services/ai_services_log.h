#pragma once

#include <QLoggingCategory>

namespace ovrel {

// The AI connections and their screens.
Q_DECLARE_LOGGING_CATEGORY(lcAiServices)

} // namespace ovrel

#pragma once

#include <QLoggingCategory>

namespace ovrel {

// The chat service clients and the chat screen.
Q_DECLARE_LOGGING_CATEGORY(lcChat)

} // namespace ovrel

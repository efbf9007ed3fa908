#pragma once

#include <QLoggingCategory>

namespace ovrel {

// New chats and story setup.
Q_DECLARE_LOGGING_CATEGORY(lcNewChat)

} // namespace ovrel

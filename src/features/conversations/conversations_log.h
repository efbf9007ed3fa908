#pragma once

#include <QLoggingCategory>

namespace ovrel {

// The conversation list.
Q_DECLARE_LOGGING_CATEGORY(lcConversations)

} // namespace ovrel

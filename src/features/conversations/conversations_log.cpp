/*
 * Defines the list's logging category, with debug messages off by default.
 */
#include "features/conversations/conversations_log.h"

namespace ovrel {

Q_LOGGING_CATEGORY(lcConversations, "ovrel.conversations", QtInfoMsg)

} // namespace ovrel

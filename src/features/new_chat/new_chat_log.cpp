/*
 * Defines the new-chat logging category, with debug messages off by default.
 */
#include "features/new_chat/new_chat_log.h"

namespace ovrel {

Q_LOGGING_CATEGORY(lcNewChat, "ovrel.new_chat", QtInfoMsg)

} // namespace ovrel

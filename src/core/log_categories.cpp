/*
 * Defines the logging categories under the names that Qt's filter rules match, so renaming one
 * breaks existing rules for it.
 */
#include "core/log_categories.h"

namespace ovrel {

// The QtInfoMsg threshold leaves debug messages off by default; a filter rule such as
// "ovrel.sync.debug=true" turns them on for one category.
Q_LOGGING_CATEGORY(lcAccountSecurity, "ovrel.account_security", QtInfoMsg)
Q_LOGGING_CATEGORY(lcAiServices, "ovrel.ai_services", QtInfoMsg)
Q_LOGGING_CATEGORY(lcApp, "ovrel.app", QtInfoMsg)
Q_LOGGING_CATEGORY(lcAppUpdate, "ovrel.app_update", QtInfoMsg)
Q_LOGGING_CATEGORY(lcAuth, "ovrel.auth", QtInfoMsg)
Q_LOGGING_CATEGORY(lcChat, "ovrel.chat", QtInfoMsg)
Q_LOGGING_CATEGORY(lcConversations, "ovrel.conversations", QtInfoMsg)
Q_LOGGING_CATEGORY(lcEmoji, "ovrel.emoji", QtInfoMsg)
Q_LOGGING_CATEGORY(lcHome, "ovrel.home", QtInfoMsg)
Q_LOGGING_CATEGORY(lcNetwork, "ovrel.network", QtInfoMsg)
Q_LOGGING_CATEGORY(lcNewChat, "ovrel.new_chat", QtInfoMsg)
Q_LOGGING_CATEGORY(lcPersonas, "ovrel.personas", QtInfoMsg)
Q_LOGGING_CATEGORY(lcSync, "ovrel.sync", QtInfoMsg)
Q_LOGGING_CATEGORY(lcUsage, "ovrel.usage", QtInfoMsg)

} // namespace ovrel

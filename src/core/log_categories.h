#pragma once

#include <QLoggingCategory>

// The logging categories of every area, one place to find and switch them ("ovrel.<area>").
namespace ovrel {

// Devices, data export and account deletion.
Q_DECLARE_LOGGING_CATEGORY(lcAccountSecurity)
// The AI connections and their screens.
Q_DECLARE_LOGGING_CATEGORY(lcAiServices)
// The composition root and the shell.
Q_DECLARE_LOGGING_CATEGORY(lcApp)
// Update checks and installs.
Q_DECLARE_LOGGING_CATEGORY(lcAppUpdate)
// Sign-in, the session and its tokens.
Q_DECLARE_LOGGING_CATEGORY(lcAuth)
// The chat service clients and the chat screen.
Q_DECLARE_LOGGING_CATEGORY(lcChat)
// The conversation list.
Q_DECLARE_LOGGING_CATEGORY(lcConversations)
// The sticker settings.
Q_DECLARE_LOGGING_CATEGORY(lcEmoji)
// The home screen.
Q_DECLARE_LOGGING_CATEGORY(lcHome)
// The HTTP client core and the authenticated-request procedure.
Q_DECLARE_LOGGING_CATEGORY(lcNetwork)
// New chats and story setup.
Q_DECLARE_LOGGING_CATEGORY(lcNewChat)
// Personas, their editor and imports.
Q_DECLARE_LOGGING_CATEGORY(lcPersonas)
// The outbox, the sync transport and the coordinator.
Q_DECLARE_LOGGING_CATEGORY(lcSync)
// The usage client and screen.
Q_DECLARE_LOGGING_CATEGORY(lcUsage)

} // namespace ovrel

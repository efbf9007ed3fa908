#pragma once

#include "features/ai_services/ai_service_connection.h"
#include "features/sync/cloud_sync_state.h"
#include "model/chat_models.h"
#include "model/persona_models.h"

#include <QColor>
#include <QDateTime>
#include <QList>
#include <QString>
#include <optional>

namespace ovrel {

struct OvrelColorScheme;

// The colour of a status value, in this order.
enum class StatusTone
{
    neutral,
    warning,
    success,
    error
};

struct StatusValue
{
    QString text;
    StatusTone tone = StatusTone::neutral;

    bool operator==(const StatusValue &) const = default;
};

// Muted text, the secondary, the primary and the error colour.
QColor toneColor(StatusTone tone, const OvrelColorScheme &colors);

// The state of one service kind over the user's connections; the first rule that applies wins.
StatusValue providerStatus(AiServiceKind kind, const QList<AiServiceConnection> &connections, bool loading,
                           const std::optional<QString> &error);

struct SyncStatusItem
{
    StatusValue value;
    char32_t icon = 0;
    // Only offline offers a retry; the other states settle by themselves.
    bool offersRetry = false;
};
SyncStatusItem syncStatusItem(CloudSyncState state);

// The time a conversation was last active: its last message, else its update.
QDateTime activityTime(const Conversation &conversation);

// Pinned first, then by activity newest first; the first `limit`.
QList<Conversation> recentConversations(QList<Conversation> conversations, int limit = 5);
// Newest update first; the first `limit`.
QList<Persona> recentPersonas(QList<Persona> personas, int limit = 6);

// "今天 09:07", "昨天 23:15", else "3月4日", in local time. Days are counted between the two local
// calendar dates, so a day of 23 or 25 hours still counts as one.
QString relativeLabel(const QDateTime &time, const QDateTime &now);

// The description trimmed, or "尚未填写描述" when absent or blank.
QString personaDescription(const Persona &persona);

// Width rules of the page, applied on every resize.
inline constexpr int statusStripSideBySideWidth = 620;
inline constexpr int personaTwoColumnWidth = 720;
inline constexpr int personaGridSpacing = 12;

bool statusItemsSideBySide(int availableWidth);
int personaColumns(int availableWidth);
int personaCardWidth(int availableWidth);

} // namespace ovrel

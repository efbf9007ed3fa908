#include "features/home/home_rules.h"

#include "theme/ovrel_theme.h"

#include <algorithm>

namespace ovrel {
namespace {

bool isUsable(const AiServiceModel &model)
{
    return model.enabled && model.capability != AiServiceModelCapability::disabled;
}

bool isSwitchedOn(const AiServiceConnection &connection, AiServiceKind kind)
{
    if (!connection.enabled)
        return false;
    // An image connection that carries no settings has nothing switched off.
    if (kind == AiServiceKind::imageGeneration && connection.imageSettings)
        return connection.imageSettings->enabled;
    return true;
}

bool isReady(const AiServiceConnection &connection)
{
    return connection.apiKeyConfigured &&
           std::any_of(connection.models.begin(), connection.models.end(), isUsable);
}

} // namespace

QColor toneColor(StatusTone tone, const OvrelColorScheme &colors)
{
    switch (tone) {
    case StatusTone::neutral:
        return colors.mutedText;
    case StatusTone::warning:
        return colors.secondary;
    case StatusTone::success:
        return colors.primary;
    case StatusTone::error:
        return colors.error;
    }
    return colors.mutedText;
}

StatusValue providerStatus(AiServiceKind kind, const QList<AiServiceConnection> &connections, bool loading,
                           const std::optional<QString> &error)
{
    if (loading)
        return {QStringLiteral("正在读取"), StatusTone::neutral};
    if (error)
        return {QStringLiteral("读取失败"), StatusTone::error};

    QList<AiServiceConnection> ofKind;
    for (const AiServiceConnection &connection : connections)
        if (connection.kind == kind)
            ofKind.append(connection);
    if (ofKind.isEmpty())
        return {QStringLiteral("未配置"), StatusTone::warning};

    QList<AiServiceConnection> switchedOn;
    for (const AiServiceConnection &connection : ofKind)
        if (isSwitchedOn(connection, kind))
            switchedOn.append(connection);
    if (switchedOn.isEmpty())
        return {QStringLiteral("已停用"), StatusTone::neutral};

    QList<AiServiceConnection> ready;
    for (const AiServiceConnection &connection : switchedOn)
        if (isReady(connection))
            ready.append(connection);
    if (ready.isEmpty())
        return {QStringLiteral("需要检查"), StatusTone::error};

    const auto hasStatus = [&ready](AiServiceVerificationStatus status) {
        return std::count_if(ready.begin(), ready.end(), [status](const AiServiceConnection &connection) {
            return connection.verificationStatus == status;
        });
    };
    if (const auto valid = hasStatus(AiServiceVerificationStatus::valid); valid > 0)
        return {QString::number(valid) + QStringLiteral(" 个可用"), StatusTone::success};
    if (hasStatus(AiServiceVerificationStatus::checking) > 0)
        return {QStringLiteral("正在验证"), StatusTone::neutral};
    if (hasStatus(AiServiceVerificationStatus::notChecked) > 0)
        return {QString::number(ready.size()) + QStringLiteral(" 个待验证"), StatusTone::warning};
    return {QStringLiteral("需要检查"), StatusTone::error};
}

SyncStatusItem syncStatusItem(CloudSyncState state)
{
    // The icons of the shell's sync indicator.
    switch (state) {
    case CloudSyncState::syncing:
        return {{QStringLiteral("同步中"), StatusTone::neutral}, 0xE6E3, false};
    case CloudSyncState::synced:
        return {{QStringLiteral("已同步"), StatusTone::success}, 0xE66E, false};
    case CloudSyncState::offline:
        return {{QStringLiteral("离线"), StatusTone::warning}, 0xE08D, true};
    case CloudSyncState::conflict:
        return {{QStringLiteral("有冲突"), StatusTone::error}, 0xE633, false};
    }
    return {{QStringLiteral("离线"), StatusTone::warning}, 0xE08D, true};
}

QDateTime activityTime(const Conversation &conversation)
{
    return conversation.lastMessageAt.value_or(conversation.updatedAt);
}

QList<Conversation> recentConversations(QList<Conversation> conversations, int limit)
{
    std::stable_sort(conversations.begin(), conversations.end(),
                     [](const Conversation &a, const Conversation &b) {
                         if (a.pinned != b.pinned)
                             return a.pinned;
                         return activityTime(a) > activityTime(b);
                     });
    if (conversations.size() > limit)
        conversations.resize(limit);
    return conversations;
}

QList<Persona> recentPersonas(QList<Persona> personas, int limit)
{
    std::stable_sort(personas.begin(), personas.end(),
                     [](const Persona &a, const Persona &b) { return a.updatedAt > b.updatedAt; });
    if (personas.size() > limit)
        personas.resize(limit);
    return personas;
}

QString relativeLabel(const QDateTime &time, const QDateTime &now)
{
    const QDateTime local = time.toLocalTime();
    const qint64 days = local.date().daysTo(now.toLocalTime().date());
    const QString clock = local.time().toString(QStringLiteral("HH:mm"));
    if (days == 0)
        return QStringLiteral("今天 ") + clock;
    if (days == 1)
        return QStringLiteral("昨天 ") + clock;
    return QString::number(local.date().month()) + QStringLiteral("月") +
           QString::number(local.date().day()) + QStringLiteral("日");
}

QString personaDescription(const Persona &persona)
{
    const std::optional<QString> &description = persona.currentVersion.content.description;
    const QString trimmed = description ? description->trimmed() : QString();
    return trimmed.isEmpty() ? QStringLiteral("尚未填写描述") : trimmed;
}

bool statusItemsSideBySide(int availableWidth)
{
    return availableWidth >= statusStripSideBySideWidth;
}

int personaColumns(int availableWidth)
{
    return availableWidth >= personaTwoColumnWidth ? 2 : 1;
}

int personaCardWidth(int availableWidth)
{
    if (personaColumns(availableWidth) == 2)
        return (availableWidth - personaGridSpacing) / 2;
    return qMax(0, availableWidth);
}

} // namespace ovrel

#include "app/app_redirect.h"

namespace ovrel {

QString locationPath(const QString &location)
{
    qsizetype end = location.size();
    for (QChar stop : {QLatin1Char('?'), QLatin1Char('#')}) {
        const qsizetype at = location.indexOf(stop);
        if (at >= 0 && at < end)
            end = at;
    }
    return location.left(end);
}

std::optional<QString> globalRedirect(AuthBootstrapStatus status, bool hasSession, const QString &location)
{
    static const QString startup = QStringLiteral("/startup");
    static const QString home = QStringLiteral("/home");
    static const QString login = QStringLiteral("/auth/login");
    const QString path = locationPath(location);
    if (status != AuthBootstrapStatus::ready)
        return path == startup ? std::nullopt : std::optional<QString>(startup);
    if (path == startup)
        return hasSession ? home : login;
    const bool underAuth = path.startsWith(QLatin1String("/auth/"));
    if (!hasSession && !underAuth)
        return login;
    if (hasSession && underAuth)
        return home;
    return std::nullopt;
}

} // namespace ovrel

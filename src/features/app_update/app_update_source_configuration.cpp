#include "features/app_update/app_update_source_configuration.h"

#ifndef OVREL_UPDATE_FEED_URL
#define OVREL_UPDATE_FEED_URL ""
#endif
#ifndef OVREL_UPDATE_CHANNEL
#define OVREL_UPDATE_CHANNEL "stable"
#endif

namespace ovrel {
namespace {

// The text between "//" and the path, query or fragment: user information hides there even when
// Qt reports none (a lone "@").
QStringView authorityOf(QStringView text)
{
    const qsizetype start = text.indexOf(QStringLiteral("//"));
    if (start < 0)
        return {};
    QStringView rest = text.mid(start + 2);
    qsizetype end = rest.size();
    for (QChar stop : {QLatin1Char('/'), QLatin1Char('?'), QLatin1Char('#')})
        if (const qsizetype at = rest.indexOf(stop); at >= 0 && at < end)
            end = at;
    return rest.left(end);
}

} // namespace

AppUpdateSourceConfiguration AppUpdateSourceConfiguration::fromValue(const QString &feedUrl,
                                                                     const QString &channel)
{
    const QString url = feedUrl.trimmed();
    const QString name = channel.trimmed().toLower();
    UpdateChannel parsed;
    if (name == QLatin1String("stable"))
        parsed = UpdateChannel::stable;
    else if (name == QLatin1String("beta"))
        parsed = UpdateChannel::beta;
    else
        return {std::nullopt, std::nullopt, channelMessage};
    if (url.isEmpty())
        return {std::nullopt, parsed, disabledMessage};
    const QUrl candidate(url, QUrl::StrictMode);
    const bool accepted = candidate.isValid() && candidate.scheme().toLower() == QLatin1String("https") &&
                          !candidate.host().isEmpty() && candidate.userInfo().isEmpty() &&
                          !authorityOf(url).contains(QLatin1Char('@')) && !candidate.hasQuery() &&
                          !candidate.hasFragment();
    if (!accepted)
        return {std::nullopt, parsed, addressMessage};
    return {candidate, parsed, std::nullopt};
}

AppUpdateSourceConfiguration AppUpdateSourceConfiguration::fromEnvironment()
{
    return fromValue(QStringLiteral(OVREL_UPDATE_FEED_URL), QStringLiteral(OVREL_UPDATE_CHANNEL));
}

} // namespace ovrel

// The update source's check of its two build-time texts (the feed URL, a line feed, the channel):
// it never fails, and a configuration is usable exactly when it names an https feed with a host and
// without user information, query or fragment on one of the two channels.
#include "features/app_update/app_update_source_configuration.h"
#include "fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    using namespace ovrel;
    const QString text = QString::fromUtf8(fuzz::bytesOf(data, size));
    const qsizetype split = text.indexOf(QLatin1Char('\n'));
    const QString feedUrl = split < 0 ? text : text.left(split);
    const QString channel = split < 0 ? QStringLiteral("stable") : text.mid(split + 1);
    const AppUpdateSourceConfiguration configuration =
        AppUpdateSourceConfiguration::fromValue(feedUrl, channel);

    fuzz::require(configuration.isUsable() == !configuration.message.has_value(),
                  "a message exactly when updating is off");
    fuzz::require(!configuration.feedUrl || configuration.channel, "no feed without a channel");
    if (const std::optional<QUrl> &url = configuration.feedUrl) {
        fuzz::require(url->isValid() &&
                          url->scheme().compare(QLatin1String("https"), Qt::CaseInsensitive) == 0 &&
                          !url->host().isEmpty(),
                      "an https feed with a host");
        fuzz::require(url->userInfo().isEmpty() && !url->hasQuery() && !url->hasFragment(),
                      "a feed without user information, query or fragment");
    }
    const QString name = channel.trimmed().toLower();
    fuzz::require(configuration.channel.has_value() ==
                      (name == QLatin1String("stable") || name == QLatin1String("beta")),
                  "only the two channels");
    return 0;
}

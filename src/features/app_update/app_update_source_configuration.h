#pragma once

#include "features/app_update/update_models.h"

#include <QString>
#include <QUrl>
#include <optional>

namespace ovrel {

// Where updates come from, fixed when the program is built. Usable exactly when both the feed URL and
// the channel are present; otherwise `message` says why updating is off.
struct AppUpdateSourceConfiguration
{
    std::optional<QUrl> feedUrl;
    std::optional<UpdateChannel> channel;
    std::optional<QString> message;

    bool isUsable() const { return feedUrl.has_value() && channel.has_value(); }

    static AppUpdateSourceConfiguration fromValue(const QString &feedUrl, const QString &channel);
    // The build's OVREL_UPDATE_FEED_URL and OVREL_UPDATE_CHANNEL.
    static AppUpdateSourceConfiguration fromEnvironment();

    static inline const QString channelMessage =
        QStringLiteral("应用更新通道配置无效，仅允许 stable 或 beta。");
    static inline const QString disabledMessage = QStringLiteral("应用更新源未启用。");
    static inline const QString addressMessage =
        QStringLiteral("应用更新源配置无效，仅允许不含凭据、查询参数和片段的 HTTPS 地址。");
};

} // namespace ovrel

#include "features/account_security/account_security_readers.h"

#include "core/iso_time.h"
#include "core/json.h"
#include "features/account_security/account_security_exception.h"

#include <boost/json/value.hpp>
#include <string_view>

namespace ovrel::account_security_readers {
namespace {

[[noreturn]] void malformed()
{
    throw AccountSecurityException(FailureKind::protocol, QStringLiteral("服务响应格式异常，请稍后重试。"));
}

void refuse(const char *)
{
    malformed();
}

constexpr json::StrictFields fields(&refuse);

const boost::json::value *find(const boost::json::object &object, std::string_view key)
{
    return object.if_contains(boost::json::string_view(key.data(), key.size()));
}

// Present, a text and not empty; white space counts as content.
QString requiredText(const boost::json::object &object, std::string_view key)
{
    return fields.requiredString(object, key);
}

bool requiredBool(const boost::json::object &object, std::string_view key)
{
    return fields.requiredBool(object, key);
}

QDateTime dateTimeOf(const QString &text)
{
    const std::optional<QDateTime> time = parseIsoTime(text, ZonelessTime::asLocal);
    if (!time)
        malformed();
    return *time;
}

QDateTime requiredDateTime(const boost::json::object &object, std::string_view key)
{
    return dateTimeOf(requiredText(object, key));
}

// Absent or null; otherwise a required date-time (so an empty text fails).
void optionalDateTime(const boost::json::object &object, std::string_view key)
{
    const boost::json::value *value = find(object, key);
    if (!value || value->is_null())
        return;
    requiredDateTime(object, key);
}

void optionalText(const boost::json::object &object, std::string_view key)
{
    fields.optionalString(object, key);
}

const boost::json::object &asObject(const boost::json::value &value)
{
    return fields.elementObject(value);
}

DeviceSession parseDevice(const boost::json::object &item)
{
    requiredText(item, "id");
    DeviceSession session;
    session.deviceId = requiredText(item, "device_id");
    const std::optional<DeviceSessionPlatform> platform =
        parseDeviceSessionPlatform(requiredText(item, "platform"));
    if (!platform)
        malformed();
    session.platform = *platform;
    session.deviceName = requiredText(item, "device_name");
    session.appVersion = requiredText(item, "app_version");
    session.current = requiredBool(item, "current");
    session.lastSeenAt = requiredDateTime(item, "last_seen_at");
    requiredDateTime(item, "expires_at");
    session.revoked = requiredBool(item, "revoked");
    optionalDateTime(item, "revoked_at");
    return session;
}

int defaultPort(const QString &scheme)
{
    if (scheme == QLatin1String("https"))
        return 443;
    if (scheme == QLatin1String("http"))
        return 80;
    return -1;
}

} // namespace

void throwMalformed()
{
    malformed();
}

boost::json::object decodeObject(QByteArrayView body)
{
    try {
        return json::parseObject(body);
    } catch (const json::JsonFormatError &) {
        malformed();
    }
}

QList<DeviceSession> parseDeviceSessions(const boost::json::object &answer)
{
    const boost::json::value *items = find(answer, "items");
    if (!items || !items->is_array())
        malformed();
    QList<DeviceSession> sessions;
    sessions.reserve(static_cast<qsizetype>(items->get_array().size()));
    for (const boost::json::value &item : items->get_array())
        sessions.append(parseDevice(asObject(item)));
    return sessions;
}

AccountExportJob parseExportJob(const boost::json::object &answer)
{
    if (const boost::json::value *error = find(answer, "error"); error && !error->is_null())
        optionalText(asObject(*error), "code");
    AccountExportJob job;
    job.id = requiredText(answer, "id");
    const std::optional<AccountExportStatus> status =
        parseAccountExportStatus(requiredText(answer, "status"));
    if (!status)
        malformed();
    job.status = *status;
    job.createdAt = requiredDateTime(answer, "created_at");
    optionalDateTime(answer, "completed_at");
    job.expiresAt = requiredDateTime(answer, "expires_at");
    return job;
}

ExportDownloadTicket parseDownloadTicket(const boost::json::object &answer)
{
    if (!requiredBool(answer, "single_use"))
        malformed();
    requiredDateTime(answer, "expires_at");
    return ExportDownloadTicket{requiredText(answer, "ticket_url")};
}

AccountDeletionChallenge parseDeletionChallenge(const boost::json::object &answer)
{
    AccountDeletionChallenge challenge;
    challenge.id = requiredText(answer, "id");
    challenge.confirmationPhrase = requiredText(answer, "confirmation_phrase");
    requiredDateTime(answer, "expires_at");
    return challenge;
}

AccountDeletionRequest parseDeletionRequest(const boost::json::object &answer)
{
    requiredText(answer, "id");
    if (!parseAccountDeletionStatus(requiredText(answer, "status")))
        malformed();
    requiredDateTime(answer, "active_data_inaccessible_at");
    return AccountDeletionRequest{requiredDateTime(answer, "backup_expiry_deadline")};
}

std::optional<QString> errorCode(QByteArrayView body)
{
    try {
        const boost::json::object object = json::parseObject(body);
        const boost::json::value *code = find(object, "code");
        if (code && code->is_string())
            return json::StrictFields::textOf(code->get_string());
    } catch (const json::JsonFormatError &) {
    }
    return std::nullopt;
}

QString messageFor(int status, const std::optional<QString> &code)
{
    if (status == 400 || status == 422)
        return QStringLiteral("确认内容不正确或已经过期，请重新操作。");
    if (status == 404)
        return QStringLiteral("记录已不存在或下载票据已失效。");
    if (status == 409)
        return QStringLiteral("账号状态已发生变化，请刷新后重试。");
    if (status == 429)
        return QStringLiteral("操作过于频繁，请稍后再试。");
    if (status >= 500)
        return QStringLiteral("服务暂时不可用，请稍后重试。");
    if (code == QLatin1String("VALIDATION_ERROR"))
        return QStringLiteral("请求内容不完整，请检查后重试。");
    return QStringLiteral("请求未能完成，请稍后重试。");
}

QUrl validatedTicketUri(const QString &ticketUrl, const QUrl &baseUrl)
{
    const QUrl reference(ticketUrl, QUrl::StrictMode);
    if (!reference.isValid())
        malformed();
    const QUrl url = baseUrl.resolved(reference);
    if (!url.isValid() || url.host().isEmpty() || !url.userInfo().isEmpty() || url.hasQuery() ||
        url.hasFragment())
        malformed();
    const int port = url.port(defaultPort(url.scheme()));
    if (port < 0 || url.scheme() != baseUrl.scheme() || url.host() != baseUrl.host() ||
        port != baseUrl.port(defaultPort(baseUrl.scheme())))
        malformed();
    return url;
}

QString exportFilename(const QDateTime &createdAt)
{
    const QDate day = createdAt.toLocalTime().date();
    return QStringLiteral("ovrelchat-export-") + QString::number(day.year()) + QLatin1Char('-') +
           QStringLiteral("%1").arg(day.month(), 2, 10, QLatin1Char('0')) + QLatin1Char('-') +
           QStringLiteral("%1").arg(day.day(), 2, 10, QLatin1Char('0')) + QStringLiteral(".zip");
}

} // namespace ovrel::account_security_readers

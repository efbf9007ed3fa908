#include "features/usage/http_usage_repository.h"

#include "core/argument_error.h"
#include "core/url_encoding.h"
#include "features/usage/usage_readers.h"
#include "features/usage/usage_repository_exception.h"
#include "network/authenticated_request.h"

#include <exception>
#include <utility>

namespace ovrel {
namespace {

UsageRepositoryException connectivity(const QString &message)
{
    return {FailureKind::connectivity, message};
}

// One URI component, as ECMAScript's encodeURIComponent writes it: letters, digits and
// - _ . ! ~ * ' ( ) stay, everything else is escaped (UTF-8, upper-case hex).
QString encodeComponent(const QString &value)
{
    static constexpr char hex[] = "0123456789ABCDEF";
    QByteArray out;
    for (const char ch : value.toUtf8()) {
        const auto c = static_cast<unsigned char>(ch);
        const bool kept = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                          c == '-' || c == '_' || c == '.' || c == '!' || c == '~' || c == '*' || c == '\'' ||
                          c == '(' || c == ')';
        if (kept) {
            out.append(ch);
        } else {
            out.append('%');
            out.append(hex[c >> 4]);
            out.append(hex[c & 0x0F]);
        }
    }
    return QString::fromLatin1(out);
}

// The trimmed id as one path segment. A blank id names nothing; "." and ".." would name the
// parent path (the account's own summary in place of a conversation's), so they are refused too.
QString requiredOpaqueId(const QString &id, const QString &name)
{
    const QString trimmed = id.trimmed();
    if (trimmed.isEmpty())
        throw ArgumentError(QStringLiteral("不能为空"), name, id);
    if (trimmed == QLatin1String(".") || trimmed == QLatin1String(".."))
        throw ArgumentError(QStringLiteral("不是有效的标识"), name, id);
    return encodeComponent(trimmed);
}

UsageRepositoryException statusFailure(int status, QByteArrayView body)
{
    const std::optional<QString> code = usage_readers::errorCode(body);
    QString message;
    if (status == 404)
        message = QStringLiteral("没有找到对应的用量记录。");
    else if (status == 403)
        message = QStringLiteral("当前账号无权查看这项用量。");
    else if (status == 422 || code == QLatin1String("VALIDATION_ERROR"))
        message = QStringLiteral("用量筛选条件无效，请调整后重试。");
    else if (status == 429)
        message = QStringLiteral("用量查询过于频繁，请稍后重试。");
    else if (status < 500)
        message = QStringLiteral("用量数据未能加载，请稍后重试。");
    else
        message = QStringLiteral("用量服务暂时不可用，请稍后重试。");
    return {status < 500 ? FailureKind::rejected : FailureKind::connectivity, message, status};
}

[[noreturn]] void rethrowAsUsageFailure(std::exception_ptr failure)
{
    try {
        std::rethrow_exception(failure);
    } catch (const HttpTimeoutError &) {
        throw connectivity(QStringLiteral("用量数据加载超时，请检查网络后重试。"));
    } catch (const HttpNetworkError &) {
        throw connectivity(QStringLiteral("无法连接 OvrelChat 服务，请检查网络后重试。"));
    } catch (const AuthenticatedRequestException &error) {
        if (error.kind() == AuthenticatedRequestFailureKind::credentialUnavailable)
            throw UsageRepositoryException(FailureKind::authentication,
                                           QStringLiteral("为保护账号，请重新登录后继续。"), 401);
        throw connectivity(QStringLiteral("登录状态暂时无法续期，请检查网络后重试。"));
    }
}

} // namespace

HttpUsageRepository::HttpUsageRepository(AuthCallbacks callbacks, const QString &baseUrl,
                                         HttpClientSettings settings)
    : m_core(std::make_shared<HttpClientCore>(baseUrl, std::move(callbacks), std::move(settings)))
{
}

HttpUsageRepository::~HttpUsageRepository()
{
    m_core->close();
}

void HttpUsageRepository::close()
{
    m_core->close();
}

QCoro::Task<QByteArray> HttpUsageRepository::get(QString path,
                                                 QList<std::pair<QString, QString>> parameters) const
{
    QUrl url = m_core->resolve(path);
    if (!parameters.isEmpty())
        url.setQuery(QString::fromLatin1(encodeQuery(parameters)), QUrl::StrictMode);
    RequestBuilder builder = [url](const HeaderList &authorization) {
        HeaderList headers = authorization;
        headers.append({QByteArrayLiteral("accept"), QByteArrayLiteral("application/json")});
        return HttpRequest{QByteArrayLiteral("GET"), url, std::move(headers), std::nullopt};
    };
    auto attempt = m_core->authorized(std::move(builder));
    HttpResponse response;
    try {
        response = co_await std::move(attempt);
    } catch (...) {
        rethrowAsUsageFailure(std::current_exception());
    }
    if (response.status != 200)
        throw statusFailure(response.status, response.body);
    co_return std::move(response.body);
}

QCoro::Task<UsageSummary> HttpUsageRepository::getAccountSummary(UsageQuery query)
{
    auto request = get(QStringLiteral("usage/summary"), query.toQueryParameters());
    const QByteArray body = co_await std::move(request);
    co_return usage_readers::parseSummary(usage_readers::decodeObject(body));
}

QCoro::Task<UsageEventPage> HttpUsageRepository::listAccountEvents(UsageEventsRequest request)
{
    QList<std::pair<QString, QString>> parameters = request.query.toQueryParameters();
    if (request.cursor && !request.cursor->trimmed().isEmpty())
        parameters.append({QStringLiteral("cursor"), request.cursor->trimmed()});
    parameters.append({QStringLiteral("limit"), QString::number(request.limit)});
    auto fetch = get(QStringLiteral("usage/events"), std::move(parameters));
    const QByteArray body = co_await std::move(fetch);
    co_return usage_readers::parseEventPage(usage_readers::decodeObject(body));
}

QCoro::Task<UsageSummary> HttpUsageRepository::getConversationSummary(QString conversationId)
{
    const QString id = requiredOpaqueId(conversationId, QStringLiteral("conversationId"));
    auto fetch = get(QStringLiteral("conversations/") + id + QStringLiteral("/usage/summary"), {});
    const QByteArray body = co_await std::move(fetch);
    co_return usage_readers::parseSummary(usage_readers::decodeObject(body));
}

QCoro::Task<UsageGenerationRunDetails> HttpUsageRepository::getGenerationRunUsage(QString generationRunId)
{
    const QString id = requiredOpaqueId(generationRunId, QStringLiteral("generationRunId"));
    auto fetch = get(QStringLiteral("generation-runs/") + id + QStringLiteral("/usage"), {});
    const QByteArray body = co_await std::move(fetch);
    co_return usage_readers::parseGenerationRunDetails(usage_readers::decodeObject(body));
}

} // namespace ovrel

/*
 * Turns the service's attachment JSON into records and checks upload headers, upload URLs,
 * download ticket URLs and image bytes. The record readers pull their fields through the shared
 * strict readers and stop at the first fault, so the order of the checks decides which message the
 * caller gets. An upload intent passes through the header and URL checks on its way, while the
 * ticket and signature checks stand on their own. The signature check answers with a bool; the
 * others throw.
 */
#include "features/chat_client/attachment_readers.h"

#include "core/json.h"
#include "features/chat_client/chat_readers.h"

#include <QRegularExpression>
#include <QSet>
#include <QStringList>
#include <boost/json/string.hpp>

namespace ovrel {
namespace {

using namespace chat_json;

// The pattern is anchored, so the whole name has to match and an empty one fails. It admits ASCII
// only, which is why the later toLatin1() of a name loses nothing.
bool isHeaderName(const QString &name)
{
    static const QRegularExpression pattern(
        QRegularExpression::anchoredPattern(QStringLiteral("[!#$%&'*+\\-.^_`|~0-9A-Za-z]+")));
    return pattern.match(name).hasMatch();
}

// Tab is the one control character a header value may hold; CR and LF would split the header.
bool isHeaderValue(const QString &value)
{
    // Counts UTF-16 units, not the bytes sent: 8,192 Chinese characters of one unit each pass and
    // become 24,576 bytes in UTF-8.
    if (value.size() > attachment_limits::uploadHeaderValueUnits)
        return false;
    for (const QChar c : value) {
        const char16_t unit = c.unicode();
        if ((unit < 32 && unit != 9) || unit == 127)
            return false;
    }
    return true;
}

// Splits the path while it is still encoded, so a "%2F" stays inside its segment instead of adding
// one. One leading slash is removed first; "/api/" then gives "api" alone with dropEmpty, and
// "api" plus an empty segment without it.
QStringList pathSegments(const QUrl &url, bool dropEmpty)
{
    return url.path(QUrl::FullyEncoded)
        .sliced(url.path(QUrl::FullyEncoded).startsWith(QLatin1Char('/')) ? 1 : 0)
        .split(QLatin1Char('/'), dropEmpty ? Qt::SkipEmptyParts : Qt::KeepEmptyParts);
}

// Fills in the default port, so that an https URL without a port compares equal to one with
// ":443".
int effectivePort(const QUrl &url)
{
    return url.port(url.scheme() == QLatin1String("https") ? 443 : 80);
}

// The caller has to make sure that at + 4 bytes exist. Going through unsigned char keeps bytes of
// 0x80 and above from being sign-extended. The bytes 24 00 00 00 (hex) read as 36.
quint32 littleEndian32(QByteArrayView bytes, qsizetype at)
{
    const auto byte = [&](qsizetype i) {
        return static_cast<quint32>(static_cast<unsigned char>(bytes[at + i]));
    };
    return byte(0) | (byte(1) << 8) | (byte(2) << 16) | (byte(3) << 24);
}

} // namespace

ChatAttachment parseChatAttachment(const boost::json::object &object)
{
    if (fields.requiredString(object, "purpose") != QLatin1String("CHAT_ATTACHMENT"))
        fields.fail("附件用途无效。");
    static const QRegularExpression digest(
        QRegularExpression::anchoredPattern(QStringLiteral("[a-f0-9]{64}")));
    // The digest is only checked for its form, since ChatAttachment has no field for it. Digest
    // and size share one message; a size of 0 fails and exactly 52,428,800 passes.
    const QString sha256 = fields.requiredString(object, "sha256");
    const qint64 size = fields.requiredInt(object, "size_bytes");
    if (!digest.match(sha256).hasMatch() || size < 1 || size > attachment_limits::recordBytes)
        fields.fail("附件元数据无效。");

    ChatAttachment attachment;
    attachment.id = fields.requiredString(object, "id");
    attachment.filename = fields.requiredString(object, "filename");
    // kind() compares with a lower-case "image/", so both media types are normalised before they
    // are stored.
    attachment.declaredMediaType = fields.requiredString(object, "declared_media_type").toLower();
    if (auto detected = fields.optionalString(object, "detected_media_type"))
        attachment.detectedMediaType = detected->toLower();
    const auto status = parseChatAttachmentStatus(fields.requiredString(object, "status"));
    if (!status)
        fields.fail("服务返回了未知的附件状态。");
    attachment.status = *status;
    attachment.rejectionCode = fields.optionalString(object, "rejection_code");
    attachment.version = fields.requiredInt(object, "version");
    attachment.sizeBytes = size;
    return attachment;
}

HeaderList parseRequiredUploadHeaders(const boost::json::value &headers)
{
    const auto invalid = [] { fields.fail("附件上传请求头无效。"); };
    if (!headers.is_object())
        invalid();
    const auto &entries = headers.get_object();
    if (entries.size() > static_cast<std::size_t>(attachment_limits::uploadHeaderEntries))
        invalid();
    static const QSet<QString> forbidden = {QStringLiteral("authorization"), QStringLiteral("cookie"),
                                            QStringLiteral("host"), QStringLiteral("proxy-authorization")};
    QSet<QString> seen;
    HeaderList out;
    for (const auto &entry : entries) {
        const QString name = json::toQString(std::string_view(entry.key().data(), entry.key().size()));
        const QString lower = name.toLower();
        // The lower-case form serves the comparisons only: "Host" is refused through "host", and
        // "X-A" followed by "x-a" is a duplicate, while the output keeps the spelling received.
        if (!isHeaderName(name) || seen.contains(lower) || forbidden.contains(lower))
            invalid();
        seen.insert(lower);
        if (!entry.value().is_string())
            invalid();
        const QString value = json::StrictFields::textOf(entry.value().get_string());
        if (!isHeaderValue(value))
            invalid();
        out.append({name.toLatin1(), value.toUtf8()});
    }
    return out;
}

QUrl validatedUploadUri(const QString &text)
{
    // StrictMode makes Qt reject malformed text instead of repairing it, so the URL returned is
    // the one the service wrote.
    const QUrl url(text, QUrl::StrictMode);
    if (!url.isValid() || url.scheme() != QLatin1String("https") || url.authority().isEmpty() ||
        url.host().isEmpty() || !url.userInfo().isEmpty() || url.hasFragment())
        fields.fail("附件上传地址无效。");
    return url;
}

AttachmentUploadIntent parseAttachmentUploadIntent(const boost::json::object &object, const QDateTime &now)
{
    if (fields.requiredString(object, "status") != QLatin1String("UPLOAD_PENDING"))
        fields.fail("附件上传授权状态无效。");
    const auto &upload = fields.requiredObject(object, "upload");
    AttachmentUploadIntent intent;
    // Upper-cased before the comparison, so "put" is accepted and stored as "PUT".
    intent.method = fields.requiredString(upload, "method").toUpper();
    if (intent.method != QLatin1String("PUT") && intent.method != QLatin1String("POST"))
        fields.fail("附件上传方法无效。");
    intent.requiredHeaders =
        parseRequiredUploadHeaders(json::StrictFields::valueAt(upload, "required_headers"));
    intent.expiresAt = requiredDateTime(object, "expires_at");
    // An expiry equal to now already counts as expired.
    if (!(intent.expiresAt > now))
        fields.fail("附件上传授权已过期。");
    intent.id = fields.requiredString(object, "id");
    intent.attachmentId = fields.requiredString(object, "attachment_id");
    intent.url = validatedUploadUri(fields.requiredString(upload, "url"));
    return intent;
}

QUrl validatedDownloadTicket(const QString &text, const QUrl &apiBaseUrl)
{
    static const QRegularExpression token(QRegularExpression::anchoredPattern(QStringLiteral(
        "[0-9a-fA-F]{8}-[0-9a-fA-F]{4}-[1-5][0-9a-fA-F]{3}-[89aAbB][0-9a-fA-F]{3}-[0-9a-fA-F]{12}"
        "\\.[A-Za-z0-9_-]{43}")));
    const auto invalid = [] { fields.fail("表情下载地址无效。"); };
    const QUrl url(text, QUrl::StrictMode);
    const QString scheme = url.scheme();
    if (!url.isValid() || url.authority().isEmpty() ||
        (scheme != QLatin1String("https") && scheme != QLatin1String("http")))
        invalid();
    // Scheme, host and port all have to equal those of the API, so http passes only when the base
    // URL itself uses http.
    if (scheme != apiBaseUrl.scheme() || url.host() != apiBaseUrl.host() ||
        effectivePort(url) != effectivePort(apiBaseUrl))
        invalid();
    if (!url.userInfo().isEmpty() || url.hasQuery() || url.hasFragment())
        invalid();

    const QStringList base = pathSegments(apiBaseUrl, true);
    // Empty segments are dropped from the base but kept here. With a base path of "/api/",
    // "/api/attachment-downloads/TOKEN" has the three segments required (1 + 2), while a doubled
    // or trailing slash makes four and fails.
    const QStringList path = pathSegments(url, false);
    if (path.size() != base.size() + 2)
        invalid();
    for (qsizetype i = 0; i < base.size(); ++i) {
        if (path[i] != base[i])
            invalid();
    }
    if (path[base.size()] != QLatin1String("attachment-downloads") ||
        !token.match(path[base.size() + 1]).hasMatch())
        invalid();
    return url;
}

bool matchesImageSignature(QByteArrayView bytes, const QString &mediaType)
{
    // Twenty bytes are the 8-byte signature plus the 12-byte end chunk, so the two cannot overlap.
    // The trailer needs its explicit length because it begins with zero bytes, which would end a C
    // string at once.
    if (mediaType == QLatin1String("image/png")) {
        return bytes.size() >= 20 && bytes.startsWith("\x89PNG\r\n\x1a\n") &&
               bytes.endsWith(QByteArrayView("\0\0\0\0IEND\xae\x42\x60\x82", 12));
    }
    if (mediaType == QLatin1String("image/jpeg"))
        return bytes.size() >= 4 && bytes.startsWith("\xff\xd8\xff") && bytes.endsWith("\xff\xd9");
    if (mediaType == QLatin1String("image/webp")) {
        // The RIFF length leaves out the first 8 bytes: a file of 44 bytes has to state 36. The
        // size test comes first because the later reads reach up to byte 12.
        return bytes.size() >= 12 && bytes.startsWith("RIFF") && bytes.sliced(8, 4) == "WEBP" &&
               littleEndian32(bytes, 4) == static_cast<quint64>(bytes.size()) - 8;
    }
    return false;
}

const QList<ChatStatusRule> &attachmentStatusRules()
{
    using Kind = FailureKind;
    // As overrides of chatStatusFailure these rows win over its general ones: a 422 then speaks of
    // the attachment instead of the persona and model settings, and a 503 keeps the connectivity
    // kind but gets its own text.
    static const QList<ChatStatusRule> rules = {
        {413, Kind::rejected, QStringLiteral("附件超过当前服务允许的大小，聊天附件上限为 25 MiB。")},
        {415, Kind::rejected, QStringLiteral("当前附件格式不受支持。")},
        {422, Kind::rejected, QStringLiteral("附件内容、大小或校验值不一致，请重新选择。")},
        {503, Kind::connectivity, QStringLiteral("当前部署尚未接入可用的对象存储和安全扫描，附件无法上传。")},
    };
    return rules;
}

} // namespace ovrel

#include "standin/attachment_routes.h"

#include "standin/route_support.h"
#include "standin/standin_json.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QHash>
#include <QRegularExpression>
#include <QSet>
#include <map>

namespace ovrel::standin {
namespace {

using json::fromQString;

constexpr qint64 maxUploadBytes = 26'214'400;

struct Record
{
    QString id;
    QString accountId;
    QString intentId;
    QString filename;
    QString declaredType;
    std::optional<QString> detectedType;
    qint64 sizeBytes = 0;
    QString sha256;
    QString status = QStringLiteral("UPLOAD_PENDING");
    std::optional<QString> rejectionCode;
    qint64 version = 1;
    int reads = 0;
    bool uploaded = false;
    QByteArray bytes;
    QString uploadToken;
    QString signature;
};

struct Store
{
    std::map<QString, Record> records; // by id
    QHash<QString, QString> intents;   // intent id -> record id
    QHash<QString, QString> uploads;   // upload token -> record id
    QHash<QString, QString> downloads; // ticket token -> record id
};

// One store per service state; the stand-in has one.
Store &storeOf(const State &state)
{
    static QHash<const State *, Store> stores;
    return stores[&state];
}

QString origin(const Request &request)
{
    return QStringLiteral("https://") + QString::fromLatin1(request.header("host").value_or("127.0.0.1"));
}

QString hexDigest(const QByteArray &bytes)
{
    return QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex());
}

bool allowedType(const QString &type)
{
    static const QSet<QString> types = {
        QStringLiteral("image/png"),        QStringLiteral("image/jpeg"),
        QStringLiteral("image/webp"),       QStringLiteral("application/pdf"),
        QStringLiteral("application/json"), QStringLiteral("text/plain"),
        QStringLiteral("text/markdown"),    QStringLiteral("application/octet-stream")};
    return types.contains(type);
}

boost::json::object recordJson(const Record &record)
{
    boost::json::object out;
    out["id"] = fromQString(record.id);
    out["purpose"] = "CHAT_ATTACHMENT";
    out["filename"] = fromQString(record.filename);
    out["declared_media_type"] = fromQString(record.declaredType);
    out["detected_media_type"] = record.detectedType ? boost::json::value(fromQString(*record.detectedType))
                                                     : boost::json::value(nullptr);
    out["size_bytes"] = record.sizeBytes;
    out["sha256"] = fromQString(record.sha256);
    out["status"] = fromQString(record.status);
    out["rejection_code"] = record.rejectionCode ? boost::json::value(fromQString(*record.rejectionCode))
                                                 : boost::json::value(nullptr);
    out["version"] = record.version;
    return out;
}

void setStatus(Record &record, const QString &status, std::optional<QString> code = std::nullopt)
{
    if (record.status == status)
        return;
    record.status = status;
    record.rejectionCode = std::move(code);
    ++record.version;
}

bool isFinal(const QString &status)
{
    return status == QLatin1String("READY") || status == QLatin1String("REJECTED") ||
           status == QLatin1String("FAILED") || status == QLatin1String("CANCELLED") ||
           status == QLatin1String("DELETED");
}

// One read moves the checks on by a step; the file's name scripts how they end.
void advance(Record &record)
{
    if (isFinal(record.status) || record.status == QLatin1String("UPLOAD_PENDING"))
        return;
    ++record.reads;
    const QString name = record.filename.toLower();
    if (record.reads == 1) {
        setStatus(record, QStringLiteral("SCANNING"));
        return;
    }
    if (name.contains(QLatin1String("slow")))
        return;
    if (name.contains(QLatin1String("malware")))
        setStatus(record, QStringLiteral("REJECTED"), QStringLiteral("MALWARE_DETECTED"));
    else if (name.contains(QLatin1String("bomb")))
        setStatus(record, QStringLiteral("REJECTED"), QStringLiteral("COMPRESSION_BOMB"));
    else
        setStatus(record, QStringLiteral("READY"));
}

// The media type the bytes show, for the types whose signature is checked.
std::optional<QString> detectedType(const QByteArray &bytes, const QString &declared)
{
    if (bytes.startsWith("\x89PNG\r\n\x1a\n"))
        return QStringLiteral("image/png");
    if (bytes.startsWith("\xff\xd8\xff"))
        return QStringLiteral("image/jpeg");
    if (bytes.size() >= 12 && bytes.startsWith("RIFF") && bytes.mid(8, 4) == "WEBP")
        return QStringLiteral("image/webp");
    if (declared.startsWith(QLatin1String("image/")))
        return std::nullopt;
    return declared;
}

Record *ownRecord(State &state, const Request &request, Exchange &exchange, const QString &id,
                  const Account **account)
{
    *account = state.authorize(request, exchange);
    if (!*account)
        return nullptr;
    Store &store = storeOf(state);
    const auto found = store.records.find(id);
    if (found == store.records.end() || found->second.accountId != (*account)->id) {
        exchange.problem(404, "NOT_FOUND", QStringLiteral("No such attachment"));
        return nullptr;
    }
    return &found->second;
}

Record *ownIntent(State &state, const Request &request, Exchange &exchange)
{
    const Account *account = state.authorize(request, exchange);
    if (!account)
        return nullptr;
    Store &store = storeOf(state);
    const QString recordId = store.intents.value(request.parameters.value(QStringLiteral("id")));
    const auto found = store.records.find(recordId);
    if (found == store.records.end() || found->second.accountId != account->id) {
        exchange.problem(404, "NOT_FOUND", QStringLiteral("No such upload intent"));
        return nullptr;
    }
    return &found->second;
}

} // namespace

std::optional<ReadyAttachmentPart> readyAttachmentPart(const State &state, const QString &accountId,
                                                       const QString &attachmentId)
{
    const Store &store = storeOf(state);
    const auto found = store.records.find(attachmentId);
    if (found == store.records.end() || found->second.accountId != accountId ||
        found->second.status != QLatin1String("READY"))
        return std::nullopt;
    const Record &record = found->second;
    const QString type = record.detectedType.value_or(record.declaredType);
    return ReadyAttachmentPart{type.startsWith(QLatin1String("image/")) ? QStringLiteral("IMAGE")
                                                                        : QStringLiteral("FILE"),
                               record.filename};
}

void addAttachmentRoutes(RouteTable &routes, State &state)
{
    State *s = &state;

    routes.add("POST", QStringLiteral("/v1/attachment-upload-intents"),
               [s](const Request &request, auto exchange) {
                   const Account *account = s->authorize(request, *exchange);
                   if (!account)
                       return;
                   const auto body = request.jsonBody();
                   const auto purpose = body ? textAt(*body, "purpose") : std::nullopt;
                   const auto filename = body ? textAt(*body, "filename") : std::nullopt;
                   const auto type = body ? textAt(*body, "declared_media_type") : std::nullopt;
                   const auto sha = body ? textAt(*body, "sha256") : std::nullopt;
                   const auto *size = body ? body->if_contains("size_bytes") : nullptr;
                   static const QRegularExpression digest(
                       QRegularExpression::anchoredPattern(QStringLiteral("[0-9a-f]{64}")));
                   if (purpose != QStringLiteral("CHAT_ATTACHMENT") || !filename ||
                       filename->trimmed().isEmpty() || !type || !sha || !digest.match(*sha).hasMatch() ||
                       !size || !size->is_int64() || size->get_int64() < 1) {
                       exchange->problem(422, "VALIDATION_ERROR", QStringLiteral("Malformed upload intent"));
                       return;
                   }
                   if (size->get_int64() > maxUploadBytes) {
                       exchange->problem(413, "PAYLOAD_TOO_LARGE", QStringLiteral("File too large"));
                       return;
                   }
                   if (!allowedType(type->toLower())) {
                       exchange->problem(415, "UNSUPPORTED_MEDIA_TYPE", QStringLiteral("Type not supported"));
                       return;
                   }
                   Record record;
                   record.id = State::newId();
                   record.accountId = account->id;
                   record.intentId = State::newId();
                   record.filename = *filename;
                   record.declaredType = type->toLower();
                   record.sizeBytes = size->get_int64();
                   record.sha256 = *sha;
                   record.uploadToken = State::newToken();
                   record.signature = State::newToken();
                   Store &store = storeOf(*s);
                   store.intents.insert(record.intentId, record.id);
                   store.uploads.insert(record.uploadToken, record.id);

                   boost::json::object headers;
                   headers["content-type"] = fromQString(record.declaredType);
                   headers["x-upload-sha256"] = fromQString(record.sha256);
                   boost::json::object upload;
                   upload["method"] = "PUT";
                   upload["url"] =
                       fromQString(origin(request) + QStringLiteral("/v1/attachment-uploads/") +
                                   record.uploadToken + QStringLiteral("?signature=") + record.signature);
                   upload["required_headers"] = std::move(headers);
                   boost::json::object intent;
                   intent["id"] = fromQString(record.intentId);
                   intent["attachment_id"] = fromQString(record.id);
                   intent["status"] = "UPLOAD_PENDING";
                   intent["upload"] = std::move(upload);
                   intent["expires_at"] = fromQString(isoAhead(15));
                   store.records.emplace(record.id, std::move(record));
                   exchange->json(201, intent);
               });

    // The pre-signed upload: the signature and the required headers are the credential.
    routes.add(
        "PUT", QStringLiteral("/v1/attachment-uploads/:token"), [s](const Request &request, auto exchange) {
            Store &store = storeOf(*s);
            const auto found =
                store.records.find(store.uploads.value(request.parameters.value(QStringLiteral("token"))));
            if (found == store.records.end() ||
                request.query.queryItemValue(QStringLiteral("signature")) != found->second.signature) {
                exchange->problem(403, "SIGNATURE_INVALID", QStringLiteral("Upload signature refused"));
                return;
            }
            Record &record = found->second;
            const auto type = request.header("content-type");
            const auto digest = request.header("x-upload-sha256");
            if (!type || !digest || QString::fromLatin1(*type) != record.declaredType ||
                QString::fromLatin1(*digest) != record.sha256) {
                exchange->problem(400, "HEADER_MISSING",
                                  QStringLiteral("Required upload header missing or wrong"));
                return;
            }
            if (record.status != QLatin1String("UPLOAD_PENDING")) {
                exchange->problem(409, "UPLOAD_CLOSED", QStringLiteral("Upload no longer open"));
                return;
            }
            const QByteArray &body = request.wire.body;
            if (body.size() != record.sizeBytes || hexDigest(body) != record.sha256) {
                exchange->problem(422, "CHECKSUM_MISMATCH", QStringLiteral("Size or digest differs"));
                return;
            }
            record.bytes = body;
            record.uploaded = true;
            exchange->empty(200);
        });

    routes.add("POST", QStringLiteral("/v1/attachment-upload-intents/:id/completions"),
               [s](const Request &request, auto exchange) {
                   Record *record = ownIntent(*s, request, *exchange);
                   if (!record)
                       return;
                   const auto body = request.jsonBody();
                   const auto sha = body ? textAt(*body, "sha256") : std::nullopt;
                   const auto *size = body ? body->if_contains("size_bytes") : nullptr;
                   if (!record->uploaded || record->status != QLatin1String("UPLOAD_PENDING")) {
                       exchange->problem(409, "UPLOAD_INCOMPLETE", QStringLiteral("Nothing uploaded"));
                       return;
                   }
                   if (sha != record->sha256 || !size || !size->is_int64() ||
                       size->get_int64() != record->sizeBytes) {
                       exchange->problem(422, "CHECKSUM_MISMATCH", QStringLiteral("Size or digest differs"));
                       return;
                   }
                   record->detectedType = detectedType(record->bytes, record->declaredType);
                   setStatus(*record, QStringLiteral("VALIDATING"));
                   exchange->json(202, recordJson(*record));
               });

    routes.add("POST", QStringLiteral("/v1/attachment-upload-intents/:id/cancellations"),
               [s](const Request &request, auto exchange) {
                   Record *record = ownIntent(*s, request, *exchange);
                   if (!record)
                       return;
                   if (!isFinal(record->status))
                       setStatus(*record, QStringLiteral("CANCELLED"));
                   exchange->json(200, recordJson(*record));
               });

    routes.add("GET", QStringLiteral("/v1/attachments/:id"), [s](const Request &request, auto exchange) {
        const Account *account = nullptr;
        Record *record =
            ownRecord(*s, request, *exchange, request.parameters.value(QStringLiteral("id")), &account);
        if (!record)
            return;
        advance(*record);
        exchange->json(200, recordJson(*record));
    });

    routes.add("DELETE", QStringLiteral("/v1/attachments/:id"), [s](const Request &request, auto exchange) {
        const Account *account = nullptr;
        Record *record =
            ownRecord(*s, request, *exchange, request.parameters.value(QStringLiteral("id")), &account);
        if (!record)
            return;
        const auto ifMatch = request.header("if-match");
        if (!ifMatch) {
            exchange->problem(428, "PRECONDITION_REQUIRED", QStringLiteral("if-match required"));
            return;
        }
        if (*ifMatch != "\"" + QByteArray::number(record->version) + "\"") {
            exchange->problem(409, "VERSION_CONFLICT", QStringLiteral("Stale version"));
            return;
        }
        setStatus(*record, QStringLiteral("DELETED"));
        record->bytes.clear();
        exchange->empty(204);
    });

    routes.add("POST", QStringLiteral("/v1/attachments/:id/download-tickets"),
               [s](const Request &request, auto exchange) {
                   const Account *account = nullptr;
                   Record *record = ownRecord(*s, request, *exchange,
                                              request.parameters.value(QStringLiteral("id")), &account);
                   if (!record)
                       return;
                   if (record->status != QLatin1String("READY")) {
                       exchange->problem(409, "ATTACHMENT_NOT_READY", QStringLiteral("Attachment not ready"));
                       return;
                   }
                   // The client takes tickets of the form <uuid>.<43 base64url characters>.
                   const QString token = State::newId() + QLatin1Char('.') + State::newToken();
                   storeOf(*s).downloads.insert(token, record->id);
                   boost::json::object ticket;
                   ticket["attachment_id"] = fromQString(record->id);
                   ticket["single_use"] = true;
                   ticket["expires_at"] = fromQString(isoAhead(5));
                   ticket["ticket_url"] =
                       fromQString(origin(request) + QStringLiteral("/v1/attachment-downloads/") + token);
                   exchange->json(201, ticket);
               });

    // The ticket is the credential: no authorization, and one use only.
    routes.add(
        "GET", QStringLiteral("/v1/attachment-downloads/:token"), [s](const Request &request, auto exchange) {
            Store &store = storeOf(*s);
            const QString recordId = store.downloads.take(request.parameters.value(QStringLiteral("token")));
            const auto found = store.records.find(recordId);
            if (recordId.isEmpty() || found == store.records.end() ||
                found->second.status != QLatin1String("READY")) {
                exchange->problem(404, "TICKET_INVALID", QStringLiteral("Ticket used or unknown"));
                return;
            }
            const Record &record = found->second;
            exchange->whole(200,
                            {{"content-type", record.detectedType.value_or(record.declaredType).toLatin1()}},
                            record.bytes);
        });

    routes.add("POST", QStringLiteral("/control/attachments/deleted"),
               [s](const Request &request, auto exchange) {
                   if (!admitted(*s, request, *exchange))
                       return;
                   const auto body = request.jsonBody();
                   const auto filename = body ? textAt(*body, "filename") : std::nullopt;
                   for (const auto &[id, record] : storeOf(*s).records)
                       if (record.filename == filename && record.status == QLatin1String("DELETED")) {
                           exchange->empty(204);
                           return;
                       }
                   exchange->problem(404, "NOT_FOUND", QStringLiteral("No deleted record of that name"));
               });
}

} // namespace ovrel::standin

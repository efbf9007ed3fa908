/*
 * Validates the values a client pushes to the sync server and carries each one through its stored
 * states. A SyncMutation is written as canonical JSON, and those bytes are both the stored payload
 * and the input of the SHA-256 request fingerprint. OutboxRecord::pending builds a new row from a
 * mutation; restore rebuilds a stored one only after its columns, payload and fingerprint are
 * shown to agree. A record then moves from pending to sending with markSending, and on with
 * complete or returnToPending, each of which returns a changed copy and leaves the original alone.
 * Values that break a rule raise ArgumentError, input of the wrong shape SyncFormatError, and a
 * forbidden state change SyncStateError.
 */
#include "features/sync/outbox_models.h"

#include "core/wire_enum.h"
#include "features/sync/canonical_json.h"
#include "features/sync/sync_text.h"

#include <QCryptographicHash>
#include <algorithm>
#include <array>
#include <utility>

namespace ovrel {
namespace {

constexpr std::array<std::pair<SyncMutationResultStatus, const char *>, 4> mutationResultStatuses{{
    {SyncMutationResultStatus::applied, "APPLIED"},
    {SyncMutationResultStatus::replayed, "REPLAYED"},
    {SyncMutationResultStatus::conflict, "CONFLICT"},
    {SyncMutationResultStatus::rejected, "REJECTED"},
}};

// The state column holds these texts, so rows already stored stop parsing if one of them is
// changed here.
constexpr std::array<std::pair<OutboxState, const char *>, 5> outboxStates{{
    {OutboxState::pending, "PENDING"},
    {OutboxState::sending, "SENDING"},
    {OutboxState::acknowledged, "ACKNOWLEDGED"},
    {OutboxState::conflict, "CONFLICT"},
    {OutboxState::rejected, "REJECTED"},
}};

[[noreturn]] void argumentFailure(const char *message, const QString &name, const QString &value)
{
    throw ArgumentError(QString::fromLatin1(message), name, value);
}

// Being noreturn, it lets functions that return a value end with this call and no return statement
// after it.
[[noreturn]] void formatFailure(const QString &message)
{
    throw SyncFormatError(message);
}

// Goes through WTF-8 because a QString may hold a lone surrogate, which plain UTF-8 cannot
// express; the identifier then reaches the canonical writer unchanged and is escaped there.
boost::json::string jsonString(const QString &text)
{
    const QByteArray bytes = toWtf8(text);
    return boost::json::string(std::string_view(bytes.constData(), static_cast<std::size_t>(bytes.size())));
}

// A non-empty text under `key`, else "Missing or invalid <key>".
QString requiredText(const boost::json::object &object, const char *key)
{
    // A missing key, null, another type, an empty string and bytes that do not decode all fall
    // through to the same failure at the end.
    const auto *value = object.if_contains(key);
    if (value && value->is_string()) {
        const auto &s = value->get_string();
        if (!s.empty()) {
            if (auto text = fromWtf8(std::string_view(s.data(), s.size())))
                return *text;
        }
    }
    formatFailure(QStringLiteral("Missing or invalid ") + QLatin1String(key));
}

// Moves the object into shared constant memory, so the copies made by each state transition share
// one JSON tree. A null pointer means the object was absent; an empty object still gets a pointer,
// which keeps the two cases apart.
std::shared_ptr<const boost::json::object> share(std::optional<boost::json::object> object)
{
    if (!object)
        return nullptr;
    return std::make_shared<const boost::json::object>(std::move(*object));
}

// Declared ahead because sameJsonObject and sameJson call each other for nested values.
bool sameJson(const boost::json::value &a, const boost::json::value &b);

bool sameJsonObject(const boost::json::object &a, const boost::json::object &b)
{
    // Keys are unique within an object, so with equal sizes it is enough to find every key of one
    // in the other. The order of the keys does not matter.
    if (a.size() != b.size())
        return false;
    for (const auto &entry : a) {
        const boost::json::value *other = b.if_contains(entry.key());
        if (!other || !sameJson(entry.value(), *other))
            return false;
    }
    return true;
}

// JSON's own equality: a number is its value, whatever literal wrote it. Canonical JSON writes 1.0
// as 1, which reads back as an integer: the same patch.
bool sameJson(const boost::json::value &a, const boost::json::value &b)
{
    if (a.is_number() && b.is_number()) {
        if (a.is_double() || b.is_double())
            return a.to_number<double>() == b.to_number<double>();
        // Two integers are compared as integers, signed or unsigned, because a double cannot tell
        // 9007199254740992 from 9007199254740993.
        return a == b;
    }
    if (a.is_object() && b.is_object())
        return sameJsonObject(a.get_object(), b.get_object());
    if (a.is_array() && b.is_array()) {
        const boost::json::array &x = a.get_array();
        const boost::json::array &y = b.get_array();
        // The sizes are compared first because this form of std::equal reads as many elements of
        // the second array as the first one has. Unlike object keys, array elements must match in
        // order.
        return x.size() == y.size() && std::equal(x.begin(), x.end(), y.begin(), sameJson);
    }
    // Reached by strings, booleans, nulls and pairs of different kinds, such as an object and an
    // array, which are unequal.
    return a == b;
}

bool sameObject(const std::shared_ptr<const boost::json::object> &a,
                const std::shared_ptr<const boost::json::object> &b)
{
    // Two absent objects are equal, while an absent one differs from a present one even if that
    // one is empty.
    if (!a || !b)
        return !a && !b;
    // Copies of a record share the pointer, so comparing them usually ends here without walking
    // the JSON.
    return a == b || sameJsonObject(*a, *b);
}

std::optional<QDateTime> toUtc(const std::optional<QDateTime> &time)
{
    if (!time)
        return std::nullopt;
    return time->toUTC();
}

void checkTime(const QDateTime &time, const char *name)
{
    if (!time.isValid())
        argumentFailure("Invalid time", QString::fromLatin1(name), QString());
}

} // namespace

bool isSyncIdentifier(const QString &text)
{
    // The length counts UTF-16 units, so a character outside the basic plane uses two of the 200.
    return !text.isEmpty() && text.size() <= 200 && !text.contains(QChar(u'\0'));
}

bool isWireToken(const QString &text)
{
    if (text.isEmpty() || text.size() > 80)
        return false;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char16_t c = text.at(i).unicode();
        const bool upper = c >= u'A' && c <= u'Z';
        // The first character must be a capital letter; digits and underscores are allowed only
        // after it. "UPDATE" and "A_1" pass, while "_A", "1A" and "Update" fail.
        if (i == 0 ? !upper : !(upper || (c >= u'0' && c <= u'9') || c == u'_'))
            return false;
    }
    return true;
}

void checkSyncIdentifier(const QString &value, const QString &name)
{
    if (!isSyncIdentifier(value))
        argumentFailure("Invalid identifier", name, value);
}

void checkBatchCorrelationId(const QString &value)
{
    // The rule is the one for identifiers; only the message and the fixed field name differ.
    if (!isSyncIdentifier(value))
        argumentFailure("Invalid key", QStringLiteral("batchCorrelationId"), value);
}

void checkWireToken(const QString &value, const QString &name)
{
    if (!isWireToken(value))
        argumentFailure("Invalid wire token", name, value);
}

// SyncMutation

SyncMutation::SyncMutation(Fields fields)
{
    // Every check runs before the first move, so an error can still carry the offending value and
    // no mutation exists with unchecked fields.
    checkSyncIdentifier(fields.mutationId, QStringLiteral("mutationId"));
    checkWireToken(fields.resourceType, QStringLiteral("resourceType"));
    checkSyncIdentifier(fields.resourceId, QStringLiteral("resourceId"));
    checkWireToken(fields.operation, QStringLiteral("operation"));
    if (fields.baseVersion < 1)
        argumentFailure("Must be positive", QStringLiteral("baseVersion"),
                        QString::number(fields.baseVersion));
    // Only UPDATE and DELETE say anything about the patch. Any other valid token is accepted with
    // or without one.
    if (fields.operation == u"UPDATE" && !fields.patch)
        argumentFailure("UPDATE requires a patch", QStringLiteral("patch"), QString());
    if (fields.operation == u"DELETE" && fields.patch)
        argumentFailure("DELETE cannot include a patch", QStringLiteral("patch"), QString());
    m_mutationId = std::move(fields.mutationId);
    m_resourceType = std::move(fields.resourceType);
    m_resourceId = std::move(fields.resourceId);
    m_operation = std::move(fields.operation);
    m_baseVersion = fields.baseVersion;
    m_patch = share(std::move(fields.patch));
}

// The number of keys written here is relied on by fromCanonicalPayloadUtf8: five without a patch,
// six with one. A key added here must be counted there too, or the mutation's own payload will be
// refused. A missing patch is left out rather than written as null.
boost::json::object SyncMutation::toJson() const
{
    boost::json::object object;
    object.reserve(6);
    object.emplace("mutation_id", jsonString(m_mutationId));
    object.emplace("resource_type", jsonString(m_resourceType));
    object.emplace("resource_id", jsonString(m_resourceId));
    object.emplace("operation", jsonString(m_operation));
    object.emplace("base_version", m_baseVersion);
    if (m_patch)
        object.emplace("patch", *m_patch);
    return object;
}

QByteArray SyncMutation::canonicalPayloadUtf8() const
{
    return canonicalJsonUtf8(toJson());
}

QString SyncMutation::canonicalPayload() const
{
    return QString::fromUtf8(canonicalPayloadUtf8());
}

// The hash covers the mutation alone, not the account, device or batch, so equal canonical
// payloads give equal fingerprints. The payload is written anew on each call.
QByteArray SyncMutation::requestFingerprint() const
{
    return QCryptographicHash::hash(canonicalPayloadUtf8(), QCryptographicHash::Sha256);
}

SyncMutation SyncMutation::fromJson(const boost::json::object &object)
{
    std::optional<boost::json::object> patch;
    // A missing patch and "patch":null both read as no patch here. Only fromCanonicalPayloadUtf8
    // tells them apart.
    if (const auto *value = object.if_contains("patch"); value && !value->is_null()) {
        if (!value->is_object())
            formatFailure(QStringLiteral("Mutation patch must be an object"));
        patch = value->get_object();
    }
    return fromJson(object, std::move(patch));
}

// Takes the patch as an argument and never looks at the "patch" key, because
// fromCanonicalPayloadUtf8 may already have moved that value out of the object.
SyncMutation SyncMutation::fromJson(const boost::json::object &object,
                                    std::optional<boost::json::object> patch)
{
    Fields fields;
    fields.mutationId = requiredText(object, "mutation_id");
    fields.resourceType = requiredText(object, "resource_type");
    fields.resourceId = requiredText(object, "resource_id");
    fields.operation = requiredText(object, "operation");
    const auto *version = object.if_contains("base_version");
    // Only a signed 64-bit integer is accepted: 1.0 is read as a double and fails, as does a
    // number too large for the signed range.
    if (!version || !version->is_int64() || version->get_int64() < 1)
        formatFailure(QStringLiteral("Missing or invalid base_version"));
    fields.baseVersion = version->get_int64();
    fields.patch = std::move(patch);
    // The constructor applies its own rules on top, so well-formed JSON with a resource type such
    // as "note" ends in ArgumentError, not SyncFormatError.
    return SyncMutation(std::move(fields));
}

SyncMutation SyncMutation::fromCanonicalPayload(const QString &text)
{
    return fromCanonicalPayloadUtf8(toWtf8(text));
}

SyncMutation SyncMutation::fromCanonicalPayloadUtf8(const QByteArray &bytes)
{
    boost::json::value decoded = readCanonicalCandidate(bytes);
    if (!decoded.is_object())
        formatFailure(QStringLiteral("Mutation payload must be an object"));
    const auto notCanonical = [] { formatFailure(QStringLiteral("Mutation payload is not canonical JSON")); };
    // Tests the text by writing the decoded value again and comparing bytes, so any other spelling
    // of the same value fails.
    const auto isCanonical = [&] {
        try {
            return canonicalJsonUtf8(decoded.get_object()) == bytes;
        } catch (const ArgumentError &) {
            return false; // a value canonical JSON cannot write was not written by it
        }
    };
    // Only the mutation's own payload is accepted: with "patch":null or a key of its own, a text can
    // be canonical JSON and still not be what is pushed, and the fingerprint would not match it. A
    // canonical text holding exactly the keys the mutation writes is its own payload, so the text
    // is written once and the patch is taken over rather than copied.
    const bool canonical = isCanonical();
    // The canonical test has to come before this point, since the patch may be moved out of the
    // decoded value below and writing it again would then give different bytes.
    boost::json::object &object = decoded.get_object();
    boost::json::value *patchValue = object.if_contains("patch");
    const bool hasPatch = patchValue && !patchValue->is_null();
    // Counting is enough because fromJson below insists on the five required keys, so any extra
    // key shows up in the size. With "patch":null the object has 6 keys while hasPatch is false
    // and 5 are expected, so the text is not the mutation's own.
    const bool own = canonical && object.size() == (hasPatch ? 6u : 5u);
    std::optional<SyncMutation> mutation;
    try {
        std::optional<boost::json::object> patch;
        if (hasPatch) {
            if (!patchValue->is_object())
                formatFailure(QStringLiteral("Mutation patch must be an object"));
            if (own)
                patch.emplace(std::move(patchValue->get_object()));
            else
                patch.emplace(patchValue->get_object());
        }
        mutation.emplace(fromJson(object, std::move(patch)));
    } catch (...) {
        // When the text is not canonical, that error replaces whatever the field checks threw. A
        // canonical text with a bad field keeps the more exact error.
        if (!canonical)
            notCanonical();
        throw;
    }
    // Catches what parsed without complaint: a text that is not canonical, or a canonical one with
    // a null patch or a foreign key.
    if (!own)
        notCanonical();
    return std::move(*mutation);
}

bool SyncMutation::operator==(const SyncMutation &other) const
{
    // Patches are compared by value, so one holding 1.0 equals one holding 1.
    return m_mutationId == other.m_mutationId && m_resourceType == other.m_resourceType &&
           m_resourceId == other.m_resourceId && m_operation == other.m_operation &&
           m_baseVersion == other.m_baseVersion && sameObject(m_patch, other.m_patch);
}

// PublicSyncProblem

PublicSyncProblem::PublicSyncProblem(Fields fields)
{
    if (fields.status < 400 || fields.status > 599)
        argumentFailure("Must be an HTTP error", QStringLiteral("status"), QString::number(fields.status));
    checkWireToken(fields.code, QStringLiteral("code"));
    if (fields.title.isEmpty() || fields.title.size() > 200)
        argumentFailure("Must contain 1-200 characters", QStringLiteral("title"), fields.title);
    m_status = fields.status;
    m_code = std::move(fields.code);
    m_title = std::move(fields.title);
    m_retryable = fields.retryable;
}

boost::json::object PublicSyncProblem::toJson() const
{
    boost::json::object object;
    object.reserve(4);
    object.emplace("status", m_status);
    object.emplace("code", jsonString(m_code));
    object.emplace("title", jsonString(m_title));
    object.emplace("retryable", m_retryable);
    return object;
}

PublicSyncProblem PublicSyncProblem::fromJson(const boost::json::object &object)
{
    const auto *status = object.if_contains("status");
    // The range is tested on the 64-bit value before the cast to int. Otherwise 4294967700, which
    // is 2^32 + 404, could be cut down to 404 and pass.
    if (!status || !status->is_int64() || status->get_int64() < 400 || status->get_int64() > 599)
        formatFailure(QStringLiteral("Missing or invalid status"));
    Fields fields;
    fields.status = static_cast<int>(status->get_int64());
    fields.code = requiredText(object, "code");
    fields.title = requiredText(object, "title");
    const auto *retryable = object.if_contains("retryable");
    if (!retryable || !retryable->is_bool())
        formatFailure(QStringLiteral("Missing or invalid retryable"));
    fields.retryable = retryable->get_bool();
    // The length of the title and the form of the code are left to the constructor, so those
    // failures are ArgumentError.
    return PublicSyncProblem(std::move(fields));
}

// SyncMutationResultStatus

QString toWire(SyncMutationResultStatus status)
{
    return wire::wireOf(mutationResultStatuses, status);
}

SyncMutationResultStatus parseSyncMutationResultStatus(const QString &text)
{
    if (const auto status = wire::parseWire(mutationResultStatuses, text))
        return *status;
    formatFailure(QStringLiteral("Unsupported mutation result: ") + text);
}

// SyncMutationResult

SyncMutationResult::SyncMutationResult(Fields fields)
{
    checkSyncIdentifier(fields.mutationId, QStringLiteral("mutationId"));
    checkSyncIdentifier(fields.resourceId, QStringLiteral("resourceId"));
    if (fields.resultVersion && *fields.resultVersion < 1)
        argumentFailure("Must be positive", QStringLiteral("resultVersion"),
                        QString::number(*fields.resultVersion));
    // A problem is present exactly when the status is conflict or rejected, so the status alone
    // tells a reader whether to expect one. The result version and current resource are not tied
    // to the status.
    const bool failure = fields.status == SyncMutationResultStatus::conflict ||
                         fields.status == SyncMutationResultStatus::rejected;
    if (failure && !fields.error)
        argumentFailure("Failure requires a problem", QStringLiteral("error"), QString());
    if (!failure && fields.error)
        argumentFailure("Success cannot have a problem", QStringLiteral("error"), QString());
    m_mutationId = std::move(fields.mutationId);
    m_status = fields.status;
    m_resourceId = std::move(fields.resourceId);
    m_resultVersion = fields.resultVersion;
    m_currentResource = share(std::move(fields.currentResource));
    m_error = std::move(fields.error);
}

bool SyncMutationResult::operator==(const SyncMutationResult &other) const
{
    return m_mutationId == other.m_mutationId && m_status == other.m_status &&
           m_resourceId == other.m_resourceId && m_resultVersion == other.m_resultVersion &&
           sameObject(m_currentResource, other.m_currentResource) && m_error == other.m_error;
}

SyncMutationBatchResult::SyncMutationBatchResult(QList<SyncMutationResult> results, QString serverCursor)
{
    // The upper limit of 100 is the same one OutboxBatch puts on the records sent together.
    if (results.isEmpty() || results.size() > 100)
        argumentFailure("Invalid batch size", QStringLiteral("results"), QString::number(results.size()));
    if (serverCursor.isEmpty() || serverCursor.size() > 2048)
        argumentFailure("Must contain 1-2048 characters", QStringLiteral("serverCursor"), serverCursor);
    m_results = std::move(results);
    m_serverCursor = std::move(serverCursor);
}

// OutboxState

QString toWire(OutboxState state)
{
    return wire::wireOf(outboxStates, state);
}

OutboxState parseOutboxState(const QString &text)
{
    if (const auto state = wire::parseWire(outboxStates, text))
        return *state;
    formatFailure(QStringLiteral("Unsupported outbox state: ") + text);
}

// OutboxRecord

OutboxRecord OutboxRecord::pending(PendingFields fields)
{
    checkSyncIdentifier(fields.accountId, QStringLiteral("accountId"));
    checkSyncIdentifier(fields.deviceId, QStringLiteral("deviceId"));
    checkBatchCorrelationId(fields.batchCorrelationId);
    checkTime(fields.createdAt, "createdAt");
    // The payload is written once, and the text, the stored bytes and the fingerprint are all
    // taken from this one result, so they cannot disagree.
    const QByteArray payload = fields.mutation.canonicalPayloadUtf8();
    // The local sequence is not set here; withLocalSequence supplies it. The decoded mutation is
    // not kept either, so mutation() parses the payload of a record made this way.
    OutboxRecord record;
    record.m_accountId = std::move(fields.accountId);
    record.m_deviceId = std::move(fields.deviceId);
    record.m_mutationId = fields.mutation.mutationId();
    record.m_resourceType = fields.mutation.resourceType();
    record.m_resourceId = fields.mutation.resourceId();
    record.m_operation = fields.mutation.operation();
    record.m_baseVersion = fields.mutation.baseVersion();
    record.m_canonicalPayload = QString::fromUtf8(payload);
    // Canonical JSON escapes lone surrogates, so its bytes are UTF-8 and are the text's WTF-8.
    record.m_canonicalPayloadWtf8 = payload;
    record.m_requestFingerprint = QCryptographicHash::hash(payload, QCryptographicHash::Sha256);
    record.m_fingerprintVersion = currentFingerprintVersion;
    record.m_batchCorrelationId = std::move(fields.batchCorrelationId);
    record.m_state = OutboxState::pending;
    record.m_attemptCount = 0;
    record.m_createdAt = fields.createdAt.toUTC();
    record.m_updatedAt = record.m_createdAt;
    return record;
}

OutboxRecord OutboxRecord::restore(StoredFields fields)
{
    // Without an earlier record nothing is proven, so the payload is parsed and hashed in full.
    return restoreProven(std::move(fields), nullptr);
}

OutboxRecord OutboxRecord::restore(StoredFields fields, const OutboxRecord &earlier)
{
    std::shared_ptr<const SyncMutation> proven;
    // Only restoreProven sets m_decoded, so its presence means this payload and fingerprint have
    // already been checked against each other. A record fresh from pending has none and gives no
    // shortcut.
    if (earlier.m_decoded && fields.canonicalPayload == earlier.m_canonicalPayload &&
        fields.requestFingerprint == earlier.m_requestFingerprint) {
        proven = earlier.m_decoded;
        if (fields.canonicalPayloadWtf8.isEmpty())
            fields.canonicalPayloadWtf8 = earlier.m_canonicalPayloadWtf8;
    }
    return restoreProven(std::move(fields), std::move(proven));
}

// `proven`, when given, was decoded from this very payload, whose hash was this very fingerprint.
OutboxRecord OutboxRecord::restoreProven(StoredFields fields, std::shared_ptr<const SyncMutation> proven)
{
    if (fields.localSequence < 1)
        formatFailure(QStringLiteral("Invalid local sequence: ") + QString::number(fields.localSequence));
    checkSyncIdentifier(fields.accountId, QStringLiteral("accountId"));
    checkSyncIdentifier(fields.deviceId, QStringLiteral("deviceId"));
    checkBatchCorrelationId(fields.batchCorrelationId);
    // Checked before the fingerprint is compared, because the comparison below assumes the SHA-256
    // scheme of the current version.
    if (fields.fingerprintVersion != currentFingerprintVersion)
        formatFailure(QStringLiteral("Unsupported fingerprint version: ") +
                      QString::number(fields.fingerprintVersion));
    if (fields.attemptCount < 0)
        formatFailure(QStringLiteral("Invalid attempt count: ") + QString::number(fields.attemptCount));
    // Empty bytes mean the caller had only the text. A caller that fills both must put the same
    // text in both, since the parse and the hash read the bytes alone.
    if (fields.canonicalPayloadWtf8.isEmpty())
        fields.canonicalPayloadWtf8 = toWtf8(fields.canonicalPayload);
    // This refers to memory inside fields, so it must not be used once the bytes are moved into
    // the record below.
    const QByteArray &payload = fields.canonicalPayloadWtf8;
    std::shared_ptr<const SyncMutation> decoded = proven;
    if (!decoded) {
        decoded = std::make_shared<const SyncMutation>(SyncMutation::fromCanonicalPayloadUtf8(payload));
    }
    // Runs for a proven payload as well, because the columns of a row can differ from the earlier
    // ones while its payload and fingerprint stay the same.
    if (decoded->mutationId() != fields.mutationId || decoded->resourceType() != fields.resourceType ||
        decoded->resourceId() != fields.resourceId || decoded->operation() != fields.operation ||
        decoded->baseVersion() != fields.baseVersion)
        formatFailure(QStringLiteral("Outbox columns do not match payload"));
    if (!proven) {
        // The payload was just proven canonical, so hashing its bytes hashes the canonical text.
        const QByteArray expected = QCryptographicHash::hash(payload, QCryptographicHash::Sha256);
        // The sizes must match before the loop, which indexes both arrays by the length of the
        // first.
        bool same = expected.size() == fields.requestFingerprint.size();
        if (same) {
            // Collects the differing bits of all bytes instead of stopping at the first mismatch,
            // so the time taken does not show where the hashes differ. Bytes 0x12 and 0x13 leave
            // 0x01, and no later byte can clear it.
            unsigned char difference = 0;
            for (qsizetype i = 0; i < expected.size(); ++i)
                difference |= static_cast<unsigned char>(expected[i] ^ fields.requestFingerprint[i]);
            same = difference == 0;
        }
        if (!same)
            formatFailure(QStringLiteral("Outbox request fingerprint mismatch"));
    }

    OutboxRecord record;
    record.m_localSequence = fields.localSequence;
    record.m_accountId = std::move(fields.accountId);
    record.m_deviceId = std::move(fields.deviceId);
    record.m_mutationId = std::move(fields.mutationId);
    record.m_resourceType = std::move(fields.resourceType);
    record.m_resourceId = std::move(fields.resourceId);
    record.m_operation = std::move(fields.operation);
    record.m_baseVersion = fields.baseVersion;
    record.m_canonicalPayload = std::move(fields.canonicalPayload);
    record.m_canonicalPayloadWtf8 = std::move(fields.canonicalPayloadWtf8);
    record.m_requestFingerprint = std::move(fields.requestFingerprint);
    record.m_fingerprintVersion = fields.fingerprintVersion;
    record.m_batchCorrelationId = std::move(fields.batchCorrelationId);
    record.m_state = fields.state;
    record.m_attemptCount = fields.attemptCount;
    record.m_nextAttemptAt = toUtc(fields.nextAttemptAt);
    record.m_createdAt = fields.createdAt.toUTC();
    record.m_updatedAt = fields.updatedAt.toUTC();
    record.m_resultVersion = fields.resultVersion;
    record.m_currentResource = share(std::move(fields.currentResource));
    record.m_error = std::move(fields.error);
    // Keeping the decoded mutation lets mutation() skip parsing and lets this record serve as the
    // earlier one in a later restore.
    record.m_decoded = std::move(decoded);
    return record;
}

void OutboxRecord::illegalTransition(OutboxState target) const
{
    throw SyncStateError(QStringLiteral("Illegal outbox transition ") + toWire(m_state) +
                         QStringLiteral(" -> ") + toWire(target));
}

OutboxRecord OutboxRecord::markSending(const QDateTime &now) const
{
    // Only a pending record may be sent, so one already in flight or finished cannot be sent again
    // from here.
    if (m_state != OutboxState::pending)
        illegalTransition(OutboxState::sending);
    checkTime(now, "now");
    OutboxRecord next = *this;
    next.m_state = OutboxState::sending;
    // The attempt is counted when sending starts, not when it fails, so the first send gives 1.
    // The next attempt time is neither checked nor cleared here.
    next.m_attemptCount = m_attemptCount + 1;
    next.m_updatedAt = now.toUTC();
    return next;
}

OutboxRecord OutboxRecord::complete(const SyncMutationResult &result, const QDateTime &now) const
{
    // The status of the result has not been looked at yet, so the message names ACKNOWLEDGED as
    // the target whatever the result is.
    if (m_state != OutboxState::sending)
        illegalTransition(OutboxState::acknowledged);
    // Both identifiers must match, so that the result of another mutation in the batch cannot
    // finish this record.
    if (result.mutationId() != m_mutationId || result.resourceId() != m_resourceId)
        throw SyncStateError(QStringLiteral("Mutation result identity does not match outbox record"));
    checkTime(now, "now");
    OutboxRecord next = *this;
    switch (result.status()) {
    case SyncMutationResultStatus::applied:
    case SyncMutationResultStatus::replayed:
        // A replayed result ends in the same state as an applied one; the record does not keep the
        // difference.
        next.m_state = OutboxState::acknowledged;
        break;
    case SyncMutationResultStatus::conflict:
        next.m_state = OutboxState::conflict;
        break;
    case SyncMutationResultStatus::rejected:
        next.m_state = OutboxState::rejected;
        break;
    }
    // The record is now in a final state, which no transition here leaves, so a planned retry time
    // would have no meaning.
    next.m_nextAttemptAt.reset();
    next.m_updatedAt = now.toUTC();
    next.m_resultVersion = result.resultVersion();
    next.m_currentResource = result.currentResource()
                                 ? std::make_shared<const boost::json::object>(*result.currentResource())
                                 : nullptr;
    next.m_error = result.error();
    return next;
}

OutboxRecord OutboxRecord::returnToPending(const std::optional<QDateTime> &nextAttemptAt,
                                           const QDateTime &now) const
{
    // The way back for a send that ended without a result. The attempt count is kept, so a record
    // sent once goes out the next time with 2.
    if (m_state != OutboxState::sending)
        illegalTransition(OutboxState::pending);
    checkTime(now, "now");
    if (nextAttemptAt)
        checkTime(*nextAttemptAt, "nextAttemptAt");
    OutboxRecord next = *this;
    next.m_state = OutboxState::pending;
    // An empty argument clears any earlier retry time rather than keeping it.
    next.m_nextAttemptAt = toUtc(nextAttemptAt);
    next.m_updatedAt = now.toUTC();
    return next;
}

OutboxRecord OutboxRecord::withLocalSequence(qint64 localSequence) const
{
    // The insert statement leaves local_sequence out, so a record from pending has no number of
    // its own until this sets one.
    OutboxRecord next = *this;
    next.m_localSequence = localSequence;
    return next;
}

SyncMutation OutboxRecord::mutation() const
{
    // A restored record returns a copy of the mutation it kept, sharing the patch. Any other
    // record parses its payload bytes on each call.
    if (m_decoded)
        return *m_decoded;
    return SyncMutation::fromCanonicalPayloadUtf8(m_canonicalPayloadWtf8);
}

bool OutboxRecord::operator==(const OutboxRecord &other) const
{
    // The payload bytes and the decoded mutation are left out because they only restate the
    // payload text. A record made by pending can therefore equal its restored form once both have
    // the same local sequence.
    return m_localSequence == other.m_localSequence && m_accountId == other.m_accountId &&
           m_deviceId == other.m_deviceId && m_mutationId == other.m_mutationId &&
           m_resourceType == other.m_resourceType && m_resourceId == other.m_resourceId &&
           m_operation == other.m_operation && m_baseVersion == other.m_baseVersion &&
           m_canonicalPayload == other.m_canonicalPayload &&
           m_requestFingerprint == other.m_requestFingerprint &&
           m_fingerprintVersion == other.m_fingerprintVersion &&
           m_batchCorrelationId == other.m_batchCorrelationId && m_state == other.m_state &&
           m_attemptCount == other.m_attemptCount && m_nextAttemptAt == other.m_nextAttemptAt &&
           m_createdAt == other.m_createdAt && m_updatedAt == other.m_updatedAt &&
           m_resultVersion == other.m_resultVersion &&
           sameObject(m_currentResource, other.m_currentResource) && m_error == other.m_error;
}

// OutboxBatch

OutboxBatch::OutboxBatch(QList<OutboxRecord> records)
{
    if (records.isEmpty() || records.size() > 100)
        argumentFailure("Invalid batch size", QStringLiteral("records"), QString::number(records.size()));
    const OutboxRecord &first = records.front();
    // Each record is compared with the first, which is enough to show that all share one account,
    // device and correlation id. The records must already be in the sending state, so markSending
    // comes before the batch is built.
    for (const auto &record : records) {
        if (record.accountId() != first.accountId() || record.deviceId() != first.deviceId() ||
            record.batchCorrelationId() != first.batchCorrelationId() ||
            record.state() != OutboxState::sending)
            argumentFailure("An outbox batch must share one sending partition", QString(), QString());
    }
    m_records = std::move(records);
}

QList<SyncMutation> OutboxBatch::mutations() const
{
    QList<SyncMutation> mutations;
    mutations.reserve(m_records.size());
    // Keeps the order of the records, so the mutation at an index belongs to the record at the
    // same index.
    for (const auto &record : m_records)
        mutations.append(record.mutation());
    return mutations;
}

// OutboxSubmissionResult

OutboxSubmissionResult OutboxSubmissionResult::pending()
{
    return OutboxSubmissionResult(OutboxSubmissionDisposition::pending, std::nullopt);
}

OutboxSubmissionResult OutboxSubmissionResult::fromServer(SyncMutationResult result)
{
    OutboxSubmissionDisposition disposition = OutboxSubmissionDisposition::applied;
    // Applied and replayed stay apart here, although OutboxRecord::complete turns both into the
    // acknowledged state. The value set above the switch is overwritten by every case.
    switch (result.status()) {
    case SyncMutationResultStatus::applied:
        disposition = OutboxSubmissionDisposition::applied;
        break;
    case SyncMutationResultStatus::replayed:
        disposition = OutboxSubmissionDisposition::replayed;
        break;
    case SyncMutationResultStatus::conflict:
        disposition = OutboxSubmissionDisposition::conflict;
        break;
    case SyncMutationResultStatus::rejected:
        disposition = OutboxSubmissionDisposition::rejected;
        break;
    }
    return OutboxSubmissionResult(disposition, std::move(result));
}

OutboxSubmissionResult OutboxSubmissionResult::accountChanged()
{
    // Like pending, this carries no server result, so only dispositions made by fromServer come
    // with one.
    return OutboxSubmissionResult(OutboxSubmissionDisposition::accountChanged, std::nullopt);
}

} // namespace ovrel

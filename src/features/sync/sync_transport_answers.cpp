#include "features/sync/sync_transport_answers.h"

#include "core/argument_error.h"
#include "core/iso_time.h"
#include "core/json.h"
#include "features/sync/sync_failures.h"

#include <boost/json/array.hpp>
#include <boost/json/object.hpp>

namespace ovrel::sync_answers {
namespace {

QString kConflictTitle()
{
    return QStringLiteral("同步请求发生冲突");
}

[[noreturn]] void answerProtocolFailure()
{
    throw SyncTransportException(SyncFailureKind::protocol);
}

boost::json::object decodeObject(QByteArrayView body)
{
    json::ParseOptions options;
    options.unsafeIntegersAsDoubles = true;
    try {
        boost::json::value value = json::parse(body, options);
        if (!value.is_object())
            answerProtocolFailure();
        return std::move(value.get_object());
    } catch (const json::JsonFormatError &) {
        answerProtocolFailure();
    }
}

std::optional<boost::json::object> errorObject(QByteArrayView body)
{
    if (body.size() > errorBodyLimit)
        return std::nullopt;
    try {
        return json::parseObject(body);
    } catch (const json::JsonFormatError &) {
        return std::nullopt;
    }
}

std::optional<QString> textAt(const std::optional<boost::json::object> &object, std::string_view key)
{
    if (!object)
        return std::nullopt;
    const auto *value = object->if_contains(key);
    if (!value || !value->is_string())
        return std::nullopt;
    return json::toQString(value->get_string());
}

std::optional<PublicSyncProblem> tryProblem(PublicSyncProblem::Fields fields)
{
    try {
        return PublicSyncProblem(std::move(fields));
    } catch (const ArgumentError &) {
        return std::nullopt;
    }
}

PublicSyncProblem conflictProblem(const std::optional<boost::json::object> &body)
{
    const QString defaultTitle = kConflictTitle();
    const QString code = textAt(body, "code").value_or(QStringLiteral("CONFLICT"));
    if (body) {
        QString title = textAt(body, "title").value_or(QString());
        if (title.isEmpty())
            title = defaultTitle;
        const auto *retryable = body->if_contains("retryable");
        const bool retry = retryable && retryable->is_bool() && retryable->get_bool();
        if (auto problem = tryProblem({409, code, title, retry}))
            return *problem;
    }
    if (auto problem = tryProblem({409, code, defaultTitle, false}))
        return *problem;
    // A code that is no wire token cannot be kept; the answer is still a conflict.
    return PublicSyncProblem({409, QStringLiteral("CONFLICT"), defaultTitle, false});
}

QString nonEmptyText(const boost::json::object &object, std::string_view key)
{
    QString text = json::string(object, key);
    if (text.isEmpty())
        throw json::JsonFormatError("empty text");
    return text;
}

qint64 nonNegative(const boost::json::object &object, std::string_view key)
{
    const qint64 value = json::integer(object, key);
    if (value < 0)
        throw json::JsonFormatError("negative integer");
    return value;
}

SyncStatus readStatus(const boost::json::object &object, const QString &deviceId)
{
    const QString reported = nonEmptyText(object, "device_id");
    nonEmptyText(object, "server_cursor");
    if (!parseIsoTime(nonEmptyText(object, "synchronized_at")))
        throw json::JsonFormatError("synchronized_at is not a time");
    if (reported != deviceId)
        throw json::JsonFormatError("status of another device");
    return SyncStatus{reported};
}

SyncChangePage readChangePage(const boost::json::object &object)
{
    SyncChangePage page;
    for (const auto &item : json::array(object, "items")) {
        const auto &change = json::asObject(item);
        const qint64 sequence = nonNegative(change, "sequence");
        nonEmptyText(change, "operation");
        nonEmptyText(change, "resource_type");
        nonEmptyText(change, "resource_id");
        nonNegative(change, "resource_version");
        page.changes.append(SyncChange{sequence});
    }
    page.hasMore = json::boolean(object, "has_more");
    page.nextCursor = nonEmptyText(object, "next_cursor");
    return page;
}

SyncMutationResult readResult(const boost::json::value &value, const SyncMutation &sent)
{
    const auto &object = json::asObject(value);
    SyncMutationResult::Fields fields;
    fields.mutationId = nonEmptyText(object, "mutation_id");
    fields.resourceId = nonEmptyText(object, "resource_id");
    if (fields.mutationId != sent.mutationId() || fields.resourceId != sent.resourceId())
        throw json::JsonFormatError("result of another mutation");
    // All three must be present, null included: a result that leaves one out is malformed.
    const auto &version = json::field(object, "result_version");
    const auto &resource = json::field(object, "current_resource");
    const auto &error = json::field(object, "error");
    if (!version.is_null()) {
        const qint64 v = json::integerValue(version);
        if (v <= 0)
            throw json::JsonFormatError("result_version is not above 0");
        fields.resultVersion = v;
    }
    if (!resource.is_null())
        fields.currentResource = json::asObject(resource);
    fields.error = sync_answers::readProblem(error);
    try {
        fields.status = parseSyncMutationResultStatus(nonEmptyText(object, "status"));
    } catch (const SyncFormatError &) {
        throw json::JsonFormatError("unknown result status");
    }
    return SyncMutationResult(std::move(fields));
}

SyncMutationBatchResult readBatchResult(const boost::json::object &object, const QList<SyncMutation> &sent)
{
    const auto &items = json::array(object, "results");
    if (items.size() != static_cast<std::size_t>(sent.size()))
        throw json::JsonFormatError("result count differs from the batch");
    QList<SyncMutationResult> results;
    results.reserve(sent.size());
    for (qsizetype i = 0; i < sent.size(); ++i)
        results.append(readResult(items[static_cast<std::size_t>(i)], sent[i]));
    return SyncMutationBatchResult(std::move(results), nonEmptyText(object, "server_cursor"));
}

// Runs a reader; every fault of shape or of the models' own checks is the protocol failure.
template <typename Read> auto readAnswer(QByteArrayView body, Read read)
{
    const boost::json::object object = decodeObject(body);
    try {
        return read(object);
    } catch (const json::JsonFormatError &) {
        answerProtocolFailure();
    } catch (const SyncFormatError &) {
        answerProtocolFailure();
    } catch (const ArgumentError &) {
        answerProtocolFailure();
    }
}

} // namespace

std::optional<PublicSyncProblem> readProblem(const boost::json::value &value)
{
    if (value.is_null())
        return std::nullopt;
    const auto &object = json::asObject(value);
    const qint64 status = json::integer(object, "status");
    if (status < 400 || status > 599)
        throw json::JsonFormatError("problem status is not an HTTP error");
    PublicSyncProblem::Fields fields;
    fields.status = static_cast<int>(status);
    fields.code = nonEmptyText(object, "code");
    fields.title = nonEmptyText(object, "title");
    fields.retryable = json::boolean(object, "retryable");
    return PublicSyncProblem(std::move(fields));
}

SyncStatus readStatusAnswer(QByteArrayView body, const QString &deviceId)
{
    const auto read = [&deviceId](const boost::json::object &object) { return readStatus(object, deviceId); };
    return readAnswer(body, read);
}

SyncChangePage readChangePageAnswer(QByteArrayView body)
{
    return readAnswer(body, readChangePage);
}

SyncMutationBatchResult readBatchResultAnswer(QByteArrayView body, const QList<SyncMutation> &sent)
{
    const auto read = [&sent](const boost::json::object &object) { return readBatchResult(object, sent); };
    return readAnswer(body, read);
}

SyncTransportException failureForStatus(int status, QByteArrayView body)
{
    const std::optional<boost::json::object> object = errorObject(body);
    if (status == 401)
        return SyncTransportException(SyncFailureKind::authentication, 401);
    if (status == 400 && textAt(object, "code") == QLatin1String("CURSOR_INVALID"))
        return SyncTransportException(SyncFailureKind::invalidCursor, 400);
    if (status == 409)
        return SyncTransportException(SyncFailureKind::conflict, 409, conflictProblem(object));
    if (status < 500)
        return SyncTransportException(SyncFailureKind::protocol, status);
    return SyncTransportException(SyncFailureKind::connectivity, status);
}

} // namespace ovrel::sync_answers

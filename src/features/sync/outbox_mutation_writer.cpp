/*
 * Turns an edit of a persona or conversation into one pending UPDATE record, hands it to the sync
 * coordinator and awaits the outcome. Both update methods build a JSON patch and pass it to
 * enqueueUpdate, which draws the account, device, ids and time from state shared with the writer.
 * A persona edit that comes back applied or replayed is rebuilt from the service's resource by
 * parseAuthoritativePersona; with another outcome the caller's persona is returned. A conversation
 * edit is computed locally instead. The account is read before and after the device lookup, and a
 * difference stops the write before a record exists.
 */
#include "features/sync/outbox_mutation_writer.h"

#include "core/iso_time.h"
#include "core/json.h"
#include "core/uuid.h"
#include "features/sync/sync_failures.h"

#include <QRegularExpression>
#include <utility>

namespace ovrel {

OutboxMutationWriteException::OutboxMutationWriteException(QString message)
    : Failure(FailureKind::local, std::move(message))
{
    // what() stays free of the user text, as every failure's does.
    setDiagnostic(QStringLiteral("OutboxMutationWriteException"));
}

// Includes the message, unlike what(), so the text can carry wording meant for the user.
QString OutboxMutationWriteException::toString() const
{
    return QStringLiteral("OutboxMutationWriteException(") + message() + QLatin1Char(')');
}

// Held through a shared_ptr that enqueueUpdate takes by value, so a suspended write keeps these
// collaborators alive even if the writer is destroyed meanwhile.
struct OutboxMutationWriter::Shared
{
    // Not owned: the pointer turns null when the coordinator is destroyed, which enqueueUpdate
    // checks after its first wait.
    QPointer<SyncCoordinator> coordinator;
    std::function<std::optional<QString>()> currentAccountId;
    std::shared_ptr<DeviceDescriptorProvider> deviceDescriptors;
    std::function<QString()> newId;
    std::shared_ptr<const Clock> clock;
};

namespace {

using WriterShared = OutboxMutationWriter::Shared;

// The record is the copy built before enqueueing, so it has no local sequence and stays pending;
// callers use it for the mutation id and the creation time.
struct QueuedMutation
{
    OutboxRecord record;
    OutboxSubmissionResult result;
};

// Messages are decoded as UTF-8 because some contain Chinese text. Being noreturn, it lets callers
// dereference the checked value straight afterwards.
[[noreturn]] void fail(const char *message)
{
    throw OutboxMutationWriteException(QString::fromUtf8(message));
}

// A missing callback, no account and an empty account id all come out as nullopt, so callers have
// a single signed-out case to test.
std::optional<QString> accountNow(const WriterShared &shared)
{
    std::optional<QString> account = shared.currentAccountId ? shared.currentAccountId() : std::nullopt;
    if (account && account->isEmpty())
        return std::nullopt;
    return account;
}

// Parameters are taken by value because the coroutine suspends: references to a caller's
// temporaries could dangle after the first co_await.
QCoro::Task<QueuedMutation> enqueueUpdate(std::shared_ptr<WriterShared> shared, qint64 baseVersion,
                                          boost::json::object patch, QString resourceId, QString resourceType)
{
    const std::optional<QString> account = accountNow(*shared);
    if (!account)
        fail("登录状态已失效，无法安全保存修改。");
    const DeviceDescriptor device = co_await shared->deviceDescriptors->resolve();
    // The account may change while the device is being resolved. Comparing the optionals also
    // catches a sign-out, since nullopt differs from the earlier id; without this the record could
    // be filed under an account no longer in use.
    if (accountNow(*shared) != account)
        fail("登录账号已切换，请重新操作。");

    SyncMutation::Fields fields;
    // newId is called twice per write, first for the mutation and then for the batch, so a
    // replacement generator with a fixed sequence must supply them in that order.
    fields.mutationId = shared->newId();
    fields.resourceType = resourceType;
    fields.resourceId = resourceId;
    fields.operation = QStringLiteral("UPDATE");
    fields.baseVersion = baseVersion;
    fields.patch = std::move(patch);
    SyncMutation mutation(std::move(fields));
    const QString batchCorrelationId = shared->newId();
    OutboxRecord record = OutboxRecord::pending(
        {*account, device.deviceId, batchCorrelationId, std::move(mutation), shared->clock->now().toUTC()});

    // Looked up only now, after the wait, as the coordinator may have been destroyed during it.
    const QPointer<SyncCoordinator> coordinator = shared->coordinator;
    if (!coordinator)
        throw SyncStateError(QStringLiteral("SyncCoordinator is disposed"));
    auto enqueueing = coordinator->enqueueBatch({record});
    const QList<OutboxSubmissionResult> results = co_await std::move(enqueueing);
    // The batch holds one record, so the first result is the one for this mutation.
    co_return QueuedMutation{record, results.front()};
}

// With no default label, compilers that check enum switches can report a newly added disposition.
// accountChanged leaves the switch and shares the final return.
PersonaMutationWriteDisposition dispositionOf(OutboxSubmissionDisposition disposition)
{
    switch (disposition) {
    case OutboxSubmissionDisposition::pending:
        return PersonaMutationWriteDisposition::pending;
    case OutboxSubmissionDisposition::applied:
        return PersonaMutationWriteDisposition::applied;
    case OutboxSubmissionDisposition::replayed:
        return PersonaMutationWriteDisposition::replayed;
    case OutboxSubmissionDisposition::conflict:
        return PersonaMutationWriteDisposition::conflict;
    case OutboxSubmissionDisposition::rejected:
        return PersonaMutationWriteDisposition::rejected;
    case OutboxSubmissionDisposition::accountChanged:
        break;
    }
    return PersonaMutationWriteDisposition::accountChanged;
}

// Field readers of the authoritative persona; a failed check names the key.
[[noreturn]] void invalidField(std::string_view key)
{
    throw OutboxMutationWriteException(QStringLiteral("Invalid Persona field: ") +
                                       QString::fromUtf8(key.data(), qsizetype(key.size())));
}

// A missing key, a value of another type and an empty string all give nullopt.
std::optional<QString> textOf(const boost::json::value *value)
{
    if (!value || !value->is_string() || value->get_string().empty())
        return std::nullopt;
    return json::toQString(value->get_string());
}

QString requiredPersonaText(const boost::json::object &object, std::string_view key)
{
    if (auto text = textOf(object.if_contains(key)))
        return *text;
    invalidField(key);
}

qint64 positiveInteger(const boost::json::object &object, std::string_view key)
{
    const auto *value = object.if_contains(key);
    if (!value || !value->is_int64() || value->get_int64() <= 0)
        invalidField(key);
    return value->get_int64();
}

// The reference points into the given object, so it must not outlive it.
const boost::json::object &objectField(const boost::json::object &object, std::string_view key)
{
    const auto *value = object.if_contains(key);
    if (!value || !value->is_object())
        invalidField(key);
    return value->get_object();
}

// Present, and null or a text (an empty one stays empty).
std::optional<QString> nullableText(const boost::json::object &object, std::string_view key)
{
    const auto *value = object.if_contains(key);
    if (!value || !(value->is_null() || value->is_string()))
        invalidField(key);
    // Null becomes nullopt, whereas a missing key has already failed above.
    if (value->is_null())
        return std::nullopt;
    return json::toQString(value->get_string());
}

QDateTime requiredTime(const boost::json::object &object, std::string_view key)
{
    const std::optional<QDateTime> time = parseIsoTime(requiredPersonaText(object, key));
    if (!time)
        invalidField(key);
    return *time;
}

} // namespace

OutboxMutationWriter::OutboxMutationWriter(SyncCoordinator *coordinator,
                                           std::function<std::optional<QString>()> currentAccountId,
                                           OutboxMutationWriterOptions options)
    : m_shared(std::make_shared<WriterShared>())
{
    m_shared->coordinator = coordinator;
    m_shared->currentAccountId = std::move(currentAccountId);
    // Options left empty fall back to the persisted device descriptor, random UUIDs and the system
    // clock.
    m_shared->deviceDescriptors = options.deviceDescriptors
                                      ? std::move(options.deviceDescriptors)
                                      : std::make_shared<PersistedDeviceDescriptorProvider>();
    m_shared->newId = options.newId ? std::move(options.newId) : [] { return randomUuidV4(); };
    m_shared->clock = options.clock ? std::move(options.clock) : std::make_shared<SystemClock>();
}

QCoro::Task<PersonaMutationWriteResult> OutboxMutationWriter::updatePersonaContent(Persona persona,
                                                                                   PersonaContent content)
{
    boost::json::object patch;
    // The whole content goes under one key, not just the fields that differ.
    patch["content"] = content.toJson();
    auto enqueueing =
        enqueueUpdate(m_shared, persona.version, std::move(patch), persona.id, QStringLiteral("PERSONA"));
    const QueuedMutation queued = co_await std::move(enqueueing);

    const OutboxSubmissionDisposition disposition = queued.result.disposition();
    // These two outcomes need the service's resource, and a malformed one throws instead of
    // falling back to the caller's persona.
    if (disposition == OutboxSubmissionDisposition::applied ||
        disposition == OutboxSubmissionDisposition::replayed) {
        Persona authoritative =
            parseAuthoritativePersona(*queued.result.result(), persona.id, queued.record.mutationId());
        co_return PersonaMutationWriteResult{std::move(authoritative), dispositionOf(disposition),
                                             std::nullopt};
    }
    // Stays empty when the outcome carries no server result, as with pending or accountChanged.
    std::optional<PublicSyncProblem> problem;
    if (queued.result.result())
        problem = queued.result.result()->error();
    co_return PersonaMutationWriteResult{std::move(persona), dispositionOf(disposition), std::move(problem)};
}

QCoro::Task<Conversation> OutboxMutationWriter::updateConversation(Conversation conversation,
                                                                   ConversationUpdate update)
{
    boost::json::object patch;
    // Only fields set in the update enter the patch, so pinned set to false is still sent while an
    // unset one is left out.
    if (update.pinned)
        patch["pinned"] = *update.pinned;
    if (update.status)
        patch["status"] = *update.status == ConversationStatus::archived ? "ARCHIVED" : "ACTIVE";
    if (update.activeBranchId)
        patch["active_branch_id"] = json::fromQString(*update.activeBranchId);
    // Nothing to change: the conversation is returned with its version untouched and no record is
    // queued.
    if (patch.empty())
        co_return conversation;

    auto enqueueing = enqueueUpdate(m_shared, conversation.version, std::move(patch), conversation.id,
                                    QStringLiteral("CONVERSATION"));
    const QueuedMutation queued = co_await std::move(enqueueing);

    Conversation changed = conversation;
    if (update.pinned)
        changed.pinned = *update.pinned;
    if (update.status)
        changed.status = *update.status;
    if (update.activeBranchId)
        changed.activeBranchId = *update.activeBranchId;
    // The version is predicted as one step on, so a conversation at 4 is returned at 5, stamped
    // with the record's creation time.
    changed.version = conversation.version + 1;
    changed.updatedAt = queued.record.createdAt();
    co_return changed;
}

// Checks run in a fixed order and the first failure throws, so no partly filled Persona is
// returned.
Persona OutboxMutationWriter::parseAuthoritativePersona(const SyncMutationResult &result,
                                                        const QString &personaId, const QString &mutationId)
{
    if (!result.currentResource() || !result.resultVersion())
        fail("Authoritative Persona response is missing resource data");
    const boost::json::object &resource = *result.currentResource();

    const QString id = requiredPersonaText(resource, "id");
    const qint64 version = positiveInteger(resource, "version");
    // The resource must describe the requested persona, and its version must equal the result's:
    // resource version 7 with result version 8 is refused.
    if (id != personaId || result.resourceId() != personaId || version != *result.resultVersion())
        fail("Authoritative Persona identity or version does not match the mutation");

    const auto *avatar = resource.if_contains("avatar_attachment_id");
    // The key has to be present even when there is no avatar, in which case it is null; the value
    // itself is not kept.
    if (!avatar)
        fail("Authoritative Persona response is missing avatar metadata");
    if (!avatar->is_null() && !avatar->is_string())
        invalidField("avatar_attachment_id");

    const boost::json::object &current = objectField(resource, "current_version");
    const QString versionId = requiredPersonaText(current, "id");
    const QString versionPersonaId = requiredPersonaText(current, "persona_id");
    // Anchoring makes the pattern cover the whole id, so a UUID with extra text around it fails.
    // Static keeps the compiled expression for later calls.
    static const QRegularExpression uuid(QRegularExpression::anchoredPattern(
        QStringLiteral("[0-9a-fA-F]{8}-[0-9a-fA-F]{4}-[0-9a-fA-F]{4}-[0-9a-fA-F]{4}-[0-9a-fA-F]{12}")));
    if (!uuid.match(versionId).hasMatch() || versionId == mutationId || versionPersonaId != personaId)
        fail("Authoritative Persona version identity is invalid");

    // Called for its check alone: a missing or empty value throws and the text is dropped. The
    // revision and both creation times below are treated the same way.
    requiredPersonaText(current, "source_type");
    static const QRegularExpression hash(QRegularExpression::anchoredPattern(QStringLiteral("[0-9a-f]{64}")));
    const std::optional<QString> contentHash = textOf(current.if_contains("content_hash"));
    if (!contentHash || !hash.match(*contentHash).hasMatch())
        fail("Authoritative Persona content hash is invalid");
    const boost::json::object &contentObject = objectField(current, "content");

    const std::optional<QString> status = textOf(resource.if_contains("status"));
    if (!status || (*status != u"DRAFT" && *status != u"ACTIVE" && *status != u"ARCHIVED"))
        fail("Authoritative Persona status is invalid");

    positiveInteger(current, "revision");

    PersonaContent content;
    // The name must be non-empty, while the other content fields may be null but must be present.
    content.name = requiredPersonaText(contentObject, "name");
    content.description = nullableText(contentObject, "description");
    content.personality = nullableText(contentObject, "personality");
    content.speakingStyle = nullableText(contentObject, "speaking_style");
    content.relationship = nullableText(contentObject, "relationship");
    content.worldview = nullableText(contentObject, "worldview");
    content.boundaries = nullableText(contentObject, "boundaries");
    content.initialScene = nullableText(contentObject, "initial_scene");
    content.visualAppearance = nullableText(contentObject, "visual_appearance");

    requiredTime(current, "created_at");
    requiredTime(resource, "created_at");
    const QDateTime updatedAt = requiredTime(resource, "updated_at");

    // This version is the resource's, not the revision, and becomes the base version when the
    // returned persona is edited again.
    return Persona{id, PersonaVersion{versionId, std::move(content)}, version, updatedAt.toUTC()};
}

} // namespace ovrel

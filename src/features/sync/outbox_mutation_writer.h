#pragma once

#include "core/clock.h"
#include "core/failure.h"
#include "features/auth/device_descriptor_provider.h"
#include "features/sync/outbox_models.h"
#include "features/sync/sync_coordinator.h"
#include "model/chat_models.h"
#include "model/persona_models.h"

#include <QCoro/QCoroTask>
#include <QPointer>
#include <QString>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace ovrel {

// The writer's failure; the message is a finished user text, shown unchanged.
class OutboxMutationWriteException : public Failure
{
public:
    explicit OutboxMutationWriteException(QString message);

    // "OutboxMutationWriteException(<message>)".
    QString toString() const;
};

enum class PersonaMutationWriteDisposition
{
    pending,
    applied,
    replayed,
    conflict,
    rejected,
    accountChanged
};

struct PersonaMutationWriteResult
{
    Persona persona;
    PersonaMutationWriteDisposition disposition = PersonaMutationWriteDisposition::pending;
    std::optional<PublicSyncProblem> problem;
};

// The values to change; a value left out stays as it is.
struct ConversationUpdate
{
    std::optional<bool> pinned{};
    std::optional<ConversationStatus> status{};
    std::optional<QString> activeBranchId{};
};

struct OutboxMutationWriterOptions
{
    // By default the persisted device identity on the user's settings.
    std::shared_ptr<DeviceDescriptorProvider> deviceDescriptors{};
    // Mutation ids and batch correlation ids; by default random version-4 UUIDs.
    std::function<QString()> newId{};
    std::shared_ptr<const Clock> clock{};
};

// The one way screens change a persona's content or a conversation's flags: each change is one
// UPDATE mutation in a batch of its own, stored through the coordinator, which hands back the
// service's verdict, or says it stays queued or that the account changed.
class OutboxMutationWriter
{
public:
    // `currentAccountId` gives the signed-in account's id, or none.
    OutboxMutationWriter(SyncCoordinator *coordinator,
                         std::function<std::optional<QString>()> currentAccountId,
                         OutboxMutationWriterOptions options = {});

    // The service's persona for an applied or replayed mutation, the persona passed in otherwise.
    QCoro::Task<PersonaMutationWriteResult> updatePersonaContent(Persona persona, PersonaContent content);
    // A local copy with the given values, the version raised by one and the update time of the
    // change, whatever the outcome; the conversation itself when nothing is given.
    QCoro::Task<Conversation> updateConversation(Conversation conversation, ConversationUpdate update);

    // The service's current resource of an applied persona mutation, checked against the mutation.
    static Persona parseAuthoritativePersona(const SyncMutationResult &result, const QString &personaId,
                                             const QString &mutationId);

    struct Shared;

private:
    std::shared_ptr<Shared> m_shared;
};

} // namespace ovrel

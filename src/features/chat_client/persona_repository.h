#pragma once

#include "features/chat_client/generation_events.h"
#include "model/persona_import_models.h"
#include "model/persona_models.h"

#include <QCoro/QCoroTask>
#include <QList>
#include <QString>
#include <memory>

namespace ovrel {

struct CreateStoryDraftRequest
{
    Persona persona; // its version guards the draft
    QString connectionId;
    QString modelId;
};

// The chat service's personas, their import from a file, and the story drafts and story bible
// versions written for them. Every failure is a ChatRepositoryException.
class PersonaRepository
{
public:
    virtual ~PersonaRepository() = default;

    // The active personas.
    virtual QCoro::Task<QList<Persona>> listPersonas() = 0;
    virtual QCoro::Task<Persona> createPersona(PersonaContent content) = 0;
    // The service's analysis of a file's text; a preview that is not parsed or has no content is
    // returned as it came, and cannot be committed.
    virtual QCoro::Task<PersonaImportPreview> analyzePersonaImport(PersonaImportFormat format,
                                                                   QString text) = 0;
    virtual QCoro::Task<Persona> commitPersonaImport(PersonaImportPreview preview) = 0;
    virtual QCoro::Task<StoryDraft> createStoryDraft(CreateStoryDraftRequest request) = 0;
    virtual QCoro::Task<StoryDraft> getStoryDraft(QString storyDraftId) = 0;
    // The draft's events after `lastAppliedSeq`; each carries the draft id as "run_id".
    virtual std::unique_ptr<GenerationEventStream> streamStoryDraftEvents(QString storyDraftId,
                                                                          qint64 lastAppliedSeq) = 0;
    virtual QCoro::Task<StoryBibleVersion> getStoryBibleVersion(QString storyBibleVersionId) = 0;
    // Gives the new version; confirm that one.
    virtual QCoro::Task<StoryBibleVersion> updateStoryBibleVersion(StoryBibleVersion version,
                                                                   StoryBibleContent content) = 0;
    virtual QCoro::Task<StoryBibleVersion> confirmStoryBibleVersion(StoryBibleVersion version) = 0;
};

} // namespace ovrel

#pragma once

#include "features/chat_client/persona_repository.h"
#include "support/gated_calls.h"

#include <utility>
#include <variant>
#include <vector>

namespace ovrel::test {

struct AnalyzeImportArgs
{
    PersonaImportFormat format = PersonaImportFormat::text;
    QString text;
};

struct UpdateStoryArgs
{
    StoryBibleVersion version;
    StoryBibleContent content;
};

// A PersonaRepository whose every call waits for its answer (gated), in order per operation; each
// call records its arguments, each story draft stream its feed.
class FakePersonaRepository final : public PersonaRepository, public GatedFake
{
public:
    // Calls and streams the test left open end now, so no waiting coroutine outlives the fake.
    ~FakePersonaRepository() override
    {
        forEachCalls([](auto &calls) { calls.abandon(); });
        abandon(storyDraftStreams);
    }

    QCoro::Task<QList<Persona>> listPersonas() override
    {
        return record(listPersonasCalls, "listPersonas", std::monostate());
    }
    QCoro::Task<Persona> createPersona(PersonaContent content) override
    {
        return record(createPersonaCalls, "createPersona", std::move(content));
    }
    QCoro::Task<PersonaImportPreview> analyzePersonaImport(PersonaImportFormat format, QString text) override
    {
        return record(analyzePersonaImportCalls, "analyzePersonaImport", {format, std::move(text)});
    }
    QCoro::Task<Persona> commitPersonaImport(PersonaImportPreview preview) override
    {
        return record(commitPersonaImportCalls, "commitPersonaImport", std::move(preview));
    }
    QCoro::Task<StoryDraft> createStoryDraft(CreateStoryDraftRequest request) override
    {
        return record(createStoryDraftCalls, "createStoryDraft", std::move(request));
    }
    QCoro::Task<StoryDraft> getStoryDraft(QString storyDraftId) override
    {
        return record(getStoryDraftCalls, "getStoryDraft", std::move(storyDraftId));
    }
    std::unique_ptr<GenerationEventStream> streamStoryDraftEvents(QString storyDraftId,
                                                                  qint64 lastAppliedSeq) override
    {
        note("streamStoryDraftEvents", storyDraftId);
        return openStream(storyDraftStreams, storyDraftStreamScript, nullptr, std::move(storyDraftId),
                          lastAppliedSeq);
    }
    QCoro::Task<StoryBibleVersion> getStoryBibleVersion(QString storyBibleVersionId) override
    {
        return record(getStoryBibleVersionCalls, "getStoryBibleVersion", std::move(storyBibleVersionId));
    }
    QCoro::Task<StoryBibleVersion> updateStoryBibleVersion(StoryBibleVersion version,
                                                           StoryBibleContent content) override
    {
        return record(updateStoryBibleVersionCalls, "updateStoryBibleVersion",
                      {std::move(version), std::move(content)});
    }
    QCoro::Task<StoryBibleVersion> confirmStoryBibleVersion(StoryBibleVersion version) override
    {
        return record(confirmStoryBibleVersionCalls, "confirmStoryBibleVersion", std::move(version));
    }

    GatedCalls<QList<Persona>, std::monostate> listPersonasCalls;
    GatedCalls<Persona, PersonaContent> createPersonaCalls;
    GatedCalls<PersonaImportPreview, AnalyzeImportArgs> analyzePersonaImportCalls;
    GatedCalls<Persona, PersonaImportPreview> commitPersonaImportCalls;
    GatedCalls<StoryDraft, CreateStoryDraftRequest> createStoryDraftCalls;
    GatedCalls<StoryDraft, QString> getStoryDraftCalls;
    GatedCalls<StoryBibleVersion, QString> getStoryBibleVersionCalls;
    GatedCalls<StoryBibleVersion, UpdateStoryArgs> updateStoryBibleVersionCalls;
    GatedCalls<StoryBibleVersion, StoryBibleVersion> confirmStoryBibleVersionCalls;

    std::vector<OpenedStream<RunEvent>> storyDraftStreams;
    StreamScript<RunEvent> storyDraftStreamScript;

    // Fails every open call and ends every open stream; returns how many calls it failed.
    int answerEverything()
    {
        journal = nullptr;
        int failed = 0;
        forEachCalls([&failed](auto &calls) { failed += calls.failOpen(); });
        endOpen(storyDraftStreams);
        return failed;
    }

private:
    template <typename F> void forEachCalls(F f)
    {
        f(listPersonasCalls);
        f(createPersonaCalls);
        f(analyzePersonaImportCalls);
        f(commitPersonaImportCalls);
        f(createStoryDraftCalls);
        f(getStoryDraftCalls);
        f(getStoryBibleVersionCalls);
        f(updateStoryBibleVersionCalls);
        f(confirmStoryBibleVersionCalls);
    }
};

} // namespace ovrel::test

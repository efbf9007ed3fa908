#pragma once

#include "fakes/unused_chat_repository.h"
#include "features/chat/chat_repository.h"
#include "features/chat/chat_repository_exception.h"
#include "support/pending_call.h"

#include <QString>
#include <gtest/gtest.h>
#include <stdexcept>
#include <type_traits>
#include <vector>

// Readable QString values in failure messages.
inline void PrintTo(const QString &text, std::ostream *os)
{
    *os << '"' << text.toStdString() << '"';
}

namespace ovrel::test {

// A chat client of which only the emoji preferences answer; the test answers each call by hand.
class FakeEmojiChatRepository final : public UnusedChatRepository
{
public:
    struct Replacement
    {
        EmojiPreferences current;
        EmojiPreferencesChange change;
    };

    CallLog<EmojiPreferences> reads;
    CallLog<EmojiPreferences> replaces;
    std::vector<Replacement> replacements; // the arguments of each replace, in order

    // Ends every call still waiting, so that no coroutine is left suspended.
    void failWaiting()
    {
        for (CallLog<EmojiPreferences> *log : {&reads, &replaces})
            for (std::size_t i = 0; i < log->count(); ++i)
                if (!log->at(i).isDone())
                    log->at(i).fail(std::runtime_error("test over"));
    }

    QCoro::Task<EmojiPreferences> getEmojiPreferences() override { return awaitNewCall(reads); }
    QCoro::Task<EmojiPreferences> replaceEmojiPreferences(EmojiPreferences current,
                                                          EmojiPreferencesChange change) override
    {
        replacements.push_back({std::move(current), std::move(change)});
        return awaitNewCall(replaces);
    }

    std::unique_ptr<GenerationEventStream> streamGenerationEvents(QString, qint64) override
    {
        return nullptr;
    }
    std::unique_ptr<GenerationEventStream> streamStoryDraftEvents(QString, qint64) override
    {
        return nullptr;
    }
    std::unique_ptr<EmojiImageGenerationEventStream> streamEmojiImageGenerationJobEvents(QString) override
    {
        return nullptr;
    }
};

// Stored preferences as the service might answer them.
inline EmojiPreferences storedPreferences(qint64 version = 3)
{
    EmojiPreferences p;
    p.autoSendReviewedAssets = false;
    p.automaticGenerationEnabled = true;
    p.generationAuthorizationMode = EmojiGenerationAuthorizationMode::allowSession;
    p.generationBudget.daily = {4, 1200};
    p.generationBudget.monthly = {40, 1250};
    p.minimumMatchConfidence = 0.8;
    p.version = version;
    return p;
}

} // namespace ovrel::test

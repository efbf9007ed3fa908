#pragma once

#include "features/chat_client/emoji_models.h"
#include "support/fake_emoji_repository.h"

#include <QString>
#include <gtest/gtest.h>

// Readable QString values in failure messages.
inline void PrintTo(const QString &text, std::ostream *os)
{
    *os << '"' << text.toStdString() << '"';
}

namespace ovrel::test {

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

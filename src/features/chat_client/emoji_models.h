#pragma once

#include "model/chat_models.h"

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QString>
#include <optional>

namespace ovrel {

// Wire texts are matched exactly. The text form (qualifiedName) is the enumeration's name, "."
// and the value's name.
enum class EmojiGenerationAuthorizationMode
{
    askEveryTime,
    allowSession,
    autoWithinBudget
};
enum class EmojiAssetLifecycle
{
    chatOnly,
    reusable,
    rejected,
    disabled
};
enum class EmojiAssetReviewState
{
    privateDraft,
    sentOnce,
    accepted,
    rejected
};
enum class EmojiReviewAction
{
    sendOnce,
    saveAndSend,
    discard
};
enum class EmojiFeedbackAction
{
    liked,
    notRelevant
};
enum class EmojiImageGenerationGrantStatus
{
    active,
    revoked,
    expired,
    exhausted
};
enum class EmojiImageOutputFormat
{
    png,
    jpeg,
    webp
};
enum class EmojiImageGenerationJobStatus
{
    queued,
    running,
    succeeded,
    partiallySucceeded,
    failed,
    cancelled,
    expired,
    unknown
};

#define OVREL_EMOJI_ENUM(Enum)                                                                               \
    QString toWire(Enum value);                                                                              \
    std::optional<Enum> parse##Enum(const QString &wire);                                                    \
    QString qualifiedName(Enum value);
OVREL_EMOJI_ENUM(EmojiGenerationAuthorizationMode)
OVREL_EMOJI_ENUM(EmojiAssetLifecycle)
OVREL_EMOJI_ENUM(EmojiAssetReviewState)
OVREL_EMOJI_ENUM(EmojiReviewAction)
OVREL_EMOJI_ENUM(EmojiFeedbackAction)
OVREL_EMOJI_ENUM(EmojiImageGenerationGrantStatus)
OVREL_EMOJI_ENUM(EmojiImageOutputFormat)
OVREL_EMOJI_ENUM(EmojiImageGenerationJobStatus)
#undef OVREL_EMOJI_ENUM

// SUCCEEDED and every later status but QUEUED and RUNNING.
bool isTerminal(EmojiImageGenerationJobStatus status);

struct EmojiBudgetWindow
{
    qint64 maxJobs = 0;
    std::optional<qint64> maxCostMinor; // minor units of CNY; none: only the jobs are counted

    bool operator==(const EmojiBudgetWindow &) const = default;
};

struct EmojiGenerationBudget
{
    EmojiBudgetWindow daily;
    EmojiBudgetWindow monthly;

    bool operator==(const EmojiGenerationBudget &) const = default;
};

struct EmojiPreferences
{
    bool autoSendReviewedAssets = false;
    bool automaticGenerationEnabled = false;
    EmojiGenerationAuthorizationMode generationAuthorizationMode =
        EmojiGenerationAuthorizationMode::askEveryTime;
    EmojiGenerationBudget generationBudget;
    double minimumMatchConfidence = 0; // 0 to 1
    qint64 version = 0;                // sent in "if-match" on replace

    bool operator==(const EmojiPreferences &) const = default;
};

struct EmojiSend
{
    QString id;
    QString conversationId;
    QString emojiAssetId;
    std::optional<QString> assistantTurnId;
    std::optional<QString> replyToTurnId;
    QDateTime sentAt;

    bool operator==(const EmojiSend &) const = default;
};

struct EmojiCandidate
{
    QString emojiAssetId;

    bool operator==(const EmojiCandidate &) const = default;
};

struct EmojiAsset
{
    QString id;
    QString attachmentId;
    EmojiAssetLifecycle lifecycle = EmojiAssetLifecycle::chatOnly;
    EmojiAssetReviewState reviewState = EmojiAssetReviewState::privateDraft;
    QString altText;
    bool enabled = false;
    bool suppressed = false;
    qint64 version = 0; // sent in "if-match" with a review decision

    // Enabled, not suppressed, accepted or sent once, reusable or chat-only.
    bool canDisplaySentAsset() const;
    // What may be downloaded: a displayable asset, or a generated candidate awaiting review.
    bool canDownload() const;

    bool operator==(const EmojiAsset &) const = default;
};

struct EmojiReviewResult
{
    std::optional<EmojiSend> emojiSend;

    bool operator==(const EmojiReviewResult &) const = default;
};

struct EmojiImageData
{
    QByteArray bytes;

    bool operator==(const EmojiImageData &) const = default;
};

struct EmojiImageGenerationGrant
{
    EmojiImageGenerationGrantStatus status = EmojiImageGenerationGrantStatus::active;
    qint64 maxJobs = 0;
    qint64 jobsReservedOrUsed = 0;

    bool operator==(const EmojiImageGenerationGrant &) const = default;
};

// What a job is to produce; filled by the caller.
struct EmojiImageOutputSpec
{
    EmojiImageOutputFormat format = EmojiImageOutputFormat::png;
    int width = 0;  // pixels, above 0
    int height = 0; // pixels, above 0
    bool transparentBackground = false;

    // Width and height divided by their greatest common divisor: "1:1", "2:3", "3:2".
    QString aspectRatio() const;

    bool operator==(const EmojiImageOutputSpec &) const = default;
};

struct EmojiImageGenerationJob
{
    QString id;
    QString conversationId;
    QString sourceTurnId;
    EmojiImageGenerationJobStatus status = EmojiImageGenerationJobStatus::queued;
    QList<QString> outputAssetIds;

    bool isTerminal() const { return ovrel::isTerminal(status); }

    bool operator==(const EmojiImageGenerationJob &) const = default;
};

struct EmojiImageGenerationEvent
{
    QString jobId;
    qint64 seq = 0; // above 0
    EmojiImageGenerationJobStatus status = EmojiImageGenerationJobStatus::queued;
    QList<QString> outputAssetIds;
    std::optional<QString> errorCode;

    bool isTerminal() const { return ovrel::isTerminal(status); }

    bool operator==(const EmojiImageGenerationEvent &) const = default;
};

// The new settings of a replacement; the version to replace travels in "if-match".
struct EmojiPreferencesChange
{
    bool autoSendReviewedAssets = false;
    bool automaticGenerationEnabled = false;
    EmojiGenerationAuthorizationMode generationAuthorizationMode =
        EmojiGenerationAuthorizationMode::askEveryTime;
    EmojiGenerationBudget generationBudget;
    double minimumMatchConfidence = 0;
};
struct CreateEmojiImageGenerationJobRequest
{
    QString connectionId;
    Conversation conversation;
    QString modelId;
    EmojiImageOutputSpec outputSpec;
    qint64 preferenceVersion = 0;
    QString sourceTurnId;
};
struct SendEmojiRequest
{
    QString conversationId;
    QString emojiAssetId;
    QString replyToTurnId;
};

struct EmojiFeedbackRequest
{
    EmojiFeedbackAction action = EmojiFeedbackAction::liked;
    QString conversationId;
    QString emojiAssetId;
    QString turnId;
};

// A conversation's permission to generate without asking, until `expiresAt`.
struct CreateImageGenerationGrantRequest
{
    QString conversationId;
    QDateTime expiresAt;
    std::optional<qint64> maxCostMinor;
    qint64 maxJobs = 0;
};

} // namespace ovrel

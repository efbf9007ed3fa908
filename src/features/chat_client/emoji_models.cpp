/*
 * Ties each smart-emoji enumeration to its wire texts and answers the derived questions about
 * assets, jobs and output sizes. One constant table per enumeration feeds three functions stamped
 * out by a macro: to wire, from wire, and the qualified name. The readers use the parse functions
 * on service answers, and the request bodies use toWire. The remaining functions are pure tests
 * and calculations on a model's own fields.
 */
#include "features/chat_client/emoji_models.h"

#include "core/wire_enum.h"

#include <array>
#include <numeric>

namespace ovrel {
namespace {

using wire::NamedRow;

using Mode = EmojiGenerationAuthorizationMode;
// Each row holds the value, its wire text and the name used in the qualified form. The row count
// is written out, so a new value needs its row and a larger count together.
constexpr std::array<NamedRow<Mode>, 3> modes{{
    {Mode::askEveryTime, "ASK_EVERY_TIME", "askEveryTime"},
    {Mode::allowSession, "ALLOW_SESSION", "allowSession"},
    {Mode::autoWithinBudget, "AUTO_WITHIN_BUDGET", "autoWithinBudget"},
}};

using Lifecycle = EmojiAssetLifecycle;
constexpr std::array<NamedRow<Lifecycle>, 4> lifecycles{{
    {Lifecycle::chatOnly, "CHAT_ONLY", "chatOnly"},
    {Lifecycle::reusable, "REUSABLE", "reusable"},
    {Lifecycle::rejected, "REJECTED", "rejected"},
    {Lifecycle::disabled, "DISABLED", "disabled"},
}};

using Review = EmojiAssetReviewState;
// Shares the text REJECTED with the lifecycle table. The two can't be confused, since each table
// is searched only through its own enumeration's functions.
constexpr std::array<NamedRow<Review>, 4> reviewStates{{
    {Review::privateDraft, "PRIVATE_DRAFT", "privateDraft"},
    {Review::sentOnce, "SENT_ONCE", "sentOnce"},
    {Review::accepted, "ACCEPTED", "accepted"},
    {Review::rejected, "REJECTED", "rejected"},
}};

using Action = EmojiReviewAction;
constexpr std::array<NamedRow<Action>, 3> reviewActions{{
    {Action::sendOnce, "SEND_ONCE", "sendOnce"},
    {Action::saveAndSend, "SAVE_AND_SEND", "saveAndSend"},
    {Action::discard, "DISCARD", "discard"},
}};

using Feedback = EmojiFeedbackAction;
constexpr std::array<NamedRow<Feedback>, 2> feedbackActions{{
    {Feedback::liked, "LIKED", "liked"},
    {Feedback::notRelevant, "NOT_RELEVANT", "notRelevant"},
}};

using Grant = EmojiImageGenerationGrantStatus;
constexpr std::array<NamedRow<Grant>, 4> grantStatuses{{
    {Grant::active, "ACTIVE", "active"},
    {Grant::revoked, "REVOKED", "revoked"},
    {Grant::expired, "EXPIRED", "expired"},
    {Grant::exhausted, "EXHAUSTED", "exhausted"},
}};

using Format = EmojiImageOutputFormat;
constexpr std::array<NamedRow<Format>, 3> formats{{
    {Format::png, "PNG", "png"},
    {Format::jpeg, "JPEG", "jpeg"},
    {Format::webp, "WEBP", "webp"},
}};

using Job = EmojiImageGenerationJobStatus;
// UNKNOWN is a status the service can send, not a fallback: a text outside this table does not
// become Job::unknown.
constexpr std::array<NamedRow<Job>, 8> jobStatuses{{
    {Job::queued, "QUEUED", "queued"},
    {Job::running, "RUNNING", "running"},
    {Job::succeeded, "SUCCEEDED", "succeeded"},
    {Job::partiallySucceeded, "PARTIALLY_SUCCEEDED", "partiallySucceeded"},
    {Job::failed, "FAILED", "failed"},
    {Job::cancelled, "CANCELLED", "cancelled"},
    {Job::expired, "EXPIRED", "expired"},
    {Job::unknown, "UNKNOWN", "unknown"},
}};

} // namespace

// `rows` must be the table of the same enumeration. The name is pasted into the parse function and
// quoted for the qualified name, so EmojiReviewAction gives parseEmojiReviewAction and the prefix
// "EmojiReviewAction". toWire and qualifiedName are overloads told apart by argument type.
#define OVREL_EMOJI_ENUM(Enum, rows)                                                                         \
    QString toWire(Enum value)                                                                               \
    {                                                                                                        \
        return wire::wireOf(rows, value);                                                                    \
    }                                                                                                        \
    std::optional<Enum> parse##Enum(const QString &wire)                                                     \
    {                                                                                                        \
        return wire::parseWire(rows, wire);                                                                  \
    }                                                                                                        \
    QString qualifiedName(Enum value)                                                                        \
    {                                                                                                        \
        return wire::qualifiedNameOf(rows, #Enum, value);                                                    \
    }
OVREL_EMOJI_ENUM(EmojiGenerationAuthorizationMode, modes)
OVREL_EMOJI_ENUM(EmojiAssetLifecycle, lifecycles)
OVREL_EMOJI_ENUM(EmojiAssetReviewState, reviewStates)
OVREL_EMOJI_ENUM(EmojiReviewAction, reviewActions)
OVREL_EMOJI_ENUM(EmojiFeedbackAction, feedbackActions)
OVREL_EMOJI_ENUM(EmojiImageGenerationGrantStatus, grantStatuses)
OVREL_EMOJI_ENUM(EmojiImageOutputFormat, formats)
OVREL_EMOJI_ENUM(EmojiImageGenerationJobStatus, jobStatuses)
#undef OVREL_EMOJI_ENUM

bool isTerminal(EmojiImageGenerationJobStatus status)
{
    // Tests for the two unfinished statuses, so Job::unknown counts as terminal, and so would any
    // status added later unless it is excluded here.
    return status != Job::queued && status != Job::running;
}

bool EmojiAsset::canDisplaySentAsset() const
{
    // Lifecycle and review state must both pass: an accepted asset whose lifecycle is disabled is
    // not displayable.
    return enabled && !suppressed && (reviewState == Review::accepted || reviewState == Review::sentOnce) &&
           (lifecycle == Lifecycle::reusable || lifecycle == Lifecycle::chatOnly);
}

bool EmojiAsset::canDownload() const
{
    // Widens the display rule by one case, the chat-only private draft. A reusable private draft
    // still fails both halves.
    return canDisplaySentAsset() || (enabled && !suppressed && lifecycle == Lifecycle::chatOnly &&
                                     reviewState == Review::privateDraft);
}

QString EmojiImageOutputSpec::aspectRatio() const
{
    // For 1024 by 1536 the divisor is 512, which gives "2:3".
    const int divisor = std::gcd(width, height);
    // The divisor is 0 only when both sides are 0, and dividing by it would be undefined. One zero
    // side passes through: 0 by 5 gives "0:1".
    if (divisor == 0)
        return QStringLiteral("0:0");
    return QString::number(width / divisor) + QLatin1Char(':') + QString::number(height / divisor);
}

} // namespace ovrel

#include "features/chat/emoji_models.h"

#include <array>
#include <numeric>

namespace ovrel {
namespace {

template <typename Enum> struct Row
{
    Enum value;
    const char *wire;
    const char *name;
};

template <typename Enum, std::size_t N> QString wireOf(const std::array<Row<Enum>, N> &rows, Enum value)
{
    for (const auto &row : rows) {
        if (row.value == value)
            return QString::fromLatin1(row.wire);
    }
    return {};
}

template <typename Enum, std::size_t N>
std::optional<Enum> parseOf(const std::array<Row<Enum>, N> &rows, const QString &wire)
{
    for (const auto &row : rows) {
        if (wire == QLatin1String(row.wire))
            return row.value;
    }
    return std::nullopt;
}

template <typename Enum, std::size_t N>
QString nameOf(const std::array<Row<Enum>, N> &rows, const char *enumName, Enum value)
{
    for (const auto &row : rows) {
        if (row.value == value)
            return QLatin1String(enumName) + QLatin1Char('.') + QLatin1String(row.name);
    }
    return {};
}

using Mode = EmojiGenerationAuthorizationMode;
constexpr std::array<Row<Mode>, 3> modes{{
    {Mode::askEveryTime, "ASK_EVERY_TIME", "askEveryTime"},
    {Mode::allowSession, "ALLOW_SESSION", "allowSession"},
    {Mode::autoWithinBudget, "AUTO_WITHIN_BUDGET", "autoWithinBudget"},
}};

using Lifecycle = EmojiAssetLifecycle;
constexpr std::array<Row<Lifecycle>, 4> lifecycles{{
    {Lifecycle::chatOnly, "CHAT_ONLY", "chatOnly"},
    {Lifecycle::reusable, "REUSABLE", "reusable"},
    {Lifecycle::rejected, "REJECTED", "rejected"},
    {Lifecycle::disabled, "DISABLED", "disabled"},
}};

using Review = EmojiAssetReviewState;
constexpr std::array<Row<Review>, 4> reviewStates{{
    {Review::privateDraft, "PRIVATE_DRAFT", "privateDraft"},
    {Review::sentOnce, "SENT_ONCE", "sentOnce"},
    {Review::accepted, "ACCEPTED", "accepted"},
    {Review::rejected, "REJECTED", "rejected"},
}};

using Action = EmojiReviewAction;
constexpr std::array<Row<Action>, 3> reviewActions{{
    {Action::sendOnce, "SEND_ONCE", "sendOnce"},
    {Action::saveAndSend, "SAVE_AND_SEND", "saveAndSend"},
    {Action::discard, "DISCARD", "discard"},
}};

using Feedback = EmojiFeedbackAction;
constexpr std::array<Row<Feedback>, 2> feedbackActions{{
    {Feedback::liked, "LIKED", "liked"},
    {Feedback::notRelevant, "NOT_RELEVANT", "notRelevant"},
}};

using Grant = EmojiImageGenerationGrantStatus;
constexpr std::array<Row<Grant>, 4> grantStatuses{{
    {Grant::active, "ACTIVE", "active"},
    {Grant::revoked, "REVOKED", "revoked"},
    {Grant::expired, "EXPIRED", "expired"},
    {Grant::exhausted, "EXHAUSTED", "exhausted"},
}};

using Format = EmojiImageOutputFormat;
constexpr std::array<Row<Format>, 3> formats{{
    {Format::png, "PNG", "png"},
    {Format::jpeg, "JPEG", "jpeg"},
    {Format::webp, "WEBP", "webp"},
}};

using Job = EmojiImageGenerationJobStatus;
constexpr std::array<Row<Job>, 8> jobStatuses{{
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

#define OVREL_EMOJI_ENUM(Enum, rows)                                                                         \
    QString toWire(Enum value)                                                                               \
    {                                                                                                        \
        return wireOf(rows, value);                                                                          \
    }                                                                                                        \
    std::optional<Enum> parse##Enum(const QString &wire)                                                     \
    {                                                                                                        \
        return parseOf(rows, wire);                                                                          \
    }                                                                                                        \
    QString qualifiedName(Enum value)                                                                        \
    {                                                                                                        \
        return nameOf(rows, #Enum, value);                                                                   \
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
    return status != Job::queued && status != Job::running;
}

bool EmojiAsset::canDisplaySentAsset() const
{
    return enabled && !suppressed && (reviewState == Review::accepted || reviewState == Review::sentOnce) &&
           (lifecycle == Lifecycle::reusable || lifecycle == Lifecycle::chatOnly);
}

bool EmojiAsset::canDownload() const
{
    return canDisplaySentAsset() || (enabled && !suppressed && lifecycle == Lifecycle::chatOnly &&
                                     reviewState == Review::privateDraft);
}

QString EmojiImageOutputSpec::aspectRatio() const
{
    const int divisor = std::gcd(width, height);
    if (divisor == 0)
        return QStringLiteral("0:0");
    return QString::number(width / divisor) + QLatin1Char(':') + QString::number(height / divisor);
}

} // namespace ovrel

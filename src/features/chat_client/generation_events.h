#pragma once

#include "core/event_stream.h"

#include <QString>
#include <boost/json/object.hpp>
#include <optional>
#include <variant>

namespace ovrel {

// The typed events of a generation run's or a story draft's stream. A known event whose fields
// do not have the documented types is read as `Other`: it still counts as applied, and changes
// nothing else.
namespace run_events {

struct BubbleStarted
{
    qint64 bubbleIndex = 0;
    bool operator==(const BubbleStarted &) const = default;
};
struct TextDelta
{
    qint64 bubbleIndex = 0;
    QString delta;
    bool operator==(const TextDelta &) const = default;
};
struct MessageCommitted
{
    bool operator==(const MessageCommitted &) const = default;
};
struct UsageAvailable
{
    bool operator==(const UsageAvailable &) const = default;
};
struct EmojiSent
{
    bool operator==(const EmojiSent &) const = default;
};
// The service's sticker decision for a reply; only an ask for a generated sticker is acted on.
struct EmojiDecision
{
    bool asksImageGeneration = false;
    QString assistantTurnId;
    bool operator==(const EmojiDecision &) const = default;
};
struct EmojiGenerationQueued
{
    QString imageGenerationJobId;
    QString assistantTurnId;
    bool operator==(const EmojiGenerationQueued &) const = default;
};

enum class RunEnding
{
    completed,
    emojiCompleted,
    stopped,
    failed,
    interrupted,
    unknown
};
// The terminal events.
struct RunEnded
{
    RunEnding ending = RunEnding::completed;
    // "run.failed" only: the error's title when it is a non-empty text.
    std::optional<QString> errorTitle;
    bool operator==(const RunEnded &) const = default;
};

struct DraftStarted
{
    bool operator==(const DraftStarted &) const = default;
};
struct DraftCompleted
{
    QString storyBibleVersionId;
    bool operator==(const DraftCompleted &) const = default;
};
struct DraftFailed
{
    std::optional<QString> errorCode; // none without an "error" object or a text code
    bool operator==(const DraftFailed &) const = default;
};

struct Other
{
    bool operator==(const Other &) const = default;
};

} // namespace run_events

using RunEventKind =
    std::variant<run_events::BubbleStarted, run_events::TextDelta, run_events::MessageCommitted,
                 run_events::UsageAvailable, run_events::EmojiSent, run_events::EmojiDecision,
                 run_events::EmojiGenerationQueued, run_events::RunEnded, run_events::DraftStarted,
                 run_events::DraftCompleted, run_events::DraftFailed, run_events::Other>;

// One event of a generation-run or story-draft stream, as the framer checked it.
struct RunEvent
{
    QString event;  // the name as sent
    qint64 seq = 0; // above 0
    // The whole event object as sent, "event", "seq" and "run_id" included.
    boost::json::object data;

    // The typed reading of the event, which is what screens act on.
    RunEventKind kind() const;
    // "emoji.completed" and the five "run.*" endings.
    bool isTerminal() const;

    bool operator==(const RunEvent &) const = default;
};

using GenerationEventSource = EventSource<RunEvent>;
using GenerationEventStream = EventStream<RunEvent>;

} // namespace ovrel

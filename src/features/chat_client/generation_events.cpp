/*
 * Reads an event's name and JSON fields into one alternative of the RunEventKind variant. The name
 * picks the alternative, and the field reader reports a bad field through a hook that throws a
 * private type. That exception never leaves this code: it becomes either an absent optional or
 * `Other`. Nothing is cached, so each call of kind() reads the fields again. isTerminal() looks at
 * the name alone and does not depend on the fields being readable.
 */
#include "features/chat_client/generation_events.h"

#include "core/json.h"

#include <QLatin1String>
#include <QStringView>

namespace ovrel {
namespace {

using namespace run_events;

// A field without its documented type: the event is read as one without effect.
struct Malformed
{
};

// Must not return, because the field reader has no value to go on with after a refusal. The
// message is dropped, since callers only see the fallback.
[[noreturn]] void refuseEvent(const char *)
{
    throw Malformed{};
}

constexpr json::StrictFields eventFields(&refuseEvent);

RunEventKind readKind(QStringView name, const boost::json::object &data)
{
    if (name == u"bubble.started")
        return BubbleStarted{eventFields.requiredInt(data, "bubble_index")};
    if (name == u"text.delta")
        return TextDelta{eventFields.requiredInt(data, "bubble_index"),
                         eventFields.requiredText(data, "delta")};
    if (name == u"message.committed")
        return MessageCommitted{};
    if (name == u"usage.available")
        return UsageAvailable{};
    if (name == u"emoji.sent")
        return EmojiSent{};
    if (name == u"emoji.decision") {
        const boost::json::object &decision = eventFields.requiredObject(data, "decision");
        // Another recommendation text still gives an EmojiDecision, with false; a missing one
        // makes the whole event `Other`.
        return EmojiDecision{eventFields.requiredText(decision, "recommendation") ==
                                 QLatin1String("ASK_IMAGE_GENERATION"),
                             eventFields.requiredText(data, "assistant_turn_id")};
    }
    if (name == u"emoji.generation_queued")
        return EmojiGenerationQueued{eventFields.requiredText(data, "image_generation_job_id"),
                                     eventFields.requiredText(data, "assistant_turn_id")};
    if (name == u"run.failed") {
        // A missing, empty or non-text title leaves the generic banner.
        std::optional<QString> title;
        // Caught here and not in kind(), because the run has ended whether or not its title can be
        // read. "run.failed" without an "error" object gives RunEnded with `failed` and no title;
        // left to kind(), it would become `Other` and the ending would be lost.
        try {
            title = eventFields.requiredString(eventFields.requiredObject(data, "error"), "title");
        } catch (const Malformed &) {
        }
        return RunEnded{RunEnding::failed, title};
    }
    if (name == u"run.completed")
        return RunEnded{RunEnding::completed, std::nullopt};
    if (name == u"emoji.completed")
        return RunEnded{RunEnding::emojiCompleted, std::nullopt};
    if (name == u"run.stopped")
        return RunEnded{RunEnding::stopped, std::nullopt};
    if (name == u"run.interrupted")
        return RunEnded{RunEnding::interrupted, std::nullopt};
    if (name == u"run.unknown")
        return RunEnded{RunEnding::unknown, std::nullopt};
    if (name == u"draft.started")
        return DraftStarted{};
    if (name == u"draft.completed")
        return DraftCompleted{eventFields.requiredText(data, "story_bible_version_id")};
    if (name == u"draft.failed") {
        std::optional<QString> code;
        // As with "run.failed", the failure must survive an unreadable code, so only the code is
        // given up.
        try {
            code = eventFields.requiredText(eventFields.requiredObject(data, "error"), "code");
        } catch (const Malformed &) {
        }
        return DraftFailed{code};
    }
    return Other{};
}

} // namespace

RunEventKind RunEvent::kind() const
{
    try {
        return readKind(event, data);
    } catch (const Malformed &) {
        return Other{};
    }
}

bool RunEvent::isTerminal() const
{
    // The "draft.*" names are absent, so isTerminal() is false for "draft.completed" and
    // "draft.failed"; code that follows a story draft has to tell its end from kind(). A new
    // "run.*" ending needs an entry both here and in readKind().
    static const QLatin1String terminal[] = {
        QLatin1String("emoji.completed"), QLatin1String("run.completed"),   QLatin1String("run.stopped"),
        QLatin1String("run.failed"),      QLatin1String("run.interrupted"), QLatin1String("run.unknown"),
    };
    for (const auto &name : terminal) {
        if (event == name)
            return true;
    }
    return false;
}

} // namespace ovrel

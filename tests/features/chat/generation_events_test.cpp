#include "core/json.h"
#include "features/chat_client/generation_events.h"

#include <gtest/gtest.h>

namespace ovrel {
namespace {

using namespace run_events;

RunEvent read(const char *name, const char *data)
{
    return RunEvent{QString::fromUtf8(name), 4, json::parseObject(data)};
}

TEST(RunEventReading, EachKindReadsItsFieldsAndAFieldOfAnotherTypeLeavesAnEventWithoutEffect)
{
    struct Case
    {
        const char *name;
        const char *data;
        RunEventKind kind;
    };
    const Case cases[] = {
        {"bubble.started", R"({"bubble_index": 2})", BubbleStarted{2}},
        {"bubble.started", R"({"bubble_index": 2.0})", Other{}},
        {"bubble.started", R"({"bubble_index": "2"})", Other{}},
        {"text.delta", R"({"bubble_index": 0, "delta": "星"})", TextDelta{0, QStringLiteral("星")}},
        {"text.delta", R"({"bubble_index": 0, "delta": ""})", TextDelta{0, QString()}},
        {"text.delta", R"({"bubble_index": 1e0, "delta": "x"})", Other{}},
        {"text.delta", R"({"bubble_index": 18446744073709551615, "delta": "x"})", Other{}},
        {"text.delta", R"({"bubble_index": 0, "delta": null})", Other{}},
        {"message.committed", "{}", MessageCommitted{}},
        {"usage.available", "{}", UsageAvailable{}},
        {"emoji.sent", "{}", EmojiSent{}},
        {"emoji.decision",
         R"({"decision": {"recommendation": "ASK_IMAGE_GENERATION"}, "assistant_turn_id": "a1"})",
         EmojiDecision{true, QStringLiteral("a1")}},
        {"emoji.decision", R"({"decision": {"recommendation": "SEND_EXISTING"}, "assistant_turn_id": "a1"})",
         EmojiDecision{false, QStringLiteral("a1")}},
        {"emoji.decision", R"({"decision": "ASK_IMAGE_GENERATION", "assistant_turn_id": "a1"})", Other{}},
        {"emoji.decision",
         R"({"decision": {"recommendation": "ASK_IMAGE_GENERATION"}, "assistant_turn_id": 7})", Other{}},
        {"emoji.generation_queued", R"({"image_generation_job_id": "j", "assistant_turn_id": "a1"})",
         EmojiGenerationQueued{QStringLiteral("j"), QStringLiteral("a1")}},
        {"emoji.generation_queued", R"({"assistant_turn_id": "a1"})", Other{}},
        {"run.completed", "{}", RunEnded{RunEnding::completed, std::nullopt}},
        {"emoji.completed", "{}", RunEnded{RunEnding::emojiCompleted, std::nullopt}},
        {"run.stopped", "{}", RunEnded{RunEnding::stopped, std::nullopt}},
        {"run.interrupted", "{}", RunEnded{RunEnding::interrupted, std::nullopt}},
        {"run.unknown", "{}", RunEnded{RunEnding::unknown, std::nullopt}},
        {"run.failed", R"({"error": {"title": "额度用尽"}})",
         RunEnded{RunEnding::failed, QStringLiteral("额度用尽")}},
        {"run.failed", R"({"error": {"title": ""}})", RunEnded{RunEnding::failed, std::nullopt}},
        {"run.failed", R"({"error": {"title": 3}})", RunEnded{RunEnding::failed, std::nullopt}},
        {"run.failed", R"({"error": "boom"})", RunEnded{RunEnding::failed, std::nullopt}},
        {"draft.started", "{}", DraftStarted{}},
        {"draft.completed", R"({"story_bible_version_id": "v1"})", DraftCompleted{QStringLiteral("v1")}},
        {"draft.completed", R"({"story_bible_version_id": 1})", Other{}},
        {"draft.failed", R"({"error": {"code": "RATE_LIMITED"}})",
         DraftFailed{QStringLiteral("RATE_LIMITED")}},
        {"draft.failed", R"({"error": {"code": 4}})", DraftFailed{std::nullopt}},
        {"draft.failed", "{}", DraftFailed{std::nullopt}},
        {"Run.Completed", "{}", Other{}},
        {"tool.called", R"({"delta": "x"})", Other{}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.name) + " " + c.data);
        const RunEvent event = read(c.name, c.data);
        EXPECT_EQ(event.event, QString::fromUtf8(c.name));
        EXPECT_EQ(event.seq, 4);
        EXPECT_EQ(event.kind(), c.kind);
        EXPECT_EQ(event.isTerminal(), std::holds_alternative<RunEnded>(c.kind));
    }
}

} // namespace
} // namespace ovrel

#include "model/persona_models.h"

#include "core/json.h"
#include "core/wire_enum.h"

#include <array>
#include <utility>

namespace ovrel {
namespace {

boost::json::value trimmedOrNull(const std::optional<QString> &text)
{
    if (!text)
        return nullptr;
    const QString trimmed = text->trimmed();
    if (trimmed.isEmpty())
        return nullptr;
    return json::fromQString(trimmed);
}

constexpr std::array<std::pair<StoryDraftStatus, const char *>, 5> storyDraftStatuses{{
    {StoryDraftStatus::queued, "QUEUED"},
    {StoryDraftStatus::running, "RUNNING"},
    {StoryDraftStatus::succeeded, "SUCCEEDED"},
    {StoryDraftStatus::failed, "FAILED"},
    {StoryDraftStatus::unknown, "UNKNOWN"},
}};

} // namespace

boost::json::object PersonaContent::toJson() const
{
    boost::json::object out;
    out["name"] = json::fromQString(name.trimmed());
    out["description"] = trimmedOrNull(description);
    out["personality"] = trimmedOrNull(personality);
    out["speaking_style"] = trimmedOrNull(speakingStyle);
    out["relationship"] = trimmedOrNull(relationship);
    out["worldview"] = trimmedOrNull(worldview);
    out["boundaries"] = trimmedOrNull(boundaries);
    out["initial_scene"] = trimmedOrNull(initialScene);
    out["visual_appearance"] = trimmedOrNull(visualAppearance);
    return out;
}

bool PersonaContent::hasInitialScene() const
{
    return initialScene && !initialScene->trimmed().isEmpty();
}

boost::json::object StoryBibleContent::toJson() const
{
    boost::json::object out;
    out["world_rules"] = json::fromQString(worldRules.trimmed());
    out["character_relationships"] = json::fromQString(characterRelationships.trimmed());
    out["timeline_start"] = json::fromQString(timelineStart.trimmed());
    out["opening_scene"] = json::fromQString(openingScene.trimmed());
    out["boundaries"] = json::fromQString(boundaries.trimmed());
    out["narrative_goal"] = json::fromQString(narrativeGoal.trimmed());
    return out;
}

QString toWire(StoryDraftStatus status)
{
    return wire::wireOf(storyDraftStatuses, status);
}

std::optional<StoryDraftStatus> parseStoryDraftStatus(const QString &wire)
{
    return wire::parseWire(storyDraftStatuses, wire);
}

} // namespace ovrel

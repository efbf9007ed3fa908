#pragma once

#include <QDateTime>
#include <QString>
#include <boost/json/object.hpp>
#include <optional>

namespace ovrel {

// A persona's editable content. Texts are kept exactly as received or typed; only the JSON form
// trims them.
struct PersonaContent
{
    QString name;
    std::optional<QString> description;
    std::optional<QString> personality;
    std::optional<QString> speakingStyle;
    std::optional<QString> relationship;
    std::optional<QString> worldview;
    std::optional<QString> boundaries;
    std::optional<QString> initialScene;
    std::optional<QString> visualAppearance;

    // All nine keys in their fixed order; "name" trimmed, every other value trimmed or null when
    // absent or blank. The body of persona creation and of content mutations.
    boost::json::object toJson() const;
    // The initial scene is present and not blank.
    bool hasInitialScene() const;

    bool operator==(const PersonaContent &) const = default;
};

struct PersonaVersion
{
    QString id;
    PersonaContent content;

    bool operator==(const PersonaVersion &) const = default;
};

struct Persona
{
    QString id;
    PersonaVersion currentVersion;
    qint64 version = 0; // sent in "if-match"
    QDateTime updatedAt;

    bool operator==(const Persona &) const = default;
};

enum class StoryDraftStatus
{
    queued,
    running,
    succeeded,
    failed,
    unknown
};

QString toWire(StoryDraftStatus status);
std::optional<StoryDraftStatus> parseStoryDraftStatus(const QString &wire);

// One story generation job for a persona.
struct StoryDraft
{
    QString id;
    QString personaId;
    StoryDraftStatus status = StoryDraftStatus::queued;
    std::optional<QString> storyBibleVersionId;
    std::optional<QString> errorCode;

    bool operator==(const StoryDraft &) const = default;
};

struct StoryBibleContent
{
    QString worldRules;
    QString characterRelationships;
    QString timelineStart;
    QString openingScene;
    QString boundaries;
    QString narrativeGoal;

    // The six keys in their fixed order, each value the trimmed text (never null).
    boost::json::object toJson() const;

    bool operator==(const StoryBibleContent &) const = default;
};

struct StoryBibleVersion
{
    QString id;
    StoryBibleContent content;
    qint64 version = 0; // sent in "if-match" as "v" + version

    bool operator==(const StoryBibleVersion &) const = default;
};

} // namespace ovrel

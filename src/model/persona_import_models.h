#pragma once

#include "model/persona_models.h"

#include <QList>
#include <QString>
#include <optional>

namespace ovrel {

// The format the import screen picks from the file name: ".txt" text, ".json" the JSON v1
// format, ".md" the Skill v1 Markdown format.
enum class PersonaImportFormat
{
    text,
    ovrelChatJsonV1,
    skillV1
};
enum class PersonaImportStatus
{
    parsed,
    rejected,
    committed,
    expired
};
// What the service's analysis left out or shortened.
enum class PersonaImportWarningCode
{
    unknownFieldIgnored,
    executableContentIgnored,
    externalResourceIgnored,
    unsupportedFileIgnored,
    valueTruncated
};

QString toWire(PersonaImportFormat value);
QString toWire(PersonaImportStatus value);
QString toWire(PersonaImportWarningCode value);
std::optional<PersonaImportFormat> parsePersonaImportFormat(const QString &wire);
std::optional<PersonaImportStatus> parsePersonaImportStatus(const QString &wire);
std::optional<PersonaImportWarningCode> parsePersonaImportWarningCode(const QString &wire);

struct PersonaImportWarning
{
    PersonaImportWarningCode code = PersonaImportWarningCode::unknownFieldIgnored;
    std::optional<QString> path; // where in the file it applies

    bool operator==(const PersonaImportWarning &) const = default;
};

// The service's analysis of one import.
struct PersonaImportPreview
{
    QString id;
    PersonaImportFormat format = PersonaImportFormat::text;
    PersonaImportStatus status = PersonaImportStatus::parsed;
    std::optional<PersonaContent> content; // the persona as it would be imported
    QList<PersonaImportWarning> warnings;
    qint64 importVersion = 0; // sent back at commit

    // Parsed and with content: the only previews that may be committed.
    bool canCommit() const { return status == PersonaImportStatus::parsed && content.has_value(); }

    bool operator==(const PersonaImportPreview &) const = default;
};

} // namespace ovrel

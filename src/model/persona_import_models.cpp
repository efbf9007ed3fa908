#include "model/persona_import_models.h"

#include "core/wire_enum.h"

#include <array>
#include <utility>

namespace ovrel {
namespace {

using wire::parseWire;
using wire::wireOf;

constexpr std::array<std::pair<PersonaImportFormat, const char *>, 3> formats{{
    {PersonaImportFormat::text, "TEXT"},
    {PersonaImportFormat::ovrelChatJsonV1, "OVRELCHAT_JSON_V1"},
    {PersonaImportFormat::skillV1, "SKILL_V1"},
}};

constexpr std::array<std::pair<PersonaImportStatus, const char *>, 4> statuses{{
    {PersonaImportStatus::parsed, "PARSED"},
    {PersonaImportStatus::rejected, "REJECTED"},
    {PersonaImportStatus::committed, "COMMITTED"},
    {PersonaImportStatus::expired, "EXPIRED"},
}};

constexpr std::array<std::pair<PersonaImportWarningCode, const char *>, 5> warningCodes{{
    {PersonaImportWarningCode::unknownFieldIgnored, "UNKNOWN_FIELD_IGNORED"},
    {PersonaImportWarningCode::executableContentIgnored, "EXECUTABLE_CONTENT_IGNORED"},
    {PersonaImportWarningCode::externalResourceIgnored, "EXTERNAL_RESOURCE_IGNORED"},
    {PersonaImportWarningCode::unsupportedFileIgnored, "UNSUPPORTED_FILE_IGNORED"},
    {PersonaImportWarningCode::valueTruncated, "VALUE_TRUNCATED"},
}};

} // namespace

QString toWire(PersonaImportFormat value)
{
    return wireOf(formats, value);
}
QString toWire(PersonaImportStatus value)
{
    return wireOf(statuses, value);
}
QString toWire(PersonaImportWarningCode value)
{
    return wireOf(warningCodes, value);
}
std::optional<PersonaImportFormat> parsePersonaImportFormat(const QString &wire)
{
    return parseWire(formats, wire);
}
std::optional<PersonaImportStatus> parsePersonaImportStatus(const QString &wire)
{
    return parseWire(statuses, wire);
}
std::optional<PersonaImportWarningCode> parsePersonaImportWarningCode(const QString &wire)
{
    return parseWire(warningCodes, wire);
}

} // namespace ovrel

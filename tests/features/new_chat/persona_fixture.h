#pragma once

#include "model/persona_models.h"
#include "support/fake_conversation_repository.h"
#include "support/fake_persona_repository.h"

#include <QString>
#include <optional>
#include <utility>

namespace ovrel::test {

// A persona at version 3 with these texts.
inline Persona makePersona(const QString &id, const QString &name,
                           std::optional<QString> initialScene = QStringLiteral("雨夜的书店"),
                           std::optional<QString> description = std::nullopt)
{
    Persona persona;
    persona.id = id;
    persona.version = 3;
    persona.currentVersion.id = id + QStringLiteral("-v3");
    persona.currentVersion.content.name = name;
    persona.currentVersion.content.description = std::move(description);
    persona.currentVersion.content.initialScene = std::move(initialScene);
    return persona;
}

} // namespace ovrel::test

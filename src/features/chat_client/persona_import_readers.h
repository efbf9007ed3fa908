#pragma once

#include "features/chat_client/chat_repository_exception.h"
#include "model/persona_import_models.h"

#include <QList>
#include <boost/json/object.hpp>

namespace ovrel {

// An analysed import: "preview" is taken first and read after "status"; the warnings, a content
// hash of 64 lower-case hexadecimal digits, the id, format and status by their closed lists, the
// import version and the two times. Throws ChatRepositoryException of kind protocol.
PersonaImportPreview parsePersonaImport(const boost::json::object &object);

// The rows in which the import calls' status table differs from the general one.
const QList<ChatStatusRule> &personaImportStatusRules();

} // namespace ovrel

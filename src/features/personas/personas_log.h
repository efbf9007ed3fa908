#pragma once

#include <QLoggingCategory>

namespace ovrel {

// Personas, their editor and imports.
Q_DECLARE_LOGGING_CATEGORY(lcPersonas)

} // namespace ovrel

#pragma once

#include <QLoggingCategory>

namespace ovrel {

// The HTTP client core and the authenticated-request procedure.
Q_DECLARE_LOGGING_CATEGORY(lcNetwork)

} // namespace ovrel

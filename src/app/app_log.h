#pragma once

#include <QLoggingCategory>

namespace ovrel {

// The composition root and the shell.
Q_DECLARE_LOGGING_CATEGORY(lcApp)

} // namespace ovrel

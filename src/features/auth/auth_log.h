#pragma once

#include <QLoggingCategory>

namespace ovrel {

// Sign-in, the session and its tokens.
Q_DECLARE_LOGGING_CATEGORY(lcAuth)

} // namespace ovrel

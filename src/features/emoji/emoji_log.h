#pragma once

#include <QLoggingCategory>

namespace ovrel {

// The sticker settings.
Q_DECLARE_LOGGING_CATEGORY(lcEmoji)

} // namespace ovrel

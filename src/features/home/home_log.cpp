/*
 * Defines the logging category ovrel.home, which drops debug messages by default.
 */
#include "features/home/home_log.h"

namespace ovrel {

Q_LOGGING_CATEGORY(lcHome, "ovrel.home", QtInfoMsg)

} // namespace ovrel

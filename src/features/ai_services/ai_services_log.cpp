/*
 * Defines the shared logging category; by default it passes messages from info level up.
 */
#include "features/ai_services/ai_services_log.h"

namespace ovrel {

Q_LOGGING_CATEGORY(lcAiServices, "ovrel.ai_services", QtInfoMsg)

} // namespace ovrel

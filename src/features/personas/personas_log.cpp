#include "features/personas/personas_log.h"

namespace ovrel {

Q_LOGGING_CATEGORY(lcPersonas, "ovrel.personas", QtInfoMsg)

} // namespace ovrel

#include "network/network_log.h"

namespace ovrel {

Q_LOGGING_CATEGORY(lcNetwork, "ovrel.network", QtInfoMsg)

} // namespace ovrel

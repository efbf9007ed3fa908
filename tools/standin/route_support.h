#pragma once

#include "standin/standin_state.h"

#include <QString>

namespace ovrel::standin {

// Control and fault routes answer only loopback callers that present the state's control token.
bool admitted(const State &state, const Request &request, Exchange &exchange);

// An expiry `minutes` from now, in the service's time format.
QString isoAhead(qint64 minutes);

} // namespace ovrel::standin

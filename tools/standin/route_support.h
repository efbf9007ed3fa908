#pragma once

#include "standin/standin_state.h"

#include <QByteArray>
#include <QString>
#include <boost/json/object.hpp>

namespace ovrel::standin {

// Control and fault routes answer only loopback callers that present the state's control token.
bool admitted(const State &state, const Request &request, Exchange &exchange);

// An expiry `minutes` from now, in the service's time format.
QString isoAhead(qint64 minutes);

// A streamed event as one server-sent frame: its "seq" as the id, its "event" as the name, the
// whole object as the data.
QByteArray eventFrame(const boost::json::object &object);

} // namespace ovrel::standin

#include "standin/route_support.h"

#include "core/iso_time.h"

#include <QDateTime>

namespace ovrel::standin {

bool admitted(const State &state, const Request &request, Exchange &exchange)
{
    const QByteArray token = request.header("x-standin-control").value_or(QByteArray());
    if (!request.peer.isLoopback() || token.isEmpty() || token != state.controlToken.toUtf8()) {
        exchange.problem(403, "FORBIDDEN", QStringLiteral("Control route refused"));
        return false;
    }
    return true;
}

QString isoAhead(qint64 minutes)
{
    return formatIsoTime(QDateTime::currentDateTimeUtc().addSecs(minutes * 60));
}

} // namespace ovrel::standin

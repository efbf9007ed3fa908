#include "standin/route_support.h"

#include "core/iso_time.h"

#include <QDateTime>
#include <boost/json/serialize.hpp>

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

QByteArray eventFrame(const boost::json::object &object)
{
    const std::string data = boost::json::serialize(object);
    const auto &name = object.at("event").as_string();
    return "id: " + QByteArray::number(object.at("seq").as_int64()) +
           "\nevent: " + QByteArray(name.data(), qsizetype(name.size())) +
           "\ndata: " + QByteArray(data.data(), qsizetype(data.size())) + "\n\n";
}

} // namespace ovrel::standin

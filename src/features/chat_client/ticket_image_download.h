#pragma once

#include "network/http_client_core.h"

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <memory>

namespace ovrel {

// What differs between the attachment image and the emoji image download.
struct TicketImageRules
{
    QByteArray accept;      // the one header sent
    QStringList mediaTypes; // what "content-type" may name; the bytes must carry its signature
    qint64 minDeclaredBytes = 0;
    qint64 maxBytes = 0;
    QString tooLargeMessage;  // rejected: a declared length outside min..max, or a longer body
    QString badFormatMessage; // protocol: another content type, or bytes without the signature
};

// The unauthenticated GET of a checked ticket URL on the client's own connection: only "accept",
// no redirect followed, the time limit on the head only. Another status than 200 is drained and
// mapped by the general status table. A declared length outside the limits aborts the reply at
// once; the body is counted as it arrives and cut off once it would pass the limit. Gives the
// bytes, which carry the signature of the answer's media type. Fails with ChatRepositoryException.
QCoro::Task<QByteArray> downloadTicketImage(std::weak_ptr<HttpClientCore> core, QUrl ticketUrl,
                                            TicketImageRules rules);

} // namespace ovrel

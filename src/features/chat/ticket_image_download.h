#pragma once

#include "network/http_client_core.h"

#include <QByteArray>
#include <QString>
#include <QUrl>
#include <memory>

namespace ovrel {

// What differs between the attachment image and the emoji image download.
struct TicketImageRules
{
    qint64 minDeclaredBytes = 0;
    qint64 maxBytes = 0;
    QString tooLargeMessage;  // rejected: a declared length outside min..max, or a longer body
    QString badFormatMessage; // protocol: another content type, or bytes without the signature
};

// The unauthenticated GET of a checked ticket URL on the client's own connection: only "accept"
// with `mediaType`, no redirect followed, the time limit on the head only. Another status than
// 200 is drained and mapped by the general status table. A declared length outside the limit
// aborts the reply at once; the body is counted as it arrives and cut off once it would pass the
// limit. Gives the bytes, which carry `mediaType`'s signature. Fails with ChatRepositoryException.
QCoro::Task<QByteArray> downloadTicketImage(std::weak_ptr<HttpClientCore> core, QUrl ticketUrl,
                                            QString mediaType, TicketImageRules rules);

} // namespace ovrel

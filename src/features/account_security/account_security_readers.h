#pragma once

#include "features/account_security/account_security_models.h"

#include <QByteArrayView>
#include <QDateTime>
#include <QList>
#include <QString>
#include <QUrl>
#include <boost/json/object.hpp>
#include <optional>

// The strict readers of the account-control answers and the small pure rules around them. Every
// deviation is an AccountSecurityException of kind protocol with one message.
namespace ovrel::account_security_readers {

// The protocol failure: "服务响应格式异常，请稍后重试。".
[[noreturn]] void throwMalformed();

// Strict UTF-8 JSON whose top level is an object.
boost::json::object decodeObject(QByteArrayView body);

QList<DeviceSession> parseDeviceSessions(const boost::json::object &answer);
AccountExportJob parseExportJob(const boost::json::object &answer);
ExportDownloadTicket parseDownloadTicket(const boost::json::object &answer);
AccountDeletionChallenge parseDeletionChallenge(const boost::json::object &answer);
AccountDeletionRequest parseDeletionRequest(const boost::json::object &answer);

// The top-level "code" of an error body when the body is a JSON object and "code" a text.
std::optional<QString> errorCode(QByteArrayView body);

// The user text for an unexpected status, by the rules in order.
QString messageFor(int status, const std::optional<QString> &code);

// The ticket URL resolved against the API base URL; it must keep the base URL's origin (scheme,
// host, port with the defaults written out) and carry no user information, query or fragment.
QUrl validatedTicketUri(const QString &ticketUrl, const QUrl &baseUrl);

// "ovrelchat-export-2026-03-05.zip" from the job's creation in local time.
QString exportFilename(const QDateTime &createdAt);

} // namespace ovrel::account_security_readers

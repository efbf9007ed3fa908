// The account-control readers and the export ticket check: whatever the service sends, only the
// client's own failure escapes, and a ticket that passes stays on the API's origin.
#include "features/account_security/account_security_exception.h"
#include "features/account_security/account_security_readers.h"
#include "fuzz_support.h"

#include <QUrl>

namespace {

void checkTicket(const QString &text)
{
    using namespace ovrel;
    static const QUrl base(QStringLiteral("https://api.ovrelchat.example/v1/"));
    try {
        const QUrl url = account_security_readers::validatedTicketUri(text, base);
        fuzz::require(url.scheme() == base.scheme() && url.host() == base.host() && url.port(443) == 443,
                      "a ticket stays on the API's origin");
        fuzz::require(url.userInfo().isEmpty() && !url.hasQuery() && !url.hasFragment(),
                      "a ticket carries no user information, query or fragment");
    } catch (const AccountSecurityException &failure) {
        fuzz::require(failure.failureKind() == FailureKind::protocol, "a refused ticket is malformed");
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    using namespace ovrel;
    namespace readers = account_security_readers;
    const QByteArrayView bytes = fuzz::bytesOf(data, size);
    checkTicket(QString::fromUtf8(bytes));
    readers::errorCode(bytes); // never throws
    if (size > 0)
        fuzz::require(!readers::messageFor(400 + data[0] % 200, readers::errorCode(bytes)).isEmpty(),
                      "every status has a text");

    boost::json::object body;
    try {
        body = readers::decodeObject(bytes);
    } catch (const AccountSecurityException &) {
        return 0;
    }
    const auto attempt = [&](auto read) {
        try {
            read(body);
        } catch (const AccountSecurityException &failure) {
            fuzz::require(failure.failureKind() == FailureKind::protocol, "a reader fails as protocol");
        }
    };
    attempt([](const auto &o) { readers::parseDeviceSessions(o); });
    attempt([](const auto &o) { readers::parseExportJob(o); });
    attempt([](const auto &o) { checkTicket(readers::parseDownloadTicket(o).ticketUrl); });
    attempt([](const auto &o) { readers::parseDeletionChallenge(o); });
    attempt([](const auto &o) { readers::parseDeletionRequest(o); });
    return 0;
}

// The attachment download-ticket check: whatever the service hands over, only the client's own
// failure escapes, and a ticket that passes is on the API's origin, under its base path, with
// nothing that could carry the request elsewhere.
#include "features/chat_client/attachment_readers.h"
#include "features/chat_client/chat_repository_exception.h"
#include "fuzz_support.h"

#include <QUrl>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    using namespace ovrel;
    static const QUrl bases[] = {QUrl(QStringLiteral("https://api.ovrelchat.example/v1/")),
                                 QUrl(QStringLiteral("https://127.0.0.1:8443/v1/")),
                                 QUrl(QStringLiteral("https://api.ovrelchat.example/"))};
    const QString text = QString::fromUtf8(fuzz::bytesOf(data, size));
    for (const QUrl &base : bases) {
        try {
            const QUrl url = validatedDownloadTicket(text, base);
            fuzz::require(url.scheme() == base.scheme() && url.host() == base.host() &&
                              url.port(443) == base.port(443),
                          "a ticket stays on the API's origin");
            fuzz::require(url.userInfo().isEmpty() && !url.hasQuery() && !url.hasFragment(),
                          "a ticket carries no user information, query or fragment");
            fuzz::require(url.path().startsWith(base.path() + QStringLiteral("attachment-downloads/")),
                          "a ticket lies under the base path");
        } catch (const ChatRepositoryException &) {
        }
    }
    return 0;
}

// The stand-in service: the program's API on https://127.0.0.1:<port>/v1 with in-memory data and a
// seeded demo account.
//   ovrelchat_standin [--port N] [--state-dir DIR] [--ca-out FILE] [--ready-file FILE] [--usage-events N]
//                     [--usage-overflow] [--export-bytes N]
// --state-dir keeps the certificate and its key in DIR, so a restart presents the one a running
// program trusts (without it a new one is made at each start). --ca-out writes the certificate for
// the program to trust; --ready-file receives
// "url=...", "ca=..." and "control-token=..." lines once the service listens. --usage-events seeds
// that many metered operations per account (48 by default; 2500 pages past the usage page's limit),
// --usage-overflow reports "total_tokens" as overflowed. --export-bytes N sizes the file inside each
// data export ZIP (256 KiB by default).

#include "standin/account_routes.h"
#include "standin/ai_routes.h"
#include "standin/attachment_routes.h"
#include "standin/auth_routes.h"
#include "standin/certificate_store.h"
#include "standin/chat_routes.h"
#include "standin/composer_routes.h"
#include "standin/control_routes.h"
#include "standin/conversation_routes.h"
#include "standin/emoji_routes.h"
#include "standin/home_seed.h"
#include "standin/standin_server.h"
#include "standin/standin_state.h"
#include "standin/sticker_routes.h"
#include "standin/story_routes.h"
#include "standin/sync_routes.h"
#include "standin/terminal_notice.h"
#include "standin/usage_routes.h"

#include <QCoreApplication>
#include <QFile>
#include <QSaveFile>
#include <QTextStream>
#include <cstdio>
#include <exception>

namespace {

bool writeFile(const QString &path, const QByteArray &data)
{
    QSaveFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(data) == data.size() && file.commit();
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QStringList arguments = QCoreApplication::arguments();
    auto option = [&](const char *name) -> QString {
        const qsizetype at = arguments.indexOf(QString::fromLatin1(name));
        return at >= 0 && at + 1 < arguments.size() ? arguments.at(at + 1) : QString();
    };
    const quint16 port = quint16(option("--port").toUInt());

    using namespace ovrel::standin;
    State state;
    seedHomeData(state);
    RouteTable routes;
    addAuthRoutes(routes, state);
    addChatRoutes(routes, state);
    addComposerRoutes(routes, state);
    addAttachmentRoutes(routes, state);
    addStoryRoutes(routes, state);
    addAiRoutes(routes, state);
    addSyncRoutes(routes, state);
    addControlRoutes(routes, state);
    addEmojiRoutes(routes, state);
    addStickerRoutes(routes, state);
    addConversationRoutes(routes, state);
    UsageSeed usageSeed;
    if (const QString events = option("--usage-events"); !events.isEmpty())
        usageSeed.events = qMax(0, events.toInt());
    usageSeed.overflowTotals = arguments.contains(QStringLiteral("--usage-overflow"));
    addUsageRoutes(routes, state, usageSeed);
    addAccountRoutes(routes, state, accountSeedFrom(arguments));

    try {
        const auto make = [] {
            return ovrel::https::makeSelfSignedCertificate(
                qEnvironmentVariable("OVREL_OPENSSL", QStringLiteral("openssl")), 30);
        };
        const QString stateDir = option("--state-dir");
        Server server(&routes, port, stateDir.isEmpty() ? make() : storedCertificate(stateDir, make),
                      &state.requestLog);
        const QString url = QStringLiteral("https://127.0.0.1:%1/v1").arg(server.port());
        const QByteArray pem = server.certificate().certificate.toPem();
        const QString caPath = option("--ca-out");
        if (!caPath.isEmpty() && !writeFile(caPath, pem)) {
            std::fprintf(stderr, "cannot write %s\n", qPrintable(caPath));
            return 1;
        }
        QTextStream out(stdout);
        out << "OvrelChat 演示服务: " << url << Qt::endl;
        printNotice(QStringLiteral("演示账号: %1  密码: %2").arg(State::demoEmail, State::demoPassword));
        const QString readyPath = option("--ready-file");
        if (!readyPath.isEmpty()) {
            const QByteArray ready = "url=" + url.toUtf8() + "\nca=" + caPath.toUtf8() +
                                     "\ncontrol-token=" + state.controlToken.toUtf8() + "\n";
            if (!writeFile(readyPath, ready)) {
                std::fprintf(stderr, "cannot write %s\n", qPrintable(readyPath));
                return 1;
            }
        }
        return QCoreApplication::exec();
    } catch (const std::exception &error) {
        std::fprintf(stderr, "stand-in service: %s\n", error.what());
        return 1;
    }
}

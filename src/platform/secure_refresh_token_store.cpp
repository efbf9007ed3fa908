#include "platform/secure_refresh_token_store.h"

#include <QCoroSignal>
#include <algorithm>
#include <memory>
#include <qt6keychain/keychain.h>

#ifdef OVREL_SECRET_SERVICE_SEARCH
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#endif

namespace ovrel {
namespace {

// Jobs and call watchers finish inside their own signal; deleting them there is unsafe, so they go
// later.
struct LaterDeleter
{
    void operator()(QObject *object) const { object->deleteLater(); }
};

template <typename J> using JobPtr = std::unique_ptr<J, LaterDeleter>;

template <typename J> JobPtr<J> makeJob(const QString &service)
{
    JobPtr<J> job(new J(service));
    job->setAutoDelete(false);
    job->setKey(SecureRefreshTokenStore::key());
    return job;
}

// Starts the job and waits for `finished`, which is connected before the start so that a job
// finishing at once is not missed. The job stays alive until the wait has ended.
QCoro::Task<void> runJob(QKeychain::Job *job)
{
    auto finished = std::make_shared<bool>(false);
    QObject::connect(job, &QKeychain::Job::finished, job, [finished] { *finished = true; });
    job->start();
    if (!*finished)
        co_await qCoro(job, &QKeychain::Job::finished);
}

std::string describe(const char *operation, const QKeychain::Job &job)
{
    return std::string("secure store ") + operation + " failed (" + std::to_string(int(job.error())) +
           "): " + job.errorString().toStdString();
}

#ifdef OVREL_SECRET_SERVICE_SEARCH
// The answer to a call, awaited without blocking.
QCoro::Task<QDBusMessage> answerOf(QDBusConnection bus, QDBusMessage call)
{
    std::unique_ptr<QDBusPendingCallWatcher, LaterDeleter> watcher(
        new QDBusPendingCallWatcher(bus.asyncCall(call)));
    if (!watcher->isFinished())
        co_await qCoro(watcher.get(), &QDBusPendingCallWatcher::finished);
    co_return watcher->reply();
}

// The keychain library prefers KWallet in a KDE session, and takes it elsewhere too when it finds
// KWallet running but not libsecret.
bool kdeSession()
{
    const QByteArray desktop = qgetenv("XDG_CURRENT_DESKTOP").toLower();
    const QByteArray session = qgetenv("DESKTOP_SESSION").toLower();
    return desktop.contains("kde") || session.contains("kde") || session.contains("plasma") ||
           qEnvironmentVariableIsSet("KDE_FULL_SESSION") || qEnvironmentVariableIsSet("KDE_SESSION_VERSION");
}

bool walletRunning(const QDBusMessage &names)
{
    const QDBusPendingReply<QStringList> listed = names;
    if (!listed.isValid())
        return true;
    const QStringList running = listed.value();
    return std::any_of(running.begin(), running.end(), [](const QString &name) {
        return name.startsWith(QLatin1String("org.kde.kwalletd"));
    });
}
#endif

} // namespace

#ifdef OVREL_SECRET_SERVICE_SEARCH
QCoro::Task<SecretServiceEntry> findSecretServiceEntry(QString service)
{
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected() || kdeSession())
        co_return SecretServiceEntry::unknown;
    static const QMetaType attributesType = qDBusRegisterMetaType<QMap<QString, QString>>();
    Q_UNUSED(attributesType);
    QDBusMessage names = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.DBus"), QStringLiteral("/org/freedesktop/DBus"),
        QStringLiteral("org.freedesktop.DBus"), QStringLiteral("ListNames"));
    // The keychain library's items carry the key as "user" and the service as "server"; a search
    // by these two finds every item its read could find, locked or not. A service that does not
    // run is not started here: the keychain's own read does that as before.
    QMap<QString, QString> attributes;
    attributes.insert(QStringLiteral("user"), SecureRefreshTokenStore::key());
    attributes.insert(QStringLiteral("server"), service);
    QDBusMessage search = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.secrets"), QStringLiteral("/org/freedesktop/secrets"),
        QStringLiteral("org.freedesktop.Secret.Service"), QStringLiteral("SearchItems"));
    search << QVariant::fromValue(attributes);
    search.setAutoStartService(false);
    // Both calls go out at once.
    QCoro::Task<QDBusMessage> listing = answerOf(bus, names);
    QCoro::Task<QDBusMessage> searching = answerOf(bus, search);
    const QDBusMessage running = co_await std::move(listing);
    const QDBusMessage found = co_await std::move(searching);
    if (walletRunning(running))
        co_return SecretServiceEntry::unknown;
    const QDBusPendingReply<QList<QDBusObjectPath>, QList<QDBusObjectPath>> items = found;
    if (!items.isValid())
        co_return SecretServiceEntry::unknown;
    const bool none = items.argumentAt<0>().isEmpty() && items.argumentAt<1>().isEmpty();
    co_return none ? SecretServiceEntry::none : SecretServiceEntry::unknown;
}
#endif

QString SecureRefreshTokenStore::key()
{
    return QStringLiteral("ovrelchat.auth.refresh-token");
}

SecureRefreshTokenStore::SecureRefreshTokenStore(QString service) : m_service(std::move(service)) {}

QCoro::Task<std::optional<QString>> SecureRefreshTokenStore::read()
{
#ifdef OVREL_SECRET_SERVICE_SEARCH
    // Most starts of a signed-out program end here, without loading the keychain library's
    // Secret Service stack (libsecret, gio) before the sign-in page shows.
    QCoro::Task<SecretServiceEntry> search = findSecretServiceEntry(m_service);
    if (co_await std::move(search) == SecretServiceEntry::none)
        co_return std::nullopt;
#endif
    auto job = makeJob<QKeychain::ReadPasswordJob>(m_service);
    co_await runJob(job.get());
    if (job->error() == QKeychain::EntryNotFound)
        co_return std::nullopt;
    if (job->error() != QKeychain::NoError)
        throw RefreshTokenStoreError(describe("read", *job));
    co_return job->textData();
}

QCoro::Task<void> SecureRefreshTokenStore::write(QString token)
{
    auto job = makeJob<QKeychain::WritePasswordJob>(m_service);
    job->setTextData(token);
    co_await runJob(job.get());
    if (job->error() != QKeychain::NoError)
        throw RefreshTokenStoreError(describe("write", *job));
}

QCoro::Task<void> SecureRefreshTokenStore::remove()
{
    auto job = makeJob<QKeychain::DeletePasswordJob>(m_service);
    co_await runJob(job.get());
    if (job->error() != QKeychain::NoError && job->error() != QKeychain::EntryNotFound)
        throw RefreshTokenStoreError(describe("removal", *job));
}

} // namespace ovrel

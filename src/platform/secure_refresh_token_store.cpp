#include "platform/secure_refresh_token_store.h"

#include <QCoroSignal>
#include <memory>
#include <qt6keychain/keychain.h>

namespace ovrel {
namespace {

// Jobs finish inside their own signal; deleting them there is unsafe, so they go later.
struct LaterDeleter
{
    void operator()(QKeychain::Job *job) const { job->deleteLater(); }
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

} // namespace

QString SecureRefreshTokenStore::key()
{
    return QStringLiteral("ovrelchat.auth.refresh-token");
}

SecureRefreshTokenStore::SecureRefreshTokenStore(QString service) : m_service(std::move(service)) {}

QCoro::Task<std::optional<QString>> SecureRefreshTokenStore::read()
{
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

#pragma once

#include "app/ovrel_chat_app.h"
#include "app/router.h"
#include "features/auth/auth_controller.h"
#include "support/fake_auth_repository.h"
#include "support/task_runner.h"

#include <QApplication>
#include <QStringList>
#include <gtest/gtest.h>
#include <memory>

namespace ovrel::test {

// What the root's collaborators were asked to do, in order.
using CallOrder = std::shared_ptr<QStringList>;

class RecordingSyncControl final : public SyncControl
{
public:
    explicit RecordingSyncControl(CallOrder log) : m_log(std::move(log)) {}

    CloudSyncState state() const override { return m_state; }
    void setState(CloudSyncState state)
    {
        m_state = state;
        Q_EMIT changed();
    }
    QCoro::Task<void> start(QString accountId) override
    {
        m_log->append(QStringLiteral("sync.start ") + accountId);
        co_return;
    }
    QCoro::Task<void> stop() override
    {
        m_log->append(QStringLiteral("sync.stop"));
        co_return;
    }
    QCoro::Task<void> clearAccount(QString accountId) override
    {
        m_log->append(QStringLiteral("sync.clear ") + accountId);
        if (clearFails)
            throw std::runtime_error("clearing failed");
        co_return;
    }
    void dispose() override
    {
        m_log->append(QStringLiteral("sync.dispose"));
        if (onDispose)
            onDispose();
    }

    bool clearFails = false;
    std::function<void()> onDispose;

private:
    CallOrder m_log;
    CloudSyncState m_state = CloudSyncState::offline;
};

class RecordingOutboxStore final : public OutboxStore
{
public:
    explicit RecordingOutboxStore(CallOrder log) : m_log(std::move(log)) {}

    QCoro::Task<void> enqueueBatch(QList<OutboxRecord>) override { co_return; }
    QCoro::Task<std::optional<OutboxBatch>> claimNextBatch(OutboxPartition, int, QDateTime) override
    {
        co_return std::nullopt;
    }
    QCoro::Task<void> storeResults(OutboxPartition, QList<SyncMutationResult>, QDateTime) override
    {
        co_return;
    }
    QCoro::Task<void> returnToPending(OutboxPartition, QStringList, QDateTime, QDateTime) override
    {
        co_return;
    }
    QCoro::Task<int> recoverSending(OutboxPartition, QDateTime) override { co_return 0; }
    QCoro::Task<void> deleteAcknowledged(OutboxPartition, QStringList) override { co_return; }
    QCoro::Task<void> deleteSettled(OutboxPartition, QStringList, OutboxState) override { co_return; }
    QCoro::Task<QList<OutboxRecord>> listForAccount(QString) override { co_return {}; }
    QCoro::Task<void> clearAccount(QString) override { co_return; }
    QCoro::Task<void> close() override
    {
        m_log->append(QStringLiteral("outbox.close"));
        co_return;
    }

private:
    CallOrder m_log;
};

// The fake repository with its close recorded in the call order.
class LoggingAuthRepository final : public AuthRepository
{
public:
    LoggingAuthRepository(std::shared_ptr<FakeAuthRepository> fake, CallOrder log)
        : m_fake(std::move(fake)), m_log(std::move(log))
    {
    }
    QCoro::Task<std::optional<AuthSession>> restoreSession() override { return m_fake->restoreSession(); }
    QCoro::Task<std::optional<QString>> refreshAccessToken(StillCurrent stillCurrent) override
    {
        return m_fake->refreshAccessToken(std::move(stillCurrent));
    }
    QCoro::Task<AuthSession> signIn(SignInRequest request) override
    {
        return m_fake->signIn(std::move(request));
    }
    QCoro::Task<RegistrationChallenge> startRegistration(QString email) override
    {
        return m_fake->startRegistration(std::move(email));
    }
    QCoro::Task<AuthSession> verifyRegistration(VerifyRegistrationRequest request) override
    {
        return m_fake->verifyRegistration(std::move(request));
    }
    QCoro::Task<PasswordResetChallenge> startPasswordReset(QString email) override
    {
        return m_fake->startPasswordReset(std::move(email));
    }
    QCoro::Task<void> resetPassword(ResetPasswordRequest request) override
    {
        return m_fake->resetPassword(std::move(request));
    }
    QCoro::Task<void> signOut(std::optional<QString> accessToken) override
    {
        return m_fake->signOut(std::move(accessToken));
    }
    QCoro::Task<void> invalidateLocalSession() override { return m_fake->invalidateLocalSession(); }
    std::optional<QString> accessToken() const override { return m_fake->accessToken(); }
    void close() override
    {
        m_log->append(QStringLiteral("auth.close"));
        m_fake->close();
    }

private:
    std::shared_ptr<FakeAuthRepository> m_fake;
    CallOrder m_log;
};

inline AuthSession sessionFor(const char *id, const char *name = "林夕")
{
    return AuthSession{AuthAccount{QString::fromLatin1(id), QString::fromUtf8(name)}};
}

// The real composition root over fakes: a hand-answered auth repository, a recording sync control
// and outbox store, and clients whose close is recorded.
class AppHarness : public ::testing::Test
{
protected:
    void SetUp() override { build(); }
    void TearDown() override
    {
        answerOpenRestores();
        m_app.reset();
        settle();
    }

    void build()
    {
        ServiceFactory factory;
        factory.auth = [this](const QString &, const HttpClientSettings &) {
            return std::make_shared<LoggingAuthRepository>(auth, log);
        };
        auto closing = [this](const char *name) {
            return [log = log, name = QString::fromLatin1(name)] {
                log->append(name + QStringLiteral(".close"));
            };
        };
        factory.aiServices = [closing](const ServiceClientArguments &) {
            return ServiceClient<AiServiceRepository>{nullptr, closing("ai")};
        };
        factory.accountSecurity = [closing](const ServiceClientArguments &) {
            return ServiceClient<AccountSecurityRepository>{nullptr, closing("account")};
        };
        factory.chat = [closing](const ServiceClientArguments &) {
            return ChatServiceClients{{}, closing("chat")};
        };
        factory.usage = [closing](const ServiceClientArguments &) {
            return ServiceClient<UsageRepository>{nullptr, closing("usage")};
        };
        factory.syncTransport = [closing](const ServiceClientArguments &) {
            return ServiceClient<SyncTransport>{nullptr, closing("transport")};
        };
        factory.outboxStore = [this] { return std::make_shared<RecordingOutboxStore>(log); };
        factory.syncCoordinator = [this](std::shared_ptr<OutboxStore>, std::shared_ptr<SyncTransport>) {
            auto control = std::make_unique<RecordingSyncControl>(log);
            sync = control.get();
            return std::unique_ptr<SyncControl>(std::move(control));
        };
        factory.mutationWriter = [](SyncControl *, std::function<std::optional<QString>()>) {
            return std::shared_ptr<OutboxMutationWriter>();
        };
        OvrelChatApp::Options options;
        options.factory = std::move(factory);
        options.baseUrl = QStringLiteral("https://api.example.test/v1");
        options.themeAnimationMilliseconds = 0;
        m_app = std::make_unique<OvrelChatApp>(std::move(options));
        m_app->resize(1000, 720);
        m_app->show();
    }

    OvrelChatApp *app() const { return m_app.get(); }
    Router *router() const { return m_app->router(); }
    AuthController *controller() const { return m_app->authController(); }
    QString location() const { return router()->location(); }

    // Answers the start-up check, as the stored refresh token would.
    void restoreWith(std::optional<AuthSession> session)
    {
        if (session)
            auth->setAccessToken(QStringLiteral("access-restored"));
        auth->restoreCalls.last().succeed(std::move(session));
        settle();
    }
    void answerOpenRestores()
    {
        for (std::size_t i = 0; i < auth->restoreCalls.count(); ++i)
            if (!auth->restoreCalls.at(i).isDone())
                auth->restoreCalls.at(i).succeed(std::nullopt);
    }
    QStringList syncCalls() const
    {
        QStringList calls;
        for (const QString &entry : std::as_const(*log))
            if (entry.startsWith(QLatin1String("sync.")))
                calls.append(entry);
        return calls;
    }

    CallOrder log = std::make_shared<QStringList>();
    std::shared_ptr<FakeAuthRepository> auth = std::make_shared<FakeAuthRepository>();
    RecordingSyncControl *sync = nullptr;

private:
    std::unique_ptr<OvrelChatApp> m_app;
};

} // namespace ovrel::test

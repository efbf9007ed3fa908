#pragma once

#include "core/preferences_store.h"
#include "features/sync/http_sync_transport.h"
#include "support/https_test_server.h"
#include "support/recording_auth_session.h"
#include "support/task_runner.h"

#include <QCoreApplication>
#include <QEvent>
#include <gtest/gtest.h>
#include <memory>
#include <optional>
#include <ostream>

namespace ovrel::test {

inline const QString kDeviceId = QStringLiteral("3f2c9a1e-5b7d-4c8e-9f01-23456789abcd");

// The installation's identity, counted, and made to fail or to wait when a test says.
class FakeDeviceDescriptors final : public DeviceDescriptorProvider
{
public:
    QCoro::Task<DeviceDescriptor> resolve() override
    {
        ++calls;
        if (gate)
            co_await gate->wait();
        if (failuresLeft > 0) {
            --failuresLeft;
            throw PreferencesStoreError("settings unreadable");
        }
        co_return DeviceDescriptor{kDeviceId, AuthClientPlatform::windows, QStringLiteral("Windows 电脑"),
                                   QStringLiteral("0.1.0")};
    }

    int calls = 0;
    int failuresLeft = 0;
    Gate *gate = nullptr;
};

// What a failure was, to compare as a value.
struct SyncFailure
{
    SyncFailureKind kind;
    std::optional<int> status;
    std::optional<PublicSyncProblem> problem;

    bool operator==(const SyncFailure &) const = default;
};

inline void PrintTo(const SyncFailure &failure, std::ostream *out)
{
    *out << SyncTransportException(failure.kind, failure.status).toString().toStdString();
    if (failure.problem)
        *out << " problem " << failure.problem->code().toStdString() << " \""
             << failure.problem->title().toStdString() << "\" " << failure.problem->retryable();
}

inline SyncFailure failure(SyncFailureKind kind, std::optional<int> status = std::nullopt,
                           std::optional<PublicSyncProblem> problem = std::nullopt)
{
    return SyncFailure{kind, status, std::move(problem)};
}

// Runs the task and gives its SyncTransportException; fails the test when it ended otherwise.
template <typename T> std::optional<SyncFailure> syncFailureOf(QCoro::Task<T> task)
{
    try {
        run(std::move(task));
    } catch (const SyncTransportException &error) {
        return SyncFailure{error.kind(), error.status(), error.problem()};
    } catch (const std::exception &error) {
        ADD_FAILURE() << "not a sync failure: " << error.what();
        return std::nullopt;
    }
    ADD_FAILURE() << "the call succeeded";
    return std::nullopt;
}

// A transport pointed at the in-process HTTPS server, with a token the test controls.
class HttpSyncTransportTest : public ::testing::Test
{
protected:
    void TearDown() override
    {
        transport.reset();
        settle();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }

    AuthCallbacks callbacks() { return session.callbacks(); }

    HttpSyncTransport &sync()
    {
        if (!transport) {
            HttpSyncTransportOptions options;
            options.http = HttpClientSettings{timeout, server.clientSslConfiguration(), timers};
            options.streamIdleLimit = idleLimit;
            options.deviceDescriptors = devices;
            transport = std::make_unique<HttpSyncTransport>(
                callbacks(), server.url(QStringLiteral("/v1")).toString(), std::move(options));
        }
        return *transport;
    }

    void replyJson(int status, const QByteArray &body)
    {
        server.reply(status, {{"content-type", "application/json"}}, body);
    }

    const RecordedRequest &request(int index = 0) const { return server.requests().at(index); }

    HttpsTestServer server;
    RecordingAuthSession session;
    std::optional<QString> &token = session.token;
    std::optional<QString> &recoveredToken = session.recoveredToken;
    bool &recoveryFails = session.recoveryFails;
    int &expiries = session.expiries;
    QStringList &refusedTokens = session.refusedTokens;
    std::chrono::milliseconds timeout = std::chrono::seconds(10);
    std::chrono::milliseconds idleLimit = std::chrono::seconds(10);
    // The time limits' timers; Qt's own unless a test hands in timers it moves by hand.
    LimitTimerFactory timers{};
    std::shared_ptr<FakeDeviceDescriptors> devices = std::make_shared<FakeDeviceDescriptors>();
    std::unique_ptr<HttpSyncTransport> transport;
};

} // namespace ovrel::test

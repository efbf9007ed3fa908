#pragma once

#include "features/ai_services/ai_service_repository.h"
#include "features/ai_services/http_ai_service_repository.h"
#include "support/https_test_server.h"
#include "support/recording_auth_session.h"
#include "support/task_runner.h"

#include <QCoreApplication>
#include <QEvent>
#include <QRegularExpression>
#include <chrono>
#include <functional>
#include <gtest/gtest.h>
#include <memory>
#include <optional>
#include <ostream>

namespace ovrel::test {

struct AiFailure
{
    FailureKind kind;
    QString message;

    bool operator==(const AiFailure &) const = default;
};

inline void PrintTo(const AiFailure &failure, std::ostream *os)
{
    *os << toString(failure.kind).toStdString() << " " << failure.message.toStdString();
}

inline AiFailure aiFailure(FailureKind kind, const char *message)
{
    return {kind, QString::fromUtf8(message)};
}

inline AiFailure protocolFailure(const char *message = "服务响应格式异常，请稍后重试。")
{
    return aiFailure(FailureKind::protocol, message);
}

inline AiFailure rejected(const char *message)
{
    return aiFailure(FailureKind::rejected, message);
}

// The AiServiceRepositoryException that `call` throws; none (and a test failure) otherwise.
inline std::optional<AiFailure> failureOf(const std::function<void()> &call)
{
    try {
        call();
    } catch (const AiServiceRepositoryException &error) {
        return AiFailure{error.failureKind(), error.message()};
    } catch (const std::exception &error) {
        ADD_FAILURE() << "not an AI-connection failure: " << error.what();
        return std::nullopt;
    }
    ADD_FAILURE() << "the call succeeded";
    return std::nullopt;
}

// Runs the task to its end and gives its failure.
template <typename T> std::optional<AiFailure> failureOf(QCoro::Task<T> task)
{
    auto holder = std::make_shared<QCoro::Task<T>>(std::move(task));
    return failureOf([holder] { run(std::move(*holder)); });
}

inline bool isKey(const std::optional<QByteArray> &key, const QString &word)
{
    static const QRegularExpression uuid(QRegularExpression::anchoredPattern(
        "[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}"));
    const QString prefix = word + QLatin1Char('-');
    return key && key->startsWith(prefix.toUtf8()) &&
           uuid.match(QString::fromLatin1(key->sliced(prefix.size()))).hasMatch();
}

inline QByteArray connectionJson(const QByteArray &id = "conn-1", const QByteArray &kind = "CHAT")
{
    return R"({"service_kind":")" + kind + R"(","id":")" + id +
           R"(","name":"主力","base_url":"https://llm.example/v1","timeout_ms":60000,)"
           R"("api_key_configured":true,"verification_status":"VALID","created_at":"2026-12-01T08:00:00Z",)"
           R"("version":7,"enabled":true,"priority":100,"image_generation_defaults":{"width":1024,)"
           R"("height":1536,"output_format":"WEBP","transparent_background":false}})";
}

inline QByteArray modelJson(const QByteArray &id = "model-1", const QByteArray &key = "gpt-x")
{
    return R"({"id":")" + id + R"(","provider_model_key":")" + key + R"(","display_name":")" + key +
           R"(","enabled":true,"capability_state":"VERIFIED","version":2})";
}

inline QByteArray itemsJson(const QList<QByteArray> &items)
{
    return "{\"items\":[" + items.join(',') + "]}";
}

// An AI-connection client pointed at the in-process HTTPS server, with a token the test controls.
class AiServiceHttpTest : public ::testing::Test
{
protected:
    void TearDown() override
    {
        repository.reset();
        settle();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }

    AuthCallbacks callbacks() { return session.callbacks(); }

    HttpAiServiceRepository &repo()
    {
        if (!repository) {
            repository = std::make_unique<HttpAiServiceRepository>(
                callbacks(), server.url(QStringLiteral("/v1")).toString(),
                HttpClientSettings{timeout, server.clientSslConfiguration()});
        }
        return *repository;
    }

    void replyJson(int status, const QByteArray &body)
    {
        server.reply(status, {{"content-type", "application/json"}}, body);
    }

    const RecordedRequest &request(int index = 0) const { return server.requests().at(index); }
    int requestCount() const { return static_cast<int>(server.requests().size()); }

    HttpsTestServer server;
    std::chrono::milliseconds timeout = std::chrono::seconds(10);
    RecordingAuthSession session;
    std::optional<QString> &token = session.token;
    std::optional<QString> &recoveredToken = session.recoveredToken;
    bool &recoveryFails = session.recoveryFails;
    int &expiries = session.expiries;
    std::unique_ptr<HttpAiServiceRepository> repository;
};

} // namespace ovrel::test

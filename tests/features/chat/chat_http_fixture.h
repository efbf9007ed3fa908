/*
 * Runs an HttpChatRepository against an in-process HTTPS server and turns the way its tasks end
 * into values a test can compare. A test gives the server its answer with replyJson(), starts a
 * call on repo() and then looks at request() or at what chatFailureOf() returns. The clock and
 * session are shared by the fixture and the repository, so the repository is torn down before
 * them. The free functions build JSON bodies and check the form of a key.
 */
#pragma once

#include "features/chat_client/chat_repository_exception.h"
#include "features/chat_client/http_chat_repository.h"
#include "support/fake_clock.h"
#include "support/https_test_server.h"
#include "support/recording_auth_session.h"
#include "support/task_runner.h"

#include <QCoreApplication>
#include <QEvent>
#include <QRegularExpression>
#include <gtest/gtest.h>
#include <memory>
#include <optional>
#include <string>

namespace ovrel::test {

// A chat client pointed at the in-process HTTPS server, with a session whose token the test controls.
class ChatHttpTest : public ::testing::Test
{
protected:
    // A recovery moves the clock, so the repeat is built at a later time.
    ChatHttpTest()
    {
        // The lambda holds its own shared pointer to the clock, so it does not reach back into the
        // fixture.
        session.onRecovery = [clock = clock] { clock->advance(1500); };
    }

    void TearDown() override
    {
        // The repository goes first, while the server and session it uses still exist. Objects
        // left to deleteLater() are then destroyed explicitly, so none waits for an event loop
        // that may not run again.
        repository.reset();
        settle();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }

    AuthCallbacks callbacks() { return session.callbacks(); }

    HttpChatRepository &repo()
    {
        // Built on first use, so a test can still change the settings; later calls return the same
        // object.
        if (!repository) {
            repository = std::make_unique<HttpChatRepository>(
                callbacks(), server.url(QStringLiteral("/v1")).toString(),
                HttpClientSettings{timeout, server.clientSslConfiguration()}, clock);
        }
        return *repository;
    }

    void replyJson(int status, const QByteArray &body)
    {
        server.reply(status, {{"content-type", "application/json"}}, body);
    }

    const RecordedRequest &request(int index = 0) const { return server.requests().at(index); }

    HttpsTestServer server;
    std::chrono::milliseconds timeout = std::chrono::seconds(10); // set before the first repo()
    std::shared_ptr<FakeClock> clock =
        std::make_shared<FakeClock>(QDateTime(QDate(2026, 12, 15), QTime(4, 9, 33, 120), Qt::UTC));
    RecordingAuthSession session;
    // These are references into session, so setting token changes the session itself. session must
    // stay declared above them, because members are built in declaration order.
    std::optional<QString> &token = session.token;
    std::optional<QString> &recoveredToken = session.recoveredToken;
    bool &recoveryFails = session.recoveryFails;
    int &expiries = session.expiries;
    QStringList &refusedTokens = session.refusedTokens;
    std::unique_ptr<HttpChatRepository> repository;
};

struct ChatFailure
{
    FailureKind kind;
    QString message;

    bool operator==(const ChatFailure &) const = default;
};

inline void PrintTo(const ChatFailure &failure, std::ostream *os)
{
    *os << toString(failure.kind).toStdString() << " " << failure.message.toStdString();
}

// The ChatRepositoryException of a task that has finished; fails the test when it succeeded or
// failed otherwise.
template <typename T> std::optional<ChatFailure> chatFailureOf(const std::shared_ptr<Observed<T>> &observed)
{
    // Handlers are tried in order, so the chat failure must come before the general one.
    try {
        observed->get();
    } catch (const ChatRepositoryException &error) {
        return ChatFailure{error.failureKind(), error.message()};
    } catch (const std::exception &error) {
        ADD_FAILURE() << "not a chat failure: " << error.what();
        return std::nullopt;
    }
    ADD_FAILURE() << "the call succeeded";
    return std::nullopt;
}

// Runs the task to its end and gives its ChatRepositoryException, as above.
template <typename T>
std::optional<ChatFailure> chatFailureOf(QCoro::Task<T> task,
                                         std::chrono::milliseconds limit = std::chrono::seconds(10))
{
    auto observed = start(std::move(task));
    // The wait is bounded, so a task that never ends fails the test instead of hanging it.
    if (!waitUntil([&] { return observed->done; }, limit)) {
        ADD_FAILURE() << "the call did not finish in time";
        return std::nullopt;
    }
    return chatFailureOf(observed);
}

inline ChatFailure chatFailure(FailureKind kind, QString message)
{
    return {kind, std::move(message)};
}

inline bool isKey(const std::optional<QByteArray> &key, const QString &label)
{
    // Matches a lower-case version 4 UUID: the third group starts with 4 and the fourth with 8, 9,
    // a or b. The pattern is anchored, so text after the UUID is refused. The prefix is checked
    // first, which makes sliced() safe to call on a short key.
    static const QRegularExpression uuid(QRegularExpression::anchoredPattern(
        "[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}"));
    const QString prefix = label + QLatin1Char('-');
    return key && key->startsWith(prefix.toUtf8()) &&
           uuid.match(QString::fromLatin1(key->sliced(prefix.size()))).hasMatch();
}

inline QByteArray conversationJson(const QByteArray &id = "conv-1")
{
    // The id is pasted in without escaping, so it must hold no quote or backslash.
    return R"({"id":")" + id +
           R"(","persona_id":"p-1","persona_version_id":"pv-1","title":"夜谈",)"
           R"("status":"ACTIVE","pinned":false,"active_branch_id":"br-1","last_message_at":null,)"
           R"("version":3,"created_at":"2026-12-01T08:00:00Z","updated_at":"2026-12-02T08:00:00.250Z"})";
}

inline QByteArray turnJson(const QByteArray &id = "turn-1")
{
    return R"({"id":")" + id +
           R"(","conversation_id":"conv-1","branch_id":"br-1","generation_run_id":null,)"
           R"("role":"USER","ordinal":1,"status":"COMPLETED","current_revision":{"id":"rev-1","revision":1,)"
           R"("bubbles":[{"index":0,"parts":[{"kind":"MARKDOWN","id":"part-1","markdown":"你好"}]}]},)"
           R"("version":7,"created_at":"2026-12-01T08:00:00Z"})";
}

inline QByteArray generationStartJson()
{
    return R"({"user_turn":)" + turnJson() + R"(,"output_turn_id":"turn-2","generation_run_id":"run-1"})";
}

} // namespace ovrel::test

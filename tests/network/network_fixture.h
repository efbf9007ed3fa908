/*
 * Gives network tests an in-process HTTPS server and HttpClientCore objects whose settings carry
 * the server's own client TLS configuration. A test builds a core with makeCore(), sends a request
 * from get(), and waits for a move-only result with take().
 */
#pragma once

#include "network/http_client_core.h"
#include "support/https_test_server.h"
#include "support/task_runner.h"

#include <QCoreApplication>
#include <QEvent>
#include <gtest/gtest.h>
#include <memory>

namespace ovrel::test {

// run() for move-only results (Observed::get() copies its value).
template <typename T> T take(QCoro::Task<T> task, std::chrono::milliseconds limit = std::chrono::seconds(10))
{
    auto out = start(std::move(task));
    // On a timeout the task is left unfinished and the test gets an exception instead of hanging.
    if (!waitUntil([&] { return out->done; }, limit))
        throw std::runtime_error("task did not finish in time");
    if (out->error)
        std::rethrow_exception(out->error);
    // Reached once done is set and no error is stored, so value holds the result, which is moved
    // out because T may not be copyable.
    return std::move(*out->value);
}

// A client core pointed at an in-process HTTPS server whose certificate it trusts.
class NetworkTest : public ::testing::Test
{
protected:
    void TearDown() override
    {
        settle();
        // Processing events does not by itself run deferred deletions, so they are sent here while
        // the server still exists.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }

    HttpClientSettings settings(std::chrono::milliseconds timeout = std::chrono::seconds(10)) const
    {
        return {timeout, server.clientSslConfiguration()};
    }

    std::unique_ptr<HttpClientCore> makeCore(AuthCallbacks callbacks = {},
                                             std::chrono::milliseconds timeout = std::chrono::seconds(10))
    {
        return std::make_unique<HttpClientCore>(server.url(QStringLiteral("/v1")).toString(),
                                                std::move(callbacks), settings(timeout));
    }

    static HttpRequest get(const QUrl &url, HeaderList headers = {})
    {
        return {"GET", url, std::move(headers), std::nullopt};
    }

    HttpsTestServer server;
};

} // namespace ovrel::test

#pragma once

#include "core/async.h"
#include "network/authenticated_request.h"
#include "network/http_types.h"

#include <QStringList>
#include <chrono>
#include <functional>
#include <optional>

namespace ovrel::test {

// The sign-in side of a service client under test: hands out `token`, records every recovery and
// expiry, and answers a recovery with `recoveredToken` (or a network failure).
struct RecordingAuthSession
{
    std::optional<QString> token = QStringLiteral("tok-1");
    std::optional<QString> recoveredToken = QStringLiteral("tok-2");
    bool recoveryFails = false;
    // Whether a recovered token becomes the one handed out next.
    bool adoptRecoveredToken = true;
    // Runs at the start of each recovery (to move a fake clock, say).
    std::function<void()> onRecovery;
    std::chrono::milliseconds recoveryDelay{0};

    QStringList refusedTokens;
    int expiries = 0;

    AuthCallbacks callbacks()
    {
        AuthCallbacks callbacks;
        callbacks.accessToken = [this] { return token; };
        callbacks.onAuthenticationExpired = [this]() -> QCoro::Task<void> {
            ++expiries;
            co_return;
        };
        callbacks.recoverAccessToken = [this](QString refused) -> QCoro::Task<std::optional<QString>> {
            refusedTokens.append(refused);
            if (onRecovery)
                onRecovery();
            if (recoveryDelay.count() > 0)
                co_await delay(recoveryDelay);
            if (recoveryFails)
                throw HttpNetworkError("refresh unreachable");
            if (adoptRecoveredToken)
                token = recoveredToken;
            co_return std::optional<QString>(recoveredToken); // a copy: QCoro moves from a returned lvalue
        };
        return callbacks;
    }
};

} // namespace ovrel::test

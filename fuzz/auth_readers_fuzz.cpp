// The sign-in readers: whatever the service sends, only the client's own AuthFailure escapes, a
// refusal carries the status it was given, and tokens that are read are never empty.
#include "features/auth/auth_failure.h"
#include "features/auth/auth_readers.h"
#include "fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    using namespace ovrel;
    const QByteArrayView bytes = fuzz::bytesOf(data, size);
    if (size > 0) {
        const int status = 400 + data[0] % 200;
        try {
            auth_readers::requireStatus(status, bytes.sliced(1), 200);
            fuzz::require(false, "another status is a refusal");
        } catch (const AuthFailure &failure) {
            fuzz::require(failure.failureKind() == FailureKind::rejected && failure.statusCode() == status &&
                              !failure.message().isEmpty(),
                          "a refusal carries its status and a text");
        }
    }

    boost::json::object body;
    try {
        body = auth_readers::decodeObject(bytes);
    } catch (const AuthFailure &failure) {
        fuzz::require(failure.failureKind() == FailureKind::protocol,
                      "an unreadable answer fails as protocol");
        return 0;
    }
    const auto attempt = [&](auto read) {
        try {
            read(body);
        } catch (const AuthFailure &failure) {
            fuzz::require(failure.failureKind() == FailureKind::protocol, "a reader fails as protocol");
        }
    };
    const auto checkTokens = [](const auth_readers::IssuedTokens &tokens) {
        fuzz::require(!tokens.accessToken.isEmpty() && !tokens.refreshToken.isEmpty(),
                      "tokens are not empty");
    };
    attempt([&](const auto &o) { checkTokens(auth_readers::readTokens(o)); });
    attempt([&](const auto &o) { checkTokens(auth_readers::readSessionTokens(o)); });
    attempt([](const auto &o) {
        const AuthAccount account = auth_readers::readSessionAccount(o);
        fuzz::require(!account.id.isEmpty() && !account.displayName.isEmpty(),
                      "an account has an id and a name");
    });
    attempt([](const auto &o) { auth_readers::readAccount(o); });
    attempt([](const auto &o) {
        fuzz::require(auth_readers::readRegistrationChallenge(o).expiresAt.isValid(), "a challenge expires");
    });
    attempt([](const auto &o) { auth_readers::readPasswordResetChallenge(o); });
    return 0;
}

/*
 * Puts the in-memory and the system refresh token store through one shared list of steps, so that
 * both must behave alike. test::run takes each coroutine to its result, which lets the tests read
 * as plain sequential code. The tests that need a real secret service skip themselves unless
 * OVREL_TEST_SECRET_SERVICE is "1", and they remove the entries they write. Further tests cover
 * the separation of services, the search for an entry and injected failures.
 */
#include "platform/secure_refresh_token_store.h"
#include "support/in_memory_refresh_token_store.h"
#include "support/task_runner.h"

#include <functional>
#include <gtest/gtest.h>

using namespace ovrel;

namespace {

struct Step
{
    const char *name;
    // Takes the store by its base type, so one step works on either implementation.
    std::function<QCoro::Task<void>(RefreshTokenStore &)> act;
    // What a read must give once the step is done; nullopt means no token is stored.
    std::optional<QString> expectedAfter;
};

// Lets a step only read, which shows that the read before it did not use up or change the token.
QCoro::Task<void> noAction(RefreshTokenStore &)
{
    co_return;
}

// The same table of steps for every store.
void runStoreContract(RefreshTokenStore &store)
{
    // Order matters, because each step starts from what the one before left. The first removal
    // clears a token left by an interrupted run, and the last one shows that removing nothing is
    // not an error.
    const Step steps[] = {
        {"clear before", [](RefreshTokenStore &s) { return s.remove(); }, std::nullopt},
        {"read empty", noAction, std::nullopt},
        {"write", [](RefreshTokenStore &s) { return s.write(QStringLiteral("rt-first.令牌")); },
         QStringLiteral("rt-first.令牌")},
        {"read again", noAction, QStringLiteral("rt-first.令牌")},
        {"overwrite", [](RefreshTokenStore &s) { return s.write(QStringLiteral("rt-second")); },
         QStringLiteral("rt-second")},
        {"remove", [](RefreshTokenStore &s) { return s.remove(); }, std::nullopt},
        {"remove when empty", [](RefreshTokenStore &s) { return s.remove(); }, std::nullopt},
    };
    for (const Step &step : steps) {
        SCOPED_TRACE(step.name);
        EXPECT_NO_THROW(test::run(step.act(store)));
        // Declared outside the macro so that the value survives for the comparison. If the read
        // throws, it stays nullopt.
        std::optional<QString> read;
        EXPECT_NO_THROW(read = test::run(store.read()));
        EXPECT_EQ(read, step.expectedAfter);
    }
}

} // namespace

TEST(SecureStoreContract, InMemory)
{
    InMemoryRefreshTokenStore store;
    runStoreContract(store);
}

// Needs a reachable, unlocked Secret Service; the keychain_contract test entry provides one in a
// private D-Bus session (run_with_keyring.sh).
TEST(SecureStoreContract, SystemSecureStore)
{
    if (qEnvironmentVariable("OVREL_TEST_SECRET_SERVICE") != QStringLiteral("1"))
        GTEST_SKIP() << "no private secret service; run through the keychain_contract test";
    SecureRefreshTokenStore store(QStringLiteral("OvrelChat contract test"));
    runStoreContract(store);
}

TEST(SecureStoreContract, SystemStoreEntryIsSeparateFromOtherServices)
{
    if (qEnvironmentVariable("OVREL_TEST_SECRET_SERVICE") != QStringLiteral("1"))
        GTEST_SKIP() << "no private secret service; run through the keychain_contract test";
    SecureRefreshTokenStore mine(QStringLiteral("OvrelChat contract test A"));
    // Only the service name differs, so finding "token-a" here would mean that entries are shared
    // between services.
    SecureRefreshTokenStore other(QStringLiteral("OvrelChat contract test B"));
    test::run(mine.write(QStringLiteral("token-a")));
    EXPECT_EQ(test::run(other.read()), std::nullopt);
    test::run(mine.remove());
}

#ifdef OVREL_SECRET_SERVICE_SEARCH
// The search that spares a signed-out start the keychain's Secret Service stack: it may say
// "none" only where the keychain's own read would find nothing.
TEST(SecureStoreContract, TheSecretServiceSearchSaysNoneOnlyWhenNothingIsStored)
{
    if (qEnvironmentVariable("OVREL_TEST_SECRET_SERVICE") != QStringLiteral("1"))
        GTEST_SKIP() << "no private secret service; run through the keychain_contract test";
    const QString service = QStringLiteral("OvrelChat search test");
    SecureRefreshTokenStore store(service);
    // A leftover entry from an earlier run would make the first search answer unknown instead of
    // none.
    test::run(store.remove());
    EXPECT_EQ(test::run(findSecretServiceEntry(service)), SecretServiceEntry::none);

    test::run(store.write(QStringLiteral("rt-stored")));
    // A stored token gives unknown, not a positive answer: the search can only rule an entry out,
    // and a real read has to settle the rest.
    EXPECT_EQ(test::run(findSecretServiceEntry(service)), SecretServiceEntry::unknown);
    // Another service's entry is not this one's.
    EXPECT_EQ(test::run(findSecretServiceEntry(service + QStringLiteral(" B"))), SecretServiceEntry::none);
    {
        // In a KDE session the keychain may be using KWallet, which the search cannot see.
        const QByteArray desktop = qgetenv("XDG_CURRENT_DESKTOP");
        // The same service gave none just above, so the desktop name alone turns the answer into
        // unknown.
        qputenv("XDG_CURRENT_DESKTOP", "KDE");
        EXPECT_EQ(test::run(findSecretServiceEntry(service + QStringLiteral(" B"))),
                  SecretServiceEntry::unknown);
        // A null value means the variable was not set at all, which differs from being set to an
        // empty text. Without this step, later tests in the process would still see KDE.
        if (desktop.isNull())
            qunsetenv("XDG_CURRENT_DESKTOP");
        else
            qputenv("XDG_CURRENT_DESKTOP", desktop);
    }
    test::run(store.remove());
    EXPECT_EQ(test::run(findSecretServiceEntry(service)), SecretServiceEntry::none);
}
#endif

TEST(InMemoryRefreshTokenStore, InjectedFailuresKeepTheToken)
{
    InMemoryRefreshTokenStore store(QStringLiteral("kept"));
    store.setWritesFail(true);
    EXPECT_THROW(test::run(store.write("new")), RefreshTokenStoreError);
    store.setRemovalsFail(true);
    EXPECT_THROW(test::run(store.remove()), RefreshTokenStoreError);
    // Looks at the token directly, since reads are about to fail too; neither the failed write nor
    // the failed removal may have changed it.
    EXPECT_EQ(store.token(), QStringLiteral("kept"));
    store.setReadsFail(true);
    EXPECT_THROW(test::run(store.read()), RefreshTokenStoreError);
}

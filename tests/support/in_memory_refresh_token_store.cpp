#include "support/in_memory_refresh_token_store.h"

namespace ovrel {

QCoro::Task<std::optional<QString>> InMemoryRefreshTokenStore::read()
{
    if (m_readsFail)
        throw RefreshTokenStoreError("refresh token could not be read");
    // A copy: QCoro 0.8's co_return moves from a non-const lvalue.
    co_return std::optional<QString>(m_token);
}

QCoro::Task<void> InMemoryRefreshTokenStore::write(QString token)
{
    ++m_writeCount;
    if (m_writesFail)
        throw RefreshTokenStoreError("refresh token could not be written");
    m_token = std::move(token);
    co_return;
}

QCoro::Task<void> InMemoryRefreshTokenStore::remove()
{
    ++m_removeCount;
    if (m_removalsFail)
        throw RefreshTokenStoreError("refresh token could not be removed");
    m_token.reset();
    co_return;
}

} // namespace ovrel

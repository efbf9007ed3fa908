#pragma once

#include "platform/refresh_token_store.h"

namespace ovrel {

// Kept in memory, for tests; each operation can be made to fail.
class InMemoryRefreshTokenStore final : public RefreshTokenStore
{
public:
    explicit InMemoryRefreshTokenStore(std::optional<QString> token = std::nullopt)
        : m_token(std::move(token))
    {
    }

    QCoro::Task<std::optional<QString>> read() override;
    QCoro::Task<void> write(QString token) override;
    QCoro::Task<void> remove() override;

    const std::optional<QString> &token() const { return m_token; }
    void setToken(std::optional<QString> token) { m_token = std::move(token); }

    void setReadsFail(bool fail) { m_readsFail = fail; }
    void setWritesFail(bool fail) { m_writesFail = fail; }
    void setRemovalsFail(bool fail) { m_removalsFail = fail; }
    int writeCount() const { return m_writeCount; }
    int removeCount() const { return m_removeCount; }

private:
    std::optional<QString> m_token;
    bool m_readsFail = false;
    bool m_writesFail = false;
    bool m_removalsFail = false;
    int m_writeCount = 0;
    int m_removeCount = 0;
};

} // namespace ovrel

#pragma once

#include "core/failure_log.h"
#include "core/log_categories.h"

#include <QCoro/QCoroTask>
#include <QHash>
#include <QString>
#include <coroutine>
#include <functional>
#include <list>
#include <memory>
#include <optional>
#include <vector>

namespace ovrel {

// Small records read once for the program (an attachment's or a sticker's record): one read per key
// at a time, which every asker meanwhile joins; what `keep` accepts is kept, at most `capacity` of
// them with the least recently used out first. A failed read is not kept.
template <typename V> class KeptReads
{
public:
    using Fetch = std::function<QCoro::Task<V>()>;
    using Keep = std::function<bool(const V &)>;

    explicit KeptReads(int capacity) : m_state(std::make_shared<State>()) { m_state->capacity = capacity; }

    std::optional<V> find(const QString &key)
    {
        const auto found = m_state->kept.find(key);
        if (found == m_state->kept.end())
            return std::nullopt;
        m_state->uses.splice(m_state->uses.begin(), m_state->uses, found->use);
        return found->value;
    }

    // The kept value, else `fetch`'s; none when that fails.
    QCoro::Task<std::optional<V>> read(QString key, Fetch fetch, Keep keep)
    {
        if (std::optional<V> kept = find(key))
            co_return kept;
        std::shared_ptr<Read> reading = m_state->reading.value(key);
        if (!reading) {
            reading = std::make_shared<Read>();
            m_state->reading.insert(key, reading);
            run(m_state, key, std::move(fetch), std::move(keep), reading);
        }
        typename Read::Awaiter awaiter{std::move(reading)};
        std::optional<V> value = co_await awaiter;
        co_return value;
    }

    void remove(const QString &key)
    {
        if (const auto found = m_state->kept.find(key); found != m_state->kept.end()) {
            m_state->uses.erase(found->use);
            m_state->kept.erase(found);
        }
    }

    // Reads still running end without keeping what they bring.
    void clear()
    {
        m_state->kept.clear();
        m_state->uses.clear();
        m_state->reading.clear();
    }

private:
    struct Kept
    {
        V value;
        std::list<QString>::iterator use;
    };
    // One read of a key, which every asker meanwhile awaits; they resume as it ends.
    struct Read
    {
        bool done = false;
        std::optional<V> value;
        std::vector<std::coroutine_handle<>> waiters;

        struct Awaiter
        {
            std::shared_ptr<Read> read;
            bool await_ready() const noexcept { return read->done; }
            void await_suspend(std::coroutine_handle<> handle) { read->waiters.push_back(handle); }
            std::optional<V> await_resume() const { return read->value; }
        };
    };
    struct State
    {
        int capacity = 0;
        QHash<QString, Kept> kept;
        std::list<QString> uses; // most recently used first
        QHash<QString, std::shared_ptr<Read>> reading;

        void insert(const QString &key, V value)
        {
            if (const auto found = kept.find(key); found != kept.end()) {
                uses.erase(found->use);
                kept.erase(found);
            }
            while (!uses.empty() && int(kept.size()) >= capacity) {
                kept.remove(uses.back());
                uses.pop_back();
            }
            uses.push_front(key);
            kept.insert(key, Kept{std::move(value), uses.begin()});
        }
    };

    static QCoro::Task<void> run(std::weak_ptr<State> state, QString key, Fetch fetch, Keep keep,
                                 std::shared_ptr<Read> reading)
    {
        std::optional<V> value;
        try {
            auto fetching = fetch();
            value = co_await std::move(fetching);
        } catch (...) {
            // Not kept: the next read tries again.
            logFailure(lcChat(), "kept read failed", std::current_exception());
        }
        if (const std::shared_ptr<State> live = state.lock(); live && live->reading.value(key) == reading) {
            live->reading.remove(key);
            if (value && keep(*value))
                live->insert(key, *value);
        }
        reading->value = std::move(value);
        reading->done = true;
        const std::vector<std::coroutine_handle<>> waiters = std::move(reading->waiters);
        for (const std::coroutine_handle<> handle : waiters)
            handle.resume();
    }

    std::shared_ptr<State> m_state;
};

} // namespace ovrel

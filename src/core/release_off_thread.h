#pragma once

#include <QThreadPool>
#include <memory>
#include <type_traits>
#include <utility>

namespace ovrel {

// Hands `value` to a pool thread, which destroys it there: freeing what a long conversation holds
// (tens of thousands of strings and lists) would take the UI thread milliseconds. Only for values
// that may be destroyed on any thread once nothing else uses them: Qt's strings and containers
// count their shares atomically, so copies still held elsewhere stay intact.
template <typename T> void releaseOffThread(T &&value)
{
    using Held = std::remove_cvref_t<T>;
    // Once the application has ended there is no pool: the value goes here.
    QThreadPool *pool = QThreadPool::globalInstance();
    if (!pool)
        return;
    auto held = std::make_shared<Held>(std::forward<T>(value));
    pool->start([held]() mutable { held.reset(); });
}

} // namespace ovrel

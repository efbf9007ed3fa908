#pragma once

#include <QCoro/QCoroTask>
#include <QString>
#include <any>

namespace ovrel {

// How pages move between locations ("/auth/login", "/chat/42"). Pages depend on this interface only;
// the router implements it. An extra object travels with a location (an empty std::any: none).
class Navigator
{
public:
    virtual ~Navigator() = default;

    // Replaces the current location; nothing is pushed.
    virtual void go(const QString &location, std::any extra = std::any()) = 0;
    // Shows the location on top of the current one; completes with what that page hands to pop()
    // (empty when it closed without a result).
    virtual QCoro::Task<std::any> push(QString location, std::any extra) = 0;
    // The same without an extra object. An overload, not a default argument: g++ 12 destroys
    // default arguments of a coroutine twice inside a co_await.
    QCoro::Task<std::any> push(QString location) { return push(std::move(location), std::any()); }
    // Closes the page on top, completing its push() with `result`.
    virtual void pop(std::any result = std::any()) = 0;
    virtual bool canPop() const = 0;
    // Replaces the page on top with a new one.
    virtual void pushReplacement(const QString &location, std::any extra = std::any()) = 0;
};

} // namespace ovrel

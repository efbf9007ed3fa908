#include "app/router.h"

#include "app/app_redirect.h"

#include <QCoreApplication>
#include <QStackedWidget>
#include <QStringList>
#include <QUrl>
#include <coroutine>

namespace ovrel {

struct Router::PushState
{
    bool done = false;
    std::any result;
    std::coroutine_handle<> waiter;
};

namespace {

struct PushAwaiter
{
    bool *done;
    std::coroutine_handle<> *waiter;
    bool await_ready() const noexcept { return *done; }
    void await_suspend(std::coroutine_handle<> handle) const noexcept { *waiter = handle; }
    void await_resume() const noexcept {}
};

} // namespace

std::optional<QHash<QString, QString>> matchRoutePattern(const QString &pattern, const QString &path)
{
    const QStringList expected = pattern.split(QLatin1Char('/'));
    const QStringList actual = path.split(QLatin1Char('/'));
    if (expected.size() != actual.size())
        return std::nullopt;
    QHash<QString, QString> parameters;
    for (qsizetype i = 0; i < expected.size(); ++i) {
        const QString &want = expected[i];
        const QString &have = actual[i];
        if (want.startsWith(QLatin1Char(':'))) {
            if (have.isEmpty())
                return std::nullopt;
            parameters.insert(want.mid(1), QUrl::fromPercentEncoding(have.toUtf8()));
        } else if (want != have) {
            return std::nullopt;
        }
    }
    return parameters;
}

// ---- NavigationShell

NavigationShell::NavigationShell(Router *router, int branchCount)
    : m_router(router), m_branchCount(branchCount), m_view(new QStackedWidget),
      m_pages(std::size_t(branchCount)), m_locations(std::size_t(branchCount))
{
    m_view->setObjectName(QStringLiteral("shell-branch-view"));
}

void NavigationShell::goBranch(int index)
{
    if (!m_router || index == m_index || index < 0 || index >= m_branchCount)
        return;
    QString location = m_locations[std::size_t(index)];
    if (location.isEmpty()) {
        for (const RouteDefinition &route : std::as_const(m_router->m_routes))
            if (route.branch == index)
                location = route.pattern;
    }
    m_router->go(location);
}

QWidget *NavigationShell::branchPage(int index) const
{
    if (index < 0 || index >= m_branchCount)
        return nullptr;
    return m_pages[std::size_t(index)];
}

// ---- Router

Router::Router(QList<RouteDefinition> routes, ShellBuilder shell, GlobalRedirect redirect,
               QString initialLocation, QObject *parent)
    : QObject(parent), m_routes(std::move(routes)), m_shellBuilder(std::move(shell)),
      m_redirect(std::move(redirect)), m_view(new QStackedWidget)
{
    m_view->setObjectName(QStringLiteral("router-view"));
    for (const RouteDefinition &route : std::as_const(m_routes))
        m_branchCount = std::max(m_branchCount, route.branch + 1);
    go(initialLocation);
}

Router::~Router()
{
    dispose();
    // Nobody took the view into a window: it is ours.
    if (m_view && !m_view->parent())
        delete m_view.data();
}

QWidget *Router::view() const
{
    return m_view;
}

std::optional<Router::Resolved> Router::matchLocation(const QString &location, const std::any &extra)
{
    const QString path = locationPath(location);
    for (const RouteDefinition &route : std::as_const(m_routes)) {
        if (auto parameters = matchRoutePattern(route.pattern, path)) {
            Resolved resolved;
            resolved.route = &route;
            resolved.match = RouteMatch{location, path, std::move(*parameters), extra, this};
            return resolved;
        }
    }
    return std::nullopt;
}

std::optional<Router::Resolved> Router::resolve(const QString &location, const std::any &extra)
{
    QString current = location;
    bool globallyRedirected = false;
    int redirects = 0;
    for (;;) {
        if (m_redirect) {
            const std::optional<QString> target = m_redirect(current);
            if (target && *target != current) {
                // A chain this long is a loop: the navigation is refused and the page stays.
                if (++redirects > redirectLimit)
                    return std::nullopt;
                current = *target;
                globallyRedirected = true;
                continue;
            }
        }
        std::optional<Resolved> matched = matchLocation(current, extra);
        if (!matched)
            return std::nullopt;
        if (matched->route->redirect) {
            const std::optional<QString> target = matched->route->redirect(matched->match);
            if (target && *target != current) {
                if (++redirects > redirectLimit)
                    return std::nullopt;
                current = *target;
                continue;
            }
        }
        matched->globallyRedirected = globallyRedirected;
        return matched;
    }
}

QWidget *Router::showBranch(const Resolved &resolved)
{
    if (!m_shell) {
        auto *shell = new NavigationShell(this, m_branchCount);
        QWidget *shellWidget = m_shellBuilder ? m_shellBuilder(shell) : shell->branchView();
        shell->setParent(shellWidget);
        m_shell = shell;
        m_shellWidget = shellWidget;
        m_view->addWidget(shellWidget);
    }
    const auto index = std::size_t(resolved.route->branch);
    QPointer<QWidget> &page = m_shell->m_pages[index];
    if (!page) {
        page = resolved.route->build(resolved.match);
        m_shell->m_locations[index] = resolved.match.location;
        m_shell->m_view->addWidget(page);
    }
    const bool changed = m_shell->m_index != int(index);
    m_shell->m_index = int(index);
    m_shell->m_view->setCurrentWidget(page);
    if (changed)
        Q_EMIT m_shell->currentIndexChanged(int(index));
    return m_shellWidget;
}

Router::Entry Router::makeEntry(const Resolved &resolved)
{
    Entry entry;
    entry.location = resolved.match.location;
    entry.extra = resolved.match.extra;
    entry.route = resolved.route;
    if (resolved.route->branch >= 0) {
        entry.widget = showBranch(resolved);
    } else {
        entry.widget = resolved.route->build(resolved.match);
        m_view->addWidget(entry.widget);
    }
    return entry;
}

void Router::replaceStack(Entry entry)
{
    std::vector<Entry> old = std::move(m_stack);
    m_stack.clear();
    const bool keepsShell = entry.route->branch >= 0;
    m_stack.push_back(std::move(entry));
    showTop();
    for (Entry &leaving : old)
        discard(leaving);
    if (!keepsShell)
        discardShell();
}

void Router::discard(Entry &entry)
{
    if (entry.widget && entry.widget != m_shellWidget) {
        if (m_view)
            m_view->removeWidget(entry.widget);
        entry.widget->hide();
        entry.widget->deleteLater();
    }
    entry.widget.clear();
    complete(entry.push, std::any());
}

void Router::discardShell()
{
    if (m_shell)
        m_shell->m_router.clear();
    if (m_shellWidget) {
        if (m_view)
            m_view->removeWidget(m_shellWidget);
        m_shellWidget->hide();
        m_shellWidget->deleteLater();
    }
    m_shell.clear();
    m_shellWidget.clear();
}

void Router::showTop()
{
    if (m_view && !m_stack.empty() && m_stack.back().widget)
        m_view->setCurrentWidget(m_stack.back().widget);
}

void Router::complete(const std::shared_ptr<PushState> &push, std::any result)
{
    if (!push || push->done)
        return;
    push->done = true;
    push->result = std::move(result);
    // The pusher resumes from the event loop, never inside the router's own change of pages.
    QMetaObject::invokeMethod(
        QCoreApplication::instance(),
        [push] {
            if (auto waiter = std::exchange(push->waiter, {}))
                waiter.resume();
        },
        Qt::QueuedConnection);
}

void Router::go(const QString &location, std::any extra)
{
    if (m_disposed)
        return;
    const std::optional<Resolved> resolved = resolve(location, extra);
    if (!resolved)
        return;
    replaceStack(makeEntry(*resolved));
    Q_EMIT locationChanged(this->location());
}

QCoro::Task<std::any> Router::push(QString location, std::any extra)
{
    if (m_disposed)
        co_return std::any();
    const std::optional<Resolved> resolved = resolve(location, extra);
    if (!resolved)
        co_return std::any();
    if (resolved->route->branch >= 0 || resolved->globallyRedirected) {
        // A tab, or a location the sign-in state does not allow: the stack is replaced.
        replaceStack(makeEntry(*resolved));
        Q_EMIT locationChanged(this->location());
        co_return std::any();
    }
    Entry entry = makeEntry(*resolved);
    auto state = std::make_shared<PushState>();
    entry.push = state;
    m_stack.push_back(std::move(entry));
    showTop();
    Q_EMIT locationChanged(this->location());
    // From here on the router may be gone: only the state is used.
    PushAwaiter awaiter{&state->done, &state->waiter};
    co_await awaiter;
    co_return std::any(state->result);
}

void Router::pop(std::any result)
{
    if (m_disposed || m_stack.size() <= 1)
        return;
    Entry top = std::move(m_stack.back());
    m_stack.pop_back();
    showTop();
    complete(top.push, std::move(result));
    discard(top);
    Q_EMIT locationChanged(location());
}

bool Router::canPop() const
{
    return !m_disposed && m_stack.size() > 1;
}

void Router::pushReplacement(const QString &location, std::any extra)
{
    if (m_disposed)
        return;
    const std::optional<Resolved> resolved = resolve(location, extra);
    if (!resolved)
        return;
    if (resolved->route->branch >= 0 || resolved->globallyRedirected || m_stack.size() <= 1) {
        replaceStack(makeEntry(*resolved));
        Q_EMIT locationChanged(this->location());
        return;
    }
    Entry entry = makeEntry(*resolved);
    Entry replaced = std::move(m_stack.back());
    m_stack.back() = std::move(entry);
    showTop();
    discard(replaced);
    Q_EMIT locationChanged(this->location());
}

void Router::refresh()
{
    if (m_disposed || m_stack.empty())
        return;
    const QString current = m_stack.back().location;
    const std::optional<Resolved> resolved = resolve(current, m_stack.back().extra);
    if (!resolved || resolved->match.location == current)
        return;
    replaceStack(makeEntry(*resolved));
    Q_EMIT locationChanged(location());
}

void Router::dispose()
{
    if (m_disposed)
        return;
    m_disposed = true;
    std::vector<Entry> old = std::move(m_stack);
    m_stack.clear();
    for (Entry &leaving : old)
        discard(leaving);
    discardShell();
}

QString Router::location() const
{
    return m_stack.empty() ? QString() : m_stack.back().location;
}

QWidget *Router::currentPage() const
{
    if (m_stack.empty())
        return nullptr;
    const Entry &top = m_stack.back();
    if (top.route->branch >= 0 && m_shell)
        return m_shell->branchPage(m_shell->currentIndex());
    return top.widget;
}

} // namespace ovrel

#include "moc_router.cpp"

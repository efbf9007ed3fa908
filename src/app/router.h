#pragma once

#include "navigation/navigator.h"

#include <QHash>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <any>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

class QStackedWidget;
class QWidget;

namespace ovrel {

// One location as a route builder sees it.
struct RouteMatch
{
    QString location;                   // as navigated to, query included
    QString path;                       // without the query
    QHash<QString, QString> parameters; // ":conversationId" -> "42", percent-decoded
    std::any extra;
    Navigator *navigator = nullptr; // the router, for the page to navigate with
};

struct RouteDefinition
{
    QString pattern; // "/chat/:conversationId": a ":" segment matches one non-empty segment
    // The shell branch this route is the root of, or -1 for a full-window page above the shell.
    int branch = -1;
    std::function<QWidget *(const RouteMatch &)> build;
    // The route's own redirect, after the global one; none lets the location stand.
    std::function<std::optional<QString>(const RouteMatch &)> redirect;
};

// The parameters of `path` under `pattern`, or none when it does not match.
std::optional<QHash<QString, QString>> matchRoutePattern(const QString &pattern, const QString &path);

class Router;

// The router's shell of tab branches, handed to the shell view: it knows the current branch,
// switches branches and holds the view in which the current branch's page shows.
class NavigationShell : public QObject
{
    Q_OBJECT

public:
    int currentIndex() const { return m_index; }
    int branchCount() const { return m_branchCount; }
    // Shows the page that branch showed last (its root page on a first visit); the current branch
    // changes nothing.
    void goBranch(int index);
    // Where the current branch's page shows; the shell view places it in its layout.
    QStackedWidget *branchView() const { return m_view; }
    // The page of a branch, or none before its first visit.
    QWidget *branchPage(int index) const;

Q_SIGNALS:
    void currentIndexChanged(int index);

private:
    friend class Router;
    NavigationShell(Router *router, int branchCount);

    QPointer<Router> m_router;
    int m_branchCount;
    int m_index = -1;
    QStackedWidget *m_view;
    std::vector<QPointer<QWidget>> m_pages;
    std::vector<QString> m_locations;
};

// The router of the program: a table of routes, a global redirect consulted on every navigation
// and on refresh(), one shell of tab branches that keep their pages while another branch shows,
// and a stack of full-window pages above it. Pages that leave are destroyed with deleteLater; a
// push whose page is removed without pop() completes with none.
class Router : public QObject, public Navigator
{
    Q_OBJECT

public:
    using GlobalRedirect = std::function<std::optional<QString>(const QString &location)>;
    using ShellBuilder = std::function<QWidget *(NavigationShell *shell)>;

    static constexpr int redirectLimit = 5;

    // Shows `initialLocation` (through the redirect) at once.
    Router(QList<RouteDefinition> routes, ShellBuilder shell, GlobalRedirect redirect,
           QString initialLocation, QObject *parent = nullptr);
    ~Router() override;

    // The view that shows the current page; the window takes it into its layout.
    QWidget *view() const;

    void go(const QString &location, std::any extra = std::any()) override;
    using Navigator::push;
    QCoro::Task<std::any> push(QString location, std::any extra) override;
    void pop(std::any result = std::any()) override;
    bool canPop() const override;
    void pushReplacement(const QString &location, std::any extra = std::any()) override;

    // Runs the redirect again on the current location, e.g. after the sign-in state changed.
    void refresh();
    // Removes every page; every later call does nothing.
    void dispose();
    bool isDisposed() const { return m_disposed; }

    // The location on top, query included.
    QString location() const;
    // The page on top: a full-window page, or the current branch's page when the shell is on top.
    QWidget *currentPage() const;
    NavigationShell *shell() const { return m_shell; }
    int depth() const { return int(m_stack.size()); }

Q_SIGNALS:
    void locationChanged(const QString &location);

private:
    struct PushState;
    struct Entry
    {
        QString location;
        std::any extra;
        const RouteDefinition *route = nullptr;
        QPointer<QWidget> widget; // the page, or the shell view for a branch route
        std::shared_ptr<PushState> push;
    };
    struct Resolved
    {
        const RouteDefinition *route = nullptr;
        RouteMatch match;
        bool globallyRedirected = false;
    };
    friend class NavigationShell;

    std::optional<Resolved> resolve(const QString &location, const std::any &extra);
    std::optional<Resolved> matchLocation(const QString &location, const std::any &extra);
    Entry makeEntry(const Resolved &resolved);
    QWidget *showBranch(const Resolved &resolved);
    void replaceStack(Entry entry);
    void discard(Entry &entry);
    void discardShell();
    void showTop();
    static void complete(const std::shared_ptr<PushState> &push, std::any result);

    QList<RouteDefinition> m_routes;
    ShellBuilder m_shellBuilder;
    GlobalRedirect m_redirect;
    QPointer<QStackedWidget> m_view;
    QPointer<NavigationShell> m_shell;
    QPointer<QWidget> m_shellWidget;
    int m_branchCount = 0;
    std::vector<Entry> m_stack;
    bool m_disposed = false;
};

} // namespace ovrel

#include "features/sync/outbox_connection.h"

#include <QCoro/QCoroFuture>
#include <QDir>
#include <QFileInfo>
#include <map>

namespace ovrel {
namespace {

// Keyed by absolute file path. Touched on the UI thread only.
std::map<QString, std::weak_ptr<OutboxConnection>> &registry()
{
    static std::map<QString, std::weak_ptr<OutboxConnection>> connections;
    return connections;
}

void unregister(const OutboxConnection *connection)
{
    auto &connections = registry();
    const auto it = connections.find(connection->path());
    if (it != connections.end()) {
        const auto alive = it->second.lock();
        if (!alive || alive.get() == connection)
            connections.erase(it);
    }
}

} // namespace

OutboxConnection::OutboxConnection(QString path, Prepare prepare)
    : m_path(std::move(path)), m_prepare(std::move(prepare))
{
}

OutboxConnection::~OutboxConnection()
{
    unregister(this);
    if (m_accepting) {
        // Nobody awaited a close: end the thread here so it never outlives the process.
        m_accepting = false;
        postFinalJob();
    }
    if (m_thread)
        m_thread->wait();
}

void OutboxConnection::startThread()
{
    if (m_thread)
        return;
    setSqliteTemporaryDirectoryOnce(QDir::tempPath());
    m_thread.reset(QThread::create([this] { serve(); }));
    m_thread->setObjectName(QStringLiteral("ovrelchat_outbox"));
    m_thread->start();
}

void OutboxConnection::open()
{
    if (!m_thread)
        post([](SqliteConnection *, std::exception_ptr) {});
}

bool OutboxConnection::post(Task task)
{
    if (!m_accepting)
        return false;
    startThread();
    {
        const std::lock_guard lock(m_queueMutex);
        m_queue.push_back(std::move(task));
    }
    m_queued.notify_one();
    return true;
}

void OutboxConnection::serve()
{
    for (;;) {
        Task task;
        {
            std::unique_lock lock(m_queueMutex);
            m_queued.wait(lock, [this] { return !m_queue.empty(); });
            task = std::move(m_queue.front());
            m_queue.pop_front();
        }
        if (!task)
            break;
        runOnThread(task);
    }
    m_db.reset();
}

void OutboxConnection::runOnThread(const Task &task)
{
    if (!m_openAttempted) {
        m_openAttempted = true;
        try {
            const QString folder = QFileInfo(m_path).absolutePath();
            if (!QDir().mkpath(folder))
                throw SqliteError(14, QStringLiteral("Cannot create the folder of the outbox database"));
            // The outbox holds the user's unsent edits: no other local user may read it.
            makeDatabaseFileOwnerOnly(m_path);
            auto db = std::make_unique<SqliteConnection>(m_path);
            if (m_prepare)
                m_prepare(*db);
            m_db = std::move(db);
        } catch (...) {
            m_openFailure = std::current_exception();
        }
    }
    task(m_db.get(), m_openFailure);
}

void OutboxConnection::postFinalJob()
{
    if (!m_thread)
        return; // never used: there is nothing to end
    {
        const std::lock_guard lock(m_queueMutex);
        if (m_finalQueued)
            return;
        m_finalQueued = true;
        m_queue.push_back(Task());
    }
    m_queued.notify_one();
}

QCoro::Task<void> OutboxConnection::shutdown(std::shared_ptr<OutboxConnection> connection)
{
    if (!connection->m_accepting)
        co_return;
    connection->m_accepting = false;
    unregister(connection.get());
    if (!connection->m_thread)
        co_return; // never used: nothing was opened
    // Connected before the final job is posted, so the end cannot be missed.
    auto ended = std::make_shared<QPromise<void>>();
    ended->start();
    QFuture<void> done = ended->future();
    QObject::connect(connection->m_thread.get(), &QThread::finished, [ended] { ended->finish(); });
    connection->postFinalJob();
    co_await done;
    connection->m_thread->wait(); // the thread is past its last event: this returns at once
}

std::shared_ptr<OutboxConnection> openOutboxConnection(const QString &path, OutboxConnection::Prepare prepare)
{
    const QString key = QFileInfo(path).absoluteFilePath();
    auto &connections = registry();
    if (const auto it = connections.find(key); it != connections.end()) {
        if (auto alive = it->second.lock(); alive && alive->accepting()) {
            alive->acquire();
            return alive;
        }
        connections.erase(it); // a dead registration is replaced
    }
    auto connection = std::make_shared<OutboxConnection>(key, std::move(prepare));
    connection->acquire();
    connections[key] = connection;
    return connection;
}

} // namespace ovrel

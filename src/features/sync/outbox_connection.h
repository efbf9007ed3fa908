#pragma once

#include "platform/sqlite_handle.h"

#include <QCoro/QCoroTask>
#include <QFuture>
#include <QPromise>
#include <QString>
#include <QThread>
#include <condition_variable>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <type_traits>

namespace ovrel {

// The one database thread of a database file in this process, with its SQLite connection. Jobs
// run one at a time in the order they were submitted; each carries a promise that always
// finishes, with the job's value or its exception. The thread starts with the first job, which
// opens the connection (`prepare` then configures and migrates it): a program that never uses its
// outbox (signed out) neither reads SQLite's code nor takes the file's lock. A failure to open
// fails every job after it.
class OutboxConnection
{
public:
    using Prepare = std::function<void(SqliteConnection &)>;

    OutboxConnection(QString path, Prepare prepare);
    // Ends the thread, waiting for it, when nobody closed it before.
    ~OutboxConnection();
    OutboxConnection(const OutboxConnection &) = delete;
    OutboxConnection &operator=(const OutboxConnection &) = delete;

    const QString &path() const { return m_path; }
    // Starts the thread and opens the connection without waiting for a job.
    void open();

    template <typename R> QFuture<R> submit(std::function<R(SqliteConnection &)> job)
    {
        auto promise = std::make_shared<QPromise<R>>();
        QFuture<R> future = promise->future();
        promise->start();
        auto task = [promise, job = std::move(job)](SqliteConnection *db, std::exception_ptr openFailure) {
            try {
                if (openFailure)
                    std::rethrow_exception(openFailure);
                if constexpr (std::is_void_v<R>)
                    job(*db);
                else
                    promise->addResult(job(*db));
            } catch (...) {
                promise->setException(std::current_exception());
            }
            promise->finish();
        };
        if (!post(std::move(task))) {
            promise->setException(
                std::make_exception_ptr(SqliteError(sqliteMisuseCode, QStringLiteral("Database is closed"))));
            promise->finish();
        }
        return future;
    }

    // Handles held by databases; the last one to let go shuts the thread down.
    void acquire() { ++m_handles; }
    int release() { return --m_handles; }
    bool accepting() const { return m_accepting; }

    // Runs the jobs already submitted, closes the connection and ends the thread. Later
    // submissions fail. Completes once the thread has finished.
    static QCoro::Task<void> shutdown(std::shared_ptr<OutboxConnection> connection);

private:
    using Task = std::function<void(SqliteConnection *, std::exception_ptr)>;
    void startThread();
    bool post(Task task);
    void runOnThread(const Task &task);
    void postFinalJob();
    // The database thread: runs queued jobs until the final one. A plain queue rather than an
    // event loop, since every operation waits for its hop to this thread and back.
    void serve();

    QString m_path;
    Prepare m_prepare;
    std::unique_ptr<QThread> m_thread; // none until the first job
    int m_handles = 0;
    bool m_accepting = true;
    std::mutex m_queueMutex;
    std::condition_variable m_queued;
    std::deque<Task> m_queue; // an empty task is the final job
    bool m_finalQueued = false;
    // Touched on the database thread only.
    std::unique_ptr<SqliteConnection> m_db;
    std::exception_ptr m_openFailure;
    bool m_openAttempted = false;
};

// The connection registered for the file in this process, or a new one when none is alive: one
// process uses one database thread for one file. Counts as one acquired handle.
std::shared_ptr<OutboxConnection> openOutboxConnection(const QString &path,
                                                       OutboxConnection::Prepare prepare);

} // namespace ovrel

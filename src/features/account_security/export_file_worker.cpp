#include "features/account_security/export_file_worker.h"

#include "features/account_security/account_security_exception.h"

#include <QCoro/QCoroFuture>
#include <QPromise>
#include <QThreadPool>
#include <exception>
#include <type_traits>

namespace ovrel {
namespace {

AccountSecurityException notSaved()
{
    return AccountSecurityException(
        FailureKind::local, QStringLiteral("导出已生成，但文件未能保存到本机。请检查存储空间后重新下载。"));
}

} // namespace

// The file's side: touched only by the jobs, which run one at a time on the export thread. Once a
// step failed, every later one fails the same way.
struct ExportFileWorker::File
{
    std::shared_ptr<ExportArtifactSaver> saver;
    QString fileName;
    std::unique_ptr<ExportFileWriter> writer;
    std::exception_ptr failure;
    qint64 written = 0;

    template <typename Step> auto guarded(Step step)
    {
        if (failure)
            std::rethrow_exception(failure);
        try {
            return step();
        } catch (...) {
            failure = std::current_exception();
            writer.reset(); // an uncommitted writer cancels itself
            throw;
        }
    }
};

QThreadPool &ExportFileWorker::threads()
{
    // Never destroyed: a pool destroyed at exit would wait for a file still being written.
    static QThreadPool *pool = [] {
        auto *created = new QThreadPool;
        created->setMaxThreadCount(1);
        created->setExpiryTimeout(-1);
        return created;
    }();
    return *pool;
}

namespace {

// Runs `job` on the export thread; the future always finishes, with its value or its exception.
template <typename R, typename File, typename Job>
QFuture<R> onExportThread(std::shared_ptr<File> file, Job job)
{
    auto promise = std::make_shared<QPromise<R>>();
    QFuture<R> future = promise->future();
    promise->start();
    ExportFileWorker::threads().start([promise, file = std::move(file), job = std::move(job)]() mutable {
        try {
            if constexpr (std::is_void_v<R>)
                job(*file);
            else
                promise->addResult(job(*file));
        } catch (...) {
            promise->setException(std::current_exception());
        }
        promise->finish();
        // The last holder of the file may be this job: it ends here, on this thread.
        file.reset();
    });
    return future;
}

} // namespace

ExportFileWorker::ExportFileWorker(std::shared_ptr<ExportArtifactSaver> saver, QString fileName,
                                   Progress progress)
    : m_file(std::make_shared<File>()), m_progress(std::move(progress))
{
    m_file->saver = std::move(saver);
    m_file->fileName = std::move(fileName);
    QFuture<qint64> opened = onExportThread<qint64>(m_file, [](File &file) {
        return file.guarded([&file] {
            file.writer = file.saver->open(file.fileName);
            return qint64(0);
        });
    });
    m_pending.push_back(Pending{opened, 0});
}

ExportFileWorker::~ExportFileWorker()
{
    cancel();
}

void ExportFileWorker::collectWritten()
{
    while (!m_pending.empty() && m_pending.front().written.isFinished()) {
        const Pending done = m_pending.front();
        m_pending.pop_front();
        m_queued -= done.bytes;
        // Finished: result() returns at once, or rethrows the job's failure.
        try {
            m_written = done.written.result();
        } catch (...) {
            m_failure = std::current_exception();
            throw;
        }
        if (m_progress && done.bytes > 0)
            m_progress(m_written);
    }
}

QCoro::Task<void> ExportFileWorker::drainTo(qint64 queuedBytes)
{
    collectWritten();
    while (!m_pending.empty() && m_queued > queuedBytes) {
        QFuture<qint64> oldest = m_pending.front().written;
        try {
            co_await oldest;
        } catch (...) {
            // Awaited for its end only: collectWritten() takes its failure.
        }
        collectWritten();
    }
}

QCoro::Task<void> ExportFileWorker::write(QByteArray bytes)
{
    if (m_failure)
        std::rethrow_exception(m_failure);
    if (m_closed)
        throw notSaved();
    const qint64 size = bytes.size();
    QFuture<qint64> written = onExportThread<qint64>(m_file, [bytes = std::move(bytes)](File &file) {
        return file.guarded([&] {
            file.writer->write(bytes);
            file.written += bytes.size();
            return file.written;
        });
    });
    m_pending.push_back(Pending{written, size});
    m_queued += size;
    QCoro::Task<void> draining = drainTo(maxQueuedBytes);
    co_await std::move(draining);
}

QCoro::Task<ExportSaveReceipt> ExportFileWorker::commit()
{
    if (m_failure)
        std::rethrow_exception(m_failure);
    if (m_closed)
        throw notSaved();
    QCoro::Task<void> draining = drainTo(-1);
    co_await std::move(draining);
    m_closed = true;
    QFuture<ExportSaveReceipt> committing = onExportThread<ExportSaveReceipt>(m_file, [](File &file) {
        return file.guarded([&file] {
            ExportSaveReceipt receipt = file.writer->commit();
            file.writer.reset();
            return receipt;
        });
    });
    ExportSaveReceipt receipt = co_await committing;
    co_return receipt;
}

void ExportFileWorker::cancel()
{
    if (m_closed)
        return;
    m_closed = true;
    m_pending.clear();
    m_queued = 0;
    // After the jobs already given: the file is removed on its thread.
    onExportThread<void>(m_file, [](File &file) {
        if (file.writer)
            file.writer->cancel();
        file.writer.reset();
    });
}

} // namespace ovrel

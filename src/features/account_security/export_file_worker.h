#pragma once

#include "features/account_security/export_artifact_saver.h"

#include <QByteArray>
#include <QCoro/QCoroTask>
#include <QFuture>
#include <QString>
#include <deque>
#include <exception>
#include <functional>
#include <memory>

namespace ovrel {

// One export file written on the export thread: the file is opened, written, flushed, synced and
// renamed there, so that the disk never holds up the UI thread. The UI thread hands over the chunks
// and waits only while more than `maxQueuedBytes` of them are not yet in the file; `progress` hears
// how many bytes are. Destroying one that was not committed cancels its file, on that thread.
class ExportFileWorker
{
public:
    static constexpr qint64 maxQueuedBytes = 8 * 1024 * 1024;
    using Progress = std::function<void(qint64 writtenBytes)>;

    // Opens the file through `saver` (on the export thread; a failure comes with the first write).
    ExportFileWorker(std::shared_ptr<ExportArtifactSaver> saver, QString fileName, Progress progress);
    ~ExportFileWorker();
    ExportFileWorker(const ExportFileWorker &) = delete;
    ExportFileWorker &operator=(const ExportFileWorker &) = delete;

    // Throws the localSave failure of the opening or of a write before.
    QCoro::Task<void> write(QByteArray bytes);
    // Once every chunk is in: flushes, syncs and moves the file into place. Throws localSave.
    QCoro::Task<ExportSaveReceipt> commit();
    // Drops the file; later calls fail.
    void cancel();

    qint64 writtenBytes() const { return m_written; }

    // The one export thread's pool: one thread for the life of the process, so the jobs of a file
    // run in the order they were given.
    static class QThreadPool &threads();

private:
    struct File;
    struct Pending
    {
        QFuture<qint64> written; // the file's size once this chunk is in
        qint64 bytes = 0;
    };

    // Takes the chunks already written off the queue, in order; rethrows a failure among them.
    void collectWritten();
    QCoro::Task<void> drainTo(qint64 queuedBytes);

    std::shared_ptr<File> m_file;
    Progress m_progress;
    std::deque<Pending> m_pending;
    qint64 m_queued = 0;
    qint64 m_written = 0;
    bool m_closed = false;
    std::exception_ptr m_failure; // the first failure heard: every later step fails with it
};

} // namespace ovrel

/*
 * Checks that the worker writes an export on its own thread, limits how much may wait there, and
 * leaves either a complete file or none. The worker is given a saver that passes its steps to the
 * real one, while the test can hold a write back or make it fail. Chunks go in through write(),
 * and commit() ends the file; cancelling the worker or destroying it before that discards what was
 * written. Since this happens on another thread, tests wait for it to be idle before they look at
 * the folder.
 */
#include "account_security_fixture.h"
#include "features/account_security/export_artifact_saver_io.h"
#include "features/account_security/export_file_worker.h"
#include "features/account_security/export_test_files.h"
#include "support/task_runner.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QThread>
#include <atomic>
#include <gtest/gtest.h>
#include <mutex>
#include <sys/stat.h>
#include <vector>

using namespace ovrel;
using namespace ovrel::test;

namespace {

// Wraps the real saver and notes the thread of every step and where a write is told to fail. The
// steps run on the export thread while the test reads the notes, hence the lock.
class WatchedSaver final : public ExportArtifactSaver
{
public:
    // Shared between the test, the saver and its writer, so it lives as long as the last of them.
    struct Notes
    {
        std::mutex lock;
        std::vector<QThread *> threads;
        int failAtWrite = -1; // the index of the write that fails; -1: none
        int writes = 0;
        // Atomic because the writer polls it without taking the lock.
        std::atomic<bool> holdWrites = false;
    };

    explicit WatchedSaver(std::shared_ptr<Notes> notes) : m_notes(std::move(notes)) {}

    // The thread is noted before the real file is opened, so an opening that fails is noted too.
    std::unique_ptr<ExportFileWriter> open(const QString &fileName) override
    {
        note();
        return std::make_unique<Writer>(m_real.open(fileName), m_notes);
    }

private:
    class Writer final : public ExportFileWriter
    {
    public:
        Writer(std::unique_ptr<ExportFileWriter> real, std::shared_ptr<Notes> notes)
            : m_real(std::move(real)), m_notes(std::move(notes))
        {
        }
        void write(QByteArrayView bytes) override
        {
            // Waits before taking the lock, so a held write does not keep others from the notes.
            while (m_notes->holdWrites)
                QThread::yieldCurrentThread();
            {
                std::lock_guard guard(m_notes->lock);
                m_notes->threads.push_back(QThread::currentThread());
                // The count goes up after the comparison, so failAtWrite = 1 means the second
                // write. The exception leaves before the real writer is called, and those bytes do
                // not reach the file.
                if (m_notes->writes++ == m_notes->failAtWrite)
                    throw AccountSecurityException(
                        FailureKind::local,
                        QStringLiteral("导出已生成，但文件未能保存到本机。请检查存储空间后重新下载。"));
            }
            m_real->write(bytes);
        }
        ExportSaveReceipt commit() override
        {
            {
                std::lock_guard guard(m_notes->lock);
                m_notes->threads.push_back(QThread::currentThread());
            }
            return m_real->commit();
        }
        // Cancelling is not noted, so the list of threads holds openings, writes and commits.
        void cancel() override { m_real->cancel(); }

    private:
        std::unique_ptr<ExportFileWriter> m_real;
        std::shared_ptr<Notes> m_notes;
    };

    void note()
    {
        std::lock_guard guard(m_notes->lock);
        m_notes->threads.push_back(QThread::currentThread());
    }

    IoExportArtifactSaver m_real;
    std::shared_ptr<Notes> m_notes;
};

// Gives the permission bits, or -1 when the path cannot be examined, which no real mode equals.
int modeOf(const QString &path)
{
    struct stat info;
    return ::stat(QFile::encodeName(path).constData(), &info) == 0 ? int(info.st_mode & 07777) : -1;
}

// Every write, then the commit, as the download does them.
QCoro::Task<ExportSaveReceipt> writeAll(ExportFileWorker *worker, std::vector<QByteArray> chunks)
{
    // The chunks were passed by value, so the coroutine owns them while it is suspended and may
    // move each one out.
    for (QByteArray &chunk : chunks) {
        auto writing = worker->write(std::move(chunk));
        co_await std::move(writing);
    }
    auto committing = worker->commit();
    ExportSaveReceipt receipt = co_await std::move(committing);
    co_return receipt;
}

// Leaves the file without a commit, which is the state that the cancelling tests need.
QCoro::Task<void> writeOne(ExportFileWorker *worker, QByteArray chunk)
{
    auto writing = worker->write(std::move(chunk));
    co_await std::move(writing);
}

class ExportFileWorkerTest : public ::testing::Test
{
protected:
    QString target() const { return QDir(profile.downloads()).filePath(QString::fromLatin1(exportFileName)); }
    std::shared_ptr<ExportArtifactSaver> saver() const { return std::make_shared<WatchedSaver>(notes); }
    int filesInDownloads() const
    {
        return int(QDir(profile.downloads()).entryList(QDir::Files | QDir::Hidden).size());
    }

    TemporaryHome profile{true};
    std::shared_ptr<WatchedSaver::Notes> notes = std::make_shared<WatchedSaver::Notes>();
};

TEST_F(ExportFileWorkerTest, WritesOffTheUiThreadInOrderAndKeepsTheFilePrivate)
{
    std::vector<qint64> heard;
    ExportFileWorker worker(saver(), QString::fromLatin1(exportFileName),
                            [&](qint64 bytes) { heard.push_back(bytes); });
    // Three chunks over the queue's limit: the writes wait for the file and still arrive in order.
    const qint64 big = ExportFileWorker::maxQueuedBytes;
    // The first chunk alone is as large as the queue's limit, so the next cannot simply be added
    // while it is waiting.
    std::vector<QByteArray> chunks{QByteArray(big, 'a'), QByteArray(big, 'b'), QByteArray("tail")};
    const ExportSaveReceipt receipt = run(writeAll(&worker, chunks));

    EXPECT_EQ(receipt.path, QDir::toNativeSeparators(target()));
    const QByteArray saved = contentOf(target());
    EXPECT_EQ(saved, QByteArray(big, 'a') + QByteArray(big, 'b') + QByteArray("tail"));
    // Readable and writable by the owner alone, as an export holds personal data.
    EXPECT_EQ(modeOf(target()), 0600);
    EXPECT_EQ(filesInDownloads(), 1);
    ASSERT_FALSE(heard.empty());
    // Progress reports a running total: two full chunks and the four bytes of tail. This is why
    // the values may not fall.
    EXPECT_EQ(heard.back(), 2 * big + 4);
    EXPECT_TRUE(std::is_sorted(heard.begin(), heard.end()));
    EXPECT_EQ(worker.writtenBytes(), 2 * big + 4);

    // Opening, each write and the commit ran on one thread, and not on this one.
    std::lock_guard guard(notes->lock);
    // One opening, three writes and one commit make five.
    ASSERT_EQ(notes->threads.size(), 5u);
    for (QThread *thread : notes->threads) {
        EXPECT_NE(thread, QThread::currentThread());
        EXPECT_EQ(thread, notes->threads.front());
    }
}

TEST_F(ExportFileWorkerTest, AWriteReturnsBeforeTheDiskHasItUntilTheQueueIsFull)
{
    notes->holdWrites = true;
    ExportFileWorker worker(saver(), QString::fromLatin1(exportFileName), {});
    auto small = start(writeOne(&worker, QByteArray(1024, 'x')));
    // No write can have finished while holdWrites is set, so being done means that the chunk was
    // merely queued.
    EXPECT_TRUE(small->done); // handed over, not written
    auto over = start(writeOne(&worker, QByteArray(ExportFileWorker::maxQueuedBytes, 'y')));
    settle();
    EXPECT_FALSE(over->done); // more than the queue holds: it waits for the file
    // Releases the first write, which makes room for the large chunk.
    notes->holdWrites = false;
    ASSERT_TRUE(waitUntil([&] { return over->done; }));
    // Passes on a failure of the write, which done alone would not show.
    over->get();
    run(worker.commit());
    EXPECT_EQ(QFileInfo(target()).size(), 1024 + ExportFileWorker::maxQueuedBytes);
}

TEST_F(ExportFileWorkerTest, AFailedWriteFailsTheLaterStepsAndLeavesNoFile)
{
    // The failure of the second write comes back with a later step, and nothing is left behind.
    notes->failAtWrite = 1;
    {
        ExportFileWorker worker(saver(), QString::fromLatin1(exportFileName), {});
        std::vector<QByteArray> chunks{QByteArray("one"), QByteArray("two"), QByteArray("three")};
        EXPECT_EQ(securityFailureOf([&] { run(writeAll(&worker, chunks)); }), notSaved());
        // The worker stays failed, so a write that comes after the reported failure fails in the
        // same way.
        EXPECT_EQ(securityFailureOf([&] { run(writeOne(&worker, QByteArray("four"))); }), notSaved());
    }
    // With a limit of 0 waitForDone only says whether the thread is idle, and waitUntil asks again
    // until it is. The worker left its scope just before, so its cleanup may still be running.
    ASSERT_TRUE(waitUntil([&] { return ExportFileWorker::threads().waitForDone(0); }));
    EXPECT_EQ(filesInDownloads(), 0);

    // The name is taken by a folder: the opening fails, and so does the first write.
    QDir(profile.downloads()).mkdir(QString::fromLatin1(exportFileName));
    // No write is told to fail now, so the failure below comes from opening the file.
    notes->failAtWrite = -1;
    ExportFileWorker blocked(saver(), QString::fromLatin1(exportFileName), {});
    std::vector<QByteArray> chunks{QByteArray("zip")};
    EXPECT_EQ(securityFailureOf([&] { run(writeAll(&blocked, chunks)); }), notSaved());
    // The folder that holds the name must not be replaced or removed.
    EXPECT_TRUE(QFileInfo(target()).isDir());
}

TEST_F(ExportFileWorkerTest, CancelledOrDroppedTheFileIsRemovedAndAnEarlierOneStays)
{
    {
        // Commits a first export, which the unfinished ones below must leave alone.
        ExportFileWorker first(saver(), QString::fromLatin1(exportFileName), {});
        run(writeAll(&first, {QByteArray("kept")}));
    }
    for (const bool dropped : {false, true}) {
        SCOPED_TRACE(dropped ? "dropped" : "cancelled");
        auto worker = std::make_unique<ExportFileWorker>(saver(), QString::fromLatin1(exportFileName),
                                                         ExportFileWorker::Progress());
        run(writeOne(worker.get(), QByteArray("half")));
        if (dropped) {
            // Destroying the worker without a commit has to have the same effect as cancel().
            worker.reset();
        } else {
            worker->cancel();
            // A commit after cancelling must fail, or the caller would get a receipt for a file
            // that does not exist.
            EXPECT_EQ(securityFailureOf([&] { run(worker->commit()); }), notSaved());
        }
        ASSERT_TRUE(waitUntil([&] { return ExportFileWorker::threads().waitForDone(0); }));
        // The earlier content and a count of one show together that nothing was replaced and
        // nothing was left beside it.
        EXPECT_EQ(contentOf(target()), "kept");
        EXPECT_EQ(filesInDownloads(), 1);
    }
}

} // namespace

#include "platform/platform_persona_import_file_picker.h"

#include "platform/file_open_dialog.h"

#include <QApplication>
#include <QCoro/QCoroFuture>
#include <QCoro/QCoroSignal>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QFuture>
#include <QPromise>
#include <QThreadPool>
#include <atomic>
#include <stdexcept>

namespace ovrel {
namespace {

// The file is touched only by the pool jobs, one at a time: the next job starts after the
// previous one's future was awaited.
struct ChunkedFile
{
    QString path;
    qint64 chunkSize = 0;
    std::unique_ptr<QFile> file;
    std::atomic<bool> cancelled = false;
};

QFuture<std::optional<QByteArray>> readChunk(std::shared_ptr<ChunkedFile> state)
{
    auto promise = std::make_shared<QPromise<std::optional<QByteArray>>>();
    QFuture<std::optional<QByteArray>> future = promise->future();
    promise->start();
    QThreadPool::globalInstance()->start([promise, state] {
        try {
            if (state->cancelled) {
                promise->addResult(std::optional<QByteArray>());
            } else {
                if (!state->file) {
                    state->file = std::make_unique<QFile>(state->path);
                    if (!state->file->open(QIODevice::ReadOnly))
                        throw std::runtime_error("the chosen file cannot be opened");
                }
                QByteArray chunk = state->file->read(state->chunkSize);
                if (chunk.isEmpty() && state->file->error() != QFileDevice::NoError)
                    throw std::runtime_error("the chosen file cannot be read");
                if (chunk.isEmpty()) {
                    state->file.reset();
                    promise->addResult(std::optional<QByteArray>());
                } else {
                    promise->addResult(std::optional<QByteArray>(std::move(chunk)));
                }
            }
        } catch (...) {
            promise->setException(std::current_exception());
        }
        promise->finish();
    });
    return future;
}

class ChunkedFileSource final : public ByteChunkSource
{
public:
    ChunkedFileSource(QString path, qint64 chunkSize) : m_state(std::make_shared<ChunkedFile>())
    {
        m_state->path = std::move(path);
        m_state->chunkSize = chunkSize;
    }

    QCoro::Task<std::optional<QByteArray>> next() override
    {
        // Holds the state itself: the source may be gone when the read comes back.
        std::shared_ptr<ChunkedFile> state = m_state;
        if (state->cancelled)
            co_return std::nullopt;
        auto reading = readChunk(state);
        std::optional<QByteArray> chunk = co_await reading;
        if (state->cancelled)
            co_return std::nullopt;
        co_return chunk;
    }

    void cancel() override { m_state->cancelled = true; }

private:
    std::shared_ptr<ChunkedFile> m_state;
};

} // namespace

std::unique_ptr<ByteChunkStream> openChunkedFileStream(const QString &path, qint64 chunkSize)
{
    return std::make_unique<ByteChunkStream>(std::make_unique<ChunkedFileSource>(path, chunkSize));
}

PlatformPersonaImportFilePicker::PlatformPersonaImportFilePicker(QWidget *window, QObject *parent)
    : QObject(parent), m_window(window)
{
}

PlatformPersonaImportFilePicker::~PlatformPersonaImportFilePicker()
{
    // Ends the pending pick with nothing rather than leaving it waiting for ever.
    if (m_dialog) {
        QPointer<QFileDialog> dialog = m_dialog;
        dialog->reject();
        if (dialog)
            dialog->deleteLater();
    }
}

QCoro::Task<std::optional<PersonaImportFileSelection>> PlatformPersonaImportFilePicker::pick()
{
    if (m_dialog)
        co_return std::nullopt;
    QWidget *window = m_window ? m_window.data() : QApplication::activeWindow();
    QPointer<QFileDialog> dialog = new QFileDialog(window, QStringLiteral("选择人格文件"));
    m_dialog = dialog;
    dialog->setFileMode(QFileDialog::ExistingFile);
    dialog->setAcceptMode(QFileDialog::AcceptOpen);
    dialog->setNameFilter(QStringLiteral("(*.txt *.json *.md)"));
    dialog->setDirectory(fileDialogStartFolder());
    dialog->setWindowModality(window ? Qt::WindowModal : Qt::ApplicationModal);
    dialog->open();
    // The picker may be destroyed while this waits: nothing below touches it.
    const int result = co_await qCoro(dialog.data(), &QDialog::finished);
    const QStringList files = dialog ? dialog->selectedFiles() : QStringList();
    if (dialog)
        dialog->deleteLater();
    if (result != QDialog::Accepted || files.size() != 1)
        co_return std::nullopt;

    const QFileInfo info(files.constFirst());
    PersonaImportFileSelection selection;
    selection.name = info.fileName();
    selection.size = info.size();
    selection.stream = openChunkedFileStream(info.filePath());
    co_return std::optional<PersonaImportFileSelection>(std::move(selection));
}

} // namespace ovrel

#include "moc_platform_persona_import_file_picker.cpp"

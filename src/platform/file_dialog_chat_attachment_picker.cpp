#include "platform/file_dialog_chat_attachment_picker.h"

#include "features/chat/prepare_chat_attachment.h"

#include <QCoro/QCoroFuture>
#include <QCoro/QCoroSignal>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QFuture>
#include <QPointer>
#include <QPromise>
#include <QThreadPool>
#include <memory>
#include <stdexcept>

namespace ovrel {
namespace {

// Reads and hashes the file on a pool thread; the promise always finishes.
QFuture<PickedChatAttachment> readOffThread(QString path, QString name, qint64 reportedSize)
{
    auto promise = std::make_shared<QPromise<PickedChatAttachment>>();
    QFuture<PickedChatAttachment> future = promise->future();
    promise->start();
    QThreadPool::globalInstance()->start([promise, path, name, reportedSize] {
        try {
            QFile file(path);
            if (!file.open(QIODevice::ReadOnly))
                throw std::runtime_error("cannot open the picked file: " + file.errorString().toStdString());
            promise->addResult(readPickedChatAttachment(file, name, reportedSize));
        } catch (...) {
            promise->setException(std::current_exception());
        }
        promise->finish();
    });
    return future;
}

} // namespace

QCoro::Task<std::optional<PickedChatAttachment>> FileDialogChatAttachmentPicker::pick()
{
    // No parent and no modality: the main window stays usable while the dialog is open, and the
    // dialog's result is awaited instead of running a nested event loop.
    QPointer<QFileDialog> dialog = new QFileDialog();
    dialog->setFileMode(QFileDialog::ExistingFile);
    dialog->setAcceptMode(QFileDialog::AcceptOpen);
    dialog->setNameFilter(QStringLiteral("(*.jpg *.jpeg *.png *.webp *.pdf *.json *.txt *.md *.skill)"));
    dialog->setWindowModality(Qt::NonModal);
    dialog->show();
    const int result = co_await qCoro(dialog.data(), &QDialog::finished);
    const QStringList files = dialog ? dialog->selectedFiles() : QStringList();
    if (dialog)
        dialog->deleteLater();
    if (result != QDialog::Accepted || files.isEmpty())
        co_return std::nullopt;

    const QFileInfo info(files.constFirst());
    auto reading = readOffThread(info.filePath(), info.fileName(), info.size());
    PickedChatAttachment picked = co_await reading;
    co_return std::optional<PickedChatAttachment>(std::move(picked));
}

} // namespace ovrel

#include "features/chat/file_dialog_chat_attachment_picker.h"

#include "features/chat/prepare_chat_attachment.h"
#include "platform/file_open_dialog.h"

#include <QCoro/QCoroFuture>
#include <QFile>
#include <QFuture>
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

FileDialogChatAttachmentPicker::FileDialogChatAttachmentPicker(QWidget *window) : m_window(window) {}

QCoro::Task<std::optional<PickedChatAttachment>> FileDialogChatAttachmentPicker::pick()
{
    FileOpenRequest request;
    request.window = m_window;
    request.nameFilter = QStringLiteral("(*.jpg *.jpeg *.png *.webp *.pdf *.json *.txt *.md *.skill)");
    const std::optional<ChosenFile> chosen = co_await chooseFileToOpen(std::move(request));
    if (!chosen)
        co_return std::nullopt;
    auto reading = readOffThread(chosen->path, chosen->name, chosen->size);
    PickedChatAttachment picked = co_await reading;
    co_return std::optional<PickedChatAttachment>(std::move(picked));
}

} // namespace ovrel

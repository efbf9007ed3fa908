#include "platform/file_open_dialog.h"

#include <QApplication>
#include <QCoro/QCoroFuture>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QFuture>
#include <QPointer>
#include <QPromise>
#include <QStandardPaths>
#include <memory>

namespace ovrel {

QString fileDialogStartFolder()
{
    const QString documents = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    if (!documents.isEmpty() && QFileInfo(documents).isDir())
        return documents;
    return QDir::homePath();
}

QCoro::Task<std::optional<ChosenFile>> chooseFileToOpen(FileOpenRequest request)
{
    QWidget *window = request.window ? request.window->window() : QApplication::activeWindow();
    QPointer<QFileDialog> dialog = new QFileDialog(window);
    if (!request.title.isEmpty())
        dialog->setWindowTitle(request.title);
    dialog->setFileMode(QFileDialog::ExistingFile);
    dialog->setAcceptMode(QFileDialog::AcceptOpen);
    dialog->setNameFilter(request.nameFilter);
    dialog->setDirectory(fileDialogStartFolder());
    dialog->setWindowModality(window ? Qt::WindowModal : Qt::ApplicationModal);

    // A signal wait would never end if the window took the dialog with it; the promise ends either way.
    auto promise = std::make_shared<QPromise<int>>();
    QFuture<int> result = promise->future();
    promise->start();
    const auto settle = [promise](int code) {
        if (promise->future().isFinished())
            return;
        promise->addResult(code);
        promise->finish();
    };
    QObject::connect(dialog, &QDialog::finished, dialog, settle);
    QObject::connect(dialog, &QObject::destroyed, [settle] { settle(QDialog::Rejected); });
    dialog->open();

    const int code = co_await result;
    const QStringList files = dialog ? dialog->selectedFiles() : QStringList();
    if (dialog)
        dialog->deleteLater();
    if (code != QDialog::Accepted || files.size() != 1)
        co_return std::nullopt;
    const QFileInfo info(files.constFirst());
    co_return ChosenFile{info.filePath(), info.fileName(), info.size()};
}

} // namespace ovrel

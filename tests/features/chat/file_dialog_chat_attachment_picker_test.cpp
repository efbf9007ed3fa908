#include "features/chat/file_dialog_chat_attachment_picker.h"
#include "support/task_runner.h"

#include <QApplication>
#include <QFile>
#include <QFileDialog>
#include <QTemporaryDir>
#include <QWidget>
#include <gtest/gtest.h>

using namespace ovrel;
using namespace ovrel::test;

namespace {

QFileDialog *openDialog()
{
    QFileDialog *found = nullptr;
    waitUntil([&] {
        for (QWidget *widget : QApplication::topLevelWidgets()) {
            auto *dialog = qobject_cast<QFileDialog *>(widget);
            if (dialog && dialog->isVisible())
                found = dialog;
        }
        return found != nullptr;
    });
    return found;
}

} // namespace

TEST(FileDialogChatAttachmentPicker, PicksChecksAndCancels)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString path = dir.filePath(QStringLiteral("notes.md"));
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("# 笔记\n");
    file.close();

    QWidget window;
    window.show();
    FileDialogChatAttachmentPicker picker(&window);
    auto picked = start(picker.pick());
    QFileDialog *dialog = openDialog();
    ASSERT_NE(dialog, nullptr);
    // Modal to the window it belongs to, without a loop of its own.
    EXPECT_EQ(dialog->parentWidget(), &window);
    EXPECT_EQ(dialog->windowModality(), Qt::WindowModal);
    EXPECT_EQ(dialog->fileMode(), QFileDialog::ExistingFile);
    EXPECT_TRUE(dialog->nameFilters().constFirst().contains(QStringLiteral("*.skill")));
    dialog->selectFile(path);
    QMetaObject::invokeMethod(dialog, "accept");
    ASSERT_TRUE(waitUntil([&] { return picked->done; }));
    const auto result = picked->get();
    ASSERT_TRUE(result.has_value());
    EXPECT_EQ(result->filename, QStringLiteral("notes.md"));
    EXPECT_EQ(result->mediaType, QStringLiteral("text/plain"));
    EXPECT_EQ(result->bytes, QByteArray("# 笔记\n"));

    auto cancelled = start(picker.pick());
    dialog = openDialog();
    ASSERT_NE(dialog, nullptr);
    dialog->reject();
    ASSERT_TRUE(waitUntil([&] { return cancelled->done; }));
    EXPECT_FALSE(cancelled->get().has_value());

    // A file that cannot be sent fails with its reason.
    const QString empty = dir.filePath(QStringLiteral("empty.txt"));
    QFile(empty).open(QIODevice::WriteOnly);
    auto refused = start(picker.pick());
    dialog = openDialog();
    ASSERT_NE(dialog, nullptr);
    dialog->selectFile(empty);
    QMetaObject::invokeMethod(dialog, "accept");
    ASSERT_TRUE(waitUntil([&] { return refused->done; }));
    try {
        refused->get();
        ADD_FAILURE() << "an empty file was accepted";
    } catch (const ChatAttachmentValidationException &error) {
        EXPECT_EQ(error.message(), QStringLiteral("不能发送空文件。"));
    }
}

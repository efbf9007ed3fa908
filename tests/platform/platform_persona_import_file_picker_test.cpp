/*
 * Drives the persona file picker through the QFileDialog it really opens, then reads the chosen
 * file as a stream of chunks. Each pick() is started without waiting, since the test itself must
 * find the dialog and accept or reject it before the task can finish. The last test opens chunked
 * streams directly, without a dialog.
 */
#include "platform/platform_persona_import_file_picker.h"
#include "support/task_runner.h"

#include <QApplication>
#include <QFile>
#include <QFileDialog>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace ovrel;
using namespace ovrel::test;

namespace {

// Polls the top-level widgets until a file dialog is visible. The result of the wait is ignored,
// so a timeout shows up as a null pointer that callers must check.
QFileDialog *openDialog()
{
    QFileDialog *found = nullptr;
    waitUntil([&] {
        for (QWidget *widget : QApplication::topLevelWidgets())
            if (auto *dialog = qobject_cast<QFileDialog *>(widget); dialog && dialog->isVisible())
                found = dialog;
        return found != nullptr;
    });
    return found;
}

// Reads until next() gives no value, which marks the end, and adds the number of chunks to
// *chunks, so the caller sets it to zero first.
QByteArray readAll(ByteChunkStream &stream, int *chunks)
{
    QByteArray bytes;
    for (;;) {
        std::optional<QByteArray> chunk = run(stream.next());
        if (!chunk)
            return bytes;
        ++*chunks;
        bytes += *chunk;
    }
}

} // namespace

TEST(PlatformPersonaImportFilePicker, OffersOneFileInAWindowModalDialogAndStreamsIt)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString path = dir.filePath(QStringLiteral("persona.md"));
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    // Large enough to need more than one chunk at the default chunk size, which the chunk count
    // below relies on.
    const QByteArray content(150000, 'x');
    file.write(content);
    file.close();

    QWidget window;
    window.show();
    PlatformPersonaImportFilePicker picker(&window);
    auto picked = start(picker.pick());
    QFileDialog *dialog = openDialog();
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(dialog->windowTitle(), QStringLiteral("选择人格文件"));
    EXPECT_EQ(dialog->windowModality(), Qt::WindowModal);
    EXPECT_EQ(dialog->parentWidget(), &window);
    EXPECT_EQ(dialog->fileMode(), QFileDialog::ExistingFile);
    EXPECT_EQ(dialog->nameFilters(), QStringList{QStringLiteral("(*.txt *.json *.md)")});
    dialog->selectFile(path);
    // accept() is protected in QFileDialog, so it is called by name through the meta-object.
    QMetaObject::invokeMethod(dialog, "accept");
    ASSERT_TRUE(waitUntil([&] { return picked->done; }));
    ASSERT_FALSE(picked->error);
    // There are two layers: the outer value says the task returned, and the inner optional is
    // empty when the user cancelled.
    std::optional<PersonaImportFileSelection> selection = std::move(*picked->value);
    ASSERT_TRUE(selection.has_value());
    EXPECT_EQ(selection->name, QStringLiteral("persona.md"));
    EXPECT_EQ(selection->size, 150000);
    int chunks = 0;
    EXPECT_EQ(readAll(*selection->stream, &chunks), content);
    EXPECT_GT(chunks, 1);

    // Cancelled: nothing.
    auto cancelled = start(picker.pick());
    // The accepted dialog is hidden by now, so the visibility test in openDialog() skips it and
    // finds the new one.
    dialog = openDialog();
    ASSERT_NE(dialog, nullptr);
    dialog->reject();
    ASSERT_TRUE(waitUntil([&] { return cancelled->done; }));
    ASSERT_FALSE(cancelled->error);
    EXPECT_FALSE(cancelled->value->has_value());
}

TEST(PlatformPersonaImportFilePicker, ClosingThePickerEndsAnOpenDialogWithNothing)
{
    auto picker = std::make_unique<PlatformPersonaImportFilePicker>();
    auto picked = start(picker->pick());
    ASSERT_NE(openDialog(), nullptr);
    // Destroying the picker while its dialog is open must still complete the pending task, with an
    // empty selection and no error.
    picker.reset();
    ASSERT_TRUE(waitUntil([&] { return picked->done; }));
    ASSERT_FALSE(picked->error);
    EXPECT_FALSE(picked->value->has_value());
    settle();
    runDeferredDeletes();
}

TEST(PlatformPersonaImportFilePicker, ChunkedStreamsFailOnAMissingFileAndStopWhenCancelled)
{
    auto missing = openChunkedFileStream(QStringLiteral("/nonexistent/persona.txt"));
    // Opening a missing path does not fail at once; the error comes with the first read.
    EXPECT_THROW(run(missing->next()), std::runtime_error);

    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("a.txt"));
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(QByteArray(10, 'a'));
    file.close();
    // Chunks of 4 from a 10-byte file: the first read gives "aaaa" and 6 bytes remain, so the
    // empty result after cancel() is not the end of the file.
    auto stream = openChunkedFileStream(path, 4);
    EXPECT_EQ(run(stream->next()), std::optional<QByteArray>("aaaa"));
    stream->cancel();
    EXPECT_FALSE(run(stream->next()).has_value());
}

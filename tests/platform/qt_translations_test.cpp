/*
 * Opens real file dialogs to check two things: that Qt's Chinese translation reaches their labels
 * and buttons, and that they start in the expected folder. Each dialog is started as a task, found
 * among the visible top-level widgets, inspected and rejected, and the task is awaited before the
 * next one opens. The folder test covers both the general file chooser and the persona picker.
 */
#include "platform/file_open_dialog.h"
#include "platform/platform_persona_import_file_picker.h"
#include "platform/qt_translations.h"
#include "support/task_runner.h"
#include "support/temporary_home.h"

#include <QApplication>
#include <QDialogButtonBox>
#include <QDir>
#include <QFileDialog>
#include <QLabel>
#include <QPushButton>
#include <gtest/gtest.h>

using namespace ovrel;
using namespace ovrel::test;

namespace {

// Waits for a visible file dialog and returns null if none appears in time. With several visible,
// the last one in the widget list wins, so tests keep one open at a time.
QFileDialog *shownFileDialog()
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

// Installed for one test: a test leaves no translator behind.
struct InstalledTranslator
{
    // The translator may be null when no translation file is found; nothing is installed then, and
    // the test checks the pointer itself.
    InstalledTranslator() : translator(loadQtTranslations())
    {
        if (translator)
            QCoreApplication::installTranslator(translator.get());
    }
    // The body runs before the member is destroyed, so the application lets go of the translator
    // while it still exists.
    ~InstalledTranslator()
    {
        if (translator)
            QCoreApplication::removeTranslator(translator.get());
    }
    std::unique_ptr<QTranslator> translator;
};

} // namespace

TEST(QtTranslations, TheFileDialogSpeaksSimplifiedChinese)
{
    // Installed before the dialog is created, so its texts are looked up in the translation, and
    // declared first so that it outlives the window.
    InstalledTranslator installed;
    ASSERT_NE(installed.translator, nullptr) << "qtbase_zh_CN.qm not found (qt6-translations-l10n)";
    EXPECT_EQ(installed.translator->language(), QStringLiteral("zh_CN"));

    QWidget window;
    window.show();
    FileOpenRequest request;
    request.window = &window;
    auto chosen = start(chooseFileToOpen(request));
    QFileDialog *dialog = shownFileDialog();
    ASSERT_NE(dialog, nullptr);
    // Qt's own dialog (no native one here): its labels and buttons come from the translation.
    const auto labelText = [dialog](const char *key) {
        // These are object names inside Qt's own dialog. A name that is not found gives "(none)",
        // which fails the comparison with a readable text instead of a null dereference.
        auto *label = dialog->findChild<QLabel *>(QString::fromLatin1(key));
        return label ? label->text() : QStringLiteral("(none)");
    };
    // text() keeps the shortcut marker, so "(&N)" is part of the expected string.
    EXPECT_EQ(labelText("fileNameLabel"), QStringLiteral("文件名称(&N)："));
    EXPECT_EQ(labelText("lookInLabel"), QStringLiteral("查找范围："));
    auto *buttons = dialog->findChild<QDialogButtonBox *>();
    ASSERT_NE(buttons, nullptr);
    EXPECT_EQ(buttons->button(QDialogButtonBox::Cancel)->text(), QStringLiteral("取消"));
    dialog->reject();
    ASSERT_TRUE(waitUntil([&] { return chosen->done; }));
    runDeferredDeletes();
}

TEST(FileDialogs, StartInDocumentsOrElseTheHomeFolder)
{
    for (const bool withDocuments : {true, false}) {
        SCOPED_TRACE(withDocuments);
        // Each round has its own home, so the Documents folder made in the first round is not
        // there in the second.
        TemporaryHome home(false);
        const QString documents = QDir(home.folder.path()).filePath(QStringLiteral("Documents"));
        if (withDocuments)
            QDir(home.folder.path()).mkdir(QStringLiteral("Documents"));
        // Canonical paths resolve symbolic links, so a temporary folder reached through a link
        // still compares equal.
        const QString expected = QDir(withDocuments ? documents : home.folder.path()).canonicalPath();
        EXPECT_EQ(QDir(fileDialogStartFolder()).canonicalPath(), expected);

        QWidget window;
        window.show();
        FileOpenRequest request;
        request.window = &window;
        auto attachment = start(chooseFileToOpen(request));
        QFileDialog *dialog = shownFileDialog();
        ASSERT_NE(dialog, nullptr);
        EXPECT_EQ(dialog->directory().canonicalPath(), expected);
        dialog->reject();
        ASSERT_TRUE(waitUntil([&] { return attachment->done; }));

        // The persona picker must start in the same folder as the chooser. The first dialog was
        // rejected above, so shownFileDialog() cannot return it again.
        PlatformPersonaImportFilePicker picker(&window);
        auto persona = start(picker.pick());
        dialog = shownFileDialog();
        ASSERT_NE(dialog, nullptr);
        EXPECT_EQ(dialog->directory().canonicalPath(), expected);
        dialog->reject();
        ASSERT_TRUE(waitUntil([&] { return persona->done; }));
        // Pending deletions run while this round's window and home folder still exist.
        runDeferredDeletes();
    }
}

#include "support/pending_call.h"
#include "support/task_runner.h"
#include "widgets/buttons.h"
#include "widgets/modal_host.h"
#include "widgets/text_input_dialog.h"

#include <QApplication>
#include <QLabel>
#include <QPlainTextEdit>
#include <QTest>
#include <gtest/gtest.h>

namespace ovrel {
namespace {

TextInputDialogOptions branchDialog()
{
    TextInputDialogOptions options;
    options.title = QStringLiteral("创建分支");
    options.initialText = QStringLiteral("从这里继续");
    options.submitLabel = QStringLiteral("创建");
    options.fieldKey = QStringLiteral("branch-name-field");
    options.submitKey = QStringLiteral("branch-create-submit");
    options.minLines = 1;
    options.maxLines = 1;
    options.maxLength = 100;
    options.labelText = QStringLiteral("分支名称");
    return options;
}

TextInputDialogOptions editDialog(const QString &text)
{
    TextInputDialogOptions options;
    options.title = QStringLiteral("编辑后重发");
    options.initialText = text;
    options.submitLabel = QStringLiteral("重发");
    options.fieldKey = QStringLiteral("edit-turn-field");
    options.submitKey = QStringLiteral("edit-turn-submit");
    options.minLines = 3;
    options.maxLines = 10;
    options.maxLength = 100000;
    options.hintText = QStringLiteral("输入修改后的消息");
    return options;
}

class TextInputDialogTest : public ::testing::Test
{
protected:
    TextInputDialogTest()
    {
        window.resize(1200, 800);
        window.show();
        QApplication::setActiveWindow(&window);
    }
    template <typename T> T *find(const QString &key) const { return window.findChild<T *>(key); }
    QPlainTextEdit *field(const char *key) const { return find<QPlainTextEdit>(QString::fromLatin1(key)); }
    void setText(QPlainTextEdit *edit, const QString &text) const
    {
        edit->selectAll();
        edit->insertPlainText(text);
    }

    QWidget window;
};

TEST_F(TextInputDialogTest, SubmitsTheTrimmedTextAndIgnoresBlanks)
{
    auto result = test::start(showTextInputDialog(&window, branchDialog()));
    QPlainTextEdit *edit = field("branch-name-field");
    ASSERT_NE(edit, nullptr);
    ASSERT_TRUE(test::waitUntil([&] { return edit->hasFocus(); }));
    EXPECT_EQ(edit->toPlainText(), QStringLiteral("从这里继续"));
    EXPECT_LE(edit->parentWidget()->maximumWidth(), 520);
    auto *submit = find<OvrelButton>(QStringLiteral("branch-create-submit"));
    ASSERT_NE(submit, nullptr);
    EXPECT_EQ(submit->label(), QStringLiteral("创建"));

    setText(edit, QStringLiteral("   "));
    QTest::mouseClick(submit, Qt::LeftButton);
    test::settle();
    EXPECT_FALSE(result->done);

    setText(edit, QStringLiteral("  山脊路线  "));
    QTest::mouseClick(submit, Qt::LeftButton);
    ASSERT_TRUE(test::waitUntil([&] { return result->done; }));
    EXPECT_EQ(result->get(), QStringLiteral("山脊路线"));
}

TEST_F(TextInputDialogTest, CancelAndDismissCloseWithoutAResult)
{
    auto cancelled = test::start(showTextInputDialog(&window, branchDialog()));
    auto *dialog = window.findChild<TextInputDialog *>();
    ASSERT_NE(dialog, nullptr);
    QTest::mouseClick(dialog->cancelButton(), Qt::LeftButton);
    ASSERT_TRUE(test::waitUntil([&] { return cancelled->done; }));
    EXPECT_FALSE(cancelled->get().has_value());
    test::runDeferredDeletes();

    auto escaped = test::start(showTextInputDialog(&window, branchDialog()));
    QPlainTextEdit *edit = field("branch-name-field");
    ASSERT_TRUE(test::waitUntil([&] { return edit && edit->hasFocus(); }));
    QTest::keyClick(edit, Qt::Key_Escape);
    ASSERT_TRUE(test::waitUntil([&] { return escaped->done; }));
    EXPECT_FALSE(escaped->get().has_value());
}

TEST_F(TextInputDialogTest, ReturnSubmitsASingleLineAndAddsALineOtherwise)
{
    auto single = test::start(showTextInputDialog(&window, branchDialog()));
    QPlainTextEdit *edit = field("branch-name-field");
    ASSERT_TRUE(test::waitUntil([&] { return edit && edit->hasFocus(); }));
    QTest::keyClick(edit, Qt::Key_Return);
    ASSERT_TRUE(test::waitUntil([&] { return single->done; }));
    EXPECT_EQ(single->get(), QStringLiteral("从这里继续"));
    test::runDeferredDeletes();

    auto multi = test::start(showTextInputDialog(&window, editDialog(QStringLiteral("第一行"))));
    edit = field("edit-turn-field");
    ASSERT_TRUE(test::waitUntil([&] { return edit && edit->hasFocus(); }));
    EXPECT_EQ(edit->placeholderText(), QStringLiteral("输入修改后的消息"));
    QTest::keyClick(edit, Qt::Key_Return);
    edit->insertPlainText(QStringLiteral("第二行"));
    test::settle();
    EXPECT_FALSE(multi->done);
    EXPECT_EQ(edit->toPlainText(), QStringLiteral("第一行\n第二行"));
    QTest::mouseClick(find<OvrelButton>(QStringLiteral("edit-turn-submit")), Qt::LeftButton);
    ASSERT_TRUE(test::waitUntil([&] { return multi->done; }));
    EXPECT_EQ(multi->get(), QStringLiteral("第一行\n第二行"));
}

TEST_F(TextInputDialogTest, LinesGrowFromTheMinimumToTheMaximum)
{
    auto result = test::start(showTextInputDialog(&window, editDialog(QStringLiteral("一"))));
    auto *dialog = window.findChild<TextInputDialog *>();
    ASSERT_NE(dialog, nullptr);
    test::settle();
    EXPECT_EQ(dialog->fieldLines(), 3);
    setText(dialog->field(), QStringLiteral("1\n2\n3\n4\n5"));
    EXPECT_EQ(dialog->fieldLines(), 5);
    setText(dialog->field(), QStringLiteral("1\n2\n3\n4\n5\n6\n7\n8\n9\n10\n11\n12"));
    EXPECT_EQ(dialog->fieldLines(), 10);
    QTest::mouseClick(dialog->cancelButton(), Qt::LeftButton);
    ASSERT_TRUE(test::waitUntil([&] { return result->done; }));
}

TEST_F(TextInputDialogTest, TheLimitAndTheCounterCountUserPerceivedCharacters)
{
    TextInputDialogOptions options = branchDialog();
    options.maxLength = 3;
    options.initialText = QString();
    auto result = test::start(showTextInputDialog(&window, options));
    auto *dialog = window.findChild<TextInputDialog *>();
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(dialog->counter()->text(), QStringLiteral("0/3"));
    // A family emoji is one character of many code units; a pasted line break becomes a space.
    const QString family = QStringLiteral("👨‍👩‍👧");
    setText(dialog->field(), family + QStringLiteral("a\nbc"));
    EXPECT_EQ(dialog->field()->toPlainText(), family + QStringLiteral("a "));
    EXPECT_EQ(dialog->counter()->text(), QStringLiteral("3/3"));
    QTest::mouseClick(dialog->submitButton(), Qt::LeftButton);
    ASSERT_TRUE(test::waitUntil([&] { return result->done; }));
    EXPECT_EQ(result->get(), family + QStringLiteral("a"));

    EXPECT_EQ(perceivedLength(QStringLiteral("e\u0301x")), 2);
    EXPECT_EQ(cutToPerceivedLength(QStringLiteral("e\u0301xy"), 1), QStringLiteral("e\u0301"));
}

TEST_F(TextInputDialogTest, WhileSendingItStaysOpenAndARefusalKeepsTheText)
{
    test::CallLog<std::optional<QString>> sends;
    QStringList sent;
    TextInputDialogOptions options = editDialog(QStringLiteral("原文"));
    options.submit = [&](QString text) {
        sent.append(text);
        return test::awaitNewCall(sends);
    };
    auto result = test::start(showTextInputDialog(&window, options));
    auto *dialog = window.findChild<TextInputDialog *>();
    ASSERT_NE(dialog, nullptr);
    ModalOverlay *overlay = ModalOverlay::of(dialog);
    const QString typed = QString(100000, QChar(u'长'));
    setText(dialog->field(), typed);
    QTest::mouseClick(dialog->submitButton(), Qt::LeftButton);
    ASSERT_EQ(sends.count(), 1u);
    EXPECT_EQ(sent.first(), typed);

    // Sending: the dialog holds; Escape, a second press and cancel do nothing.
    EXPECT_TRUE(dialog->submitButton()->isBusy());
    EXPECT_TRUE(dialog->field()->isReadOnly());
    EXPECT_FALSE(dialog->cancelButton()->isEnabled());
    QTest::keyClick(dialog->field(), Qt::Key_Escape);
    QTest::mouseClick(dialog->submitButton(), Qt::LeftButton);
    test::settle();
    EXPECT_FALSE(result->done);
    EXPECT_FALSE(overlay->isFinished());
    EXPECT_EQ(sends.count(), 1u);

    // Refused: the message under the field, the text as typed, the dialog free again.
    sends.last().succeed(QStringLiteral("消息重发失败，请稍后再试。"));
    test::settle();
    EXPECT_FALSE(result->done);
    EXPECT_TRUE(dialog->errorLabel()->isVisible());
    EXPECT_EQ(dialog->errorLabel()->text(), QStringLiteral("消息重发失败，请稍后再试。"));
    EXPECT_EQ(dialog->field()->toPlainText(), typed);
    EXPECT_FALSE(dialog->field()->isReadOnly());
    EXPECT_FALSE(dialog->submitButton()->isBusy());
    EXPECT_TRUE(dialog->cancelButton()->isEnabled());

    // The next try hides the old message; going through closes with the text.
    QTest::mouseClick(dialog->submitButton(), Qt::LeftButton);
    ASSERT_EQ(sends.count(), 2u);
    EXPECT_FALSE(dialog->errorLabel()->isVisible());
    sends.last().succeed(std::nullopt);
    ASSERT_TRUE(test::waitUntil([&] { return result->done; }));
    EXPECT_EQ(result->get(), typed);
}

TEST_F(TextInputDialogTest, AFailedSendStillLetsTheUserCancel)
{
    test::CallLog<std::optional<QString>> sends;
    TextInputDialogOptions options = branchDialog();
    options.submit = [&](QString) { return test::awaitNewCall(sends); };
    auto result = test::start(showTextInputDialog(&window, options));
    auto *dialog = window.findChild<TextInputDialog *>();
    ASSERT_NE(dialog, nullptr);
    QTest::mouseClick(dialog->submitButton(), Qt::LeftButton);
    ASSERT_EQ(sends.count(), 1u);
    // A failure the page did not put into words still gets a message.
    sends.last().fail(std::runtime_error("boom"));
    test::settle();
    EXPECT_TRUE(dialog->errorLabel()->isVisible());
    EXPECT_FALSE(dialog->errorLabel()->text().isEmpty());
    EXPECT_EQ(dialog->field()->toPlainText(), QStringLiteral("从这里继续"));
    QTest::keyClick(dialog->field(), Qt::Key_Escape);
    ASSERT_TRUE(test::waitUntil([&] { return result->done; }));
    EXPECT_FALSE(result->get().has_value());
}

} // namespace
} // namespace ovrel

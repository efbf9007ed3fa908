#include "support/widget_queries.h"
#include "widgets/buttons.h"
#include "widgets/form.h"
#include "widgets/text_field.h"

#include <QApplication>
#include <QLabel>
#include <QSignalSpy>
#include <QTest>
#include <QVBoxLayout>
#include <gtest/gtest.h>

namespace ovrel {
namespace {

using test::visibleLabelWithText;

std::optional<QString> requireText(const QString &text)
{
    if (text.isEmpty())
        return QStringLiteral("必填");
    return std::nullopt;
}

TEST(TextFieldTest, KeyGoesOnTheLineEditItself)
{
    TextField field(QStringLiteral("邮箱"));
    field.setKey(QStringLiteral("some-field"));
    EXPECT_EQ(field.findChild<QLineEdit *>(QStringLiteral("some-field")), field.lineEdit());
    EXPECT_TRUE(field.objectName().isEmpty());
}

TEST(TextFieldTest, ValidatesOnlyWhenAskedAndKeepsTheErrorUntilTheNextValidation)
{
    QWidget window;
    auto *field = new TextField(QStringLiteral("名称"), &window);
    field->setValidator(requireText);
    window.show();

    QTest::keyClicks(field->lineEdit(), QStringLiteral("a"));
    field->lineEdit()->clear();
    EXPECT_FALSE(field->errorText()); // typing never validates
    EXPECT_EQ(visibleLabelWithText(&window, QStringLiteral("必填")), nullptr);

    EXPECT_FALSE(field->validate());
    EXPECT_EQ(field->errorText(), QStringLiteral("必填"));
    QLabel *line = visibleLabelWithText(&window, QStringLiteral("必填"));
    ASSERT_NE(line, nullptr);
    EXPECT_EQ(line->textFormat(), Qt::PlainText);

    QTest::keyClicks(field->lineEdit(), QStringLiteral("b"));
    EXPECT_EQ(field->errorText(), QStringLiteral("必填")); // editing does not clear it
    EXPECT_TRUE(field->validate());
    EXPECT_EQ(visibleLabelWithText(&window, QStringLiteral("必填")), nullptr);
}

TEST(TextFieldTest, HelperLineGivesWayToTheErrorAndCounterCountsUtf16Units)
{
    QWidget window;
    auto *field = new TextField(QStringLiteral("名称"), &window);
    field->setHelperText(QStringLiteral("最多 20 个字"));
    field->setCounterLimit(20);
    field->setValidator([](const QString &) { return std::optional<QString>(QStringLiteral("<b>坏</b>")); });
    window.show();
    EXPECT_NE(visibleLabelWithText(&window, QStringLiteral("最多 20 个字")), nullptr);
    field->setText(QStringLiteral("a😀"));
    EXPECT_NE(visibleLabelWithText(&window, QStringLiteral("3/20")), nullptr);

    field->validate();
    EXPECT_EQ(visibleLabelWithText(&window, QStringLiteral("最多 20 个字")), nullptr);
    QLabel *error = visibleLabelWithText(&window, QStringLiteral("<b>坏</b>"));
    ASSERT_NE(error, nullptr);
    EXPECT_EQ(error->textFormat(), Qt::PlainText);
}

TEST(TextFieldTest, ReturnMovesToTheNextTextFieldOrRunsTheDoneAction)
{
    QWidget window;
    auto *layout = new QVBoxLayout(&window);
    auto *first = new TextField(QStringLiteral("一"), &window);
    auto *second = new PasswordField(QStringLiteral("二"), &window);
    auto *third = new TextField(QStringLiteral("三"), &window);
    layout->addWidget(first);
    layout->addWidget(second);
    layout->addWidget(third);
    int done = 0;
    first->setTextInputAction(TextInputAction::next);
    second->setTextInputAction(TextInputAction::next);
    third->setTextInputAction(TextInputAction::done, [&done] { ++done; });
    window.show();
    QApplication::setActiveWindow(&window);
    first->lineEdit()->setFocus();

    QTest::keyClick(first->lineEdit(), Qt::Key_Return);
    EXPECT_TRUE(second->lineEdit()->hasFocus());
    // The show/hide button of the password field is passed over.
    QTest::keyClick(second->lineEdit(), Qt::Key_Return);
    EXPECT_TRUE(third->lineEdit()->hasFocus());
    QTest::keyClick(third->lineEdit(), Qt::Key_Return);
    EXPECT_EQ(done, 1);
}

TEST(TextFieldTest, TrailingActionRunsAndLabelFloatsWhenFocusedOrFilled)
{
    QWidget window;
    auto *layout = new QVBoxLayout(&window);
    auto *field = new TextField(QStringLiteral("名称"), &window);
    auto *other = new TextField(QStringLiteral("其他"), &window);
    layout->addWidget(field);
    layout->addWidget(other);
    int pressed = 0;
    IconButton *button = field->setTrailingAction(0xE1B2, QStringLiteral("清除"), [&pressed] { ++pressed; });
    window.show();
    QApplication::setActiveWindow(&window);
    QTest::mouseClick(button, Qt::LeftButton);
    EXPECT_EQ(pressed, 1);
    EXPECT_EQ(button->toolTip(), QStringLiteral("清除"));

    other->lineEdit()->setFocus();
    EXPECT_FALSE(field->isLabelFloating());
    field->lineEdit()->setFocus();
    EXPECT_TRUE(field->isLabelFloating());
    other->lineEdit()->setFocus();
    field->setText(QStringLiteral("x"));
    EXPECT_TRUE(field->isLabelFloating());
}

TEST(TextFieldTest, PasswordFieldStartsHiddenAndTogglesWithItsButton)
{
    PasswordField field(QStringLiteral("密码"));
    field.show();
    EXPECT_TRUE(field.isObscured());
    EXPECT_EQ(field.lineEdit()->echoMode(), QLineEdit::Password);
    IconButton *toggle = field.trailingButton();
    ASSERT_NE(toggle, nullptr);
    EXPECT_EQ(toggle->toolTip(), QStringLiteral("显示密码"));

    QTest::mouseClick(toggle, Qt::LeftButton);
    EXPECT_FALSE(field.isObscured());
    EXPECT_EQ(field.lineEdit()->echoMode(), QLineEdit::Normal);
    EXPECT_EQ(toggle->toolTip(), QStringLiteral("隐藏密码"));

    QTest::mouseClick(toggle, Qt::LeftButton);
    EXPECT_EQ(field.lineEdit()->echoMode(), QLineEdit::Password);
    EXPECT_EQ(toggle->toolTip(), QStringLiteral("显示密码"));
}

TEST(TextFieldTest, CharacterFilterDropsWhatItRefusesFromTypedAndPastedText)
{
    TextField field;
    field.setInputFilter(new CharacterFilter([](QChar c) { return c >= u'0' && c <= u'9'; }, 4));
    field.show();
    QTest::keyClicks(field.lineEdit(), QStringLiteral("1a 2"));
    EXPECT_EQ(field.text(), QStringLiteral("12"));
    field.lineEdit()->insert(QStringLiteral("x3４5６7")); // full-width digits are not digits
    EXPECT_EQ(field.text(), QStringLiteral("1235"));
    QTest::keyClicks(field.lineEdit(), QStringLiteral("9"));
    EXPECT_EQ(field.text(), QStringLiteral("1235"));
}

TEST(FormTest, ValidatesEveryFieldAndPassesOnlyWhenAllDo)
{
    QWidget window;
    auto *layout = new QVBoxLayout(&window);
    auto *first = new TextField(QStringLiteral("一"), &window);
    auto *second = new TextField(QStringLiteral("二"), &window);
    layout->addWidget(first);
    layout->addWidget(second);
    first->setValidator(requireText);
    second->setValidator(requireText);
    Form form;
    form.add(first);
    form.add(second);

    EXPECT_FALSE(form.validate());
    EXPECT_TRUE(first->errorText());
    EXPECT_TRUE(second->errorText()); // not stopped at the first failure

    first->setText(QStringLiteral("a"));
    EXPECT_FALSE(form.validate());
    EXPECT_FALSE(first->errorText());
    second->setText(QStringLiteral("b"));
    EXPECT_TRUE(form.validate());

    form.add(new TextField(QString(), &window));
    delete second;
    EXPECT_TRUE(form.validate()); // a field that went away is left out
    EXPECT_EQ(form.fields().size(), 2);
}

} // namespace
} // namespace ovrel

#include "support/pushed_page.h"
#include "widgets/buttons.h"
#include "widgets/focus.h"
#include "widgets/text_field.h"

#include <QScrollArea>
#include <QSignalSpy>
#include <gtest/gtest.h>

namespace ovrel {
namespace {

using test::PushedPage;

// A pushed page as the program builds them: the back button first in the chain, then a form.
class FormPage : public QWidget
{
public:
    explicit FormPage(bool givesFirstFocus) : m_givesFirstFocus(givesFirstFocus)
    {
        auto *column = new QVBoxLayout(this);
        back = new IconButton(0xE048, QStringLiteral("返回"), this);
        column->addWidget(back);
        field = new TextField(QStringLiteral("名称"), this);
        column->addWidget(field);
        action = new OvrelButton(ButtonKind::filled, QStringLiteral("保存"), this);
        column->addWidget(action);
    }

    IconButton *back;
    TextField *field;
    OvrelButton *action;

protected:
    void showEvent(QShowEvent *event) override
    {
        QWidget::showEvent(event);
        if (m_givesFirstFocus)
            focusShownPage(this, field);
    }

private:
    bool m_givesFirstFocus;
};

TEST(PageFocus, APushedPageTakesTheFirstKeysInItsFirstFieldNotInItsBackButton)
{
    PushedPage window;
    // Left to Qt, the focus lands on the back button: the fault the pages mend.
    auto *plain = window.push(new FormPage(false));
    EXPECT_EQ(PushedPage::focused(), plain->back);

    auto *page = window.push(new FormPage(true));
    QSignalSpy backClicks(page->back, &QAbstractButton::clicked);
    ASSERT_EQ(PushedPage::focused(), page->field->lineEdit());
    QTest::keyClicks(PushedPage::focused(), QStringLiteral("ab"));
    PushedPage::press(Qt::Key_Space);
    PushedPage::press(Qt::Key_Return);
    PushedPage::press(Qt::Key_Enter);
    EXPECT_EQ(page->field->text(), QStringLiteral("ab "));
    EXPECT_EQ(backClicks.count(), 0);
    EXPECT_EQ(window.stack().currentWidget(), page);
}

TEST(PageFocus, APageShownAgainGetsBackWhereItsFocusWas)
{
    PushedPage window;
    auto *first = window.push(new FormPage(true));
    first->action->setFocus(Qt::TabFocusReason);
    auto *second = window.push(new FormPage(true));
    EXPECT_EQ(PushedPage::focused(), second->field->lineEdit());
    window.pop();
    EXPECT_EQ(PushedPage::focused(), first->action);
}

TEST(PageFocus, AFocusInsideThePageStaysAndTheHolderHandsItOnOnlyWhileItHoldsIt)
{
    PushedPage window;
    auto *page = window.push(new FormPage(true));
    page->action->setFocus(Qt::TabFocusReason);
    focusShownPage(page, page->field);
    EXPECT_EQ(PushedPage::focused(), page->action);

    // The holder keeps the focus while the content loads and hands it on once.
    page->back->setFocus(Qt::TabFocusReason);
    passFocusOn(page->action, page->field);
    EXPECT_EQ(PushedPage::focused(), page->back) << "focus the user moved stays";
    page->action->setFocus(Qt::OtherFocusReason);
    passFocusOn(page->action, page->field);
    EXPECT_EQ(PushedPage::focused(), page->field->lineEdit());
}

TEST(PageFocus, TheFirstTabStopSkipsWhatTakesNoTabAndWhatIsHidden)
{
    QWidget page;
    auto *column = new QVBoxLayout(&page);
    auto *area = new QScrollArea(&page);
    auto *content = new QWidget;
    auto *rows = new QVBoxLayout(content);
    auto *hidden = new OvrelButton(ButtonKind::text, QStringLiteral("隐藏"), content);
    hidden->hide();
    auto *disabled = new OvrelButton(ButtonKind::text, QStringLiteral("停用"), content);
    disabled->setEnabled(false);
    auto *field = new TextField(QStringLiteral("名称"), content);
    for (QWidget *widget :
         {static_cast<QWidget *>(hidden), static_cast<QWidget *>(disabled), static_cast<QWidget *>(field)})
        rows->addWidget(widget);
    area->setWidget(content);
    column->addWidget(area);
    // The scroll area's own bars and viewport take no Tab; the field's wrapper hands it to its editor.
    EXPECT_EQ(firstTabStop(area), field->lineEdit());
    EXPECT_EQ(firstTabStop(hidden), nullptr);
}

TEST(IconButtonKeys, ReturnAndEnterPressItAsSpaceDoes)
{
    IconButton button(0xE0BA, QStringLiteral("显示密码"));
    QSignalSpy clicks(&button, &QAbstractButton::clicked);
    for (Qt::Key key : {Qt::Key_Space, Qt::Key_Return, Qt::Key_Enter})
        QTest::keyClick(&button, key);
    EXPECT_EQ(clicks.count(), 3);
}

} // namespace
} // namespace ovrel

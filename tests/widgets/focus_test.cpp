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

// A view rebuilt on each change, as a page body is: the focus follows the control's key.
TEST(KeptFocus, TheRebuiltControlGetsTheFocusBackAndTheHolderWaitsWhileItIsBusyOrLoading)
{
    PushedPage window;
    auto *page = new QWidget;
    auto *column = new QVBoxLayout(page);
    auto *holder = new QScrollArea(page);
    holder->setFocusPolicy(Qt::NoFocus);
    auto *elsewhere = new OvrelButton(ButtonKind::text, QStringLiteral("首页"), page);
    column->addWidget(elsewhere);
    column->addWidget(holder);
    window.push(page);
    QWidget *content = nullptr;
    // A new content with the button of this key, in this state; none for a content still loading.
    const auto rebuild = [&](KeptFocus &kept, const char *key, bool enabled, bool loading) {
        kept.keep(content, holder);
        auto *next = new QWidget(holder);
        auto *layout = new QVBoxLayout(next);
        if (key) {
            auto *button = new OvrelButton(ButtonKind::filled, QString::fromLatin1(key), next);
            button->setObjectName(QString::fromLatin1(key));
            button->setEnabled(enabled);
            layout->addWidget(button);
        }
        delete content;
        content = next;
        content->show();
        return kept.restore(content, holder, loading);
    };
    const auto focused = [&] { return page->window()->focusWidget(); };
    const auto button = [&](const char *key) {
        return content->findChild<QWidget *>(QString::fromLatin1(key));
    };

    KeptFocus kept;
    EXPECT_FALSE(rebuild(kept, "check-update-button", true, false)) << "nothing to keep yet";
    button("check-update-button")->setFocus();

    struct Step
    {
        const char *what;
        const char *key; // the control the new content has
        bool enabled;
        bool loading;
        bool placed;   // restore() placed the focus
        bool onHolder; // else on the new control
    };
    const Step steps[] = {
        {"busy with what it started", "check-update-button", false, false, true, true},
        {"gone while loading", nullptr, true, true, true, true},
        {"back", "check-update-button", true, false, true, false},
        {"again, at once", "check-update-button", true, false, true, false},
        {"gone for good", "retry-update-button", true, false, false, true},
    };
    for (const Step &step : steps) {
        SCOPED_TRACE(step.what);
        EXPECT_EQ(rebuild(kept, step.key, step.enabled, step.loading), step.placed);
        if (step.placed) {
            EXPECT_EQ(focused(), step.onHolder ? static_cast<QWidget *>(holder) : button(step.key));
        }
    }

    // Focus the user moved elsewhere stays there.
    button("retry-update-button")->setFocus();
    rebuild(kept, "retry-update-button", false, false);
    elsewhere->setFocus();
    EXPECT_FALSE(rebuild(kept, "retry-update-button", true, false));
    EXPECT_EQ(focused(), elsewhere);
}

} // namespace
} // namespace ovrel

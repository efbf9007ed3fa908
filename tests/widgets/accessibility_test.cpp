#include "widgets/accessibility.h"
#include "widgets/button_keys.h"
#include "widgets/buttons.h"
#include "widgets/modal_host.h"
#include "widgets/plain_text.h"

#include <QAccessible>
#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QSignalSpy>
#include <QTest>
#include <QVBoxLayout>
#include <gtest/gtest.h>
#include <vector>

namespace ovrel {
namespace {

QAccessibleInterface *accessibleOf(QWidget *widget)
{
    return QAccessible::queryAccessibleInterface(widget);
}

// That a screen reader reads it (Qt reports the object showing) is checked over AT-SPI, end to end:
// without a platform bridge Qt sends no accessibility events.
TEST(LiveText, IsANotificationNamedByItsTextHiddenOrShown)
{
    QWidget window;
    auto *column = new QVBoxLayout(&window);
    QLabel *shown = makeLiveLabel(QStringLiteral("密码错误"), TextRole::bodyMedium, Tone::error, &window);
    QLabel *hidden = makeLiveLabel(QString(), TextRole::bodyMedium, Tone::error, &window);
    column->addWidget(shown);
    column->addWidget(hidden);
    hidden->hide();
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    EXPECT_EQ(accessibleOf(shown)->role(), QAccessible::Notification);
    EXPECT_EQ(accessibleOf(shown)->text(QAccessible::Name), QStringLiteral("密码错误"));

    struct Case
    {
        const char *what;
        QLabel *label;
        QString text;
        LiveRepeat repeat;
    };
    const std::vector<Case> cases = {
        {"a new text of a shown one", shown, QStringLiteral("账号已锁定"), LiveRepeat::ifChanged},
        {"the same answer to a new attempt", shown, QStringLiteral("账号已锁定"), LiveRepeat::always},
        {"an empty text", shown, QString(), LiveRepeat::always},
        {"a hidden one", hidden, QStringLiteral("网络不可用"), LiveRepeat::ifChanged},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        c.label->setText(c.text);
        announceLiveText(c.label, c.text, c.repeat);
        EXPECT_EQ(accessibleOf(c.label)->role(), QAccessible::Notification);
        EXPECT_EQ(accessibleOf(c.label)->text(QAccessible::Name), c.text);
    }
}

TEST(LiveText, AQuietOneMadeAnewWithTheSameWordsIsAPlainLabelUntilItsTextChanges)
{
    QWidget window;
    // Quiet before or after its first words: either way those words are not news.
    QLabel *named = makeLiveLabel(QStringLiteral("验证：成功"), TextRole::bodyMedium, Tone::normal, &window);
    keepLiveTextQuiet(named);
    auto *band = new QWidget(&window);
    makeLiveText(band);
    keepLiveTextQuiet(band);
    announceLiveText(band, QStringLiteral("已是最新版本"));
    for (QWidget *live : {static_cast<QWidget *>(named), band}) {
        EXPECT_EQ(accessibleOf(live)->role(), QAccessible::StaticText);
        announceLiveText(live, QStringLiteral("验证：失败"));
        EXPECT_EQ(accessibleOf(live)->role(), QAccessible::Notification);
        EXPECT_EQ(accessibleOf(live)->text(QAccessible::Name), QStringLiteral("验证：失败"));
    }
}

TEST(KitAccessible, ACheckableButtonAsRadioKeepsItsCheckedStateAndPressAction)
{
    QWidget window;
    auto *button = new QPushButton(&window);
    setAccessibleRole(button, QAccessible::RadioButton);
    button->setCheckable(true);
    button->setText(QStringLiteral("默认助手"));
    QSignalSpy clicked(button, &QPushButton::clicked);

    QAccessibleInterface *accessible = accessibleOf(button);
    EXPECT_EQ(accessible->role(), QAccessible::RadioButton);
    EXPECT_EQ(accessible->text(QAccessible::Name), QStringLiteral("默认助手"));
    EXPECT_TRUE(accessible->state().checkable);
    EXPECT_FALSE(accessible->state().checked);
    ASSERT_NE(accessible->actionInterface(), nullptr);
    accessible->actionInterface()->doAction(QAccessibleActionInterface::toggleAction());
    EXPECT_EQ(clicked.count(), 1);
    EXPECT_TRUE(accessible->state().checked);
}

TEST(KitAccessible, TheSelectedStateIsAState)
{
    QWidget window;
    // The role first: Qt keeps the interface the button's first accessibility event made.
    auto *tab = new QPushButton(&window);
    setAccessibleRole(tab, QAccessible::PageTab);
    tab->setText(QStringLiteral("首页"));
    setAccessibleSelected(tab, false);
    EXPECT_EQ(accessibleOf(tab)->role(), QAccessible::PageTab);
    EXPECT_TRUE(accessibleOf(tab)->state().selectable);
    EXPECT_FALSE(accessibleOf(tab)->state().selected);
    setAccessibleSelected(tab, true);
    EXPECT_TRUE(accessibleOf(tab)->state().selected);
    EXPECT_EQ(accessibleOf(tab)->text(QAccessible::Name), QStringLiteral("首页"));
}

TEST(ButtonKeys, ReturnAndEnterPressTheFocusedButtonOnlyAsSpaceDoes)
{
    pressFocusedButtonsOnEnter(QCoreApplication::instance());
    QWidget window;
    auto *column = new QVBoxLayout(&window);
    auto *field = new QLineEdit(&window);
    auto *button = new OvrelButton(ButtonKind::filled, QStringLiteral("登录"), &window);
    auto *plain = new QPushButton(QStringLiteral("忘记密码？"), &window);
    column->addWidget(field);
    column->addWidget(button);
    column->addWidget(plain);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    QSignalSpy buttonClicks(button, &QPushButton::clicked);
    QSignalSpy plainClicks(plain, &QPushButton::clicked);

    struct Case
    {
        const char *what;
        QWidget *focused;
        Qt::Key key;
        Qt::KeyboardModifiers modifiers;
        int buttonClicks;
        int plainClicks;
    };
    const std::vector<Case> cases = {
        {"Return on a kit button", button, Qt::Key_Return, Qt::NoModifier, 1, 0},
        {"Enter of the keypad on a plain push button", plain, Qt::Key_Enter, Qt::KeypadModifier, 1, 1},
        {"Space still", plain, Qt::Key_Space, Qt::NoModifier, 1, 2},
        {"Return in a field is the field's", field, Qt::Key_Return, Qt::NoModifier, 1, 2},
        {"Ctrl+Return is not a press", button, Qt::Key_Return, Qt::ControlModifier, 1, 2},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        c.focused->setFocus();
        QTest::keyClick(c.focused, c.key, c.modifiers);
        EXPECT_EQ(buttonClicks.count(), c.buttonClicks);
        EXPECT_EQ(plainClicks.count(), c.plainClicks);
    }

    button->setEnabled(false);
    button->setFocus();
    QTest::keyClick(button, Qt::Key_Return);
    EXPECT_EQ(buttonClicks.count(), 1);
}

} // namespace
} // namespace ovrel

namespace ovrel {
namespace {

std::vector<QString> *recordedTexts = nullptr;

// Stands for the platform's bridge: what it would send on.
void recordTextEvents(QAccessibleEvent *event)
{
    if (!recordedTexts)
        return;
    if (event->type() == QAccessible::TextInserted)
        recordedTexts->push_back(static_cast<QAccessibleTextInsertEvent *>(event)->textInserted());
    else if (event->type() == QAccessible::TextRemoved)
        recordedTexts->push_back(static_cast<QAccessibleTextRemoveEvent *>(event)->textRemoved());
    else if (event->type() == QAccessible::TextUpdated)
        recordedTexts->push_back(static_cast<QAccessibleTextUpdateEvent *>(event)->textInserted());
}

// Offscreen, Qt has no bridge and sends no accessibility events: the events a line edit sends are
// handed to the handler in force as Qt would (over AT-SPI the end-to-end check types a password).
TEST(PasswordField, ItsTextEventsCarryOnlyMaskCharacters)
{
    static const QAccessible::UpdateHandler masking = [] {
        QAccessible::installUpdateHandler(recordTextEvents);
        maskPasswordTextEvents();
        const QAccessible::UpdateHandler handler = QAccessible::installUpdateHandler(nullptr);
        QAccessible::installUpdateHandler(handler);
        return handler;
    }();
    std::vector<QString> texts;
    recordedTexts = &texts;
    QLineEdit password;
    password.setEchoMode(QLineEdit::Password);
    QLineEdit email;
    QAccessibleTextInsertEvent typed(&password, 0, QStringLiteral("h2"));
    QAccessibleTextRemoveEvent removed(&password, 1, QStringLiteral("2"));
    QAccessibleTextUpdateEvent replaced(&password, 0, QStringLiteral("h"), QStringLiteral("s3cret"));
    QAccessibleTextInsertEvent shown(&email, 0, QStringLiteral("ab"));
    for (QAccessibleEvent *event :
         std::initializer_list<QAccessibleEvent *>{&typed, &removed, &replaced, &shown})
        masking(event);
    recordedTexts = nullptr;
    const QString dot(QChar(0x2022));
    EXPECT_EQ(texts, (std::vector<QString>{dot + dot, dot, dot.repeated(6), QStringLiteral("ab")}));
}

} // namespace
} // namespace ovrel

namespace ovrel {
namespace {

TEST(InWindowDialog, IsAllAScreenReaderFindsInTheWindowWhileItIsOpen)
{
    QWidget window;
    keepScreenReadersInDialogs(&window);
    auto *column = new QVBoxLayout(&window);
    auto *page = new QLineEdit(&window);
    column->addWidget(page);
    window.resize(400, 300);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    QAccessibleInterface *frame = QAccessible::queryAccessibleInterface(&window);
    ASSERT_GE(frame->childCount(), 1);

    ModalOverlay *dialog = ModalOverlay::open(page, new QLabel(QStringLiteral("确定退出？")));
    QApplication::processEvents();
    ASSERT_EQ(frame->childCount(), 1);
    EXPECT_EQ(frame->child(0)->object(), dialog);
    EXPECT_EQ(frame->indexOfChild(frame->child(0)), 0);
    EXPECT_EQ(frame->indexOfChild(QAccessible::queryAccessibleInterface(page)), -1);

    dialog->dismiss();
    QApplication::processEvents();
    EXPECT_GE(frame->indexOfChild(QAccessible::queryAccessibleInterface(page)), 0);
}

} // namespace
} // namespace ovrel

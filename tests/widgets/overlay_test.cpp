#include "support/task_runner.h"
#include "widgets/modal_host.h"
#include "widgets/snack_bar_host.h"

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QVBoxLayout>
#include <gtest/gtest.h>

namespace ovrel {
namespace {

using namespace std::chrono_literals;

class SnackBarHostTest : public ::testing::Test
{
protected:
    SnackBarHostTest() { window.resize(600, 400); }
    QWidget window;
};

TEST_F(SnackBarHostTest, ShowsForItsDurationAtTheBottomOfTheAnchor)
{
    SnackBarHost defaults(&window);
    EXPECT_EQ(defaults.duration(), 4s);

    SnackBarHost host(&window, 40ms);
    window.show();
    host.showMessage(QStringLiteral("<i>已保存</i>"));
    EXPECT_EQ(host.currentMessage(), QStringLiteral("<i>已保存</i>"));
    EXPECT_TRUE(host.isVisible());
    EXPECT_EQ(host.geometry().bottom(), window.height() - 16 - 1);
    auto *label = host.findChild<QLabel *>();
    ASSERT_NE(label, nullptr);
    EXPECT_EQ(label->textFormat(), Qt::PlainText);

    ASSERT_TRUE(test::waitUntil([&] { return !host.currentMessage(); }));
    EXPECT_FALSE(host.isVisible());
}

TEST_F(SnackBarHostTest, QueueModeWaitsBehindTheMessageOnScreen)
{
    SnackBarHost host(&window, 40ms);
    std::vector<QString> shown;
    QObject::connect(&host, &SnackBarHost::messageShown, [&](const QString &m) { shown.push_back(m); });
    host.showMessage(QStringLiteral("一"), SnackBarMode::queue);
    host.showMessage(QStringLiteral("二"), SnackBarMode::queue);
    host.showMessage(QStringLiteral("三"), SnackBarMode::queue);
    EXPECT_EQ(host.currentMessage(), QStringLiteral("一"));
    EXPECT_EQ(host.waitingCount(), 2);
    ASSERT_TRUE(test::waitUntil([&] { return shown.size() == 3; }));
    EXPECT_EQ(shown, (std::vector<QString>{"一", "二", "三"}));
    ASSERT_TRUE(test::waitUntil([&] { return !host.currentMessage(); }));
}

TEST_F(SnackBarHostTest, ReplaceModeTakesThePlaceOfTheShownAndTheWaitingMessages)
{
    SnackBarHost host(&window, 10s);
    std::vector<QString> hidden;
    QObject::connect(&host, &SnackBarHost::messageHidden, [&](const QString &m) { hidden.push_back(m); });
    host.showMessage(QStringLiteral("一"));
    host.showMessage(QStringLiteral("二"));
    host.showMessage(QStringLiteral("新"), SnackBarMode::replace);
    EXPECT_EQ(host.currentMessage(), QStringLiteral("新"));
    EXPECT_EQ(host.waitingCount(), 0);
    EXPECT_EQ(hidden, std::vector<QString>{"一"});
}

// A small dialog body that answers through its overlay.
QWidget *answeringContent(const QString &answer)
{
    auto *content = new QWidget;
    auto *layout = new QVBoxLayout(content);
    auto *edit = new QLineEdit(content);
    edit->setObjectName(QStringLiteral("dialog-edit"));
    auto *ok = new QPushButton(QStringLiteral("确定"), content);
    ok->setObjectName(QStringLiteral("dialog-ok"));
    layout->addWidget(edit);
    layout->addWidget(ok);
    QObject::connect(ok, &QPushButton::clicked, content,
                     [content, answer] { ModalOverlay::of(content)->finish(answer); });
    content->setMinimumSize(200, 120);
    return content;
}

class ModalOverlayTest : public ::testing::Test
{
protected:
    ModalOverlayTest()
    {
        window.resize(800, 600);
        owner = new QWidget(&window);
        owner->setGeometry(0, 0, 400, 600);
        window.show();
        QApplication::setActiveWindow(&window);
    }
    // The open one; a closed overlay waits for its deferred deletion.
    ModalOverlay *overlay() const
    {
        for (ModalOverlay *candidate : window.findChildren<ModalOverlay *>())
            if (!candidate->isFinished())
                return candidate;
        return nullptr;
    }
    bool overlaysGone() const
    {
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        return window.findChildren<ModalOverlay *>().isEmpty();
    }

    QWidget window;
    QPointer<QWidget> owner;
};

TEST_F(ModalOverlayTest, ResultIsAwaitedWithoutANestedLoop)
{
    auto result = test::start(showModalFor<QString>(owner, answeringContent(QStringLiteral("好"))));
    EXPECT_FALSE(result->done); // open() returned; nothing blocked
    ModalOverlay *open = overlay();
    ASSERT_NE(open, nullptr);
    EXPECT_EQ(open->geometry(), window.rect()); // over the whole window, not just the owner
    const QRect panel = open->panel()->geometry();
    EXPECT_EQ(panel.center().x(), window.rect().center().x());
    EXPECT_LE(panel.width(), 560);

    QTest::mouseClick(open->findChild<QPushButton *>(QStringLiteral("dialog-ok")), Qt::LeftButton);
    ASSERT_TRUE(test::waitUntil([&] { return result->done; }));
    EXPECT_EQ(result->get(), QStringLiteral("好"));
    EXPECT_TRUE(overlaysGone());
}

TEST_F(ModalOverlayTest, EscapeAndAClickBesideThePanelCloseWithoutAResult)
{
    auto escaped = test::start(showModal(owner, answeringContent(QStringLiteral("x"))));
    QWidget *edit = overlay()->findChild<QLineEdit *>(QStringLiteral("dialog-edit"));
    edit->setFocus();
    QTest::keyClick(edit, Qt::Key_Escape);
    ASSERT_TRUE(test::waitUntil([&] { return escaped->done; }));
    EXPECT_FALSE(escaped->get().has_value());
    EXPECT_TRUE(overlaysGone());

    auto clicked = test::start(showModal(owner, answeringContent(QStringLiteral("x"))));
    QTest::mouseClick(overlay(), Qt::LeftButton, {}, QPoint(5, 5));
    ASSERT_TRUE(test::waitUntil([&] { return clicked->done; }));
    EXPECT_FALSE(clicked->get().has_value());
}

TEST_F(ModalOverlayTest, NotDismissibleIgnoresEscapeAndClicksBeside)
{
    ModalOptions options;
    options.dismissible = false;
    auto result = test::start(showModal(owner, answeringContent(QStringLiteral("x")), options));
    QTest::mouseClick(overlay(), Qt::LeftButton, {}, QPoint(5, 5));
    QTest::keyClick(overlay(), Qt::Key_Escape);
    test::settle();
    EXPECT_FALSE(result->done);
    overlay()->dismiss();
    ASSERT_TRUE(test::waitUntil([&] { return result->done; }));
}

struct AskOutcome
{
    bool resumed = false;
    bool pageAliveOnResume = true;
    std::optional<QString> result;
};

QCoro::Task<void> askFrom(QWidget *page, std::shared_ptr<AskOutcome> outcome)
{
    QPointer<QWidget> self(page);
    QCoro::Task<std::optional<QString>> wait =
        showModalFor<QString>(page, answeringContent(QStringLiteral("x")));
    std::optional<QString> result = co_await std::move(wait);
    outcome->resumed = true;
    outcome->pageAliveOnResume = !self.isNull();
    outcome->result = result;
}

TEST_F(ModalOverlayTest, ClosesWithoutAResultWhenItsOwnerGoesAway)
{
    auto *page = new QWidget(&window);
    auto outcome = std::make_shared<AskOutcome>();
    askFrom(page, outcome);
    ASSERT_NE(overlay(), nullptr);
    delete page;
    // The waiter resumes from the event loop, after the page is wholly gone, so its guard sees that.
    EXPECT_FALSE(outcome->resumed);
    ASSERT_TRUE(test::waitUntil([&] { return outcome->resumed; }));
    EXPECT_FALSE(outcome->pageAliveOnResume);
    EXPECT_FALSE(outcome->result.has_value());
    EXPECT_TRUE(overlaysGone());
}

TEST_F(ModalOverlayTest, ClosesWithoutAResultWhenTheWindowGoes)
{
    auto *other = new QWidget;
    other->resize(300, 300);
    other->show();
    auto result = test::start(showModal(other, answeringContent(QStringLiteral("x"))));
    delete other;
    ASSERT_TRUE(test::waitUntil([&] { return result->done; }));
    EXPECT_FALSE(result->get().has_value());
}

TEST_F(ModalOverlayTest, AResultOfAnotherTypeCountsAsNone)
{
    auto result = test::start(showModalFor<int>(owner, answeringContent(QStringLiteral("x"))));
    QTest::mouseClick(overlay()->findChild<QPushButton *>(QStringLiteral("dialog-ok")), Qt::LeftButton);
    ASSERT_TRUE(test::waitUntil([&] { return result->done; }));
    EXPECT_FALSE(result->get().has_value());
}

TEST_F(ModalOverlayTest, BottomSheetLiesAlongTheBottomEdgeAndFollowsTheWindow)
{
    ModalOptions options;
    options.style = ModalStyle::bottomSheet;
    options.maxWidth = 0;
    options.sheetHeightFactor = 0.9;
    auto result = test::start(showModal(owner, answeringContent(QStringLiteral("x")), options));
    ModalOverlay *open = overlay();
    EXPECT_EQ(open->panel()->geometry(), QRect(0, 60, 800, 540));
    window.resize(500, 400);
    EXPECT_EQ(open->geometry(), QRect(0, 0, 500, 400));
    EXPECT_EQ(open->panel()->geometry(), QRect(0, 40, 500, 360));
    open->dismiss();
    ASSERT_TRUE(test::waitUntil([&] { return result->done; }));
}

// Error lines appearing under a field must not be cut off: the panel follows its content's height,
// centred, and never beyond the window's margins.
TEST_F(ModalOverlayTest, ADialogIsPlacedAgainWhenItsContentGrowsOrShrinks)
{
    QWidget *content = answeringContent(QStringLiteral("x"));
    auto *errors = new QWidget(content);
    errors->setFixedHeight(150);
    errors->hide();
    content->layout()->addWidget(errors);
    auto result = test::start(showModal(owner, content));
    ModalOverlay *open = overlay();
    const QRect opened = open->panel()->geometry();
    const auto centredAt = [&](int height) {
        const QRect panel = open->panel()->geometry();
        return panel.height() == height && panel.center().y() == opened.center().y() &&
               panel.center().x() == opened.center().x();
    };

    errors->show();
    const int spacing = content->layout()->spacing();
    EXPECT_TRUE(test::waitUntil([&] { return centredAt(opened.height() + 150 + spacing); }))
        << open->panel()->geometry().height();
    EXPECT_EQ(errors->geometry().bottom() + 1 + content->layout()->contentsMargins().bottom(),
              content->height());

    // Taller than the window: as high as the window's margins allow.
    errors->setFixedHeight(2000);
    EXPECT_TRUE(test::waitUntil([&] {
        return open->panel()->geometry() == QRect(opened.x(), 24, opened.width(), 552);
    })) << open->panel()->geometry().y()
        << " " << open->panel()->geometry().height();

    errors->hide();
    EXPECT_TRUE(test::waitUntil([&] { return open->panel()->geometry() == opened; }));
    open->dismiss();
    ASSERT_TRUE(test::waitUntil([&] { return result->done; }));
}

TEST_F(ModalOverlayTest, TabStaysInsideThePanel)
{
    auto *below = new QLineEdit(owner);
    below->show();
    auto result = test::start(showModal(owner, answeringContent(QStringLiteral("x"))));
    auto *edit = overlay()->findChild<QLineEdit *>(QStringLiteral("dialog-edit"));
    edit->setFocus();
    for (int i = 0; i < 4; ++i) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        EXPECT_NE(QApplication::focusWidget(), below);
        EXPECT_TRUE(overlay()->isAncestorOf(QApplication::focusWidget()));
    }
    overlay()->dismiss();
    ASSERT_TRUE(test::waitUntil([&] { return result->done; }));
}

} // namespace
} // namespace ovrel

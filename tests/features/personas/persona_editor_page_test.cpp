/*
 * Drives a PersonaEditorPage through its real widgets and checks what it sends, shows and
 * navigates to, both when creating a persona and when editing one. Creation goes to the fake
 * repository, while edits go to an update function supplied by the fixture. Either way the call is
 * left pending in a log, so a test can look at the page in mid-save and then answer with succeed
 * or fail. The outcome is read from the page's error text or from the recorded navigator calls. A
 * save must therefore be clicked before a test asks a log for its last call.
 */
#include "features/chat_client/chat_repository_exception.h"
#include "features/new_chat/persona_fixture.h"
#include "features/personas/persona_editor_page.h"
#include "support/pushed_page.h"
#include "support/recording_navigator.h"
#include "support/task_runner.h"
#include "widgets/multi_line_text_field.h"
#include "widgets/text_field.h"

#include <QApplication>
#include <QClipboard>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>
#include <QToolButton>
#include <gtest/gtest.h>

namespace ovrel {
namespace {

using test::FakePersonaRepository;
using test::makePersona;
using test::NavigationCall;
using test::RecordingNavigator;

// The arguments of one edit as the page passed them: the persona being edited and, separately, the
// new content from the form.
struct UpdateCall
{
    Persona persona;
    PersonaContent content;
};

// Pages are locals of the test bodies, so they are destroyed before the fixture members they point
// to, such as the navigator.
class PersonaEditorPageTest : public ::testing::Test
{
protected:
    // With std::nullopt the page creates a persona; with a value it edits that one. The page has
    // no parent and belongs to the returned pointer.
    std::unique_ptr<PersonaEditorPage> makePage(std::optional<Persona> persona)
    {
        // The arguments are recorded before the pending call is made, so the newest entry in
        // updates belongs to updateCalls.last().
        PersonaContentUpdate update = [this](Persona p, PersonaContent c) {
            updates.push_back({std::move(p), std::move(c)});
            return test::awaitNewCall(updateCalls);
        };
        auto page =
            std::make_unique<PersonaEditorPage>(personaClient, update, std::move(persona), &navigator);
        page->resize(800, 900);
        // The page has to be shown, because a child widget's isVisible() is false while its window
        // is hidden.
        page->show();
        return page;
    }

    // Finds the button by object name, so that name in the page and the one here must change
    // together.
    QPushButton *saveButton(QWidget *page)
    {
        return page->findChild<QPushButton *>(QStringLiteral("persona-save-button"));
    }

    // Shared with the page, so the call log and its pending calls are still there after a page is
    // destroyed.
    std::shared_ptr<FakePersonaRepository> personaClient = std::make_shared<FakePersonaRepository>();
    RecordingNavigator navigator;
    test::CallLog<PersonaMutationWriteResult> updateCalls;
    std::vector<UpdateCall> updates;
};

TEST_F(PersonaEditorPageTest, TheEmptyAvatarShowsItsWholeIconInTheMiddleOfTheCircle)
{
    auto page = makePage(std::nullopt);
    test::settle();
    auto *icon = page->findChild<QWidget *>(QStringLiteral("persona-avatar-icon"));
    ASSERT_NE(icon, nullptr);
    QWidget *circle = icon->parentWidget();
    // Geometry is given in the parent's coordinates and rect() starts at 0,0 in the same system,
    // so the two can be compared directly.
    EXPECT_TRUE(circle->rect().contains(icon->geometry())) << "not cut by the circle's edge";
    EXPECT_EQ(icon->size(), icon->sizeHint());
    // QRect::center() rounds to whole pixels, so exact equality would be too strict. In a circle
    // 80 wide the centre is 39; an icon 31 wide placed at 25 has its centre at 40, a distance of
    // 1, which passes. One pixel off on both axes gives 2 and fails.
    EXPECT_LE((icon->geometry().center() - circle->rect().center()).manhattanLength(), 1);
}

TEST_F(PersonaEditorPageTest, PushedItTakesWhatIsTypedInTheNameFieldAndKeepsItsPlace)
{
    test::PushedPage window;
    PersonaContentUpdate update = [this](Persona p, PersonaContent c) {
        updates.push_back({std::move(p), std::move(c)});
        return test::awaitNewCall(updateCalls);
    };
    // Built by hand instead of with makePage, because the page has to be pushed into a window to
    // test who receives the keys.
    auto *page = window.push(new PersonaEditorPage(personaClient, update, std::nullopt, &navigator));
    EXPECT_EQ(test::PushedPage::focused(), page->nameField()->lineEdit());
    // The keys go to whichever widget has focus, not to the name field directly, so a page that
    // failed to take focus would be caught.
    QTest::keyClicks(test::PushedPage::focused(), QStringLiteral("Lin"));
    test::PushedPage::press(Qt::Key_Space);
    test::PushedPage::press(Qt::Key_Return);
    // Space is typed as text, giving "Lin" plus one space, while Enter adds nothing.
    EXPECT_EQ(page->nameField()->text(), QStringLiteral("Lin "));
    EXPECT_TRUE(navigator.calls.empty()) << "Space and Enter do not leave the page";
}

TEST_F(PersonaEditorPageTest, BlankNameIsRefusedAndNothingIsSent)
{
    auto page = makePage(std::nullopt);
    // Three spaces rather than an empty string show that a name is judged without its surrounding
    // whitespace.
    page->nameField()->setText(QStringLiteral("   "));
    saveButton(page.get())->click();
    EXPECT_EQ(page->nameField()->errorText(), QStringLiteral("请输入名称"));
    EXPECT_TRUE(personaClient->createPersonaCalls.args.empty());
    EXPECT_FALSE(page->isSaving());
}

TEST_F(PersonaEditorPageTest, CreationSendsTheTextsAsTypedAndPopsWithTheServicesPersona)
{
    auto page = makePage(std::nullopt);
    EXPECT_FALSE(page->isEditing());
    page->nameField()->setText(QStringLiteral("  林夏 "));
    // Fields are addressed by position: index 0 is the description and index 6 the initial scene,
    // as the checks below show. Reordering the fields in the page breaks these indexes.
    page->textFields()[0]->setText(QStringLiteral("   "));
    page->textFields()[6]->setText(QStringLiteral("  雨夜的书店\n"));
    saveButton(page.get())->click();

    ASSERT_EQ(personaClient->createPersonaCalls.count(), 1u);
    const PersonaContent &sent = personaClient->createPersonaCalls.args[0];
    EXPECT_EQ(sent.name, QStringLiteral("  林夏 "));
    EXPECT_EQ(sent.description, QStringLiteral("   "));
    // The body is trimmed in one place, the content's JSON form: spaces go as null.
    const boost::json::object body = sent.toJson();
    EXPECT_EQ(body.at("name").as_string(), "林夏");
    EXPECT_TRUE(body.at("description").is_null());
    EXPECT_EQ(body.at("initial_scene").as_string(), "雨夜的书店");
    // The create call is still unanswered here, which is what keeps the page in its saving state
    // for these checks.
    EXPECT_TRUE(page->isSaving());
    EXPECT_FALSE(saveButton(page.get())->isEnabled());
    EXPECT_EQ(saveButton(page.get())->text(), QStringLiteral("正在保存"));

    // The id p-9 appears nowhere in the form, so finding it in the pop proves that the page passes
    // on the service's answer and not its own input.
    const Persona fromService = makePersona(QStringLiteral("p-9"), QStringLiteral("林夏"));
    personaClient->createPersonaCalls.last().succeed(fromService);
    ASSERT_EQ(navigator.calls.size(), 1u);
    EXPECT_EQ(navigator.calls[0].kind, NavigationCall::Kind::pop);
    // any_cast throws std::bad_any_cast unless the extra holds exactly a Persona, so the stored
    // type is checked as well as the value.
    EXPECT_EQ(std::any_cast<Persona>(navigator.calls[0].extra), fromService);
}

TEST_F(PersonaEditorPageTest, FailuresKeepThePageOpenWithTheirMessage)
{
    struct Case
    {
        const char *name;
        std::function<void(test::PendingCall<Persona> &)> answer;
        QString shown;
    };
    // A ChatRepositoryException has its own message shown; any other exception gives a fixed text,
    // so "boom" never reaches the user.
    const Case cases[] = {
        {"chat failure",
         [](auto &call) {
             call.fail(ChatRepositoryException(FailureKind::rejected, QStringLiteral("名称重复")));
         },
         QStringLiteral("名称重复")},
        {"anything else", [](auto &call) { call.fail(std::runtime_error("boom")); },
         QStringLiteral("保存失败，请稍后重试。")},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        auto page = makePage(std::nullopt);
        page->nameField()->setText(QStringLiteral("林夏"));
        saveButton(page.get())->click();
        // The log keeps growing over the loop while each round builds a new page, so last() is
        // needed to answer the current page's call.
        c.answer(personaClient->createPersonaCalls.last());
        EXPECT_EQ(page->errorText(), c.shown);
        auto *error = page->findChild<QLabel *>(QStringLiteral("persona-editor-error"));
        ASSERT_NE(error, nullptr);
        EXPECT_TRUE(error->isVisible());
        EXPECT_EQ(error->text(), c.shown);
        // After a failure the form must be usable again with its input intact, so the user can
        // retry without retyping.
        EXPECT_FALSE(page->isSaving());
        EXPECT_TRUE(saveButton(page.get())->isEnabled());
        EXPECT_EQ(page->nameField()->text(), QStringLiteral("林夏"));
        EXPECT_TRUE(navigator.calls.empty());
    }
}

TEST_F(PersonaEditorPageTest, EditFillsTheFormAndPopsWithTheWritersPersona)
{
    Persona original = makePersona(QStringLiteral("p-1"), QStringLiteral("旧名"));
    // Set before makePage, which takes its own copy of the persona.
    original.currentVersion.content.personality = QStringLiteral("沉静");
    auto page = makePage(original);
    EXPECT_TRUE(page->isEditing());
    EXPECT_EQ(page->nameField()->text(), QStringLiteral("旧名"));
    EXPECT_EQ(page->textFields()[1]->text(), QStringLiteral("沉静"));
    EXPECT_EQ(page->textFields()[0]->text(), QString());

    page->nameField()->setText(QStringLiteral("新名"));
    saveButton(page.get())->click();
    ASSERT_EQ(updates.size(), 1u);
    // The persona arrives unedited and the new name travels only in the content, so the update
    // function can see both the old state and the wanted one.
    EXPECT_EQ(updates[0].persona, original);
    EXPECT_EQ(updates[0].content.name, QStringLiteral("新名"));
    // Leaving is blocked while the update is pending.
    EXPECT_FALSE(page->findChild<QToolButton *>(QStringLiteral("persona-editor-back-button"))->isEnabled());

    // Offline: the change stays queued and the page pops with the persona it was given.
    updateCalls.last().succeed(
        PersonaMutationWriteResult{original, PersonaMutationWriteDisposition::pending, {}});
    ASSERT_EQ(navigator.calls.size(), 1u);
    EXPECT_EQ(std::any_cast<Persona>(navigator.calls[0].extra), original);
}

TEST_F(PersonaEditorPageTest, AFailedSaveBringsItsErrorAtTheEndOfTheFormIntoView)
{
    auto page = makePage(std::nullopt);
    // Shrinks the page from the 900 pixels of height set by makePage so that the form overflows.
    page->resize(900, 600);
    test::settle();
    auto *scroll = page->findChild<QScrollArea *>();
    ASSERT_NE(scroll, nullptr);
    // Without room to scroll, the error would be in view anyway and the test would prove nothing.
    ASSERT_GT(scroll->verticalScrollBar()->maximum(), 0);
    EXPECT_EQ(scroll->verticalScrollBar()->value(), 0); // the user is at the top
    page->nameField()->setText(QStringLiteral("林夏"));
    saveButton(page.get())->click();
    personaClient->createPersonaCalls.last().fail(std::runtime_error("boom"));
    // Lets the page lay out the new label and scroll before positions are measured.
    test::settle();
    auto *error = page->findChild<QLabel *>(QStringLiteral("persona-editor-error"));
    ASSERT_NE(error, nullptr);
    // Maps the label into viewport coordinates, which take the scroll position into account. In a
    // viewport 500 high, a label at y 490 with height 20 ends at 509 and fails the check.
    const QRect inView(error->mapTo(scroll->viewport(), QPoint(0, 0)), error->size());
    EXPECT_TRUE(scroll->viewport()->rect().contains(inView))
        << inView.y() << " in " << scroll->viewport()->height();
}

TEST_F(PersonaEditorPageTest, WriterVerdictsOfConflictAndRejectedFailWithTheProblemsTitle)
{
    const Persona original = makePersona(QStringLiteral("p-1"), QStringLiteral("旧名"));
    const PublicSyncProblem stale(
        {409, QStringLiteral("VERSION_CONFLICT"), QStringLiteral("Persona was changed elsewhere"), false});
    using D = PersonaMutationWriteDisposition;
    // An empty failure means the result must be accepted; otherwise it is the exact message
    // expected in the exception.
    struct Case
    {
        D disposition;
        std::optional<PublicSyncProblem> problem;
        std::optional<QString> failure;
    };
    const Case cases[] = {
        {D::conflict, stale, QStringLiteral("Persona was changed elsewhere")},
        {D::rejected, std::nullopt, QStringLiteral("The Persona update was not accepted")},
        {D::applied, std::nullopt, std::nullopt},
        {D::replayed, std::nullopt, std::nullopt},
        {D::pending, std::nullopt, std::nullopt},
        {D::accountChanged, std::nullopt, std::nullopt},
    };
    for (const Case &c : cases) {
        // Each row is checked both ways. If acceptedResult returns, the row must have no failure;
        // if it throws, the message must equal the failure, and comparing with an empty optional
        // is false. The rejected row has no problem to take a title from, so it expects the
        // fallback text.
        const PersonaMutationWriteResult result{original, c.disposition, c.problem};
        try {
            EXPECT_EQ(PersonaEditorPage::acceptedResult(result).persona, original);
            EXPECT_FALSE(c.failure);
        } catch (const OutboxMutationWriteException &error) {
            EXPECT_EQ(error.message(), c.failure);
        }
    }

    // On the page: the conflict's title is shown and the page stays.
    auto page = makePage(original);
    // Nothing in the form was changed, yet the click still starts an update, which the next line
    // needs in order to answer it.
    saveButton(page.get())->click();
    updateCalls.last().fail(OutboxMutationWriteException(stale.title()));
    EXPECT_EQ(page->errorText(), stale.title());
    EXPECT_FALSE(page->isSaving());
    EXPECT_TRUE(navigator.calls.empty());
}

TEST_F(PersonaEditorPageTest, WithoutAWriterAnEditFailsWithAMessage)
{
    const Persona original = makePersona(QStringLiteral("p-1"), QStringLiteral("旧名"));
    // The typed empty pointer picks the constructor that takes a writer instead of an update
    // function.
    PersonaEditorPage page(personaClient, std::shared_ptr<OutboxMutationWriter>(), original, &navigator);
    page.show();
    page.findChild<QPushButton *>(QStringLiteral("persona-save-button"))->click();
    // No pending call is answered by hand here, so the page gets time to finish failing by itself
    // before its error is read.
    test::settle();
    EXPECT_EQ(page.errorText(), QStringLiteral("同步服务不可用，暂时无法保存修改。"));
    EXPECT_TRUE(navigator.calls.empty());
}

TEST_F(PersonaEditorPageTest, SceneNoticeFollowsTheInitialSceneWhileTyping)
{
    auto page = makePage(makePersona(QStringLiteral("p-1"), QStringLiteral("名"), QStringLiteral("x")));
    EXPECT_FALSE(page->isSceneNoticeShown());
    QPlainTextEdit *scene = page->findChild<QPlainTextEdit *>(QStringLiteral("persona-initial-scene-field"));
    ASSERT_NE(scene, nullptr);
    scene->setFocus();
    // Backspace removes the character before the cursor, so at the start of the text it would
    // leave the "x" in place. From the end, the scene goes from "x" to empty, then to one space,
    // then to a space and "a"; the notice is on for the middle two.
    scene->moveCursor(QTextCursor::End);
    QTest::keyClick(scene, Qt::Key_Backspace);
    EXPECT_TRUE(page->isSceneNoticeShown());
    QTest::keyClick(scene, Qt::Key_Space);
    EXPECT_TRUE(page->isSceneNoticeShown()); // spaces are no scene
    QTest::keyClicks(scene, QStringLiteral("a"));
    EXPECT_FALSE(page->isSceneNoticeShown());
}

TEST_F(PersonaEditorPageTest, LimitsAndLineRangesOfTheFields)
{
    auto page = makePage(std::nullopt);
    // In the order of textFields(), so the initial scene at index 6 may hold 12000.
    const int limits[] = {4000, 8000, 8000, 4000, 12000, 8000, 12000, 8000};
    for (int i = 0; i < 8; ++i) {
        EXPECT_EQ(page->textFields()[i]->maxLength(), limits[i]);
        EXPECT_EQ(page->textFields()[i]->minLines(), 3);
        EXPECT_EQ(page->textFields()[i]->maxLines(), 6);
    }
    QLineEdit *name = page->findChild<QLineEdit *>(QStringLiteral("persona-name-field"));
    ASSERT_NE(name, nullptr);
    name->setFocus();
    // Leaves room for one more UTF-16 unit, while the emoji takes two. The whole paste is dropped,
    // including the "b" that would have fitted alone, and no half of the surrogate pair is left
    // behind.
    QTest::keyClicks(name, QString(79, QLatin1Char('a')));
    QApplication::clipboard()->setText(QStringLiteral("😀b"));
    name->paste();
    EXPECT_EQ(name->text(), QString(79, QLatin1Char('a'))); // the pair does not fit in one unit
}

TEST_F(PersonaEditorPageTest, PageDestroyedWhileSavingIgnoresTheAnswer)
{
    auto page = makePage(std::nullopt);
    page->nameField()->setText(QStringLiteral("林夏"));
    saveButton(page.get())->click();
    // Destroys the page while its call is pending. The answer must then neither navigate nor touch
    // the dead page.
    page.reset();
    personaClient->createPersonaCalls.last().succeed(
        makePersona(QStringLiteral("p-9"), QStringLiteral("林夏")));
    EXPECT_TRUE(navigator.calls.empty());

    // The same check for the edit path, this time with a failure, since showing an error would
    // also need the destroyed page.
    auto edit = makePage(makePersona(QStringLiteral("p-1"), QStringLiteral("旧名")));
    saveButton(edit.get())->click();
    edit.reset();
    updateCalls.last().fail(
        OutboxMutationWriteException(QStringLiteral("登录状态已失效，无法安全保存修改。")));
    EXPECT_TRUE(navigator.calls.empty());
}

} // namespace
} // namespace ovrel

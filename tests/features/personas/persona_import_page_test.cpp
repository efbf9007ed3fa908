/*
 * Drives PersonaImportPage with a scripted file picker, a fake repository and a recording
 * navigator, so the test decides when a dialog, a stream or a service call is answered. An import
 * runs from pick through reading and analysis to a preview and then the commit: pressPick() opens
 * the dialog, the picker hands over a ScriptedByteStream, and the test answers the last recorded
 * repository call. settle() after such an answer lets the waiting page code go on before the page
 * is inspected. The static helpers formatFor, formatBytes and readLimited are tested without a
 * page.
 */
#include "features/chat_client/chat_repository_exception.h"
#include "features/personas/persona_import_page.h"
#include "support/fake_persona_repository.h"
#include "support/pushed_page.h"
#include "support/recording_navigator.h"
#include "support/scripted_stream.h"
#include "support/task_runner.h"
#include "widgets/main_action_button.h"
#include "widgets/wrapping_text.h"

#include <QAbstractButton>
#include <QLabel>
#include <QScrollArea>
#include <QTextDocument>
#include <gtest/gtest.h>

using namespace ovrel;
using namespace ovrel::test;
using Phase = PersonaImportPage::ImportPhase;

namespace {

// A picker whose dialog the test answers: a file, nothing, or a failure.
class ScriptedPicker final : public PersonaImportFilePicker
{
public:
    // A dialog still open when the test ends closes without a file.
    ~ScriptedPicker() override { open(); }

    // Suspends the caller on a fresh gate until open() is called, then throws the stored failure
    // or returns the stored answer. Both are taken out with std::exchange, so the next pick()
    // starts with neither and a later cancel() yields nullopt instead of an old file.
    QCoro::Task<std::optional<PersonaImportFileSelection>> pick() override
    {
        ++picks;
        // The coroutine holds its own reference because open() empties m_gate before it opens the
        // gate; the gate has to outlive the wait it ends.
        auto gate = std::make_shared<Gate>();
        m_gate = gate;
        co_await gate->wait();
        if (m_failure)
            std::rethrow_exception(std::exchange(m_failure, nullptr));
        co_return std::exchange(m_answer, std::nullopt);
    }

    // Needs a waiter as well as a gate, so it is true only once pick() has really suspended, and
    // false again as soon as open() has taken the gate.
    bool isOpen() const { return m_gate && m_gate->waiting() > 0; }

    // Chooses a file whose content the returned control delivers.
    std::shared_ptr<ScriptedByteStream> choose(const QString &name, qint64 size)
    {
        // The caller keeps the control and can push chunks, end the stream or make it fail after
        // the page has begun to read.
        auto control = std::make_shared<ScriptedByteStream>();
        m_answer = PersonaImportFileSelection{name, size, control->makeStream()};
        // Comes after m_answer is set, because opening the gate lets pick() go on and take the
        // answer.
        open();
        return control;
    }
    // Chooses a file holding `bytes`, delivered in one chunk.
    std::shared_ptr<ScriptedByteStream> chooseBytes(const QString &name, const QByteArray &bytes)
    {
        auto control = std::make_shared<ScriptedByteStream>();
        // The stream already holds its content and its end before the page sees it, and the
        // reported size is the real one, so the reading needs nothing more from the test.
        control->push(bytes);
        control->end();
        m_answer = PersonaImportFileSelection{name, bytes.size(), control->makeStream()};
        open();
        return control;
    }
    // Opens the gate with no answer stored, so pick() returns nullopt.
    void cancel() { open(); }
    void failWith(std::exception_ptr failure)
    {
        m_failure = failure;
        open();
    }

    int picks = 0;

private:
    void open()
    {
        // Taking the gate out first makes a second call a no-op, which is why the destructor can
        // call this whether or not a dialog is open.
        if (auto gate = std::exchange(m_gate, nullptr))
            gate->open();
    }

    // Null while no dialog is open; otherwise shared with the suspended pick().
    std::shared_ptr<Gate> m_gate;
    // Set just before the gate opens and emptied by the pick() that returns it.
    std::optional<PersonaImportFileSelection> m_answer;
    std::exception_ptr m_failure;
};

PersonaContent content(const QString &name)
{
    PersonaContent c;
    c.name = name;
    return c;
}

// A preview that can be confirmed: parsed, with content and version 3, the version the commit call
// is expected to carry. Tests make it unusable by changing the status or resetting the content.
PersonaImportPreview preview(QList<PersonaImportWarning> warnings = {},
                             PersonaImportFormat format = PersonaImportFormat::ovrelChatJsonV1)
{
    PersonaImportPreview p;
    p.id = QStringLiteral("import-1");
    p.format = format;
    p.status = PersonaImportStatus::parsed;
    // The content is optional, so it has to be assigned before the personality is written through
    // it.
    p.content = content(QStringLiteral("林夏"));
    p.content->personality = QStringLiteral("温和");
    p.warnings = std::move(warnings);
    p.importVersion = 3;
    return p;
}

class PersonaImportPageTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        page = std::make_unique<PersonaImportPage>(repository, picker, navigator);
        page->resize(900, 800);
        page->show();
    }
    void TearDown() override
    {
        // The page goes first, while the objects it was built on still exist; pending work and
        // deferred deletions then run here and do not reach the next test.
        page.reset();
        settle();
        runDeferredDeletes();
    }

    // findChild also finds hidden widgets, so those are turned into null: a null result means
    // absent or not shown. Visibility is judged relative to the page, whether or not the page
    // itself is on screen.
    template <typename T = QWidget> T *byKey(const QString &key) const
    {
        T *found = page->findChild<T *>(key);
        return found && found->isVisibleTo(page.get()) ? found : nullptr;
    }
    QAbstractButton *button(const char *key) const
    {
        return byKey<QAbstractButton>(QString::fromLatin1(key));
    }
    QString labelText(const char *key) const
    {
        // A label that is absent or hidden gives the same empty string as one without text.
        QLabel *label = byKey<QLabel>(QString::fromLatin1(key));
        return label ? label->text() : QString();
    }
    // Collects the texts of all descendants, hidden ones included, since only the root is checked
    // for visibility. A root that is absent or hidden gives an empty list.
    QStringList labelsUnder(const char *key) const
    {
        QStringList texts;
        if (QWidget *root = byKey(QString::fromLatin1(key)))
            for (QWidget *shown : root->findChildren<QWidget *>()) {
                if (auto *label = qobject_cast<QLabel *>(shown))
                    texts << label->text();
                // A WrappingText is no QLabel, so the selectable texts would be missing without
                // this second cast.
                if (auto *selectable = qobject_cast<WrappingText *>(shown))
                    texts << selectable->text();
            }
        return texts;
    }

    // ASSERT macros return from the function they stand in, so a failure here is recorded but the
    // calling test goes on.
    void pressPick()
    {
        QAbstractButton *pick = button("persona-import-pick-button");
        ASSERT_NE(pick, nullptr);
        ASSERT_TRUE(pick->isEnabled());
        pick->click();
        // There is no settle() before this check: the click itself has to get as far as the
        // suspended pick().
        ASSERT_TRUE(picker.isOpen());
    }
    // Picks `name` with `bytes` and answers the analysis with `answer`.
    void importFile(const QString &name, const QByteArray &bytes, PersonaImportPreview answer = preview())
    {
        pressPick();
        picker.chooseBytes(name, bytes);
        settle();
        // In this phase the repository has been called, so last() below has a call to answer.
        ASSERT_EQ(page->phase(), Phase::analyzing);
        repository.analyzePersonaImportCalls.last().succeed(std::move(answer));
        settle();
    }

    // Members are destroyed in reverse order, so these three, which the page works with, outlive
    // it even without TearDown().
    FakePersonaRepository repository;
    ScriptedPicker picker;
    RecordingNavigator navigator;
    std::unique_ptr<PersonaImportPage> page;
};

} // namespace

// Only the ending counts, after trimming and lower-casing: "persona.JSON " becomes "persona.json"
// and is taken, while "json" has no dot and "archive.json.zip" ends in .zip, so both throw.
TEST(PersonaImportFormat, TakesTheFormatFromTheTrimmedLowerCaseName)
{
    struct Case
    {
        const char *name;
        // nullopt stands for a name that formatFor() must refuse by throwing.
        std::optional<PersonaImportFormat> format;
    };
    const Case cases[] = {
        {"persona.JSON ", PersonaImportFormat::ovrelChatJsonV1},
        {" skill.Md", PersonaImportFormat::skillV1},
        {"notes.txt", PersonaImportFormat::text},
        {"persona.markdown", std::nullopt},
        {"persona.skill", std::nullopt},
        {"json", std::nullopt},
        {"archive.json.zip", std::nullopt},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        try {
            const PersonaImportFormat format = PersonaImportPage::formatFor(QString::fromUtf8(c.name));
            // Also fails when a name that should be refused is accepted, because a held value
            // never equals nullopt.
            EXPECT_EQ(std::optional(format), c.format);
        } catch (const PersonaImportFileException &error) {
            EXPECT_FALSE(c.format.has_value());
            EXPECT_EQ(error.message(), QStringLiteral("仅支持 .txt、.json 和 Skill .md 文件。"));
            EXPECT_STREQ(error.what(), "PersonaImportFileException");
        }
    }
}

TEST(PersonaImportFormat, SizesInKilobytesWithOneDecimal)
{
    // A kilobyte is 1024 bytes here: 200000 / 1024 = 195.3125, shown as 195.3. A file of exactly
    // the size limit therefore shows as 195.3 KB.
    EXPECT_EQ(PersonaImportPage::formatBytes(200000), QStringLiteral("195.3 KB"));
    EXPECT_EQ(PersonaImportPage::formatBytes(1024), QStringLiteral("1.0 KB"));
    EXPECT_EQ(PersonaImportPage::formatBytes(0), QStringLiteral("0.0 KB"));
}

TEST(PersonaImportReading, ReadsUpToTheLimitAndCancelsInEveryOutcome)
{
    {
        ScriptedByteStream control;
        // 150000 + 50000 = 200000 bytes, exactly the limit, which is still accepted.
        control.push(QByteArray(150000, 'a'));
        control.push(QByteArray(50000, 'b'));
        control.end();
        const QByteArray bytes = run(PersonaImportPage::readLimited(control.makeStream()));
        EXPECT_EQ(bytes.size(), 200000);
        EXPECT_TRUE(control.isCancelled());
    }
    {
        // One byte too many: refused at that chunk, without waiting for the rest.
        ScriptedByteStream control;
        control.push(QByteArray(150000, 'a'));
        control.push(QByteArray(50001, 'b'));
        // The stream is never ended, so the reading can finish only by refusing the second chunk,
        // where the total reaches 200001. Starting it and polling turns a reader that waits for
        // more into a failed assertion.
        auto reading = start(PersonaImportPage::readLimited(control.makeStream()));
        ASSERT_TRUE(waitUntil([&] { return reading->done; }));
        try {
            reading->get();
            ADD_FAILURE() << "200001 bytes were read";
        } catch (const PersonaImportFileException &error) {
            EXPECT_EQ(error.message(), QStringLiteral("文件超过 200 KB，请精简后重新选择。"));
        }
        EXPECT_TRUE(control.isCancelled());
    }
    {
        ScriptedByteStream control;
        control.push(QByteArray("abc"));
        control.fail(std::runtime_error("disk gone"));
        // A failure of the stream itself comes through with its own type and is not turned into a
        // PersonaImportFileException.
        EXPECT_THROW(run(PersonaImportPage::readLimited(control.makeStream())), std::runtime_error);
        EXPECT_TRUE(control.isCancelled());
    }
}

TEST_F(PersonaImportPageTest, ImportsAFileAndPopsWithTheCreatedPersona)
{
    EXPECT_EQ(page->phase(), Phase::idle);
    EXPECT_EQ(button("persona-import-pick-button")->text(), QStringLiteral("选择文件"));
    EXPECT_EQ(byKey(QStringLiteral("persona-import-confirm-button")), nullptr);
    EXPECT_NE(page->findChild<QScrollArea *>(QStringLiteral("persona-import-content")), nullptr);

    pressPick();
    EXPECT_EQ(labelsUnder("persona-import-progress"), QStringList{QStringLiteral("等待选择文件")});
    // Back is disabled while the dialog is open, so a click on it cannot leave the page during a
    // pick.
    EXPECT_FALSE(
        page->findChild<QAbstractButton *>(QStringLiteral("persona-import-back-button"))->isEnabled());
    // No chunk is pushed yet, which holds the page in the reading phase for the checks below. The
    // reported 21 bytes are about 0.02 KB and show as 0.0 KB.
    auto control = picker.choose(QStringLiteral("linxia.json"), 21);
    settle();
    EXPECT_EQ(page->phase(), Phase::reading);
    EXPECT_EQ(labelsUnder("persona-import-progress"), QStringList{QStringLiteral("正在校验文件")});
    EXPECT_EQ(labelText("persona-import-selected-file"), QStringLiteral("linxia.json · 0.0 KB"));
    // The two chunks have to reach the analysis joined, in this order, as one text.
    control->push(QByteArray("{\"name\":\"林"));
    control->push(QByteArray("夏\"}"));
    control->end();
    settle();
    ASSERT_EQ(page->phase(), Phase::analyzing);
    EXPECT_EQ(labelsUnder("persona-import-progress"), QStringList{QStringLiteral("服务端正在安全分析")});
    ASSERT_EQ(repository.analyzePersonaImportCalls.count(), 1u);
    EXPECT_EQ(repository.analyzePersonaImportCalls.args[0].format, PersonaImportFormat::ovrelChatJsonV1);
    EXPECT_EQ(repository.analyzePersonaImportCalls.args[0].text, QStringLiteral("{\"name\":\"林夏\"}"));

    // Two warnings carry a path and one does not; the path is shown in brackets only where there
    // is one.
    repository.analyzePersonaImportCalls.last().succeed(
        preview({{PersonaImportWarningCode::unknownFieldIgnored, QStringLiteral("$.voice")},
                 {PersonaImportWarningCode::valueTruncated, QStringLiteral("$.worldview")},
                 {PersonaImportWarningCode::externalResourceIgnored, std::nullopt}}));
    settle();
    ASSERT_EQ(page->phase(), Phase::ready);
    EXPECT_EQ(button("persona-import-pick-button")->text(), QStringLiteral("重新选择"));
    const QStringList previewTexts = labelsUnder("persona-import-preview");
    EXPECT_TRUE(
        previewTexts.contains(QStringLiteral("格式：OvrelChat JSON v1。确认后将按以下内容创建人格。")));
    EXPECT_TRUE(previewTexts.contains(QStringLiteral("林夏")));
    EXPECT_EQ(byKey(QStringLiteral("persona-import-no-warnings")), nullptr);
    const QStringList warnings = labelsUnder("persona-import-warnings");
    EXPECT_TRUE(warnings.contains(QStringLiteral("安全分析调整了 3 项内容")));
    EXPECT_TRUE(warnings.contains(QStringLiteral("• 已忽略不支持的字段（$.voice）")));
    EXPECT_TRUE(warnings.contains(QStringLiteral("• 部分内容已按字段上限截断（$.worldview）")));
    EXPECT_TRUE(warnings.contains(QStringLiteral("• 已忽略外部资源和链接")));

    // The pointer is used again after the click, so the same button must stay in place and only
    // change its text and its enabled state.
    auto *confirm = byKey<MainActionButton>(QStringLiteral("persona-import-confirm-button"));
    ASSERT_NE(confirm, nullptr);
    EXPECT_EQ(confirm->text(), QStringLiteral("确认导入并创建人格"));
    confirm->click();
    // Checked before any settle(): the click itself switches the phase and disables the button, so
    // a second click cannot send a second commit.
    EXPECT_EQ(page->phase(), Phase::committing);
    EXPECT_EQ(confirm->text(), QStringLiteral("正在创建人格"));
    EXPECT_FALSE(confirm->isEnabled());
    ASSERT_EQ(repository.commitPersonaImportCalls.count(), 1u);
    EXPECT_EQ(repository.commitPersonaImportCalls.args[0].importVersion, 3);

    Persona created;
    created.id = QStringLiteral("persona-9");
    repository.commitPersonaImportCalls.last().succeed(created);
    settle();
    ASSERT_EQ(navigator.calls.size(), 1u);
    EXPECT_EQ(navigator.calls[0].kind, NavigationCall::Kind::pop);
    // The created persona travels back as the extra of the pop, where the opener of the page can
    // take it.
    EXPECT_EQ(std::any_cast<Persona>(navigator.calls[0].extra).id, QStringLiteral("persona-9"));
    // Success does not lead back to ready, so the page does not offer the confirmation again while
    // it is being left.
    EXPECT_EQ(page->phase(), Phase::committing);
}

// The checks run in a fixed order: name, reported size, encoding, emptiness. "big.skill" breaks
// both the name and the size rule and must give the message about the name. "bom.md" has three
// bytes but is empty once its byte order mark is dropped. All cases share one page, so each
// refusal must also leave it ready for the next pick.
TEST_F(PersonaImportPageTest, RefusesFilesByNameSizeEncodingAndEmptiness)
{
    struct Case
    {
        const char *name;
        QByteArray bytes;
        qint64 reportedSize;
        const char *message;
    };
    const QByteArray gbk("\xC1\xD6\xCF\xC4\xA3\xAC\xC4\xE3\xBA\xC3"); // "林夏，你好" in GBK
    const Case cases[] = {
        {"big.skill", QByteArray("x"), 300000, "仅支持 .txt、.json 和 Skill .md 文件。"},
        {"big.txt", QByteArray(), 200001, "文件超过 200 KB，请精简后重新选择。"},
        {"gbk.txt", gbk, gbk.size(), "文件不是有效的 UTF-8 文本，请转换编码后重试。"},
        {"bom.md", QByteArray("\xEF\xBB\xBF"), 3, "文件内容为空，请重新选择。"},
        {"empty.txt", QByteArray(), 0, "文件内容为空，请重新选择。"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        pressPick();
        // The reported size decides before anything is read.
        auto selection = picker.choose(QString::fromUtf8(c.name), c.reportedSize);
        // Where the sizes differ the stream stays without content, because the name or the
        // reported size has to settle those cases.
        if (c.reportedSize == static_cast<qint64>(c.bytes.size())) {
            selection->push(c.bytes);
            selection->end();
        }
        settle();
        EXPECT_EQ(page->phase(), Phase::idle);
        EXPECT_EQ(page->error(), QString::fromUtf8(c.message));
        EXPECT_EQ(labelText("persona-import-error-text"), QString::fromUtf8(c.message));
        EXPECT_TRUE(button("persona-import-pick-button")->isEnabled());
        if (c.reportedSize > PersonaImportPage::sizeLimit) {
            EXPECT_FALSE(selection->wasRead());
        }
    }
    // None of the refused files may reach the service.
    EXPECT_TRUE(repository.analyzePersonaImportCalls.args.empty());
    // The name shown is that of the last file that reached reading.
    EXPECT_EQ(page->fileName(), QStringLiteral("empty.txt"));
}

TEST_F(PersonaImportPageTest, DropsOneLeadingByteOrderMarkOnly)
{
    pressPick();
    // The last escape ends at 'h' because that is no hexadecimal digit; a text beginning with a to
    // f would be read as part of it. The first mark is dropped and the second stays as U+FEFF, a
    // part of the text.
    picker.chooseBytes(QStringLiteral("two.txt"), QByteArray("\xEF\xBB\xBF\xEF\xBB\xBFhi"));
    settle();
    ASSERT_EQ(repository.analyzePersonaImportCalls.count(), 1u);
    EXPECT_EQ(repository.analyzePersonaImportCalls.args[0].text,
              QString(QChar(0xFEFF)) + QStringLiteral("hi"));
    EXPECT_EQ(repository.analyzePersonaImportCalls.args[0].format, PersonaImportFormat::text);
}

TEST_F(PersonaImportPageTest, RefusesAnExcessThatOnlyShowsWhileReading)
{
    pressPick();
    // The reported 10 bytes pass the first check, so only the count kept during reading can catch
    // the excess. The stream is not ended, so the refusal cannot depend on its end.
    auto control = picker.choose(QStringLiteral("liar.txt"), 10);
    control->push(QByteArray(200001, 'a'));
    settle();
    EXPECT_EQ(page->error(), QStringLiteral("文件超过 200 KB，请精简后重新选择。"));
    EXPECT_TRUE(control->isCancelled());
    EXPECT_TRUE(repository.analyzePersonaImportCalls.args.empty());
}

TEST_F(PersonaImportPageTest, CancellingKeepsAUsablePreviewAndAFailingFileRemovesIt)
{
    pressPick();
    picker.cancel();
    settle();
    // Cancelling leads back to the phase from before the pick: idle here, ready further down where
    // a preview exists.
    EXPECT_EQ(page->phase(), Phase::idle);
    EXPECT_TRUE(button("persona-import-pick-button")->isEnabled());

    importFile(QStringLiteral("a.json"), QByteArray("{}"), preview());
    ASSERT_EQ(page->phase(), Phase::ready);
    // preview() has no warnings by default, so the note about that is shown in place of a list.
    EXPECT_NE(byKey(QStringLiteral("persona-import-no-warnings")), nullptr);

    pressPick();
    // The earlier preview stays shown while the dialog is open, without its confirm button enabled.
    EXPECT_NE(byKey(QStringLiteral("persona-import-preview")), nullptr);
    EXPECT_FALSE(button("persona-import-confirm-button")->isEnabled());
    picker.cancel();
    settle();
    EXPECT_EQ(page->phase(), Phase::ready);
    ASSERT_NE(button("persona-import-confirm-button"), nullptr);
    EXPECT_TRUE(button("persona-import-confirm-button")->isEnabled());

    pressPick();
    // A failing dialog gives the page's own message about reading, not the text of the exception,
    // and takes the earlier preview away.
    picker.failWith(std::make_exception_ptr(std::runtime_error("dialog broke")));
    settle();
    EXPECT_EQ(page->phase(), Phase::idle);
    EXPECT_EQ(page->error(), QStringLiteral("读取文件失败，请重新选择。"));
    EXPECT_EQ(byKey(QStringLiteral("persona-import-preview")), nullptr);
    EXPECT_EQ(button("persona-import-confirm-button"), nullptr);
}

TEST_F(PersonaImportPageTest, ShowsTheServicesFailuresAndUnusablePreviews)
{
    pressPick();
    picker.chooseBytes(QStringLiteral("p.md"), QByteArray("# skill"));
    settle();
    // The message of a ChatRepositoryException is shown as it stands.
    repository.analyzePersonaImportCalls.last().fail(
        ChatRepositoryException(FailureKind::rejected, QStringLiteral("人格文件超过 200 KB，无法导入。")));
    settle();
    EXPECT_EQ(page->error(), QStringLiteral("人格文件超过 200 KB，无法导入。"));

    PersonaImportPreview rejected = preview();
    // The content is still there, so the status alone must make the preview unusable.
    rejected.status = PersonaImportStatus::rejected;
    importFile(QStringLiteral("p.md"), QByteArray("# skill"), rejected);
    EXPECT_EQ(page->phase(), Phase::idle);
    EXPECT_EQ(page->error(), QStringLiteral("服务端未生成可确认的安全预览，请重新选择文件。"));
    EXPECT_EQ(byKey(QStringLiteral("persona-import-preview")), nullptr);

    PersonaImportPreview empty = preview();
    // The reverse case: the status stays parsed and only the content is missing.
    empty.content.reset();
    importFile(QStringLiteral("p.md"), QByteArray("# skill"), empty);
    EXPECT_EQ(page->error(), QStringLiteral("服务端未生成可确认的安全预览，请重新选择文件。"));
}

TEST_F(PersonaImportPageTest, ShowsOnlyTheTextsThatAreNotBlank)
{
    PersonaImportPreview answer = preview({}, PersonaImportFormat::text);
    // Only white space here and an empty text below: both count as blank, and their headings must
    // disappear with them.
    answer.content->personality = QStringLiteral("  \n ");
    answer.content->description = QString();
    importFile(QStringLiteral("a.txt"), QByteArray("name"), answer);
    const QStringList texts = labelsUnder("persona-import-preview");
    EXPECT_TRUE(texts.contains(QStringLiteral("名称")));
    EXPECT_FALSE(texts.contains(QStringLiteral("性格")));
    EXPECT_FALSE(texts.contains(QStringLiteral("描述")));
    EXPECT_TRUE(texts.contains(QStringLiteral("格式：UTF-8 文本。确认后将按以下内容创建人格。")));
    for (auto *shown : byKey(QStringLiteral("persona-import-preview"))->findChildren<WrappingText *>())
        if (shown->text() == QStringLiteral("林夏")) {
            EXPECT_TRUE(shown->textInteractionFlags() & Qt::TextSelectableByMouse);
        }
}

TEST_F(PersonaImportPageTest, ALongLineWithoutSpacesWrapsInsideTheColumn)
{
    PersonaImportPreview answer = preview({}, PersonaImportFormat::text);
    // 400 characters without a space give no place to break between words, so the line fits only
    // if it is broken inside the word.
    const QString unbroken = QString(400, QLatin1Char('x'));
    answer.content->description =
        QStringLiteral("见 https://example.com/") + unbroken + QStringLiteral(" 结束");
    importFile(QStringLiteral("a.txt"), QByteArray("name"), answer);
    // The preview holds several WrappingText widgets; the one meant is found by its full text.
    WrappingText *shown = nullptr;
    for (auto *candidate : byKey(QStringLiteral("persona-import-preview"))->findChildren<WrappingText *>())
        if (candidate->text() == *answer.content->description)
            shown = candidate;
    ASSERT_NE(shown, nullptr);
    QWidget *field = shown->parentWidget();
    // Within the field's width, on several lines, all of them shown: the widget is as tall as its text.
    EXPECT_LE(shown->geometry().right(), field->width() - 1);
    // More than three lines high, which shows that the text was wrapped and not cut off at one
    // line.
    EXPECT_GT(shown->height(), 3 * shown->fontMetrics().lineSpacing());
    EXPECT_GE(shown->height(), int(shown->document()->size().height()));
    EXPECT_LE(int(shown->document()->idealWidth()), shown->viewport()->width());
}

TEST_F(PersonaImportPageTest, AFailedCommitKeepsThePreviewForAnotherTry)
{
    importFile(QStringLiteral("a.json"), QByteArray("{}"));
    // click() runs through to the repository call, so last() is already the new commit without a
    // settle().
    button("persona-import-confirm-button")->click();
    repository.commitPersonaImportCalls.last().fail(ChatRepositoryException(
        FailureKind::conflict, QStringLiteral("内容已在其他设备更新，请刷新后重试。")));
    settle();
    EXPECT_EQ(page->phase(), Phase::ready);
    EXPECT_EQ(page->error(), QStringLiteral("内容已在其他设备更新，请刷新后重试。"));
    ASSERT_NE(byKey(QStringLiteral("persona-import-preview")), nullptr);

    button("persona-import-confirm-button")->click();
    // The old error goes away when the next try starts, not when it ends.
    EXPECT_FALSE(page->error().has_value());
    // Any other kind of exception gives the page's fixed message; "odd" is not shown.
    repository.commitPersonaImportCalls.last().fail(std::runtime_error("odd"));
    settle();
    EXPECT_EQ(page->error(), QStringLiteral("创建人格失败，请稍后重试。"));
    EXPECT_EQ(repository.commitPersonaImportCalls.count(), 2u);
    EXPECT_TRUE(navigator.calls.empty());

    page->findChild<QAbstractButton *>(QStringLiteral("persona-import-back-button"))->click();
    ASSERT_EQ(navigator.calls.size(), 1u);
    // Leaving by the back button hands over no persona, unlike the pop after a successful import.
    EXPECT_FALSE(navigator.calls[0].extra.has_value());
}

TEST_F(PersonaImportPageTest, DestroyedWhileWaitingChangesNothing)
{
    pressPick();
    picker.chooseBytes(QStringLiteral("a.json"), QByteArray("{}"));
    settle();
    page.reset();
    // The recorded call outlives the page. Its late answer must not touch the destroyed page.
    repository.analyzePersonaImportCalls.last().succeed(preview());
    settle();

    page = std::make_unique<PersonaImportPage>(repository, picker, navigator);
    page->show();
    pressPick();
    page.reset();
    // The dialog outlives the page as well: the file arrives after the page is gone and must not
    // be analyzed, so the count stays at the one call from the first half.
    picker.chooseBytes(QStringLiteral("a.json"), QByteArray("{}"));
    settle();
    EXPECT_EQ(repository.analyzePersonaImportCalls.count(), 1u);
    EXPECT_TRUE(navigator.calls.empty());
}

TEST_F(PersonaImportPageTest, PushedTheFileButtonHasTheFocusAndKeepsItWhileAFileIsChosen)
{
    // With this page gone, the pushed one is the only page that uses the picker.
    page.reset();
    PushedPage window;
    auto *pushed = window.push(new PersonaImportPage(repository, picker, navigator));
    // Looked up anew on each use, because the button is replaced while the progress is shown and a
    // kept pointer would go stale.
    const auto pick = [pushed] {
        return pushed->findChild<QWidget *>(QStringLiteral("persona-import-pick-button"));
    };
    EXPECT_EQ(PushedPage::focused(), pick());
    // Space opens the picker; the button gives way to the progress and the focus stays in the page.
    PushedPage::press(Qt::Key_Space);
    ASSERT_TRUE(picker.isOpen());
    // Qt passes the focus on when the focused widget disappears; the back button must not be the
    // one that gets it.
    EXPECT_NE(PushedPage::focused(),
              pushed->findChild<QWidget *>(QStringLiteral("persona-import-back-button")));
    picker.cancel();
    settle();
    EXPECT_EQ(PushedPage::focused(), pick()) << "back on the new file button";
    EXPECT_TRUE(navigator.calls.empty());
}

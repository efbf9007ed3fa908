/*
 * Checks the emoji settings page at two levels: its static parsing, formatting and validation
 * rules through tables of inputs, then the live widget against a fake repository and a recording
 * navigator. In the page tests a read is issued as soon as the page is shown, and the test itself
 * decides when and how each read or save is answered. That makes the states in between, such as
 * loading and saving, open to inspection. Answers take effect at once, so fields, messages and
 * recorded calls are checked right after them. Each save carries the preferences last loaded as
 * well as the change, so the version it is based on can be checked too.
 */
#include "emoji_settings_fixture.h"
#include "features/emoji/emoji_settings_page.h"
#include "support/recording_navigator.h"
#include "support/task_runner.h"
#include "support/wheel_rule.h"
#include "widgets/buttons.h"
#include "widgets/progress_ring.h"
#include "widgets/snack_bar_host.h"
#include "widgets/switch_button.h"
#include "widgets/text_field.h"

#include <QLabel>
#include <QLineEdit>
#include <QRadioButton>
#include <QSlider>
#include <QTest>
#include <QToolButton>
#include <gtest/gtest.h>
#include <memory>

using namespace ovrel;
using namespace ovrel::test;

namespace {

using Mode = EmojiGenerationAuthorizationMode;

// ---- the pure rules

TEST(EmojiSettingsRules, MoneyTextsRoundTrip)
{
    // Amounts are counted in hundredths of a yuan. Whole yuan drop the decimals, so 1200 gives
    // "12", while anything else keeps two digits, so 1250 gives "12.50" and not "12.5". No limit
    // is an empty text, which keeps it apart from a limit of 0.
    EXPECT_EQ(EmojiSettingsPage::formatMinor(std::nullopt), QString());
    EXPECT_EQ(EmojiSettingsPage::formatMinor(5), QStringLiteral("0.05"));
    EXPECT_EQ(EmojiSettingsPage::formatMinor(1200), QStringLiteral("12"));
    EXPECT_EQ(EmojiSettingsPage::formatMinor(1250), QStringLiteral("12.50"));
    EXPECT_EQ(EmojiSettingsPage::formatMinor(0), QStringLiteral("0"));

    // Parsing is more lenient than validation: it trims blanks and takes "12." as 1200, a text
    // that costError refuses. One decimal digit means tenths, so "12.5" is 1250 while "12.05" is
    // 1205.
    const struct
    {
        const char *text;
        std::optional<qint64> minor;
    } parses[] = {{"12.5", 1250},       {"12.05", 1205}, {"0.05", 5},
                  {"12", 1200},         {" 7 ", 700},    {"", std::nullopt},
                  {"  ", std::nullopt}, {"12.", 1200},   {"9999999.99", 999999999}};
    for (const auto &c : parses)
        EXPECT_EQ(EmojiSettingsPage::parseMinor(QString::fromUtf8(c.text)), c.minor) << c.text;

    // What the typing filter lets through but names no yuan.
    EXPECT_FALSE(EmojiSettingsPage::isReadableMinor(QStringLiteral(".")));
    EXPECT_FALSE(EmojiSettingsPage::isReadableMinor(QStringLiteral(".5")));
    // An empty text counts as readable because it has a meaning of its own, no limit. A save from
    // hidden fields depends on this difference.
    EXPECT_TRUE(EmojiSettingsPage::isReadableMinor(QStringLiteral("")));
}

TEST(EmojiSettingsRules, FieldRulesTable)
{
    const QString jobsError = QStringLiteral("请输入 1 至 1000");
    // Both ends of 1 to 1000 are allowed and a count is required, so an empty text is an error
    // here, unlike for costs. Leading zeros don't matter: "0010" is read as 10.
    const struct
    {
        const char *text;
        bool valid;
    } jobs[] = {{"0", false}, {"1", true}, {"1000", true}, {"1001", false}, {"", false}, {"0010", true}};
    for (const auto &c : jobs)
        EXPECT_EQ(EmojiSettingsPage::jobsError(QString::fromUtf8(c.text)),
                  c.valid ? std::nullopt : std::optional(jobsError))
            << c.text;

    const QString costError = QStringLiteral("请输入有效金额");
    // Up to seven whole digits and two decimals. A blank text is valid because a cost limit is
    // optional.
    const struct
    {
        const char *text;
        bool valid;
    } costs[] = {{"1234567.89", true}, {"1.234", false}, {"12.", false}, {"12345678", false},
                 {"", true},           {"  ", true},     {"0.5", true},  {".", false}};
    for (const auto &c : costs)
        EXPECT_EQ(EmojiSettingsPage::costError(QString::fromUtf8(c.text)),
                  c.valid ? std::nullopt : std::optional(costError))
            << c.text;

    // The typing filter judges a text that may be half finished, so it must let "." and "1234567."
    // through even though costError refuses such texts at saving. It stops only what further
    // typing could not repair, such as a third decimal or a second dot.
    const struct
    {
        const char *text;
        bool allowed;
    } typing[] = {{"", true},       {".", true},       {"1234567.", true},
                  {"12.34", true},  {"12.345", false}, {"12345678", false},
                  {"1.2.3", false}, {"-1", false},     {"1 ", false}};
    for (const auto &c : typing)
        EXPECT_EQ(EmojiSettingsPage::isCostTypingAllowed(QString::fromUtf8(c.text)), c.allowed) << c.text;

    // 560 is the first width that puts the budget fields side by side.
    EXPECT_FALSE(EmojiSettingsPage::budgetSideBySide(559));
    EXPECT_TRUE(EmojiSettingsPage::budgetSideBySide(560));
}

TEST(EmojiSettingsRules, SliderHoldsTheStoredValueWithinItsRange)
{
    // The slider covers 50 to 95 and clamps what lies outside, so 0.3 sits at 50 and 1.0 at 95.
    EXPECT_EQ(EmojiSettingsPage::sliderPosition(0.3), 50);
    EXPECT_EQ(EmojiSettingsPage::sliderPosition(0.75), 75);
    EXPECT_EQ(EmojiSettingsPage::sliderPosition(1.0), 95);
    // The text is not clamped as the slider is, so the user reads the real stored value. It rounds
    // to the nearest percent: 0.555 becomes 56%.
    EXPECT_EQ(EmojiSettingsPage::percentText(0.3), QStringLiteral("30%"));
    EXPECT_EQ(EmojiSettingsPage::percentText(0.555), QStringLiteral("56%"));
    EXPECT_EQ(EmojiSettingsPage::percentText(1.0), QStringLiteral("100%"));
}

// ---- the page

class EmojiSettingsPageTest : public ::testing::Test
{
protected:
    // The page goes first, so that answering the calls a test left open cannot change a live page.
    // The repository still exists at that point because it is a member of the fixture.
    void TearDown() override
    {
        page.reset();
        repository.answerEverything();
        settle();
    }

    // Builds a new page in place of an earlier one. Its read is already recorded when this returns
    // but has no answer yet, so the caller has to succeed or fail it.
    EmojiSettingsPage *show(int width = 900)
    {
        page = std::make_unique<EmojiSettingsPage>(repository, navigator);
        page->resize(width, 1400);
        page->show();
        return page.get();
    }

    // Shown and loaded with `stored`.
    EmojiSettingsPage *loaded(const EmojiPreferences &stored = storedPreferences())
    {
        show();
        repository.getEmojiPreferencesCalls.last().succeed(stored);
        return page.get();
    }

    // Finds a child of the page by object name and type. A miss is reported without ending the
    // test and still returns nullptr, so a caller that uses the pointer needs a name that exists.
    template <typename T = QWidget> T *key(const char *name) const
    {
        T *found = page->findChild<T *>(QString::fromLatin1(name));
        EXPECT_NE(found, nullptr) << name;
        return found;
    }
    // Visibility is asked relative to the page, so it reflects what the page itself hides and not
    // the state of the window.
    bool visible(const char *name) const { return key(name)->isVisibleTo(page.get()); }
    QLineEdit *edit(const char *name) const { return key<QLineEdit>(name); }
    void chooseMode(const char *name) { key<QRadioButton>(name)->click(); }
    // click() does nothing on a disabled button, so a save during a running save passes through
    // here without effect.
    void save() { key<QPushButton>("emoji-settings-save-button")->click(); }
    QString message() const { return page->snackBars()->currentMessage().value_or(QString()); }
    // The change of the latest save. At least one save must have been sent, since back() needs a
    // non-empty list; tests assert the count first where that is in doubt.
    const EmojiPreferencesChange &sent() const
    {
        return repository.replaceEmojiPreferencesCalls.args.back().change;
    }

    FakeEmojiRepository repository;
    RecordingNavigator navigator;
    // Declared last and so destroyed first, before the repository and the navigator it was built
    // with.
    std::unique_ptr<EmojiSettingsPage> page;
};

TEST_F(EmojiSettingsPageTest, BeforeTheFirstAnswerOnlyTheRingShowsAndTheDefaultsHold)
{
    show();
    ASSERT_EQ(repository.getEmojiPreferencesCalls.count(), 1u);
    EXPECT_TRUE(visible("emoji-settings-loading"));
    EXPECT_FALSE(visible("emoji-settings-save-button"));
    EXPECT_FALSE(visible("emoji-settings-retry-button"));
    EXPECT_TRUE(page->isLoading());
    // These defaults differ from the stored preferences in mode, both switches and confidence, so
    // the checks after the answer cannot pass on values that were never replaced.
    EXPECT_EQ(page->mode(), Mode::askEveryTime);
    EXPECT_TRUE(page->autoSendReviewedAssets());
    EXPECT_FALSE(page->automaticGenerationEnabled());
    EXPECT_EQ(page->minimumMatchConfidence(), 0.75);

    repository.getEmojiPreferencesCalls.last().succeed(storedPreferences());
    EXPECT_FALSE(visible("emoji-settings-loading"));
    EXPECT_TRUE(visible("emoji-settings-save-button"));
    EXPECT_EQ(page->mode(), Mode::allowSession);
    EXPECT_TRUE(key<QRadioButton>("emoji-mode-allow-session")->isChecked());
    EXPECT_FALSE(key<Switch>("emoji-auto-send-reviewed-switch")->isChecked());
    EXPECT_TRUE(key<Switch>("emoji-automatic-generation-switch")->isChecked());
    EXPECT_EQ(edit("emoji-daily-jobs")->text(), QStringLiteral("4"));
    EXPECT_EQ(edit("emoji-monthly-jobs")->text(), QStringLiteral("40"));
    EXPECT_EQ(edit("emoji-daily-cost")->text(), QStringLiteral("12"));
    EXPECT_EQ(edit("emoji-monthly-cost")->text(), QStringLiteral("12.50"));
    EXPECT_EQ(key<QSlider>("emoji-confidence-slider")->value(), 80);
}

TEST_F(EmojiSettingsPageTest, FailedReadShowsItsMessageAndRetryLoadsAgain)
{
    show();
    // A repository exception brings a text meant for the user, which is shown as it stands. Any
    // other exception, like the runtime_error further down, is replaced by the page's general
    // message.
    repository.getEmojiPreferencesCalls.last().fail(
        ChatRepositoryException(FailureKind::rejected, QStringLiteral("不可用")));
    EXPECT_TRUE(visible("emoji-settings-retry-button"));
    EXPECT_EQ(key<QLabel>("emoji-settings-load-error")->text(), QStringLiteral("不可用"));
    EXPECT_FALSE(visible("emoji-settings-save-button"));

    // Retry issues a new read and goes back to the ring, so the second failure has to bring the
    // error view up again.
    key<QPushButton>("emoji-settings-retry-button")->click();
    ASSERT_EQ(repository.getEmojiPreferencesCalls.count(), 2u);
    EXPECT_TRUE(visible("emoji-settings-loading"));
    repository.getEmojiPreferencesCalls.last().fail(std::runtime_error("socket"));
    EXPECT_EQ(key<QLabel>("emoji-settings-load-error")->text(),
              QStringLiteral("智能表情设置加载失败，请检查网络后重试。"));

    key<QPushButton>("emoji-settings-retry-button")->click();
    repository.getEmojiPreferencesCalls.last().succeed(storedPreferences());
    EXPECT_TRUE(visible("emoji-settings-save-button"));
    EXPECT_FALSE(page->loadError().has_value());
}

TEST_F(EmojiSettingsPageTest, AutoWithinBudgetFillsOnlyJobFieldsThatHoldNoCount)
{
    // The stored mode is allowSession, which hides the budget fields. They still exist and hold
    // text, so they can be edited before the mode changes.
    loaded();
    EXPECT_FALSE(visible("emoji-daily-jobs"));
    edit("emoji-daily-jobs")->clear();
    // A count of 0 is treated like an empty field: on entering the mode the daily field gets 1 and
    // the monthly one 10.
    edit("emoji-monthly-jobs")->setText(QStringLiteral("0"));
    chooseMode("emoji-mode-auto-within-budget");
    EXPECT_EQ(page->mode(), Mode::autoWithinBudget);
    EXPECT_TRUE(visible("emoji-daily-jobs"));
    EXPECT_EQ(edit("emoji-daily-jobs")->text(), QStringLiteral("1"));
    EXPECT_EQ(edit("emoji-monthly-jobs")->text(), QStringLiteral("10"));

    edit("emoji-daily-jobs")->setText(QStringLiteral("3"));
    edit("emoji-monthly-jobs")->setText(QStringLiteral("30"));
    // The mode has to be left and entered again, because filling happens on the change. The counts
    // 3 and 30 must survive it.
    chooseMode("emoji-mode-allow-session");
    chooseMode("emoji-mode-auto-within-budget");
    EXPECT_EQ(edit("emoji-daily-jobs")->text(), QStringLiteral("3"));
    EXPECT_EQ(edit("emoji-monthly-jobs")->text(), QStringLiteral("30"));
}

TEST_F(EmojiSettingsPageTest, AskEveryTimeTurnsGenerationOffHidesItsSwitchAndSendsFalse)
{
    loaded();
    EXPECT_TRUE(visible("emoji-automatic-generation-switch"));
    // Choosing this mode changes the value itself and doesn't just hide the switch. Otherwise the
    // stored true would still be sent with the save.
    chooseMode("emoji-mode-ask-every-time");
    EXPECT_FALSE(page->automaticGenerationEnabled());
    EXPECT_FALSE(visible("emoji-automatic-generation-switch"));
    save();
    ASSERT_EQ(repository.replaceEmojiPreferencesCalls.count(), 1u);
    EXPECT_FALSE(sent().automaticGenerationEnabled);
    EXPECT_EQ(sent().generationAuthorizationMode, Mode::askEveryTime);
    // The save names the version it was based on, here the 3 that was loaded.
    EXPECT_EQ(repository.replaceEmojiPreferencesCalls.args.back().current.version, 3);

    // Back to a mode that shows it: the switch is off until the user turns it on.
    repository.replaceEmojiPreferencesCalls.last().succeed(storedPreferences(4));
    // The answer above has put the page back to allowSession with generation on. Passing through
    // askEveryTime turns it off, and returning must not bring the old value back.
    chooseMode("emoji-mode-ask-every-time");
    chooseMode("emoji-mode-allow-session");
    EXPECT_FALSE(key<Switch>("emoji-automatic-generation-switch")->isChecked());
    key<Switch>("emoji-automatic-generation-switch")->click();
    EXPECT_TRUE(page->automaticGenerationEnabled());
}

TEST_F(EmojiSettingsPageTest, MonthlyLimitsBelowTheDailyOnesAreRefused)
{
    loaded();
    chooseMode("emoji-mode-auto-within-budget");
    // Equal limits are allowed, only a lower monthly one is refused. Costs are compared just when
    // both are given: "10" against "9.99" is 1000 against 999 and refused, while an empty side
    // means no limit and passes.
    const struct
    {
        const char *dailyJobs, *monthlyJobs, *dailyCost, *monthlyCost;
        bool refused;
    } cases[] = {
        {"5", "3", "", "", true},      {"5", "5", "", "", false},   {"5", "6", "10", "9.99", true},
        {"5", "6", "10", "10", false}, {"5", "6", "10", "", false}, {"5", "6", "", "1", false},
    };
    for (const auto &c : cases) {
        edit("emoji-daily-jobs")->setText(QString::fromUtf8(c.dailyJobs));
        edit("emoji-monthly-jobs")->setText(QString::fromUtf8(c.monthlyJobs));
        edit("emoji-daily-cost")->setText(QString::fromUtf8(c.dailyCost));
        edit("emoji-monthly-cost")->setText(QString::fromUtf8(c.monthlyCost));
        // Clears the message of the row before, so that the text checked below must come from this
        // save.
        page->snackBars()->hideCurrent();
        const std::size_t before = repository.replaceEmojiPreferencesCalls.count();
        save();
        if (c.refused) {
            EXPECT_EQ(repository.replaceEmojiPreferencesCalls.count(), before)
                << c.monthlyJobs << " " << c.monthlyCost;
            EXPECT_EQ(message(), QStringLiteral("月度限制不能低于每日限制。"));
        } else {
            ASSERT_EQ(repository.replaceEmojiPreferencesCalls.count(), before + 1)
                << c.monthlyJobs << " " << c.monthlyCost;
            EXPECT_EQ(sent().generationBudget.daily.maxJobs, QString::fromUtf8(c.dailyJobs).toLongLong());
            EXPECT_EQ(sent().generationBudget.monthly.maxCostMinor,
                      EmojiSettingsPage::parseMinor(QString::fromUtf8(c.monthlyCost)));
            // Ends the save so that the next row can send one. A failure keeps the mode and the
            // input, whereas a success with the stored preferences would return to allowSession
            // and hide the fields.
            repository.replaceEmojiPreferencesCalls.last().fail(std::runtime_error("later"));
        }
    }
}

TEST_F(EmojiSettingsPageTest, InvalidShownFieldsShowTheirErrorsAndNothingIsSent)
{
    loaded();
    chooseMode("emoji-mode-auto-within-budget");
    // setText goes past the typing filter, which would have stopped "1.234" at "1.23". This is how
    // an invalid cost reaches the check made on saving.
    edit("emoji-daily-jobs")->setText(QStringLiteral("1001"));
    edit("emoji-monthly-cost")->setText(QStringLiteral("1.234"));
    save();
    EXPECT_TRUE(repository.replaceEmojiPreferencesCalls.args.empty());
    // The TextField that shows the error sits two parents above its line edit. The cast gives
    // nullptr if that nesting changes, which the assertion below catches.
    const auto field = [this](const char *name) {
        return qobject_cast<TextField *>(edit(name)->parentWidget()->parentWidget());
    };
    ASSERT_NE(field("emoji-daily-jobs"), nullptr);
    EXPECT_EQ(field("emoji-daily-jobs")->errorText(), QStringLiteral("请输入 1 至 1000"));
    EXPECT_EQ(field("emoji-monthly-cost")->errorText(), QStringLiteral("请输入有效金额"));
    // The stored 40 is within 1 to 1000, so its field has no error even though it is below the
    // daily 1001.
    EXPECT_FALSE(field("emoji-monthly-jobs")->errorText().has_value());

    // Typing keeps only what the fields allow.
    edit("emoji-daily-jobs")->clear();
    // Each key is judged alone and a refused one leaves the text as it was: the "a" is dropped,
    // then "5" and "6" are refused because four digits are already there.
    QTest::keyClicks(edit("emoji-daily-jobs"), QStringLiteral("12a3456"));
    EXPECT_EQ(edit("emoji-daily-jobs")->text(), QStringLiteral("1234"));
    edit("emoji-monthly-cost")->clear();
    QTest::keyClicks(edit("emoji-monthly-cost"), QStringLiteral("12345678"));
    EXPECT_EQ(edit("emoji-monthly-cost")->text(), QStringLiteral("1234567"));
    edit("emoji-monthly-cost")->clear();
    // The second dot is refused, "3" fills the second decimal, and "4" and "5" no longer fit.
    QTest::keyClicks(edit("emoji-monthly-cost"), QStringLiteral("1.2.345"));
    EXPECT_EQ(edit("emoji-monthly-cost")->text(), QStringLiteral("1.23"));
}

TEST_F(EmojiSettingsPageTest, HiddenBudgetFieldsAreNotValidatedButStillSent)
{
    loaded();
    // A 0 would be an error in a shown field. Hidden, it is still a readable number and is sent as
    // 0, not replaced by the stored 4.
    edit("emoji-daily-jobs")->setText(QStringLiteral("0"));
    edit("emoji-monthly-jobs")->setText(QStringLiteral("2"));
    edit("emoji-daily-cost")->setText(QStringLiteral("12.5"));
    edit("emoji-monthly-cost")->setText(QStringLiteral(""));
    save();
    ASSERT_EQ(repository.replaceEmojiPreferencesCalls.count(), 1u);
    EXPECT_EQ(sent().generationBudget.daily, (EmojiBudgetWindow{0, 1250}));
    EXPECT_EQ(sent().generationBudget.monthly, (EmojiBudgetWindow{2, std::nullopt}));
    EXPECT_EQ(sent().generationAuthorizationMode, Mode::allowSession);
    EXPECT_TRUE(sent().automaticGenerationEnabled);
}

TEST_F(EmojiSettingsPageTest, HiddenUnreadableTextsSendTheStoredWindow)
{
    loaded();
    // The mode must be entered before the fields are cleared, since entering it fills empty job
    // fields with 1 and 10.
    chooseMode("emoji-mode-auto-within-budget");
    edit("emoji-daily-jobs")->clear();
    edit("emoji-daily-cost")->clear();
    // A lone dot passes the typing filter but cannot be read as an amount, so the stored cost
    // stands in for it. The empty monthly cost is readable and therefore replaces the stored 1250
    // with no limit.
    QTest::keyClicks(edit("emoji-daily-cost"), QStringLiteral("."));
    edit("emoji-monthly-jobs")->clear();
    edit("emoji-monthly-cost")->clear();
    chooseMode("emoji-mode-allow-session");
    save();
    ASSERT_EQ(repository.replaceEmojiPreferencesCalls.count(), 1u);
    // Daily: both unreadable, the stored 4 and 12. Monthly: no jobs, and an empty cost is no limit.
    EXPECT_EQ(sent().generationBudget.daily, (EmojiBudgetWindow{4, 1200}));
    EXPECT_EQ(sent().generationBudget.monthly, (EmojiBudgetWindow{40, std::nullopt}));
}

TEST_F(EmojiSettingsPageTest, TheSliderTakesTheWheelOnlyWithTheFocus)
{
    loaded();
    page->resize(900, 480);
    settle();
    expectWheelRuleOnEveryControl(page.get(), 1);
}

TEST_F(EmojiSettingsPageTest, StoredConfidenceOutsideTheRangeIsSavedUnchangedUntilTheSliderMoves)
{
    EmojiPreferences stored = storedPreferences();
    // Below the slider's lowest position, so slider and stored value must disagree.
    stored.minimumMatchConfidence = 0.3;
    loaded(stored);
    auto *slider = key<QSlider>("emoji-confidence-slider");
    EXPECT_EQ(slider->value(), 50);
    EXPECT_EQ(key<QLabel>("emoji-confidence-value")->text(), QStringLiteral("30%"));
    EXPECT_EQ(slider->accessibleDescription(), QStringLiteral("30%"));
    EXPECT_EQ(slider->accessibleName(), QStringLiteral("最低匹配置信度"));
    // The page has to send the value it holds. Reading it back from the slider would turn 0.3 into
    // 0.5 without the user touching anything.
    save();
    ASSERT_EQ(repository.replaceEmojiPreferencesCalls.count(), 1u);
    EXPECT_EQ(sent().minimumMatchConfidence, 0.3);
    repository.replaceEmojiPreferencesCalls.last().fail(std::runtime_error("later"));

    // One step is 5, counted from the slider's position and not from the stored 30%, so 50 becomes
    // 55. From here on the slider's value is the one saved.
    slider->triggerAction(QAbstractSlider::SliderSingleStepAdd);
    EXPECT_EQ(key<QLabel>("emoji-confidence-value")->text(), QStringLiteral("55%"));
    save();
    EXPECT_EQ(sent().minimumMatchConfidence, 0.55);
    repository.replaceEmojiPreferencesCalls.last().fail(std::runtime_error("later"));

    // A drag between positions lands on the nearer one.
    slider->setValue(63);
    // Positions lie 5 apart; 63 is 2 away from 65 and 3 away from 60.
    EXPECT_EQ(slider->value(), 65);
    EXPECT_EQ(page->minimumMatchConfidence(), 0.65);
}

TEST_F(EmojiSettingsPageTest, WhileSavingOnlyTheTextFieldsStayOpen)
{
    loaded();
    // Turns the stored false into true, so the request below shows that the click was taken up.
    key<Switch>("emoji-auto-send-reviewed-switch")->click();
    save();
    ASSERT_EQ(repository.replaceEmojiPreferencesCalls.count(), 1u);
    EXPECT_TRUE(sent().autoSendReviewedAssets);
    EXPECT_TRUE(page->isSaving());
    auto *button = key<OvrelButton>("emoji-settings-save-button");
    EXPECT_FALSE(button->isEnabled());
    EXPECT_EQ(button->text(), QStringLiteral("正在保存"));
    auto *ring = button->findChild<ProgressRing *>();
    ASSERT_NE(ring, nullptr);
    EXPECT_TRUE(ring->isVisibleTo(page.get()));
    EXPECT_EQ(ring->diameter(), 18);
    EXPECT_FALSE(key("emoji-auto-send-reviewed-switch")->isEnabled());
    EXPECT_FALSE(key("emoji-automatic-generation-switch")->isEnabled());
    EXPECT_FALSE(key("emoji-confidence-slider")->isEnabled());
    EXPECT_TRUE(edit("emoji-daily-jobs")->isEnabled());
    // A click on another mode has no effect during a save: neither the page's mode nor the checked
    // button may move, or the two would disagree.
    chooseMode("emoji-mode-auto-within-budget");
    EXPECT_EQ(page->mode(), Mode::allowSession);
    EXPECT_TRUE(key<QRadioButton>("emoji-mode-allow-session")->isChecked());
    // A second save while the first is open must not reach the repository.
    save();
    EXPECT_EQ(repository.replaceEmojiPreferencesCalls.count(), 1u);

    // The answer becomes the page's new stored state, including version 4, which the next save
    // will be based on.
    EmojiPreferences answer = storedPreferences(4);
    answer.autoSendReviewedAssets = true;
    repository.replaceEmojiPreferencesCalls.last().succeed(answer);
    EXPECT_FALSE(page->isSaving());
    EXPECT_EQ(message(), QStringLiteral("智能表情设置已保存。"));
    EXPECT_EQ(button->text(), QStringLiteral("保存设置"));
    EXPECT_FALSE(ring->isVisibleTo(page.get()));
    EXPECT_TRUE(key("emoji-confidence-slider")->isEnabled());
    EXPECT_EQ(page->preferences()->version, 4);
}

TEST_F(EmojiSettingsPageTest, ConflictLoadsTheStoredVersionThenTellsTheUser)
{
    loaded();
    chooseMode("emoji-mode-auto-within-budget");
    save();
    // A conflict is not answered by sending again. It ends the save and starts a read, so the
    // count goes from 1 to 2 at once.
    repository.replaceEmojiPreferencesCalls.last().fail(ChatRepositoryException(
        FailureKind::conflict, QStringLiteral("内容已在其他设备更新，请刷新后重试。")));
    ASSERT_EQ(repository.getEmojiPreferencesCalls.count(), 2u);
    EXPECT_TRUE(visible("emoji-settings-loading"));
    EXPECT_FALSE(page->isSaving());

    EmojiPreferences newer = storedPreferences(9);
    newer.generationAuthorizationMode = Mode::askEveryTime;
    newer.automaticGenerationEnabled = false;
    newer.generationBudget.daily = {7, std::nullopt};
    repository.getEmojiPreferencesCalls.last().succeed(newer);
    // The message waits for the read to succeed, since it says that the latest version has been
    // loaded. The mode the user had picked is given up for the newer stored one.
    EXPECT_EQ(message(), QStringLiteral("设置已在其他设备更新，已载入最新版本。"));
    EXPECT_EQ(page->mode(), Mode::askEveryTime);
    EXPECT_EQ(edit("emoji-daily-jobs")->text(), QStringLiteral("7"));
    EXPECT_EQ(edit("emoji-daily-cost")->text(), QString());

    // Saving again now works from version 9; with the old 3 it would be based on outdated
    // preferences.
    save();
    ASSERT_EQ(repository.replaceEmojiPreferencesCalls.count(), 2u);
    EXPECT_EQ(repository.replaceEmojiPreferencesCalls.args.back().current.version, 9);
}

TEST_F(EmojiSettingsPageTest, OtherSaveFailuresKeepTheInput)
{
    loaded();
    chooseMode("emoji-mode-auto-within-budget");
    edit("emoji-daily-jobs")->setText(QStringLiteral("6"));
    save();
    // Unlike a conflict, a rejection starts no read, because loading would overwrite what the user
    // typed. The read count stays at 1.
    repository.replaceEmojiPreferencesCalls.last().fail(
        ChatRepositoryException(FailureKind::rejected, QStringLiteral("额度无效")));
    EXPECT_EQ(message(), QStringLiteral("额度无效"));
    EXPECT_FALSE(page->isSaving());
    EXPECT_EQ(repository.getEmojiPreferencesCalls.count(), 1u);
    EXPECT_EQ(page->mode(), Mode::autoWithinBudget);
    EXPECT_EQ(edit("emoji-daily-jobs")->text(), QStringLiteral("6"));

    save();
    repository.replaceEmojiPreferencesCalls.last().fail(std::runtime_error("socket"));
    EXPECT_EQ(message(), QStringLiteral("设置保存失败，请检查网络后重试。"));
    EXPECT_EQ(edit("emoji-daily-jobs")->text(), QStringLiteral("6"));
    EXPECT_TRUE(key("emoji-settings-save-button")->isEnabled());
}

TEST_F(EmojiSettingsPageTest, APageGoneWhileLoadingOrSavingTakesNoAnswer)
{
    // Destroys the page between request and answer. The answer then arrives with no page to take
    // it and must do nothing.
    show();
    page.reset();
    repository.getEmojiPreferencesCalls.last().succeed(storedPreferences());

    loaded();
    save();
    page.reset();
    // On a living page a conflict would start another read, so an unchanged count shows that the
    // answer was dropped.
    repository.replaceEmojiPreferencesCalls.last().fail(ChatRepositoryException(
        FailureKind::conflict, QStringLiteral("内容已在其他设备更新，请刷新后重试。")));
    EXPECT_EQ(repository.getEmojiPreferencesCalls.count(), 2u); // the second page's read, no reload

    // The same for a successful save, on a third page.
    loaded();
    save();
    page.reset();
    repository.replaceEmojiPreferencesCalls.last().succeed(storedPreferences(5));
    settle();
}

TEST_F(EmojiSettingsPageTest, BackPopsAndTheBudgetFieldsFollowTheWidth)
{
    loaded();
    navigator.canPopAnswer = true;
    key<QToolButton>("emoji-settings-back-button")->click();
    ASSERT_EQ(navigator.calls.size(), 1u);
    EXPECT_EQ(navigator.calls[0].kind, NavigationCall::Kind::pop);

    // The budget fields are shown only in this mode, so it has to be chosen before their positions
    // mean anything.
    chooseMode("emoji-mode-auto-within-budget");
    // Both positions are mapped to the page so that they can be compared whatever parents the
    // fields have. settle() comes first in each call, ahead of reading positions after a resize.
    const auto sideBySide = [this] {
        settle();
        const QPoint daily = edit("emoji-daily-jobs")->mapTo(page.get(), QPoint());
        const QPoint monthly = edit("emoji-monthly-jobs")->mapTo(page.get(), QPoint());
        return daily.y() == monthly.y() && monthly.x() > daily.x();
    };
    EXPECT_TRUE(sideBySide());
    // 500 is under the limit of 560 and stacks the fields. Going back to 900 shows that the change
    // works in both directions.
    page->resize(500, 1400);
    EXPECT_FALSE(sideBySide());
    page->resize(900, 1400);
    EXPECT_TRUE(sideBySide());
}

} // namespace

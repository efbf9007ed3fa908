#include "features/chat_client/chat_repository_exception.h"
#include "features/new_chat/story_setup_page.h"
#include "support/fake_persona_repository.h"
#include "support/recording_navigator.h"
#include "support/task_runner.h"
#include "widgets/main_action_button.h"
#include "widgets/multi_line_text_field.h"

#include <QAbstractButton>
#include <QLabel>
#include <QPlainTextEdit>
#include <gtest/gtest.h>

using namespace ovrel;
using namespace ovrel::test;
using namespace std::chrono_literals;

namespace {

// Reconnect timers that fire when the test says; each start is recorded with its delay.
class RecordedTimers
{
    struct State
    {
        bool running = false;
        std::function<void()> onTimeout;
    };
    struct Timer final : LimitTimer
    {
        RecordedTimers *owner;
        std::shared_ptr<State> state = std::make_shared<State>();
        explicit Timer(RecordedTimers *o) : owner(o) {}
        void start(std::chrono::milliseconds delay, std::function<void()> onTimeout) override
        {
            owner->delays.push_back(delay);
            state->running = true;
            state->onTimeout = std::move(onTimeout);
        }
        void stop() override { state->running = false; }
    };

public:
    LimitTimerFactory factory()
    {
        return [this]() -> std::unique_ptr<LimitTimer> {
            auto timer = std::make_unique<Timer>(this);
            m_states.push_back(timer->state);
            return timer;
        };
    }
    int running() const
    {
        int count = 0;
        for (const auto &weak : m_states)
            if (auto state = weak.lock(); state && state->running)
                ++count;
        return count;
    }
    // Fires the running timer; false when none runs.
    bool fire()
    {
        for (const auto &weak : m_states) {
            auto state = weak.lock();
            if (!state || !state->running)
                continue;
            state->running = false;
            auto onTimeout = state->onTimeout;
            onTimeout();
            return true;
        }
        return false;
    }

    std::vector<std::chrono::milliseconds> delays;

private:
    std::vector<std::weak_ptr<State>> m_states;
};

StorySetupLaunch launch()
{
    StorySetupLaunch l;
    l.persona.id = QStringLiteral("persona-1");
    l.persona.version = 4;
    l.persona.currentVersion.id = QStringLiteral("pv-1");
    l.persona.currentVersion.content.name = QStringLiteral("林夏");
    l.connectionId = QStringLiteral("conn-1");
    l.modelId = QStringLiteral("model-1");
    return l;
}

StoryDraft draft(StoryDraftStatus status, std::optional<QString> versionId = std::nullopt,
                 std::optional<QString> errorCode = std::nullopt)
{
    return StoryDraft{QStringLiteral("draft-1"), QStringLiteral("persona-1"), status, versionId, errorCode};
}

StoryBibleContent storyContent(const QString &opening = QStringLiteral("雨夜的车站。"))
{
    return StoryBibleContent{QStringLiteral("魔法需要代价。"), QStringLiteral("旧友。"),
                             QStringLiteral("秋天。"),         opening,
                             QStringLiteral("不写暴力。"),     QStringLiteral("找回记忆。")};
}

StoryBibleVersion storyVersion(qint64 number = 1, StoryBibleContent content = storyContent())
{
    return StoryBibleVersion{QStringLiteral("sbv-1"), std::move(content), number};
}

RunEvent event(const char *name, qint64 seq, boost::json::object data = {})
{
    return RunEvent{QString::fromLatin1(name), seq, std::move(data)};
}

ChatRepositoryException failure(FailureKind kind, const char *message)
{
    return ChatRepositoryException(kind, QString::fromUtf8(message));
}

class StorySetupPageTest : public ::testing::Test
{
protected:
    void SetUp() { open(); }
    void TearDown() override
    {
        page.reset();
        settle();
        runDeferredDeletes();
    }

    void open()
    {
        StorySetupTiming timing;
        timing.timers = timers.factory();
        page = std::make_unique<StorySetupPage>(repository, launch(), navigator, timing);
        page->resize(900, 900);
        page->show();
    }

    template <typename T = QWidget> T *visible(const char *key) const
    {
        T *found = page->findChild<T *>(QString::fromLatin1(key));
        return found && found->isVisibleTo(page.get()) ? found : nullptr;
    }
    QString errorShown() const
    {
        return visible("story-error") ? page->findChild<QLabel *>(QStringLiteral("story-error-text"))->text()
                                      : QString();
    }
    QString stage() const { return page->findChild<QLabel *>(QStringLiteral("story-stage-label"))->text(); }
    FakeEventFeed<RunEvent> &stream(std::size_t index)
    {
        return *repository.storyDraftStreams.at(index).feed;
    }

    // Answers the creation with a queued draft; the stream opens.
    void startFollowing()
    {
        repository.createStoryDraftCalls.last().succeed(draft(StoryDraftStatus::queued));
        settle();
        ASSERT_FALSE(repository.storyDraftStreams.empty());
    }
    // Ends the newest stream and fires the reconnection it scheduled.
    void loseAndReconnect()
    {
        const std::size_t before = repository.storyDraftStreams.size();
        repository.storyDraftStreams.back().feed->end();
        settle();
        ASSERT_TRUE(timers.fire());
        ASSERT_EQ(repository.storyDraftStreams.size(), before + 1);
    }
    // Loads version 1 through a succeeded draft.
    void loadVersion()
    {
        repository.createStoryDraftCalls.last().succeed(
            draft(StoryDraftStatus::succeeded, QStringLiteral("sbv-1")));
        settle();
        repository.getStoryBibleVersionCalls.last().succeed(storyVersion());
        settle();
        ASSERT_TRUE(page->version().has_value());
    }

    FakePersonaRepository repository;
    RecordingNavigator navigator;
    RecordedTimers timers;
    std::unique_ptr<StorySetupPage> page;
};

} // namespace

TEST(StoryFailureMessage, GivesTheTextOfEachCode)
{
    const std::pair<std::optional<QString>, const char *> cases[] = {
        {QStringLiteral("VERSION_CONFLICT"), "人格或模型设置已变更，请返回检查后重新生成。"},
        {QStringLiteral("RATE_LIMITED"), "供应商限流，请稍后重新生成。"},
        {QStringLiteral("PROVIDER_TIMEOUT"), "供应商响应超时，请稍后重新生成。"},
        {QStringLiteral("PROVIDER_AUTH_FAILED"), "聊天服务认证失败，请检查 API Key。"},
        {QStringLiteral("PROVIDER_INSUFFICIENT_BALANCE"), "聊天服务余额不足。"},
        {QStringLiteral("PROVIDER_PROTOCOL_ERROR"), "供应商返回的故事格式不兼容。"},
        {QStringLiteral("rate_limited"), "故事草案生成失败，已保留人格内容。"},
        {std::nullopt, "故事草案生成失败，已保留人格内容。"},
    };
    for (const auto &[code, expected] : cases)
        EXPECT_EQ(StorySetupPage::storyFailureMessage(code), QString::fromUtf8(expected))
            << code.value_or(QStringLiteral("none")).toStdString();
}

TEST_F(StorySetupPageTest, ADraftThatAlreadySucceededLoadsItsVersionWithoutAStream)
{
    ASSERT_EQ(repository.createStoryDraftCalls.count(), 1u);
    EXPECT_EQ(repository.createStoryDraftCalls.args[0].persona.id, QStringLiteral("persona-1"));
    EXPECT_EQ(repository.createStoryDraftCalls.args[0].connectionId, QStringLiteral("conn-1"));
    EXPECT_EQ(repository.createStoryDraftCalls.args[0].modelId, QStringLiteral("model-1"));
    EXPECT_EQ(stage(), QStringLiteral("排队中"));
    EXPECT_EQ(visible("confirm-story-button"), nullptr);
    EXPECT_EQ(page->findChild<QWidget *>(QStringLiteral("story-setup-form"))->maximumWidth(), 820);

    loadVersion();
    EXPECT_TRUE(repository.storyDraftStreams.empty());
    EXPECT_EQ(repository.getStoryBibleVersionCalls.args, std::vector<QString>{QStringLiteral("sbv-1")});
    EXPECT_EQ(page->draft()->status, StoryDraftStatus::succeeded);
    EXPECT_EQ(page->fieldContent(), storyContent());
    EXPECT_EQ(stage(), QStringLiteral("草案已生成"));
    EXPECT_NE(visible("confirm-story-button"), nullptr);
    EXPECT_NE(visible("story-review"), nullptr);
    EXPECT_EQ(visible("story-generating"), nullptr);
    for (int i = 0; i < 6; ++i) {
        EXPECT_EQ(page->field(i)->minLines(), 2);
        EXPECT_EQ(page->field(i)->maxLines(), 6);
    }
    EXPECT_EQ(page->field(3)->maxLength(), 12000);
    EXPECT_EQ(page->field(2)->maxLength(), 4000);
    EXPECT_NE(page->findChild<QPlainTextEdit *>(QStringLiteral("story-opening-scene-field")), nullptr);
}

TEST_F(StorySetupPageTest, AFailedDraftShowsItsCodesTextAndTheRetryCreatesANewOne)
{
    repository.createStoryDraftCalls.last().succeed(
        draft(StoryDraftStatus::failed, std::nullopt, QStringLiteral("RATE_LIMITED")));
    settle();
    EXPECT_EQ(errorShown(), QStringLiteral("供应商限流，请稍后重新生成。"));
    EXPECT_EQ(stage(), QStringLiteral("生成失败"));
    EXPECT_TRUE(repository.storyDraftStreams.empty());

    visible<QAbstractButton>("story-retry-button")->click();
    EXPECT_EQ(repository.createStoryDraftCalls.count(), 2u);
    EXPECT_EQ(errorShown(), QString());
    EXPECT_TRUE(page->isCreating());

    // A creation that fails shows the client's text; its retry creates again.
    repository.createStoryDraftCalls.last().fail(
        failure(FailureKind::connectivity, "网络连接中断，请检查网络后重试。"));
    settle();
    EXPECT_EQ(errorShown(), QStringLiteral("网络连接中断，请检查网络后重试。"));
    EXPECT_FALSE(page->isCreating());
    visible<QAbstractButton>("story-retry-button")->click();
    EXPECT_EQ(repository.createStoryDraftCalls.count(), 3u);
}

TEST_F(StorySetupPageTest, FollowsTheStreamAndResumesAfterTheLastAppliedEvent)
{
    startFollowing();
    EXPECT_EQ(repository.storyDraftStreams[0].id, QStringLiteral("draft-1"));
    EXPECT_EQ(repository.storyDraftStreams[0].lastAppliedSeq, 0);
    EXPECT_TRUE(page->isConnecting());

    stream(0).push(event("draft.started", 1));
    settle();
    EXPECT_EQ(page->draft()->status, StoryDraftStatus::running);
    EXPECT_EQ(stage(), QStringLiteral("正在生成故事设定"));
    EXPECT_FALSE(page->isConnecting());

    // A repeated sequence number changes nothing, not even for a failure.
    stream(0).push(event("draft.failed", 1));
    settle();
    EXPECT_EQ(page->draft()->status, StoryDraftStatus::running);
    EXPECT_FALSE(page->error().has_value());
    EXPECT_FALSE(stream(0).isCancelled());
    stream(0).push(event("draft.progress", 3));
    settle();
    EXPECT_EQ(page->lastEventSeq(), 3);

    // Three reconnections, each resuming after sequence 3, then one read of the draft.
    loseAndReconnect();
    loseAndReconnect();
    loseAndReconnect();
    EXPECT_EQ(timers.delays, (std::vector<std::chrono::milliseconds>{350ms, 900ms, 2000ms}));
    for (std::size_t i = 1; i < repository.storyDraftStreams.size(); ++i)
        EXPECT_EQ(repository.storyDraftStreams[i].lastAppliedSeq, 3);
    EXPECT_TRUE(repository.getStoryDraftCalls.args.empty());
    repository.storyDraftStreams.back().feed->end();
    settle();
    EXPECT_EQ(timers.running(), 0);
    ASSERT_EQ(repository.getStoryDraftCalls.count(), 1u);
    repository.getStoryDraftCalls.last().succeed(draft(StoryDraftStatus::running));
    settle();
    EXPECT_EQ(errorShown(), QStringLiteral("连接已中断，故事草案仍在服务端运行。"));
    EXPECT_EQ(repository.storyDraftStreams.size(), 4u);
    EXPECT_EQ(timers.running(), 0);

    // The retry reads the draft again; a succeeded one brings its version.
    visible<QAbstractButton>("story-retry-button")->click();
    ASSERT_EQ(repository.getStoryDraftCalls.count(), 2u);
    repository.getStoryDraftCalls.last().succeed(draft(StoryDraftStatus::succeeded, QStringLiteral("sbv-1")));
    settle();
    repository.getStoryBibleVersionCalls.last().succeed(storyVersion());
    settle();
    EXPECT_TRUE(page->version().has_value());
    EXPECT_EQ(repository.storyDraftStreams.size(), 4u);
}

TEST_F(StorySetupPageTest, AnAppliedEventBetweenLossesAllowsThreeMore)
{
    startFollowing();
    loseAndReconnect();
    loseAndReconnect();
    EXPECT_EQ(page->reconnectAttempts(), 2);
    stream(2).push(event("draft.started", 1));
    settle();
    EXPECT_EQ(page->reconnectAttempts(), 0);
    loseAndReconnect();
    loseAndReconnect();
    loseAndReconnect();
    EXPECT_EQ(timers.delays, (std::vector<std::chrono::milliseconds>{350ms, 900ms, 350ms, 900ms, 2000ms}));
    EXPECT_EQ(repository.storyDraftStreams.back().lastAppliedSeq, 1);
    EXPECT_TRUE(repository.getStoryDraftCalls.args.empty());

    // Failures that count as a lost connection: connectivity, and anything not from the client.
    stream(5).fail(std::runtime_error("socket"));
    settle();
    EXPECT_EQ(repository.getStoryDraftCalls.count(), 1u);
}

TEST_F(StorySetupPageTest, AStreamEndingRightAfterCompletionArmsATimerThatThenDoesNothing)
{
    startFollowing();
    boost::json::object data;
    data["story_bible_version_id"] = "sbv-1";
    stream(0).push(event("draft.completed", 2, data));
    stream(0).end();
    settle();
    ASSERT_EQ(repository.getStoryBibleVersionCalls.count(), 1u);
    EXPECT_EQ(timers.running(), 1);
    EXPECT_TRUE(page->isConnecting());

    repository.getStoryBibleVersionCalls.last().succeed(storyVersion());
    settle();
    EXPECT_EQ(stage(), QStringLiteral("草案已生成"));
    ASSERT_TRUE(timers.fire());
    settle();
    EXPECT_EQ(repository.storyDraftStreams.size(), 1u);
    EXPECT_FALSE(page->isConnecting());
}

TEST_F(StorySetupPageTest, ARefusedStreamShowsItsMessageWithoutReconnecting)
{
    startFollowing();
    stream(0).fail(failure(FailureKind::rejected, "内容不存在或你没有访问权限。"));
    settle();
    EXPECT_EQ(errorShown(), QStringLiteral("内容不存在或你没有访问权限。"));
    EXPECT_EQ(timers.running(), 0);
    EXPECT_FALSE(page->isConnecting());
    EXPECT_FALSE(page->hasSubscription());
    EXPECT_EQ(repository.storyDraftStreams.size(), 1u);

    // Connectivity failures reconnect.
    visible<QAbstractButton>("story-retry-button")->click();
    repository.getStoryDraftCalls.last().succeed(draft(StoryDraftStatus::running));
    settle();
    EXPECT_EQ(repository.storyDraftStreams.size(), 1u);
}

TEST_F(StorySetupPageTest, DraftEventsWithoutUsableData)
{
    startFollowing();
    boost::json::object data;
    data["story_bible_version_id"] = 42;
    stream(0).push(event("draft.completed", 1, data));
    settle();
    EXPECT_TRUE(repository.getStoryBibleVersionCalls.args.empty());

    stream(0).push(event("draft.failed", 2));
    settle();
    EXPECT_EQ(errorShown(), QStringLiteral("故事草案生成失败，已保留人格内容。"));
    EXPECT_EQ(page->draft()->status, StoryDraftStatus::failed);
    EXPECT_TRUE(stream(0).isCancelled());
    settle();
    EXPECT_EQ(timers.running(), 0);

    // A failed draft is created anew by the retry.
    visible<QAbstractButton>("story-retry-button")->click();
    EXPECT_EQ(repository.createStoryDraftCalls.count(), 2u);
    repository.createStoryDraftCalls.last().succeed(draft(StoryDraftStatus::queued));
    settle();
    ASSERT_EQ(repository.storyDraftStreams.size(), 2u);
    EXPECT_EQ(repository.storyDraftStreams[1].lastAppliedSeq, 0);
    boost::json::object coded;
    coded["error"] = boost::json::object{{"code", "PROVIDER_TIMEOUT"}};
    stream(1).push(event("draft.failed", 1, coded));
    settle();
    EXPECT_EQ(errorShown(), QStringLiteral("供应商响应超时，请稍后重新生成。"));
}

TEST_F(StorySetupPageTest, ConfirmsTheEditedTexts)
{
    loadVersion();
    page->field(3)->setText(QStringLiteral("   "));
    visible<QAbstractButton>("confirm-story-button")->click();
    settle();
    EXPECT_TRUE(repository.updateStoryBibleVersionCalls.args.empty());
    EXPECT_EQ(page->field(3)->errorText(), QStringLiteral("请填写开场场景"));

    page->field(3)->setText(QStringLiteral("  新的开场  "));
    page->field(0)->setText(QString());
    page->field(5)->setText(QStringLiteral(" "));
    auto *confirm = visible<MainActionButton>("confirm-story-button");
    confirm->click();
    EXPECT_TRUE(page->isConfirming());
    EXPECT_EQ(confirm->text(), QStringLiteral("正在确认"));
    EXPECT_FALSE(confirm->isEnabled());
    EXPECT_FALSE(visible<QAbstractButton>("story-back-button")->isEnabled());
    ASSERT_EQ(repository.updateStoryBibleVersionCalls.count(), 1u);
    EXPECT_EQ(repository.updateStoryBibleVersionCalls.args[0].version, storyVersion());
    EXPECT_EQ(repository.updateStoryBibleVersionCalls.args[0].content.openingScene,
              QStringLiteral("  新的开场  "));
    EXPECT_EQ(repository.updateStoryBibleVersionCalls.args[0].content.worldRules, QString());
    const boost::json::object body = repository.updateStoryBibleVersionCalls.args[0].content.toJson();
    EXPECT_EQ(body.at("world_rules").as_string(), "");
    EXPECT_EQ(body.at("narrative_goal").as_string(), "");

    StoryBibleVersion saved = storyVersion(2);
    repository.updateStoryBibleVersionCalls.last().succeed(saved);
    settle();
    ASSERT_EQ(repository.confirmStoryBibleVersionCalls.count(), 1u);
    EXPECT_EQ(repository.confirmStoryBibleVersionCalls.args[0], saved);
    repository.confirmStoryBibleVersionCalls.last().succeed(storyVersion(3));
    settle();
    ASSERT_EQ(navigator.calls.size(), 1u);
    EXPECT_EQ(navigator.calls[0].kind, NavigationCall::Kind::pop);
    EXPECT_EQ(std::any_cast<StoryBibleVersion>(navigator.calls[0].extra).version, 3);
}

TEST_F(StorySetupPageTest, AFailedConfirmationKeepsTheSavedVersionAndTheUsersTexts)
{
    loadVersion();
    page->field(3)->setText(QStringLiteral("我的开场"));
    visible<QAbstractButton>("confirm-story-button")->click();
    repository.updateStoryBibleVersionCalls.last().succeed(storyVersion(2));
    settle();
    repository.confirmStoryBibleVersionCalls.last().fail(
        failure(FailureKind::connectivity, "网络连接中断，请检查网络后重试。"));
    settle();
    EXPECT_EQ(errorShown(), QStringLiteral("网络连接中断，请检查网络后重试。"));
    EXPECT_FALSE(page->isConfirming());
    EXPECT_TRUE(visible<QAbstractButton>("story-back-button")->isEnabled());
    EXPECT_EQ(page->field(3)->text(), QStringLiteral("我的开场"));
    EXPECT_EQ(page->version()->version, 2);

    // The next try guards its save with the version the service holds now.
    visible<QAbstractButton>("confirm-story-button")->click();
    ASSERT_EQ(repository.updateStoryBibleVersionCalls.count(), 2u);
    EXPECT_EQ(repository.updateStoryBibleVersionCalls.args[1].version.version, 2);
    repository.updateStoryBibleVersionCalls.last().fail(
        failure(FailureKind::conflict, "内容已在其他设备更新，请刷新后重试。"));
    settle();
    EXPECT_EQ(page->version()->version, 2);

    // The retry reads the draft and its version again and refills the fields.
    visible<QAbstractButton>("story-retry-button")->click();
    ASSERT_EQ(repository.getStoryDraftCalls.count(), 1u);
    repository.getStoryDraftCalls.last().succeed(draft(StoryDraftStatus::succeeded, QStringLiteral("sbv-1")));
    settle();
    repository.getStoryBibleVersionCalls.last().succeed(
        storyVersion(5, storyContent(QStringLiteral("服务端的开场"))));
    settle();
    EXPECT_EQ(page->field(3)->text(), QStringLiteral("服务端的开场"));
    EXPECT_EQ(page->version()->version, 5);
}

TEST_F(StorySetupPageTest, BackPopsWithNothing)
{
    visible<QAbstractButton>("story-back-button")->click();
    ASSERT_EQ(navigator.calls.size(), 1u);
    EXPECT_EQ(navigator.calls[0].kind, NavigationCall::Kind::pop);
    EXPECT_FALSE(navigator.calls[0].extra.has_value());
}

TEST_F(StorySetupPageTest, DestroyedInEveryWaitLeavesNothingBehind)
{
    // Creating.
    page.reset();
    repository.createStoryDraftCalls.last().succeed(draft(StoryDraftStatus::queued));
    settle();
    EXPECT_TRUE(repository.storyDraftStreams.empty());

    // Following, then with a reconnection pending.
    open();
    startFollowing();
    page.reset();
    settle();
    EXPECT_TRUE(stream(0).isCancelled());
    open();
    startFollowing();
    stream(1).end();
    settle();
    EXPECT_EQ(timers.running(), 1);
    page.reset();
    EXPECT_FALSE(timers.fire());

    // Recovering.
    open();
    startFollowing();
    for (int i = 0; i < 3; ++i)
        loseAndReconnect();
    repository.storyDraftStreams.back().feed->end();
    settle();
    page.reset();
    repository.getStoryDraftCalls.last().succeed(draft(StoryDraftStatus::succeeded, QStringLiteral("sbv-1")));
    settle();
    EXPECT_TRUE(repository.getStoryBibleVersionCalls.args.empty());

    // Loading the version, saving and confirming.
    open();
    repository.createStoryDraftCalls.last().succeed(
        draft(StoryDraftStatus::succeeded, QStringLiteral("sbv-1")));
    settle();
    page.reset();
    repository.getStoryBibleVersionCalls.last().succeed(storyVersion());
    settle();
    open();
    loadVersion();
    visible<QAbstractButton>("confirm-story-button")->click();
    page.reset();
    repository.updateStoryBibleVersionCalls.last().succeed(storyVersion(2));
    settle();
    EXPECT_TRUE(repository.confirmStoryBibleVersionCalls.args.empty());
    open();
    loadVersion();
    visible<QAbstractButton>("confirm-story-button")->click();
    repository.updateStoryBibleVersionCalls.last().succeed(storyVersion(2));
    settle();
    page.reset();
    repository.confirmStoryBibleVersionCalls.last().succeed(storyVersion(3));
    settle();
    EXPECT_TRUE(navigator.calls.empty());
}

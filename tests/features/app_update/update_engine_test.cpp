/*
 * Drives the update engine from check to restart over a fake library client, and compares what it
 * emits, what it asks of the library and what it refuses. A check that finds something returns a
 * release object; a finished download of that same object earns a token; a restart needs both.
 * `states` gathers what the engine emits and `steps` what a single download reports, and the two
 * can differ. Tests use run() to wait for a call and start() when they must look or act while it
 * is still held. The version rules and the engine for unsupported installations are checked as
 * well.
 */
#include "fake_update_library_client_fixture.h"
#include "features/app_update/native_update_engine.h"
#include "features/app_update/unsupported_update_engine.h"
#include "support/fake_clock.h"
#include "support/task_runner.h"

#include <gtest/gtest.h>

namespace ovrel::test {
namespace {

InstalledApplication installed()
{
    // The channel is beta, so "beta" is what the client is expected to record in every call.
    return InstalledApplication{QStringLiteral("0.9.0+3"), 3, UpdateChannel::beta};
}

class NativeEngineTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The time stands still unless a test moves it, so check times can be compared exactly.
        clock->set(QDateTime(QDate(2024, 5, 6), QTime(7, 8), Qt::UTC));
        NativeUpdateEngine::Options options;
        options.clock = clock;
        engine = std::make_unique<NativeUpdateEngine>(client, installed(), options);
        // The connection belongs to this engine object. A test that builds another engine must
        // connect again, or `states` stays empty.
        QObject::connect(engine.get(), &UpdateEngine::stateChanged,
                         [this](const UpdateState &state) { states.push_back(state); });
    }
    // A listener that leaves does not end the native download, so a test has to finish each one it
    // started. One left running fails here even if the test's own checks passed.
    void TearDown() override
    {
        // Every download the test started has ended before the engine goes.
        for (const auto &download : downloads)
            EXPECT_TRUE(waitUntil([&] { return download->hasEnded(); })) << "download left running";
    }

    std::vector<UpdatePhase> phases() const
    {
        std::vector<UpdatePhase> out;
        for (const UpdateState &state : states)
            out.push_back(state.phase);
        return out;
    }

    // Each call adds two states, checking and available, and returns a new release object, even
    // for an equal descriptor. The engine goes by the object, so a release from an earlier call is
    // no longer the one it accepts.
    UpdateReleasePtr checkAvailable(ReleaseDescriptor descriptor = sampleDescriptor())
    {
        client->latest = descriptor;
        const UpdateCheckResult result = run(engine->check());
        EXPECT_EQ(result.disposition, UpdateCheckDisposition::available);
        return result.release;
    }

    std::shared_ptr<UpdateDownload> startDownload(UpdateReleasePtr release)
    {
        UpdateDownloadListener listener;
        listener.onStep = [this](const UpdateDownloadState &step) { steps.push_back(step); };
        auto download = engine->download(std::move(release), listener);
        // Kept in order of start: the helpers and tests take downloads.back() as the newest one.
        downloads.push_back(download);
        return download;
    }

    // Starts a download of `release` and waits until the native download runs.
    std::shared_ptr<FakeDownload> nativeDownloadOf(UpdateReleasePtr release)
    {
        // The native download starts in a later turn, not inside download(), so the count is taken
        // first and then watched for growth. This does not suit a download that joins a running
        // one: the count would not grow and the wait would fail. Such tests call startDownload()
        // directly.
        const std::size_t before = client->downloads.size();
        startDownload(std::move(release));
        EXPECT_TRUE(waitUntil([&] { return client->downloads.size() > before; }));
        return client->downloads.back();
    }

    // Plays a good download: one event without a token, one with it, then the end. It waits for
    // the newest download to end, which need not be the one that `native` was started for.
    void finishWithToken(const std::shared_ptr<FakeDownload> &native,
                         const QString &token = QStringLiteral("tok"))
    {
        native->event();
        native->event(token);
        native->done();
        EXPECT_TRUE(waitUntil([&] { return downloads.back()->hasEnded(); }));
    }

    std::shared_ptr<FakeClock> clock = std::make_shared<FakeClock>();
    std::shared_ptr<FakeUpdateLibraryClient> client = std::make_shared<FakeUpdateLibraryClient>();
    std::unique_ptr<NativeUpdateEngine> engine;
    std::vector<UpdateState> states;
    std::vector<UpdateDownloadState> steps;
    std::vector<std::shared_ptr<UpdateDownload>> downloads;
};

// Any result is dropped, and a call that succeeds gives nullopt. Only engine exceptions are
// caught; another type passes through and fails the test.
template <typename T> std::optional<UpdateEngineException> failureOf(QCoro::Task<T> task)
{
    try {
        run(std::move(task));
    } catch (const UpdateEngineException &error) {
        return error;
    }
    return std::nullopt;
}

// A macro, not a function, so that ASSERT_TRUE leaves the calling test and failures show the
// caller's line. The assertion must come before the two comparisons, which dereference `failure`.
// The do-while makes the whole a single statement, and the task expression is evaluated once.
#define EXPECT_ENGINE_FAILURE(task, expectedCode, expectedOperation)                                         \
    do {                                                                                                     \
        const auto failure = failureOf(task);                                                                \
        ASSERT_TRUE(failure.has_value()) << "the call did not fail";                                         \
        EXPECT_EQ(failure->code(), expectedCode);                                                            \
        EXPECT_EQ(failure->operation(), QStringLiteral(expectedOperation));                                  \
    } while (false)

TEST(UpdateModels, BuildNumberRule)
{
    // The build is the text after the last plus sign, up to the first dot, and it must be a
    // positive number in ASCII digits that fits. So "1.4.0+12.3" gives 12 and "1+2+3" gives 3. An
    // empty, zero, signed, spaced, mixed or overflowing build falls back to 1, as does a version
    // without a plus sign.
    const std::pair<const char *, qint64> cases[] = {
        {"1.4.0+12", 12}, {"1.4.0+12.3", 12}, {"1.4.0", 1},
        {"1.4.0+", 1},    {"1.4.0+0", 1},     {"1.4.0+1a", 1},
        {"1+2+3", 3},     {"1.0+٣", 1}, // Arabic-Indic digit
        {"1.0+-4", 1},    {"1.0+ 4", 1},      {"1.0+99999999999999999999", 1},
        {"1.0+.5", 1},
    };
    for (const auto &[version, expected] : cases)
        EXPECT_EQ(buildNumberOf(QString::fromUtf8(version)), expected) << version;
}

TEST(UpdateModels, VersionWithoutBuildRule)
{
    // Here the cut is at the first plus sign, not the last: "1+2+3" gives "1", though its build
    // number is 3. Spaces round the result are trimmed, a pre-release suffix stays, and "+3"
    // leaves an empty text.
    const std::pair<const char *, const char *> cases[] = {
        {"0.9.0+3", "0.9.0"}, {"1.4.0", "1.4.0"},     {"1.4.0+", "1.4.0"}, {"1+2+3", "1"},
        {"1.0+x.5", "1.0"},   {" 2.0.1 +7", "2.0.1"}, {"+3", ""},          {"1.0-beta.2+9", "1.0-beta.2"},
    };
    for (const auto &[version, expected] : cases)
        EXPECT_EQ(versionWithoutBuild(QString::fromUtf8(version)), QString::fromUtf8(expected)) << version;
}

TEST(UpdateModels, TextForms)
{
    EXPECT_EQ(toString(UpdatePhase::readyToInstall), QStringLiteral("UpdatePhase.readyToInstall"));
    EXPECT_EQ(toString(UpdateChannel::beta), QStringLiteral("UpdateChannel.beta"));
    EXPECT_EQ(toString(UpdateEngineErrorCode::unsupportedCapability),
              QStringLiteral("UpdateEngineErrorCode.unsupportedCapability"));
    const UpdateEngineException error(UpdateEngineErrorCode::transportFailure, QStringLiteral("check"),
                                      QStringLiteral("更新服务暂时不可用，请稍后重试。"));
    EXPECT_EQ(
        error.toString(),
        QStringLiteral("UpdateEngineException(transportFailure, check): 更新服务暂时不可用，请稍后重试。"));
    // The build number is added in brackets even when the version text already ends with it.
    EXPECT_EQ((InstalledApplication{QStringLiteral("1.4.0+12"), 12, UpdateChannel::stable}.displayVersion()),
              QStringLiteral("1.4.0+12 (12)"));
    EXPECT_TRUE(UpdateFailure{UpdateFailureCode::installationBusy}.canRetryDownload());
    EXPECT_FALSE(UpdateFailure{UpdateFailureCode::signatureInvalid}.canRetryDownload());
    EXPECT_FALSE(UpdateFailure{UpdateFailureCode::unknown}.canRetryDownload());
}

TEST(UpdateModels, ReleaseNotesAndMetadata)
{
    const QDateTime at = QDateTime::fromMSecsSinceEpoch(0, Qt::UTC);
    // Notes become a list of lines: each line is trimmed and blank ones are dropped, so the mixed
    // line ends and the lone tab leave just three entries. The version is trimmed before its build
    // number, 7, is read.
    auto release = NativeUpdateEngine::mapRelease(
        sampleDescriptor(QStringLiteral("  2.0.0+7 "), 10,
                         QStringLiteral("\r\n  first \r\n\n\t\nsecond\nthird  ")),
        at);
    EXPECT_EQ(release->version, QStringLiteral("2.0.0+7"));
    EXPECT_EQ(release->buildNumber, 7);
    EXPECT_EQ(release->notes,
              (QStringList{QStringLiteral("first"), QStringLiteral("second"), QStringLiteral("third")}));
    EXPECT_EQ(release->discoveredAt, at);
    EXPECT_TRUE(
        NativeUpdateEngine::mapRelease(sampleDescriptor(QStringLiteral("1"), 1, QStringLiteral(" \n ")), at)
            ->notes.isEmpty());
    // A version of blanks only, and a size of 0 or less, make the release unusable. The error
    // names the operation "check" although mapRelease is called directly here.
    for (const auto &[version, size] : {std::pair{QStringLiteral(" \t "), qint64(5)},
                                        {QStringLiteral("1.0"), qint64(0)},
                                        {QStringLiteral("1.0"), qint64(-1)}}) {
        try {
            NativeUpdateEngine::mapRelease(sampleDescriptor(version, size), at);
            ADD_FAILURE() << "accepted " << version.toStdString() << " " << size;
        } catch (const UpdateEngineException &error) {
            EXPECT_EQ(error.code(), UpdateEngineErrorCode::invalidReleaseMetadata);
            EXPECT_EQ(error.operation(), QStringLiteral("check"));
        }
    }
}

TEST_F(NativeEngineTest, CheckWithoutReleaseIsUpToDate)
{
    EXPECT_EQ(engine->currentState().phase, UpdatePhase::idle);
    // `latest` has not been set, so the client answers that there is no release.
    const UpdateCheckResult result = run(engine->check());
    EXPECT_EQ(result.disposition, UpdateCheckDisposition::upToDate);
    EXPECT_EQ(result.release, nullptr);
    EXPECT_EQ(result.checkedAt, clock->now());
    EXPECT_EQ(client->latestCalls, std::vector<QString>{QStringLiteral("beta")});
    // The idle state is where the engine starts; it is not emitted, so the list begins with
    // checking.
    EXPECT_EQ(phases(), (std::vector{UpdatePhase::checking, UpdatePhase::upToDate}));
    EXPECT_EQ(states.back().lastCheckedAt, clock->now());
    EXPECT_EQ(engine->currentState().phase, UpdatePhase::upToDate);
}

TEST_F(NativeEngineTest, CheckingKeepsTheLastCheckTimeAndAFailedCheckLeavesIt)
{
    const QDateTime first = clock->now();
    auto release = checkAvailable();
    EXPECT_EQ(states.back().release, release);
    // Time moves on, so a check time wrongly renewed by the second check would differ from
    // `first`.
    clock->advance(60000);
    client->latestFails = true;
    EXPECT_ENGINE_FAILURE(engine->check(), UpdateEngineErrorCode::transportFailure, "check");
    // The first check gave checking and available, the second checking and failed. The second pair
    // carries the old check time but no release: the time of the last good check survives, while
    // the release on show is cleared as soon as checking begins.
    ASSERT_EQ(states.size(), 4u);
    EXPECT_EQ(states[2].phase, UpdatePhase::checking);
    EXPECT_EQ(states[2].lastCheckedAt, first);
    EXPECT_EQ(states[2].release, nullptr);
    EXPECT_EQ(states[3].phase, UpdatePhase::failed);
    EXPECT_EQ(states[3].failure->code, UpdateFailureCode::network);
    EXPECT_EQ(states[3].lastCheckedAt, first);
    EXPECT_EQ(states[3].release, nullptr);
    // The binding is left as it was: the earlier release still downloads.
    auto native = nativeDownloadOf(release);
    finishWithToken(native);
    EXPECT_EQ(steps.back().phase, UpdateDownloadPhase::readyToInstall);
}

TEST_F(NativeEngineTest, InvalidFeedReleaseFailsTheCheck)
{
    client->latest = sampleDescriptor(QStringLiteral("   "), 10);
    EXPECT_ENGINE_FAILURE(engine->check(), UpdateEngineErrorCode::invalidReleaseMetadata, "check");
    EXPECT_EQ(phases(), (std::vector{UpdatePhase::checking, UpdatePhase::failed}));
    // The caller gets the precise code for bad metadata, while the emitted state carries only the
    // general failure `unknown`.
    EXPECT_EQ(states.back().failure->code, UpdateFailureCode::unknown);
    EXPECT_EQ(states.back().release, nullptr);
    // No check has succeeded yet, so there is no time to keep.
    EXPECT_FALSE(states.back().lastCheckedAt.has_value());
}

TEST_F(NativeEngineTest, DownloadAndRelaunchRoad)
{
    ReleaseDescriptor descriptor = sampleDescriptor();
    // The size shown is clamped to the signed limit while the native size is the full unsigned
    // maximum. The test follows both: the steps and states report the first, and the library must
    // get back the second unchanged.
    descriptor.size = std::numeric_limits<qint64>::max();
    descriptor.nativeSize = std::numeric_limits<quint64>::max();
    auto release = checkAvailable(descriptor);
    // Drops the two states of the check, so the comparison below holds only those of the download.
    states.clear();
    auto native = nativeDownloadOf(release);
    EXPECT_EQ(native->channel, QStringLiteral("beta"));
    EXPECT_EQ(native->descriptor.nativeSize, std::numeric_limits<quint64>::max());
    ASSERT_EQ(steps.size(), 1u);
    EXPECT_EQ(steps[0].phase, UpdateDownloadPhase::downloading);
    EXPECT_EQ(steps[0].totalBytes, std::numeric_limits<qint64>::max());
    EXPECT_EQ(states.back().totalBytes, std::numeric_limits<qint64>::max());
    EXPECT_EQ(states.back().lastCheckedAt, clock->now());
    finishWithToken(native, QStringLiteral("confirm-1"));
    EXPECT_EQ(phases(), (std::vector{UpdatePhase::downloading, UpdatePhase::readyToInstall}));
    // The native side sent two events and an end, yet only one step was added: events alone make
    // no step, and the token is not enough until the stream ends.
    ASSERT_EQ(steps.size(), 2u);
    EXPECT_EQ(steps[1].release, release);

    client->applyGate = std::make_shared<Gate>();
    // The gate holds the call inside the client, so the installing state and the recorded
    // arguments can be checked while the restart is under way.
    auto applying = start(engine->relaunchAndApply(release));
    EXPECT_EQ(engine->currentState().phase, UpdatePhase::installing);
    EXPECT_EQ(engine->currentState().release, release);
    ASSERT_EQ(client->applyCalls.size(), 1u);
    EXPECT_EQ(client->applyCalls[0].token, QStringLiteral("confirm-1"));
    EXPECT_EQ(client->applyCalls[0].channel, QStringLiteral("beta"));
    EXPECT_EQ(client->applyCalls[0].descriptor.nativeSize, std::numeric_limits<quint64>::max());
    client->applyGate->open();
    ASSERT_TRUE(waitUntil([&] { return applying->done; }));
    EXPECT_NO_THROW(applying->get());
}

TEST_F(NativeEngineTest, DownloadEndingsTable)
{
    struct Case
    {
        const char *name;
        std::function<void(FakeDownload &)> script;
        UpdateFailureCode code;
    };
    // A download must bring exactly one token that is not empty. An empty or a second token fails
    // it on the event itself, so those scripts need no done(). Breaking this rule gives `unknown`,
    // while an error from the library gives `network`.
    const Case cases[] = {
        {"no token",
         [](FakeDownload &d) {
             d.event();
             d.done();
         },
         UpdateFailureCode::unknown},
        {"empty token", [](FakeDownload &d) { d.event(QString()); }, UpdateFailureCode::unknown},
        {"two tokens",
         [](FakeDownload &d) {
             d.event(QStringLiteral("a"));
             d.event(QStringLiteral("b"));
         },
         UpdateFailureCode::unknown},
        {"native error",
         [](FakeDownload &d) {
             d.event(QStringLiteral("a"));
             d.fail();
         },
         UpdateFailureCode::network},
    };
    auto release = checkAvailable();
    for (const Case &c : cases) {
        // Starting from an empty list, index 0 is the downloading step and index 1 the failed one.
        // The same release serves all the cases, since a failed download does not unbind it.
        steps.clear();
        auto native = nativeDownloadOf(release);
        c.script(*native);
        ASSERT_TRUE(waitUntil([&] { return downloads.back()->hasEnded(); })) << c.name;
        ASSERT_EQ(steps.size(), 2u) << c.name;
        EXPECT_EQ(steps[1].phase, UpdateDownloadPhase::failed) << c.name;
        EXPECT_EQ(steps[1].failure->code, c.code) << c.name;
        EXPECT_EQ(steps[1].release, release) << c.name;
        EXPECT_EQ(steps[1].totalBytes, 1536) << c.name;
        // The subscription is cancelled on every failure, even when the native side had already
        // ended or failed by itself.
        EXPECT_TRUE(native->cancelled) << c.name;
        EXPECT_EQ(engine->currentState().phase, UpdatePhase::failed) << c.name;
        EXPECT_EQ(engine->currentState().release, release) << c.name;
        // A token seen before the failure must not count: in the last case "a" had arrived, and a
        // restart is still refused.
        EXPECT_ENGINE_FAILURE(engine->relaunchAndApply(release), UpdateEngineErrorCode::releaseNotDownloaded,
                              "recheck-and-restart");
    }
}

TEST_F(NativeEngineTest, SilentDownloadTimesOut)
{
    // The fake clock is not moved in this test, so the limit is one of real time, kept short here.
    // The new engine is not connected to `states`, which is why only `steps` is read.
    NativeUpdateEngine::Options options;
    options.clock = clock;
    options.silenceLimit = std::chrono::milliseconds(30);
    engine = std::make_unique<NativeUpdateEngine>(client, installed(), options);
    auto release = checkAvailable();
    auto native = nativeDownloadOf(release);
    // One event and then nothing: the download has begun well, and only the silence after it can
    // end it.
    native->event();
    ASSERT_TRUE(waitUntil([&] { return downloads.back()->hasEnded(); }));
    EXPECT_EQ(steps.back().phase, UpdateDownloadPhase::failed);
    EXPECT_EQ(steps.back().failure->code, UpdateFailureCode::network);
    EXPECT_TRUE(native->cancelled);
}

TEST_F(NativeEngineTest, ReleaseNotFromTheLastCheckIsRefused)
{
    auto release = checkAvailable();
    auto stranger = std::make_shared<UpdateRelease>(*release); // equal fields, another object
    startDownload(stranger);
    ASSERT_TRUE(waitUntil([&] { return downloads.back()->hasEnded(); }));
    // The refusal is the only step, with no downloading step before it.
    ASSERT_EQ(steps.size(), 1u);
    EXPECT_EQ(steps[0].phase, UpdateDownloadPhase::failed);
    EXPECT_EQ(steps[0].failure->code, UpdateFailureCode::unknown);
    EXPECT_EQ(steps[0].release, stranger);
    // The refused release still shows in the current state, but that does not bind it: the restart
    // below fails with releaseNotBound.
    EXPECT_EQ(engine->currentState().release, stranger);
    EXPECT_TRUE(client->downloads.empty());
    EXPECT_ENGINE_FAILURE(engine->relaunchAndApply(stranger), UpdateEngineErrorCode::releaseNotBound,
                          "recheck-and-restart");
}

TEST_F(NativeEngineTest, RelaunchBeforeDownloadIsRefusedWithoutEmitting)
{
    auto release = checkAvailable();
    // A restart refused for want of a token emits nothing and leaves the phase at available. A
    // restart that the library itself fails does emit a failed state.
    const std::size_t emitted = states.size();
    EXPECT_ENGINE_FAILURE(engine->relaunchAndApply(release), UpdateEngineErrorCode::releaseNotDownloaded,
                          "recheck-and-restart");
    EXPECT_EQ(states.size(), emitted);
    EXPECT_EQ(engine->currentState().phase, UpdatePhase::available);
    EXPECT_TRUE(client->applyCalls.empty());
}

TEST_F(NativeEngineTest, NewCheckDiscardsTheToken)
{
    auto first = checkAvailable();
    finishWithToken(nativeDownloadOf(first));
    // The new check binds `second` and drops the token, although both releases came from equal
    // descriptors. So `second` is bound but not downloaded, and `first` is no longer bound, which
    // gives the two different codes below.
    auto second = checkAvailable();
    EXPECT_ENGINE_FAILURE(engine->relaunchAndApply(second), UpdateEngineErrorCode::releaseNotDownloaded,
                          "recheck-and-restart");
    EXPECT_ENGINE_FAILURE(engine->relaunchAndApply(first), UpdateEngineErrorCode::releaseNotBound,
                          "recheck-and-restart");
    // A check that finds nothing unbinds the last release too, so the code for `second` changes
    // from releaseNotDownloaded to releaseNotBound.
    client->latest.reset();
    run(engine->check());
    EXPECT_ENGINE_FAILURE(engine->relaunchAndApply(second), UpdateEngineErrorCode::releaseNotBound,
                          "recheck-and-restart");
    EXPECT_TRUE(client->applyCalls.empty());
}

TEST_F(NativeEngineTest, TokenOfADownloadEndingAfterANewerCheckStaysWithItsRelease)
{
    auto first = checkAvailable();
    auto native = nativeDownloadOf(first);
    // The check runs while the first download is still going, and nobody asks to download
    // `second`.
    auto second = checkAvailable();
    // The download ends well for its own listener, but its token belongs to `first`, which is no
    // longer bound. Neither release can be applied: one lacks a token and the other its binding.
    finishWithToken(native);
    EXPECT_EQ(steps.back().phase, UpdateDownloadPhase::readyToInstall);
    EXPECT_ENGINE_FAILURE(engine->relaunchAndApply(second), UpdateEngineErrorCode::releaseNotDownloaded,
                          "recheck-and-restart");
    EXPECT_ENGINE_FAILURE(engine->relaunchAndApply(first), UpdateEngineErrorCode::releaseNotBound,
                          "recheck-and-restart");
    EXPECT_TRUE(client->applyCalls.empty());
}

TEST_F(NativeEngineTest, ADownloadOfTheSameReleaseAfterANewCheckJoinsTheOneUnderWay)
{
    // The first download runs on (the library cannot cancel it) while a new check binds a new release.
    auto first = checkAvailable();
    auto native = nativeDownloadOf(first);
    native->event();
    auto second = checkAvailable();
    states.clear();
    // Uses startDownload() because no new native download is expected, and nativeDownloadOf()
    // would wait for one.
    startDownload(second);
    ASSERT_TRUE(waitUntil([&] { return !states.empty(); }));
    EXPECT_EQ(engine->currentState().phase, UpdatePhase::downloading);
    EXPECT_EQ(engine->currentState().release, second);
    EXPECT_EQ(steps.back().release, second);
    // Leaves time for a second native download to start, so that the count below would catch it.
    settle();
    EXPECT_EQ(client->downloads.size(), 1u); // joined, not started beside it

    // Its end is the second release's, and its token confirms that one.
    finishWithToken(native, QStringLiteral("joined-token"));
    // finishWithToken() waited for the second download only, so the first is waited for
    // separately.
    ASSERT_TRUE(waitUntil([&] { return downloads.front()->hasEnded(); }));
    settle();
    // Two downloads ended on one native end, but the engine emits readyToInstall once, for the
    // release now bound.
    EXPECT_EQ(phases(), (std::vector{UpdatePhase::downloading, UpdatePhase::readyToInstall}));
    EXPECT_EQ(engine->currentState().release, second);
    run(engine->relaunchAndApply(second));
    ASSERT_EQ(client->applyCalls.size(), 1u);
    EXPECT_EQ(client->applyCalls[0].token, QStringLiteral("joined-token"));
}

TEST_F(NativeEngineTest, AStalledDownloadJoinedAfterANewCheckFailsOnceForTheNewRelease)
{
    NativeUpdateEngine::Options options;
    options.clock = clock;
    // Long against the next turn in which the second download joins; every event restarts it.
    options.silenceLimit = std::chrono::milliseconds(500);
    engine = std::make_unique<NativeUpdateEngine>(client, installed(), options);
    // SetUp connected the engine that has just been replaced, so the new one needs its own
    // connection.
    QObject::connect(engine.get(), &UpdateEngine::stateChanged,
                     [this](const UpdateState &state) { states.push_back(state); });
    auto first = checkAvailable();
    auto native = nativeDownloadOf(first);
    auto second = checkAvailable();
    states.clear();
    // Restarts the silence period just before the second download joins, so the limit cannot run
    // out before the join.
    native->event();
    startDownload(second);
    // No further event comes, so the one silence limit has to end both downloads.
    for (const auto &download : downloads)
        ASSERT_TRUE(waitUntil([&] { return download->hasEnded(); }));
    settle();
    EXPECT_EQ(client->downloads.size(), 1u);
    EXPECT_TRUE(native->cancelled);
    // Both downloads fail together, yet a single failed state is emitted, and it names the newer
    // release.
    EXPECT_EQ(phases(), (std::vector{UpdatePhase::downloading, UpdatePhase::failed}));
    EXPECT_EQ(states.back().release, second);
    EXPECT_EQ(states.back().failure->code, UpdateFailureCode::network);
}

TEST_F(NativeEngineTest, ListenerLeavingOnTheFirstStepStartsNothing)
{
    auto release = checkAvailable();
    // An earlier download leaves a token behind, so the test can tell whether the abandoned one
    // disturbs it.
    finishWithToken(nativeDownloadOf(release));
    const UpdateState ready = engine->currentState();
    std::shared_ptr<Observed<void>> stopped;
    std::shared_ptr<UpdateDownload> download;
    UpdateDownloadListener listener;
    // The callback uses `download`, which is assigned only when download() returns. This works
    // because the first step comes in a later turn, not from inside download().
    listener.onStep = [&](const UpdateDownloadState &step) {
        steps.push_back(step);
        stopped = start(download->stopListening());
    };
    download = engine->download(release, listener);
    downloads.push_back(download);
    ASSERT_TRUE(waitUntil([&] { return download->hasEnded(); }));
    EXPECT_TRUE(stopped && stopped->done);
    // The one native download is the earlier, finished one.
    EXPECT_EQ(client->downloads.size(), 1u);
    EXPECT_EQ(engine->currentState().phase, UpdatePhase::readyToInstall);
    EXPECT_EQ(engine->currentState().release, ready.release);
    // Nothing native ran, so the earlier download's confirmation still holds.
    run(engine->relaunchAndApply(release));
    EXPECT_EQ(client->applyCalls.size(), 1u);
}

TEST_F(NativeEngineTest, ListenerStoppingBeforeTheFirstStepStartsNothing)
{
    auto release = checkAvailable();
    const std::size_t emitted = states.size();
    auto download = startDownload(release);
    // Stops in the same turn as download() returned, before the first step is due. The stop must
    // complete by itself, with no step, state or native call.
    run(download->stopListening());
    EXPECT_TRUE(steps.empty());
    EXPECT_EQ(states.size(), emitted);
    EXPECT_TRUE(client->downloads.empty());
}

TEST_F(NativeEngineTest, ListenerLeavingMidwayWaitsForTheNativeEnd)
{
    auto release = checkAvailable();
    auto native = nativeDownloadOf(release);
    // start() is used because this stop cannot complete yet: the native download runs on, and the
    // stop waits for it.
    auto stopped = start(downloads.back()->stopListening());
    settle();
    EXPECT_FALSE(stopped->done);
    native->event();
    native->event(QStringLiteral("late-token"));
    // Even the token does not release the waiting stop; only the native end does.
    EXPECT_FALSE(stopped->done);
    native->done();
    ASSERT_TRUE(waitUntil([&] { return stopped->done; }));
    EXPECT_EQ(steps.size(), 1u); // the final step went to states only
    EXPECT_EQ(engine->currentState().phase, UpdatePhase::readyToInstall);
    run(engine->relaunchAndApply(release));
    // The token arrived after the listener had left, and it still confirms the release.
    EXPECT_EQ(client->applyCalls.at(0).token, QStringLiteral("late-token"));
}

TEST_F(NativeEngineTest, FailedApplyKeepsBindingAndToken)
{
    auto release = checkAvailable();
    finishWithToken(nativeDownloadOf(release));
    client->applyFails = true;
    // The failed attempt does not use up the token, so the second attempt needs neither a new
    // check nor a new download.
    EXPECT_ENGINE_FAILURE(engine->relaunchAndApply(release), UpdateEngineErrorCode::transportFailure,
                          "recheck-and-restart");
    EXPECT_EQ(phases().back(), UpdatePhase::failed);
    EXPECT_EQ(states.back().release, release);
    EXPECT_EQ(states.back().failure->code, UpdateFailureCode::network);
    client->applyFails = false;
    run(engine->relaunchAndApply(release));
    // The client records a call before it fails, so both attempts are counted.
    EXPECT_EQ(client->applyCalls.size(), 2u);
}

TEST_F(NativeEngineTest, MissingCapabilitiesFailAtOnceWithoutEmitting)
{
    EXPECT_ENGINE_FAILURE(engine->pauseDownload(), UpdateEngineErrorCode::unsupportedCapability,
                          "pause-download");
    EXPECT_ENGINE_FAILURE(engine->resumeDownload(), UpdateEngineErrorCode::unsupportedCapability,
                          "resume-download");
    EXPECT_ENGINE_FAILURE(engine->cancelDownload(), UpdateEngineErrorCode::unsupportedCapability,
                          "cancel-download");
    EXPECT_ENGINE_FAILURE(engine->applyOnRestart(), UpdateEngineErrorCode::unsupportedCapability,
                          "apply-on-restart");
    // No check has run in this test, so any state in the list would have come from a refused call.
    EXPECT_TRUE(states.empty());
}

TEST_F(NativeEngineTest, LateListenerSeesOnlyLaterStates)
{
    run(engine->check());
    std::vector<UpdatePhase> late;
    QObject::connect(engine.get(), &UpdateEngine::stateChanged,
                     [&](const UpdateState &state) { late.push_back(state.phase); });
    // Connecting replays nothing; a late listener has to read currentState() to learn where the
    // engine stands.
    EXPECT_TRUE(late.empty());
    EXPECT_EQ(engine->currentState().phase, UpdatePhase::upToDate);
    // Delivered synchronously: the listener sees `checking` before the check goes on.
    client->latestGate = std::make_shared<Gate>();
    // The gate holds the query, so the checking state seen next was delivered before start()
    // returned.
    auto checking = start(engine->check());
    EXPECT_EQ(late, std::vector{UpdatePhase::checking});
    client->latestGate->open();
    ASSERT_TRUE(waitUntil([&] { return checking->done; }));
    EXPECT_EQ(late, (std::vector{UpdatePhase::checking, UpdatePhase::upToDate}));
}

TEST(UnsupportedEngine, StaysUnsupportedAndRefusesEverything)
{
    auto clock = std::make_shared<FakeClock>(QDateTime(QDate(2024, 1, 2), QTime(3, 4), Qt::UTC));
    // The code and message given here are what the refusals carry later, so a caller learns why
    // updates are off.
    UnsupportedUpdateEngine engine(UpdateEngineErrorCode::notInstalled,
                                   InstalledApplication{QStringLiteral("0.1.0"), 1, UpdateChannel::stable},
                                   QStringLiteral("停用"), clock);
    EXPECT_EQ(engine.currentState().phase, UpdatePhase::unsupported);
    // A check is the one call that is not refused: it returns an `unsupported` result and notes
    // the time, while the phase stays as it was.
    const UpdateCheckResult result = run(engine.check());
    EXPECT_EQ(result.disposition, UpdateCheckDisposition::unsupported);
    EXPECT_EQ(engine.currentState().phase, UpdatePhase::unsupported);
    EXPECT_EQ(engine.currentState().lastCheckedAt, clock->now());

    std::optional<UpdateEngineException> streamError;
    UpdateDownloadListener listener;
    listener.onError = [&](const UpdateEngineException &error) { streamError = error; };
    // The refusal reaches the listener's onError as an exception, not as a failed step, and the
    // null release is accepted because it is never needed.
    auto download = engine.download(nullptr, listener);
    ASSERT_TRUE(waitUntil([&] { return download->hasEnded(); }));
    ASSERT_TRUE(streamError.has_value());
    EXPECT_EQ(streamError->operation(), QStringLiteral("download"));
    EXPECT_EQ(streamError->message(), QStringLiteral("停用"));

    EXPECT_ENGINE_FAILURE(engine.pauseDownload(), UpdateEngineErrorCode::notInstalled, "pause-download");
    EXPECT_ENGINE_FAILURE(engine.resumeDownload(), UpdateEngineErrorCode::notInstalled, "resume-download");
    EXPECT_ENGINE_FAILURE(engine.cancelDownload(), UpdateEngineErrorCode::notInstalled, "cancel-download");
    EXPECT_ENGINE_FAILURE(engine.applyOnRestart(), UpdateEngineErrorCode::notInstalled, "apply-on-restart");
    // The operation is named "relaunch-and-apply" here, while the native engine reports
    // "recheck-and-restart" for the same method.
    EXPECT_ENGINE_FAILURE(engine.relaunchAndApply(nullptr), UpdateEngineErrorCode::notInstalled,
                          "relaunch-and-apply");
}

} // namespace
} // namespace ovrel::test

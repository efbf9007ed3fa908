#include "features/chat/emoji_dialogs.h"
#include "features/chat/emoji_views.h"
#include "support/fake_emoji_repository.h"
#include "support/media_caches.h"
#include "support/task_runner.h"
#include "widgets/buttons.h"
#include "widgets/modal_host.h"
#include "widgets/text_field.h"

#include <QAbstractButton>
#include <QBuffer>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>
#include <gtest/gtest.h>
#include <memory>

namespace ovrel::test {
namespace {

QByteArray png(int width, int height)
{
    QImage image(width, height, QImage::Format_ARGB32);
    image.fill(QColor(250, 200, 60));
    QBuffer buffer;
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return buffer.data();
}

EmojiAsset sentAsset(const QString &id)
{
    EmojiAsset asset;
    asset.id = id;
    asset.attachmentId = QStringLiteral("att-") + id;
    asset.lifecycle = EmojiAssetLifecycle::reusable;
    asset.reviewState = EmojiAssetReviewState::accepted;
    asset.altText = QStringLiteral("<b>挥手</b>");
    asset.enabled = true;
    asset.version = 3;
    return asset;
}

EmojiAsset candidateAsset(const QString &id)
{
    EmojiAsset asset = sentAsset(id);
    asset.lifecycle = EmojiAssetLifecycle::chatOnly;
    asset.reviewState = EmojiAssetReviewState::privateDraft;
    return asset;
}

EmojiSend sampleSend(const QString &id, std::optional<QString> assistantTurn, std::optional<QString> replyTo,
                     const QString &assetId = QStringLiteral("as-1"))
{
    EmojiSend send;
    send.id = id;
    send.conversationId = QStringLiteral("conv-1");
    send.emojiAssetId = assetId;
    send.assistantTurnId = std::move(assistantTurn);
    send.replyToTurnId = std::move(replyTo);
    send.sentAt = QDateTime::fromMSecsSinceEpoch(1000, Qt::UTC);
    return send;
}

EmojiImageGenerationJob jobWithStatus(EmojiImageGenerationJobStatus status, QList<QString> outputs = {})
{
    EmojiImageGenerationJob out;
    out.id = QStringLiteral("job-1");
    out.conversationId = QStringLiteral("conv-1");
    out.sourceTurnId = QStringLiteral("t-1");
    out.status = status;
    out.outputAssetIds = std::move(outputs);
    return out;
}

class EmojiViewsTest : public ::testing::Test
{
protected:
    EmojiViewsTest() { clearMediaCaches(); }
    void TearDown() override
    {
        window.reset();
        // What the views left open finds them gone.
        repository->getEmojiAssetCalls.failOpen();
        repository->downloadEmojiAssetCalls.failOpen();
        repository->sendEmojiFeedbackCalls.failOpen();
        repository->suppressEmojiCalls.failOpen();
        settle();
        clearMediaCaches();
    }
    // Stickers decode on a pool thread.
    static void waitForLoad(EmojiSendView *view)
    {
        EXPECT_TRUE(waitUntil([view] { return !view->isLoading(); }));
    }

    // A shown send view in a window `width` wide, its asset and image answered.
    EmojiSendView *shownSend(const EmojiSend &send, int width = 800)
    {
        window = std::make_unique<QWidget>();
        window->resize(width, 500);
        auto *view = new EmojiSendView(
            repository.get(), [this](const QString &m) { messages.append(m); }, window.get());
        view->setSend(send);
        window->show();
        if (repository->getEmojiAssetCalls.count() > 0 && !repository->getEmojiAssetCalls.last().isDone()) {
            repository->getEmojiAssetCalls.last().succeed(sentAsset(send.emojiAssetId));
            repository->downloadEmojiAssetCalls.last().succeed(EmojiImageData{png(64, 64)});
        }
        waitForLoad(view);
        return view;
    }

    std::shared_ptr<FakeEmojiRepository> repository = std::make_shared<FakeEmojiRepository>();
    std::unique_ptr<QWidget> window;
    QList<QString> messages;
};

TEST_F(EmojiViewsTest, StickerSizeFollowsTheWindowWidth)
{
    for (const auto &[width, side] : {std::pair{599, 132}, std::pair{600, 156}, std::pair{1200, 156}}) {
        SCOPED_TRACE(width);
        EmojiSendView *view =
            shownSend(sampleSend(QStringLiteral("s1"), QStringLiteral("t-1"), std::nullopt), width);
        EXPECT_EQ(view->displaySize(), side);
        auto *image = view->findChild<QLabel *>(QStringLiteral("emoji-image-s1"));
        ASSERT_NE(image, nullptr);
        EXPECT_EQ(image->size(), QSize(side, side));
        // Alt text is plain text: never markup.
        EXPECT_EQ(image->accessibleName(), QStringLiteral("<b>挥手</b>"));
    }
    // The window narrowing makes the sticker smaller.
    EmojiSendView *view =
        shownSend(sampleSend(QStringLiteral("s2"), QStringLiteral("t-1"), std::nullopt), 700);
    window->resize(599, 500);
    EXPECT_EQ(view->displaySize(), 132);
}

TEST_F(EmojiViewsTest, FeedbackNamesTheTurnOfTheSend)
{
    struct Case
    {
        const char *name;
        std::optional<QString> assistant;
        std::optional<QString> replyTo;
        std::optional<QString> turn;
    };
    const std::vector<Case> cases{
        {"assistant turn first", QStringLiteral("a-1"), QStringLiteral("r-1"), QStringLiteral("a-1")},
        {"reply-to turn only", std::nullopt, QStringLiteral("r-1"), QStringLiteral("r-1")},
        {"no turn: nothing sent", std::nullopt, std::nullopt, std::nullopt},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        repository = std::make_shared<FakeEmojiRepository>();
        messages.clear();
        EmojiSendView *view = shownSend(sampleSend(QStringLiteral("s1"), c.assistant, c.replyTo));
        auto *dislike = view->findChild<QAbstractButton *>(QStringLiteral("dislike-emoji-s1"));
        ASSERT_NE(dislike, nullptr);
        dislike->click();
        if (!c.turn) {
            EXPECT_EQ(repository->sendEmojiFeedbackCalls.count(), 0u);
            EXPECT_FALSE(view->isBusy());
            continue;
        }
        ASSERT_EQ(repository->sendEmojiFeedbackCalls.count(), 1u);
        const EmojiFeedbackRequest &request = repository->sendEmojiFeedbackCalls.argsAt(0);
        EXPECT_EQ(request.turnId, *c.turn);
        EXPECT_EQ(request.action, EmojiFeedbackAction::notRelevant);
        EXPECT_EQ(request.emojiAssetId, QStringLiteral("as-1"));
        repository->sendEmojiFeedbackCalls.last().succeed();
        EXPECT_EQ(messages, QList<QString>{QStringLiteral("已记录为不合适。")});
    }
}

TEST_F(EmojiViewsTest, BusyFeedbackShowsTheLineAndBlocksSuppression)
{
    EmojiSendView *view = shownSend(sampleSend(QStringLiteral("s1"), QStringLiteral("t-1"), std::nullopt));
    view->findChild<QAbstractButton *>(QStringLiteral("like-emoji-s1"))->click();
    ASSERT_TRUE(view->isBusy());
    EXPECT_EQ(view->findChild<QAbstractButton *>(QStringLiteral("suppress-emoji-s1")), nullptr);
    EXPECT_NE(view->findChild<ProgressLine *>(), nullptr);
    view->suppress();
    view->sendFeedback(EmojiFeedbackAction::liked);
    EXPECT_EQ(repository->suppressEmojiCalls.count(), 0u);
    EXPECT_EQ(repository->sendEmojiFeedbackCalls.count(), 1u);

    repository->sendEmojiFeedbackCalls.last().fail(chatConnectivityFailure());
    EXPECT_EQ(messages, QList<QString>{QStringLiteral("反馈暂时未保存，请稍后重试。")});
    EXPECT_FALSE(view->isBusy());
    ASSERT_NE(view->findChild<QAbstractButton *>(QStringLiteral("suppress-emoji-s1")), nullptr);
}

TEST_F(EmojiViewsTest, SuppressionHidesTheStickerOrReportsTheFailure)
{
    EmojiSendView *view = shownSend(sampleSend(QStringLiteral("s1"), QStringLiteral("t-1"), std::nullopt));
    view->findChild<QAbstractButton *>(QStringLiteral("suppress-emoji-s1"))->click();
    repository->suppressEmojiCalls.last().fail(chatConnectivityFailure());
    EXPECT_EQ(messages.last(), QStringLiteral("设置暂时未保存，请稍后重试。"));
    EXPECT_TRUE(view->showsImage());

    view->findChild<QAbstractButton *>(QStringLiteral("suppress-emoji-s1"))->click();
    EXPECT_EQ(repository->suppressEmojiCalls.argsAt(1), QStringLiteral("as-1"));
    repository->suppressEmojiCalls.last().succeed();
    EXPECT_EQ(messages.last(), QStringLiteral("已停止使用这个表情。"));
    EXPECT_TRUE(view->isSuppressedHere());
    EXPECT_FALSE(view->showsImage());
    EXPECT_EQ(view->findChild<QLabel *>(QStringLiteral("emoji-image-s1")), nullptr);
}

TEST_F(EmojiViewsTest, LoadsOncePerAssetAndLeavesOutWhatCannotShow)
{
    EmojiSendView *view = shownSend(sampleSend(QStringLiteral("s1"), QStringLiteral("t-1"), std::nullopt));
    for (int i = 0; i < 10; ++i)
        view->setSend(sampleSend(QStringLiteral("s1"), QStringLiteral("t-1"), std::nullopt));
    EXPECT_EQ(repository->getEmojiAssetCalls.count(), 1u);
    EXPECT_EQ(repository->downloadEmojiAssetCalls.count(), 1u);

    // Another asset loads again; one that is no longer displayable shows nothing and is not fetched.
    view->setSend(
        sampleSend(QStringLiteral("s1"), QStringLiteral("t-1"), std::nullopt, QStringLiteral("as-2")));
    ASSERT_EQ(repository->getEmojiAssetCalls.count(), 2u);
    EXPECT_TRUE(view->isLoading());
    EmojiAsset gone = sentAsset(QStringLiteral("as-2"));
    gone.suppressed = true;
    repository->getEmojiAssetCalls.last().succeed(gone);
    EXPECT_EQ(repository->downloadEmojiAssetCalls.count(), 1u);
    EXPECT_FALSE(view->showsImage());
    EXPECT_EQ(view->findChild<QAbstractButton *>(QStringLiteral("like-emoji-s1")), nullptr);

    // Bytes that do not decode: no image, the buttons stay.
    view->setSend(
        sampleSend(QStringLiteral("s1"), QStringLiteral("t-1"), std::nullopt, QStringLiteral("as-3")));
    repository->getEmojiAssetCalls.last().succeed(sentAsset(QStringLiteral("as-3")));
    repository->downloadEmojiAssetCalls.last().succeed(EmojiImageData{QByteArrayLiteral("not an image")});
    waitForLoad(view);
    EXPECT_EQ(view->findChild<QLabel *>(QStringLiteral("emoji-image-s1")), nullptr);
    EXPECT_NE(view->findChild<QAbstractButton *>(QStringLiteral("like-emoji-s1")), nullptr);
}

TEST_F(EmojiViewsTest, AStickerShownAgainAsksForNothingAndAFailedOneIsTriedAgain)
{
    shownSend(sampleSend(QStringLiteral("s1"), QStringLiteral("t-1"), std::nullopt));
    ASSERT_EQ(repository->downloadEmojiAssetCalls.count(), 1u);

    // Another view of the same asset, as a recycled row makes: shown at once from the caches.
    auto *again = new EmojiSendView(repository.get(), {}, window.get());
    again->setSend(sampleSend(QStringLiteral("s2"), QStringLiteral("t-2"), std::nullopt));
    EXPECT_FALSE(again->isLoading());
    EXPECT_TRUE(again->showsImage());
    EXPECT_EQ(repository->getEmojiAssetCalls.count(), 1u);
    EXPECT_EQ(repository->downloadEmojiAssetCalls.count(), 1u);

    // A download that failed is not kept: the next view asks again, for the bytes only.
    auto *failing = new EmojiSendView(repository.get(), {}, window.get());
    failing->setSend(
        sampleSend(QStringLiteral("s3"), QStringLiteral("t-3"), std::nullopt, QStringLiteral("as-9")));
    repository->getEmojiAssetCalls.last().succeed(sentAsset(QStringLiteral("as-9")));
    repository->downloadEmojiAssetCalls.last().fail(chatConnectivityFailure());
    waitForLoad(failing);
    EXPECT_FALSE(failing->showsImage());
    auto *recovered = new EmojiSendView(repository.get(), {}, window.get());
    recovered->setSend(
        sampleSend(QStringLiteral("s4"), QStringLiteral("t-4"), std::nullopt, QStringLiteral("as-9")));
    EXPECT_EQ(repository->getEmojiAssetCalls.count(), 2u);
    ASSERT_EQ(repository->downloadEmojiAssetCalls.count(), 3u);
    repository->downloadEmojiAssetCalls.last().succeed(EmojiImageData{png(400, 200)});
    waitForLoad(recovered);
    EXPECT_TRUE(recovered->showsImage());
    // Display-sized: within the larger sticker size.
    const std::optional<QImage> kept =
        MediaCache::shared().find(EmojiSendView::pictureKey(QStringLiteral("as-9")));
    ASSERT_TRUE(kept);
    EXPECT_LE(kept->width(), 156 * window->devicePixelRatioF());
}

TEST_F(EmojiViewsTest, AViewGoneWhileItsRecordIsReadAsksForNoPicture)
{
    window = std::make_unique<QWidget>();
    window->resize(800, 500);
    QPointer<EmojiSendView> sent = new EmojiSendView(repository.get(), {}, window.get());
    sent->setSend(sampleSend(QStringLiteral("s1"), QStringLiteral("t-1"), std::nullopt));
    QPointer<GeneratedEmojiCandidateView> candidate =
        new GeneratedEmojiCandidateView(repository.get(), QStringLiteral("c1"), window.get());
    ASSERT_EQ(repository->getEmojiAssetCalls.count(), 2u);
    delete sent.data();
    delete candidate.data();

    // Both records arrive displayable after their views went: no picture is fetched for them.
    repository->getEmojiAssetCalls.at(0).succeed(sentAsset(QStringLiteral("as-1")));
    repository->getEmojiAssetCalls.at(1).succeed(candidateAsset(QStringLiteral("c1")));
    settle();
    EXPECT_EQ(repository->downloadEmojiAssetCalls.count(), 0u);

    // A send changed while its record is read fetches the picture of the new one only.
    auto *view = new EmojiSendView(repository.get(), {}, window.get());
    view->setSend(
        sampleSend(QStringLiteral("s2"), QStringLiteral("t-2"), std::nullopt, QStringLiteral("as-7")));
    view->setSend(
        sampleSend(QStringLiteral("s2"), QStringLiteral("t-2"), std::nullopt, QStringLiteral("as-8")));
    ASSERT_EQ(repository->getEmojiAssetCalls.count(), 4u);
    repository->getEmojiAssetCalls.at(2).succeed(sentAsset(QStringLiteral("as-7")));
    EXPECT_EQ(repository->downloadEmojiAssetCalls.count(), 0u);
    repository->getEmojiAssetCalls.at(3).succeed(sentAsset(QStringLiteral("as-8")));
    ASSERT_EQ(repository->downloadEmojiAssetCalls.count(), 1u);
    EXPECT_EQ(repository->downloadEmojiAssetCalls.argsAt(0).id, QStringLiteral("as-8"));
}

TEST_F(EmojiViewsTest, LargeImagesDecodeWithin512)
{
    const QImage big = decodeEmojiImage(png(2048, 2048));
    EXPECT_EQ(big.size(), QSize(512, 512));
    EXPECT_EQ(decodeEmojiImage(png(2048, 1024)).size(), QSize(512, 256));
    EXPECT_EQ(decodeEmojiImage(png(100, 80)).size(), QSize(100, 80));
    EXPECT_TRUE(decodeEmojiImage(QByteArrayLiteral("\x89PNG broken")).isNull());
}

TEST_F(EmojiViewsTest, StatusRowTextsAndCancel)
{
    using S = EmojiImageGenerationJobStatus;
    struct Case
    {
        S status;
        bool unresolved;
        const char *text;
        bool cancel;
    };
    const std::vector<Case> cases{
        {S::queued, false, "表情生成已排队", true},
        {S::running, false, "正在生成表情", true},
        {S::running, true, "生成任务仍在进行，但状态暂时无法确认。不会自动重新提交。", true},
        {S::succeeded, false, "生成完成，但没有可审核的图片。", false},
        {S::partiallySucceeded, false, "部分结果未完成，没有可审核的图片。", false},
        {S::failed, false, "表情生成失败，文字回复不受影响。", false},
        {S::cancelled, false, "表情生成已取消。", false},
        {S::expired, false, "表情生成任务已过期。", false},
        {S::unknown, false, "供应商状态未知，不会自动重试或重复付费。", false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        EmojiGenerationView view(repository.get());
        QList<QString> cancelled;
        view.setOnCancel([&](const EmojiImageGenerationJob &j) { cancelled.append(j.id); });
        view.setState({jobWithStatus(c.status), 2, c.unresolved}, std::nullopt);
        auto *label = view.findChild<QLabel *>(QStringLiteral("emoji-generation-text-job-1"));
        ASSERT_NE(label, nullptr);
        EXPECT_EQ(label->text(), QString::fromUtf8(c.text));
        EXPECT_TRUE(view.candidates().isEmpty());
        auto *cancel = view.findChild<QAbstractButton *>(QStringLiteral("cancel-emoji-generation-job-1"));
        ASSERT_EQ(cancel != nullptr, c.cancel);
        if (!cancel)
            continue;
        EXPECT_TRUE(cancel->isEnabled());
        cancel->click();
        EXPECT_EQ(cancelled, QList<QString>{QStringLiteral("job-1")});
        // Any emoji action of the screen disables it.
        view.setState({jobWithStatus(c.status), 2, c.unresolved}, QStringLiteral("other"));
        EXPECT_FALSE(
            view.findChild<QAbstractButton *>(QStringLiteral("cancel-emoji-generation-job-1"))->isEnabled());
    }
}

TEST_F(EmojiViewsTest, CandidatesLoadOnceAndFollowTheBusyId)
{
    using S = EmojiImageGenerationJobStatus;
    EmojiGenerationView view(repository.get());
    QList<std::pair<QString, EmojiReviewAction>> reviews;
    view.setOnReview([&](const EmojiAsset &a, EmojiReviewAction action) { reviews.append({a.id, action}); });
    view.setState(
        {jobWithStatus(S::partiallySucceeded, {QStringLiteral("c1"), QStringLiteral("c2")}), 3, false},
        std::nullopt);
    ASSERT_EQ(view.candidates().size(), 2);
    ASSERT_EQ(repository->getEmojiAssetCalls.count(), 2u);
    repository->getEmojiAssetCalls.at(0).succeed(candidateAsset(QStringLiteral("c1")));
    repository->downloadEmojiAssetCalls.at(0).succeed(EmojiImageData{png(300, 300)});
    repository->getEmojiAssetCalls.at(1).succeed(candidateAsset(QStringLiteral("c2")));
    repository->downloadEmojiAssetCalls.at(1).fail(chatConnectivityFailure());

    EXPECT_NE(view.findChild<QLabel *>(QStringLiteral("generated-emoji-image-c1")), nullptr);
    auto *noPreview = view.findChild<QWidget *>(QStringLiteral("generated-emoji-no-preview-c2"));
    ASSERT_NE(noPreview, nullptr);
    EXPECT_EQ(noPreview->size(), QSize(156, 92));

    view.findChild<QAbstractButton *>(QStringLiteral("save-send-emoji-c2"))->click();
    EXPECT_EQ(reviews, (QList<std::pair<QString, EmojiReviewAction>>{
                           {QStringLiteral("c2"), EmojiReviewAction::saveAndSend}}));

    // Rebuilt with c2's review in flight: no new reads; c2's three buttons are off, c1's stay on.
    for (int i = 0; i < 10; ++i)
        view.setState(
            {jobWithStatus(S::partiallySucceeded, {QStringLiteral("c1"), QStringLiteral("c2")}), 3, false},
            QStringLiteral("c2"));
    EXPECT_EQ(repository->getEmojiAssetCalls.count(), 2u);
    for (const char *key : {"send-once-emoji-c2", "save-send-emoji-c2", "discard-emoji-c2"})
        EXPECT_FALSE(view.findChild<QAbstractButton *>(QString::fromLatin1(key))->isEnabled()) << key;
    for (const char *key : {"send-once-emoji-c1", "save-send-emoji-c1", "discard-emoji-c1"})
        EXPECT_TRUE(view.findChild<QAbstractButton *>(QString::fromLatin1(key))->isEnabled()) << key;

    // A candidate that is no longer reviewable says so.
    view.setState({jobWithStatus(S::succeeded, {QStringLiteral("c3")}), 4, false}, std::nullopt);
    ASSERT_EQ(repository->getEmojiAssetCalls.count(), 3u);
    repository->getEmojiAssetCalls.last().succeed(sentAsset(QStringLiteral("c3")));
    auto *unreadable = view.findChild<QLabel *>(QStringLiteral("generated-emoji-unreadable-c3"));
    ASSERT_NE(unreadable, nullptr);
    EXPECT_EQ(unreadable->text(), QStringLiteral("候选表情暂时无法读取。"));
}

TEST(SessionImageGrantDialogTest, ValidatesOnConfirm)
{
    struct Case
    {
        const char *jobs;
        const char *cost;
        std::optional<SessionGrantInput> answer;
        const char *jobsError;
        const char *costError;
    };
    const char *range = "请输入 1 至 100";
    const char *money = "请输入有效金额";
    const std::vector<Case> cases{
        {"10", "", SessionGrantInput{10, std::nullopt}, nullptr, nullptr},
        {"0", "", std::nullopt, range, nullptr},
        {"101", "", std::nullopt, range, nullptr},
        {"", "", std::nullopt, range, nullptr},
        {"100", "12", SessionGrantInput{100, 1200}, nullptr, nullptr},
        {"1", "12.", std::nullopt, nullptr, money},
        {"5", "12.5", SessionGrantInput{5, 1250}, nullptr, nullptr},
        {"5", "12.05", SessionGrantInput{5, 1205}, nullptr, nullptr},
        {"5", " 0.05 ", SessionGrantInput{5, 5}, nullptr, nullptr},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.jobs) + " / " + c.cost);
        SessionImageGrantDialog dialog;
        EXPECT_EQ(dialog.maxJobsField()->text(), QStringLiteral("10"));
        dialog.maxJobsField()->lineEdit()->setText(QString::fromUtf8(c.jobs));
        dialog.maxCostField()->lineEdit()->setText(QString::fromUtf8(c.cost));
        EXPECT_EQ(dialog.validated(), c.answer);
        EXPECT_EQ(dialog.maxJobsField()->errorText(),
                  c.jobsError ? std::optional(QString::fromUtf8(c.jobsError)) : std::nullopt);
        EXPECT_EQ(dialog.maxCostField()->errorText(),
                  c.costError ? std::optional(QString::fromUtf8(c.costError)) : std::nullopt);
    }
}

// Opened over a window with room to spare, the refused fields' error lines grow the dialog instead of
// being scrolled out of sight.
TEST(SessionImageGrantDialogTest, ErrorLinesGrowTheOpenDialog)
{
    QWidget window;
    window.resize(600, 800);
    window.show();
    auto *dialog = new SessionImageGrantDialog;
    ModalOptions options;
    options.maxWidth = 420;
    QPointer<ModalOverlay> overlay = ModalOverlay::open(&window, dialog, options);
    settle();
    auto *scroll = dialog->findChild<QScrollArea *>(QStringLiteral("dialog-scroll"));
    ASSERT_NE(scroll, nullptr);
    const int opened = overlay->panel()->height();
    EXPECT_EQ(scroll->verticalScrollBar()->maximum(), 0);

    dialog->maxJobsField()->lineEdit()->setText(QStringLiteral("101"));
    dialog->maxCostField()->lineEdit()->setText(QStringLiteral("12."));
    dialog->confirm();
    ASSERT_TRUE(dialog->maxJobsField()->errorText() && dialog->maxCostField()->errorText());
    ASSERT_TRUE(waitUntil([&] { return overlay->panel()->height() > opened; }));
    settle(std::chrono::milliseconds(100));
    EXPECT_EQ(scroll->verticalScrollBar()->maximum(), 0);
    EXPECT_NEAR(overlay->panel()->geometry().center().y(), window.rect().center().y(), 1);
    overlay->dismiss();
}

TEST(SessionImageGrantDialogTest, FieldsRefuseWhatCannotBeTyped)
{
    SessionImageGrantDialog dialog;
    QLineEdit *jobs = dialog.maxJobsField()->lineEdit();
    jobs->clear();
    QTest::keyClicks(jobs, QStringLiteral("1a2.34"));
    EXPECT_EQ(jobs->text(), QStringLiteral("123"));

    QLineEdit *cost = dialog.maxCostField()->lineEdit();
    QTest::keyClicks(cost, QStringLiteral("12.345"));
    EXPECT_EQ(cost->text(), QStringLiteral("12.34"));
    cost->setText(QStringLiteral("12"));
    QTest::keyClicks(cost, QStringLiteral(".."));
    EXPECT_EQ(cost->text(), QStringLiteral("12."));
    // An edit whose result is refused leaves the text as it was.
    QTest::keyClicks(cost, QStringLiteral("x"));
    EXPECT_EQ(cost->text(), QStringLiteral("12."));
}

TEST(SessionImageGrantDialogTest, ParsesCostMinor)
{
    const std::vector<std::pair<const char *, std::optional<qint64>>> cases{
        {"", std::nullopt}, {"  ", std::nullopt},      {"12", 1200}, {"12.5", 1250}, {"12.05", 1205},
        {"0.05", 5},        {"9999999.99", 999999999},
    };
    for (const auto &[text, minor] : cases)
        EXPECT_EQ(SessionImageGrantDialog::parseCostMinor(QString::fromLatin1(text)), minor) << text;
}

} // namespace
} // namespace ovrel::test

/*
 * Exercises the two attachment widgets against a fake repository whose calls stay pending until
 * the test answers them. A message part first reads its record and then, for a ready image, asks
 * for the picture, so tests answer the record call before the download call and then wait for the
 * load to finish. The composer card asks the repository for nothing: it shows a ComposerAttachment
 * that the test shares with it and changes, and takes up such changes in update(). Records and
 * pictures are cached for the whole program, so the fixture clears those caches around each test.
 */
#include "features/chat/attachment_part_view.h"
#include "features/chat/composer_attachment_view.h"
#include "support/fake_attachment_repository.h"
#include "support/media_caches.h"
#include "support/task_runner.h"
#include "theme/theme_controller.h"

#include <QAbstractButton>
#include <QAccessible>
#include <QBuffer>
#include <QCoreApplication>
#include <QImage>
#include <QLabel>
#include <gtest/gtest.h>
#include <stdexcept>

namespace ovrel::test {
namespace {

// Encodes a real PNG in memory, so the view's decoder runs on genuine bytes and the caller chooses
// the size it has to scale from.
QByteArray pngOf(int width, int height)
{
    QImage image(width, height, QImage::Format_RGB32);
    // A new QImage has uninitialised pixels; filling it makes them defined before they are
    // encoded.
    image.fill(Qt::darkCyan);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    // save() needs a device that is open for writing. The buffer writes straight into `bytes`,
    // which has to outlive it.
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

// Declared and detected type are the same here, so these tests cannot tell which one a view
// prefers. The file name ends in .png whatever the type, which is why the PDF case below still
// expects the title "f.png".
ChatAttachment record(const QString &id, ChatAttachmentStatus status,
                      const QString &type = QStringLiteral("image/png"))
{
    ChatAttachment r;
    r.id = id;
    r.filename = id + QStringLiteral(".png");
    r.declaredMediaType = type;
    r.detectedMediaType = type;
    // Shown as "2.0 KiB", since 2048 / 1024 = 2; the expected details texts depend on this value.
    r.sizeBytes = 2048;
    r.status = status;
    r.version = 1;
    return r;
}

// Without `alt` the part has no text of its own, so a view whose record is missing has to fall
// back to a label for the image kind.
ChatMessagePart part(const QString &id, std::optional<QString> alt = std::nullopt)
{
    ChatMessagePart p;
    p.kind = ChatPartKind::attachment;
    p.attachmentId = id;
    p.attachmentKind = ChatAttachmentKind::image;
    p.altText = std::move(alt);
    return p;
}

// Returned as a shared pointer so that a test can go on changing the very object its card is
// showing.
std::shared_ptr<ComposerAttachment> composerAttachment(ComposerAttachmentStage stage)
{
    auto a = std::make_shared<ComposerAttachment>();
    a->file.filename = QStringLiteral("照片.png");
    a->file.mediaType = QStringLiteral("image/png");
    a->file.sizeBytes = 1536;
    // The card builds this hash into the object names of itself and its children; tests repeat the
    // same 64 characters to find them.
    a->file.sha256 = QString(64, QLatin1Char('e'));
    a->stage = stage;
    return a;
}

class AttachmentViewsTest : public ::testing::Test
{
protected:
    // The records and pictures are the program's: each test starts without any.
    AttachmentViewsTest() { clearMediaCaches(); }
    // The order matters: open calls are ended and their queued events delivered first, and only
    // then are the caches cleared, so that these late results do not leave entries for the next
    // test.
    void TearDown() override
    {
        repository.answerEverything();
        QCoreApplication::processEvents();
        clearMediaCaches();
    }
    // Views keep a plain pointer to this. As a fixture member it outlives the views, which are
    // local to the test bodies.
    FakeAttachmentRepository repository;
};

TEST_F(AttachmentViewsTest, APartReadsItsRecordOncePerIdAndShowsAReadyImage)
{
    AttachmentPartView view(part(QStringLiteral("a1")), &repository, Qt::black);
    EXPECT_EQ(view.objectName(), QStringLiteral("attachment-part-a1"));
    EXPECT_EQ(repository.getChatAttachmentCalls.count(), 0u); // not before it is shown
    view.show();
    // Setting a part with the same id again may change its alternative text but must not repeat
    // the read, whose answer is still pending here.
    for (int rebuild = 0; rebuild < 5; ++rebuild)
        view.setPart(part(QStringLiteral("a1"), QStringLiteral("图")));
    ASSERT_EQ(repository.getChatAttachmentCalls.count(), 1u);
    EXPECT_TRUE(view.metadata()->loading());
    EXPECT_EQ(view.metadata()->title(), QStringLiteral("图"));

    repository.getChatAttachmentCalls.last().succeed(
        record(QStringLiteral("a1"), ChatAttachmentStatus::ready));
    // The answer "ready" with an image type triggers the download by itself; no event loop turn is
    // needed in between.
    ASSERT_EQ(repository.downloadChatAttachmentImageCalls.count(), 1u);
    repository.downloadChatAttachmentImageCalls.last().succeed(AttachmentImageData{pngOf(1600, 800)});
    // Decoded on a pool thread, display-sized.
    ASSERT_TRUE(waitUntil([&] { return view.loadFinished(); }));
    // The 1600 x 800 source is 2:1, so a height of 160 means it was scaled to a width of 320 with
    // its proportions kept.
    EXPECT_EQ(view.picture().width(), AttachmentPartView::shownWidth);
    EXPECT_EQ(view.picture().height(), 160);
    auto *image = view.findChild<QWidget *>(QStringLiteral("chat-attachment-image-a1"));
    ASSERT_NE(image, nullptr);
    EXPECT_LE(image->sizeHint().width(), AttachmentPartView::shownWidth);
    // The record's file name now replaces the alternative text "图", which was the title only while
    // the record was pending.
    EXPECT_EQ(view.metadata()->title(), QStringLiteral("a1.png"));
    EXPECT_EQ(view.metadata()->details(), QStringLiteral("image/png · 2.0 KiB"));
    EXPECT_FALSE(view.metadata()->loading());
    EXPECT_EQ(view.accessibleName(), QStringLiteral("a1.png"));
    // Assistive technologies see the part as a single node: its picture and labels are not exposed
    // as children.
    EXPECT_EQ(QAccessible::queryAccessibleInterface(&view)->childCount(), 0);

    // The same rule after loading has finished: the id is unchanged, so dropping the alternative
    // text causes no new read.
    for (int rebuild = 0; rebuild < 5; ++rebuild)
        view.setPart(part(QStringLiteral("a1")));
    EXPECT_EQ(repository.getChatAttachmentCalls.count(), 1u);
    // Another id loads anew; the old answer no longer counts.
    view.setPart(part(QStringLiteral("a2")));
    ASSERT_EQ(repository.getChatAttachmentCalls.count(), 2u);
    EXPECT_EQ(repository.getChatAttachmentCalls.argsAt(1), QStringLiteral("a2"));
    // The old picture and its widget must go as soon as the id changes, before a2 is answered, or
    // the new part would show a1's image meanwhile.
    EXPECT_TRUE(view.picture().isNull());
    EXPECT_EQ(view.findChild<QWidget *>(QStringLiteral("chat-attachment-image-a1")), nullptr);
}

TEST_F(AttachmentViewsTest, DetailsOnlyWhenNotReadyNotAnImageOrTheDownloadFails)
{
    // Three ways to end without a picture: the record is not ready, its type is not an image, or
    // the download fails. `downloads` marks the case in which a download is requested and must be
    // answered.
    const struct
    {
        ChatAttachment answer;
        bool downloads;
    } cases[] = {
        {record(QStringLiteral("s"), ChatAttachmentStatus::scanning), false},
        {record(QStringLiteral("f"), ChatAttachmentStatus::ready, QStringLiteral("application/pdf")), false},
        {record(QStringLiteral("d"), ChatAttachmentStatus::ready), true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.answer.id.toStdString());
        AttachmentPartView view(part(c.answer.id), &repository, Qt::black);
        view.show();
        repository.getChatAttachmentCalls.last().succeed(c.answer);
        if (c.downloads)
            repository.downloadChatAttachmentImageCalls.last().fail(std::runtime_error("gone"));
        // loadFinished() becomes true on these paths too; it means that the load has ended, not
        // that there is a picture.
        ASSERT_TRUE(waitUntil([&] { return view.loadFinished(); }));
        EXPECT_TRUE(view.picture().isNull());
        EXPECT_EQ(view.findChild<QWidget *>(QStringLiteral("chat-attachment-image-") + c.answer.id), nullptr);
        EXPECT_EQ(view.metadata()->title(), c.answer.id + QStringLiteral(".png"));
        EXPECT_EQ(view.metadata()->details(),
                  c.answer.detectedMediaType.value() + QStringLiteral(" · 2.0 KiB"));
    }
    // One download over all three cases: only "d" asked for one, so the scanning record and the
    // PDF never did.
    EXPECT_EQ(repository.downloadChatAttachmentImageCalls.count(), 1u);

    // A failed read: the alternative text or the kind's label, without details.
    AttachmentPartView failed(part(QStringLiteral("x")), &repository, Qt::black);
    failed.show();
    repository.getChatAttachmentCalls.last().fail(std::runtime_error("offline"));
    ASSERT_TRUE(waitUntil([&] { return failed.loadFinished(); }));
    // The part has no alternative text, so the title names its kind, while the accessible name
    // falls back to the more general "附件".
    EXPECT_EQ(failed.metadata()->title(), QStringLiteral("图片附件"));
    EXPECT_TRUE(failed.metadata()->details().isEmpty());
    EXPECT_EQ(failed.accessibleName(), QStringLiteral("附件"));

    // Bytes that do not decode show no picture.
    AttachmentPartView broken(part(QStringLiteral("b")), &repository, Qt::black);
    broken.show();
    repository.getChatAttachmentCalls.last().succeed(
        record(QStringLiteral("b"), ChatAttachmentStatus::ready));
    repository.downloadChatAttachmentImageCalls.last().succeed(
        AttachmentImageData{QByteArray("\x89PNG not really")});
    ASSERT_TRUE(waitUntil([&] { return broken.loadFinished(); }));
    EXPECT_TRUE(broken.picture().isNull());
    EXPECT_EQ(broken.findChild<QWidget *>(QStringLiteral("chat-attachment-image-b")), nullptr);
}

TEST_F(AttachmentViewsTest, APartViewGoneBeforeItsAnswerIsLeftAlone)
{
    // Held by pointer so that the view can be destroyed while its read is still pending.
    auto view = std::make_unique<AttachmentPartView>(part(QStringLiteral("a")), &repository, Qt::black);
    view->show();
    view.reset();
    repository.getChatAttachmentCalls.last().succeed(
        record(QStringLiteral("a"), ChatAttachmentStatus::ready));
    // The load does not end with the view: the late record still leads to a download. Answering
    // that as well checks that neither step reaches back into the destroyed view.
    EXPECT_EQ(repository.downloadChatAttachmentImageCalls.count(), 1u);
    repository.downloadChatAttachmentImageCalls.last().succeed(AttachmentImageData{pngOf(10, 10)});
}

TEST_F(AttachmentViewsTest, TheComposerCardShowsTheStageWithItsColourAndActions)
{
    const QString sha(64, QLatin1Char('e'));
    // Expected colours come from the current theme instead of fixed values, so the table holds for
    // whichever theme is active.
    const OvrelColorScheme &colors = currentTheme().colors();
    const struct
    {
        ComposerAttachmentStage stage;
        std::optional<QString> message;
        QColor color;
        bool spinner;
        bool retry;
    } cases[] = {
        {ComposerAttachmentStage::uploading, std::nullopt, colors.mutedText, true, false},
        {ComposerAttachmentStage::checking, std::nullopt, colors.mutedText, true, false},
        {ComposerAttachmentStage::ready, std::nullopt, colors.mutedText, false, false},
        {ComposerAttachmentStage::waiting, QStringLiteral("安全检查仍在进行，可稍后重试。"), colors.secondary,
         false, true},
        {ComposerAttachmentStage::failed, QStringLiteral("当前附件格式不受支持。"), colors.error, false,
         true},
    };
    for (const auto &c : cases) {
        auto attachment = composerAttachment(c.stage);
        attachment->message = c.message;
        // A ready stage alone does not make an attachment ready; isReady() also wants a record
        // with ready status.
        if (c.stage == ComposerAttachmentStage::ready)
            attachment->attachment = record(QStringLiteral("r"), ChatAttachmentStatus::ready);
        int retries = 0;
        int removals = 0;
        // The callbacks count into locals by reference, so the counters are declared before the
        // card and outlive it.
        ComposerAttachmentView card(
            attachment, true, true, [&] { ++retries; }, [&] { ++removals; });
        card.show();
        EXPECT_EQ(card.objectName(), QStringLiteral("composer-attachment-") + sha);
        auto *status = card.findChild<QLabel *>(QStringLiteral("composer-attachment-status-") + sha);
        ASSERT_NE(status, nullptr);
        EXPECT_EQ(status->text(), attachment->statusText());
        // Messages can come from elsewhere, so the label must not interpret markup in them.
        EXPECT_EQ(status->textFormat(), Qt::PlainText);
        EXPECT_EQ(card.statusColor(), c.color);
        // A zero glyph stands for the spinner, so exactly the uploading and checking stages may
        // report it.
        EXPECT_EQ(card.statusGlyph() == 0, c.spinner);
        auto *retry = card.findChild<QAbstractButton *>(QStringLiteral("retry-attachment-") + sha);
        auto *remove = card.findChild<QAbstractButton *>(QStringLiteral("remove-attachment-") + sha);
        ASSERT_TRUE(retry && remove);
        // isVisible() is true only when the parents are shown too, which is why the card is shown
        // before this check.
        EXPECT_EQ(retry->isVisible(), c.retry);
        EXPECT_EQ(retry->toolTip(), QStringLiteral("重试附件"));
        EXPECT_EQ(remove->toolTip(), QStringLiteral("移除附件"));
        EXPECT_TRUE(remove->isEnabled());
        EXPECT_EQ(card.accessibleName(), QStringLiteral("待发送附件 照片.png，") + attachment->statusText());
        if (c.retry)
            retry->click();
        remove->click();
        EXPECT_EQ(retries, c.retry ? 1 : 0);
        EXPECT_EQ(removals, 1);
    }
}

TEST_F(AttachmentViewsTest, TheCardFollowsItsAttachmentAndWhatIsOffered)
{
    auto attachment = composerAttachment(ComposerAttachmentStage::failed);
    attachment->message = QStringLiteral("上传失败了");
    const QString sha(64, QLatin1Char('e'));
    ComposerAttachmentView card(
        attachment, true, true, [] {}, [] {});
    card.show();
    // Both buttons are looked up once and used after every update(), so update() has to keep these
    // widgets and not rebuild them.
    auto *retry = card.findChild<QAbstractButton *>(QStringLiteral("retry-attachment-") + sha);
    auto *remove = card.findChild<QAbstractButton *>(QStringLiteral("remove-attachment-") + sha);
    EXPECT_TRUE(retry->isVisible());
    // While its retry is discarding the old upload, no second retry is offered.
    attachment->discarding = true;
    card.update(true, true);
    EXPECT_FALSE(retry->isVisible());
    attachment->discarding = false;
    // With nothing offered, the failed stage no longer brings up retry. Remove is treated
    // differently: it is disabled, not checked for being hidden.
    card.update(false, false);
    EXPECT_FALSE(retry->isVisible());
    EXPECT_FALSE(remove->isEnabled());
    attachment->stage = ComposerAttachmentStage::uploading;
    // A message takes precedence over the stage's label, so it has to go before "正在上传" can appear.
    attachment->message.reset();
    card.update(true, true);
    EXPECT_FALSE(retry->isVisible());
    EXPECT_EQ(card.findChild<QLabel *>(QStringLiteral("composer-attachment-status-") + sha)->text(),
              QStringLiteral("正在上传"));
    // One node: the buttons are its only children for assistive technologies.
    EXPECT_EQ(QAccessible::queryAccessibleInterface(&card)->childCount(), 1);

    // Only the first flag differs from the card above, and that is enough to disable remove. The
    // empty callbacks are never called, as nothing is clicked.
    ComposerAttachmentView withoutRemove(attachment, false, true, {}, {});
    EXPECT_FALSE(
        withoutRemove.findChild<QAbstractButton *>(QStringLiteral("remove-attachment-") + sha)->isEnabled());
}

TEST_F(AttachmentViewsTest, StageLabels)
{
    ComposerAttachment a;
    const std::pair<ComposerAttachmentStage, const char *> labels[] = {
        {ComposerAttachmentStage::uploading, "正在上传"},
        {ComposerAttachmentStage::checking, "正在进行安全检查"},
        {ComposerAttachmentStage::ready, "可以发送"},
        {ComposerAttachmentStage::waiting, "安全检查仍在进行"},
        {ComposerAttachmentStage::failed, "上传失败"},
    };
    // No message is set during this loop, so the text comes from the stage alone.
    for (const auto &[stage, label] : labels) {
        a.stage = stage;
        EXPECT_EQ(a.statusText(), QString::fromUtf8(label));
    }
    // The stage is still failed from the last round of the loop, yet the message wins over "上传失败".
    a.message = QStringLiteral("m");
    EXPECT_EQ(a.statusText(), QStringLiteral("m"));
    // Ready only with a READY record.
    a.stage = ComposerAttachmentStage::ready;
    EXPECT_FALSE(a.isReady());
    a.attachment = record(QStringLiteral("r"), ChatAttachmentStatus::scanning);
    EXPECT_FALSE(a.isReady());
    a.attachment->status = ChatAttachmentStatus::ready;
    EXPECT_TRUE(a.isReady());
}

} // namespace
} // namespace ovrel::test

/*
 * Drives the chat page's attachments from picking to removal, with fakes in place of the picker,
 * the clients and the timers. A file goes through pick, upload intent, upload of the bytes and
 * completion; while its record is not final the page then pauses and reads it again. Each fake
 * call stays pending until a test answers it, so a test can stop between two steps and there
 * remove, retry or close. Tests hold the shared ComposerAttachment and watch its stage, even after
 * the page is gone. Answers mostly go to the last call made, so the order of picks and answers
 * matters.
 */
#include "features/chat/composer_attachment.h"
#include "features/chat_client/chat_repository_exception.h"
#include "support/chat_page_harness.h"
#include "widgets/snack_bar_host.h"

#include <QCoreApplication>
#include <QTextDocument>
#include <stdexcept>

namespace ovrel::test {
namespace {

// `fill` stands for the content: it sets both the bytes and the hash, so files with equal `fill`
// count as the same content. The hash is not computed from the bytes, only repeated to 64
// characters.
PickedChatAttachment pickedFile(const QString &name, char fill = 'a')
{
    PickedChatAttachment file;
    file.filename = name;
    file.mediaType = QStringLiteral("image/png");
    file.bytes = QByteArray(16, fill);
    file.sizeBytes = file.bytes.size();
    file.sha256 = QString(64, QLatin1Char(fill));
    return file;
}

// The two ids serve different ends: `id` identifies the upload that a cancel names, `attachmentId`
// the record that later reads ask for.
AttachmentUploadIntent intentFor(const QString &id, const QString &attachmentId)
{
    AttachmentUploadIntent intent;
    intent.id = id;
    intent.attachmentId = attachmentId;
    intent.method = QStringLiteral("PUT");
    intent.url = QUrl(QStringLiteral("https://uploads.example/") + id);
    // Taken from the real clock, so two calls with equal arguments can give different intents.
    // Keep the returned value when it is to be compared later.
    intent.expiresAt = QDateTime::currentDateTimeUtc().addSecs(600);
    return intent;
}

// `version` and `code` matter only to some tests: a delete is expected to pass on the record with
// its version, and a rejection code selects the failure text.
ChatAttachment recordOf(const QString &id, ChatAttachmentStatus status,
                        std::optional<QString> code = std::nullopt, qint64 version = 1)
{
    ChatAttachment record;
    record.id = id;
    record.filename = id + QStringLiteral(".png");
    record.declaredMediaType = QStringLiteral("image/png");
    record.sizeBytes = 16;
    record.status = status;
    record.rejectionCode = std::move(code);
    record.version = version;
    return record;
}

class ChatPageAttachmentsTest : public ChatPageHarness
{
protected:
    // Opens the page with a chosen number of reads before it gives up. The 1000 ms pauses run on
    // the fake timers, so tests end them by hand and do not wait.
    void openWithPolls(int attempts = 30)
    {
        ChatPageArguments args = arguments();
        args.attachmentPollAttempts = attempts;
        args.attachmentPollInterval = std::chrono::milliseconds(1000);
        open(std::move(args));
    }
    // Picks `file`; gives the new attachment, or null when none was added.
    std::shared_ptr<ComposerAttachment> pick(const PickedChatAttachment &file)
    {
        // The size before the pick tells an added attachment from a refused one. Without this
        // comparison, a refused pick would return the attachment that was added last before it.
        const qsizetype before = probe().composerAttachments().size();
        probe().pickAttachment();
        picker->pickCalls.last().succeed(std::optional<PickedChatAttachment>(file));
        return probe().composerAttachments().size() > before ? probe().composerAttachments().last() : nullptr;
    }
    // Picks a file and answers its intent, upload and completion; the completion gives `record`.
    std::shared_ptr<ComposerAttachment> uploaded(const PickedChatAttachment &file,
                                                 const ChatAttachment &record)
    {
        // Answers the last call of each kind, so nothing else may start an upload in between. The
        // stage afterwards depends on `record`: ready and rejected ones are final, a scanning one
        // leaves the page pausing before its first read.
        auto attachment = pick(file);
        attachmentClient->createChatAttachmentUploadIntentCalls.last().succeed(
            intentFor(QStringLiteral("i-") + record.id, record.id));
        attachmentClient->uploadChatAttachmentCalls.last().succeed();
        attachmentClient->completeChatAttachmentUploadCalls.last().succeed(record);
        return attachment;
    }
    // Ends the pause before the next read.
    void endPause()
    {
        // Expects exactly one running timer, so use it only while a single attachment is polling.
        // A failed assertion here leaves this helper, not the calling test.
        ASSERT_EQ(timers.fire(), 1);
        QCoreApplication::processEvents();
    }
    std::optional<QString> snack() const { return probe().snackBar()->currentMessage(); }
    // Ends what the previous round left open and starts the next one on fresh fakes.
    void freshRound()
    {
        // The page is closed before anything is answered, so the answers below find no open page.
        // The loops call this before their first page is opened too.
        closePage();
        // Answering a call can start another call or a pause, so one pass may leave something
        // open; three passes let such chains run out.
        for (int round = 0; round < 3; ++round) {
            answerChatCalls();
            picker->answerEverything();
            timers.fire();
            QCoreApplication::processEvents();
        }
        // Replaced only after the old fakes are settled. Call counts then start at zero, which the
        // loops below rely on for their exact counts.
        freshChatClients();
        picker = std::make_shared<FakeChatAttachmentPicker>();
    }
};

TEST_F(ChatPageAttachmentsTest, PickingRefusesDuplicatesAndTheNineteenthFile)
{
    openWithPolls();
    auto first = pick(pickedFile(QStringLiteral("photo.png")));
    ASSERT_TRUE(first);
    EXPECT_EQ(first->stage, ComposerAttachmentStage::uploading);
    EXPECT_EQ(attachmentClient->createChatAttachmentUploadIntentCalls.count(), 1u);
    EXPECT_EQ(attachmentClient->createChatAttachmentUploadIntentCalls.argsAt(0),
              pickedFile(QStringLiteral("photo.png")));

    // The same name and the same content: refused as a duplicate, so pick() returns null.
    EXPECT_FALSE(pick(pickedFile(QStringLiteral("photo.png"))));
    EXPECT_EQ(snack(), QStringLiteral("这个附件已经添加。"));
    // Same content under another name, another content under the same name: new attachments.
    EXPECT_TRUE(pick(pickedFile(QStringLiteral("photo copy.png"))));
    EXPECT_TRUE(pick(pickedFile(QStringLiteral("photo.png"), 'b')));

    // Three attachments exist already, so this adds 15, with contents 'c' to 'q', up to the limit
    // of 18. Each `fill` is new, since a repeated one would be refused as a duplicate; the
    // assertion then ends the test instead of looping on.
    for (char fill = 'c'; probe().composerAttachments().size() < 18; ++fill)
        ASSERT_TRUE(pick(pickedFile(QStringLiteral("f.png"), fill)));
    EXPECT_EQ(attachmentClient->createChatAttachmentUploadIntentCalls.count(), 18u); // side by side
    // 'z' has not been used yet, so it is the limit that refuses this file and not the check for
    // duplicates.
    EXPECT_FALSE(pick(pickedFile(QStringLiteral("g.png"), 'z')));
    EXPECT_EQ(snack(), QStringLiteral("每条消息最多添加 18 个附件。"));
    EXPECT_EQ(probe().composerAttachments().size(), 18);
    // Neither refused pick asked for an upload intent.
    EXPECT_EQ(attachmentClient->createChatAttachmentUploadIntentCalls.count(), 18u);
}

TEST_F(ChatPageAttachmentsTest, PickerFailuresAndCancellingAddNothing)
{
    openWithPolls();
    probe().pickAttachment();
    EXPECT_TRUE(probe().pickingAttachment());
    // A validation exception carries a text meant for the user, which is shown as it is; the
    // picking state ends on failure as well.
    picker->pickCalls.last().fail(ChatAttachmentValidationException(QStringLiteral("不能发送空文件。")));
    EXPECT_FALSE(probe().pickingAttachment());
    EXPECT_EQ(snack(), QStringLiteral("不能发送空文件。"));

    probe().pickAttachment();
    // Other exceptions are not shown with their own text: "disk gone" is replaced by the fixed
    // message.
    picker->pickCalls.last().fail(std::runtime_error("disk gone"));
    EXPECT_EQ(snack(), QStringLiteral("文件选择失败，请重试。"));

    // A marker message: if it is still there after the cancelled pick, then cancelling showed
    // nothing.
    probe().showMessage(QStringLiteral("-"));
    probe().pickAttachment();
    // An empty optional is the picker's answer for a cancelled choice, as opposed to a failure.
    picker->pickCalls.last().succeed(std::optional<PickedChatAttachment>());
    EXPECT_FALSE(probe().pickingAttachment());
    EXPECT_EQ(snack(), QStringLiteral("-"));
    EXPECT_TRUE(probe().composerAttachments().isEmpty());
    EXPECT_EQ(attachmentClient->createChatAttachmentUploadIntentCalls.count(), 0u);
}

TEST_F(ChatPageAttachmentsTest, ACompletionAnsweredReadyIsReadyWithoutARead)
{
    openWithPolls();
    auto attachment = pick(pickedFile(QStringLiteral("a.png")));
    // Kept in a variable because the comparisons below need the same expiry time as the intent
    // that was granted.
    const AttachmentUploadIntent intent = intentFor(QStringLiteral("i1"), QStringLiteral("a1"));
    attachmentClient->createChatAttachmentUploadIntentCalls.last().succeed(intent);
    EXPECT_EQ(attachment->uploadIntent, intent);
    ASSERT_EQ(attachmentClient->uploadChatAttachmentCalls.count(), 1u);
    EXPECT_EQ(attachmentClient->uploadChatAttachmentCalls.argsAt(0).first, intent);
    attachmentClient->uploadChatAttachmentCalls.last().succeed();
    // The stage moves on once the bytes are uploaded, while the completion call is still open.
    EXPECT_EQ(attachment->stage, ComposerAttachmentStage::checking);
    attachmentClient->completeChatAttachmentUploadCalls.last().succeed(
        recordOf(QStringLiteral("a1"), ChatAttachmentStatus::ready));
    EXPECT_TRUE(attachment->isReady());
    EXPECT_EQ(attachment->statusText(), QStringLiteral("可以发送"));
    // A completion that already says ready ends the work: no read is made and no pause is left
    // running.
    EXPECT_EQ(attachmentClient->getChatAttachmentCalls.count(), 0u);
    EXPECT_EQ(timers.running(), 0);
}

TEST_F(ChatPageAttachmentsTest, ARecordThatStaysScanningIsReadThirtyTimesThenWaits)
{
    openWithPolls(30);
    auto attachment = uploaded(pickedFile(QStringLiteral("a.png")),
                               recordOf(QStringLiteral("a1"), ChatAttachmentStatus::validating));
    // Each read has its own pause, the first one included: before pause n there are n - 1 reads,
    // after it n. The last of the 30 scanning answers starts no further pause.
    for (int read = 1; read <= 30; ++read) {
        EXPECT_EQ(attachment->stage, ComposerAttachmentStage::checking);
        ASSERT_EQ(attachmentClient->getChatAttachmentCalls.count(), std::size_t(read - 1));
        endPause();
        ASSERT_EQ(attachmentClient->getChatAttachmentCalls.count(), std::size_t(read));
        EXPECT_EQ(attachmentClient->getChatAttachmentCalls.argsAt(read - 1), QStringLiteral("a1"));
        attachmentClient->getChatAttachmentCalls.last().succeed(
            recordOf(QStringLiteral("a1"), ChatAttachmentStatus::scanning));
    }
    // Running out of reads is not a failure: the attachment goes to waiting, from where it can be
    // retried.
    EXPECT_EQ(attachment->stage, ComposerAttachmentStage::waiting);
    EXPECT_EQ(attachment->statusText(), QStringLiteral("安全检查仍在进行，可稍后重试。"));
    EXPECT_EQ(timers.running(), 0);
    for (const auto &start : timers.starts())
        EXPECT_EQ(start.duration, std::chrono::milliseconds(1000));
    EXPECT_EQ(timers.starts().size(), 30u);

    // A retry reads at once, then up to 30 more times.
    probe().retryAttachment(attachment);
    EXPECT_EQ(attachment->stage, ComposerAttachmentStage::checking);
    // 30 reads from the first run plus the immediate one of the retry. No pause was ended in
    // between, so the retry does not wait first.
    ASSERT_EQ(attachmentClient->getChatAttachmentCalls.count(), 31u);
    attachmentClient->getChatAttachmentCalls.last().succeed(
        recordOf(QStringLiteral("a1"), ChatAttachmentStatus::scanning));
    for (int read = 1; read <= 30; ++read) {
        endPause();
        attachmentClient->getChatAttachmentCalls.last().succeed(
            recordOf(QStringLiteral("a1"), ChatAttachmentStatus::scanning));
    }
    // 31 reads before plus 30 after pauses: the immediate read does not use up one of the retry's
    // 30 attempts.
    EXPECT_EQ(attachmentClient->getChatAttachmentCalls.count(), 61u);
    EXPECT_EQ(attachment->stage, ComposerAttachmentStage::waiting);

    // A failed read of a retry fails the attachment.
    probe().retryAttachment(attachment);
    // Unlike an answer that is still scanning, a failed read ends the polling at once, with the
    // fixed text for a read that failed.
    attachmentClient->getChatAttachmentCalls.last().fail(std::runtime_error("x"));
    EXPECT_EQ(attachment->stage, ComposerAttachmentStage::failed);
    EXPECT_EQ(attachment->statusText(), QStringLiteral("附件状态查询失败，请重试。"));
}

TEST_F(ChatPageAttachmentsTest, FailureTextsByRejectionCode)
{
    // Two codes share the text about image limits. A code the page does not know gets the same
    // general text as no code at all, so a new code still gives a readable message.
    const struct
    {
        std::optional<QString> code;
        const char *text;
    } cases[] = {
        {QStringLiteral("TYPE_MISMATCH"), "文件扩展名与实际内容不一致。"},
        {QStringLiteral("MALWARE_DETECTED"), "安全检查未通过，不能发送这个文件。"},
        {QStringLiteral("DECODE_LIMIT"), "图片尺寸或压缩比例超出安全限制。"},
        {QStringLiteral("COMPRESSION_BOMB"), "图片尺寸或压缩比例超出安全限制。"},
        {QStringLiteral("CHECKSUM_MISMATCH"), "附件校验失败，请重新选择。"},
        {QStringLiteral("POLICY_REJECTED"), "附件不符合安全策略，不能发送。"},
        {QStringLiteral("SOMETHING_NEW"), "附件处理失败，请重新选择或重试。"},
        {std::nullopt, "附件处理失败，请重新选择或重试。"},
    };
    // The mapping is static and needs no page. The code is appended to a failure's output, because
    // several rows share a text.
    for (const auto &c : cases)
        EXPECT_EQ(ChatPageProbe::attachmentFailureMessage(
                      recordOf(QStringLiteral("a"), ChatAttachmentStatus::rejected, c.code)),
                  QString::fromUtf8(c.text))
            << c.code.value_or(QStringLiteral("(none)")).toStdString();

    // Every final failure status fails the card with the code's text; a read answer does too.
    openWithPolls();
    auto bomb = uploaded(
        pickedFile(QStringLiteral("b.png")),
        recordOf(QStringLiteral("b"), ChatAttachmentStatus::rejected, QStringLiteral("COMPRESSION_BOMB")));
    EXPECT_EQ(bomb->stage, ComposerAttachmentStage::failed);
    EXPECT_EQ(bomb->statusText(), QStringLiteral("图片尺寸或压缩比例超出安全限制。"));
    // A different content, so it is added beside the first. Its completion is not final, so the
    // failure has to come from the read that follows.
    auto cancelled = uploaded(pickedFile(QStringLiteral("c.png"), 'c'),
                              recordOf(QStringLiteral("c"), ChatAttachmentStatus::scanning));
    // The rejected attachment never started polling, so only this one has a pause to end.
    endPause();
    // A cancelled record without a code fails the attachment with the general text.
    attachmentClient->getChatAttachmentCalls.last().succeed(
        recordOf(QStringLiteral("c"), ChatAttachmentStatus::cancelled));
    EXPECT_EQ(cancelled->stage, ComposerAttachmentStage::failed);
    EXPECT_EQ(cancelled->statusText(), QStringLiteral("附件处理失败，请重新选择或重试。"));
}

TEST_F(ChatPageAttachmentsTest, RequestFailuresShowTheClientsMessageOrTheFixedText)
{
    openWithPolls();
    auto refused = pick(pickedFile(QStringLiteral("a.png")));
    // The client's own exception carries a displayable message, and that message goes onto the
    // card unchanged.
    attachmentClient->createChatAttachmentUploadIntentCalls.last().fail(
        ChatRepositoryException(FailureKind::rejected, QStringLiteral("当前附件格式不受支持。")));
    EXPECT_EQ(refused->stage, ComposerAttachmentStage::failed);
    EXPECT_EQ(refused->statusText(), QStringLiteral("当前附件格式不受支持。"));

    auto broken = pick(pickedFile(QStringLiteral("b.png"), 'b'));
    attachmentClient->createChatAttachmentUploadIntentCalls.last().succeed(
        intentFor(QStringLiteral("i2"), QStringLiteral("b")));
    // A plain exception gives the fixed text of the step that failed, here the upload; its
    // "socket" is not shown.
    attachmentClient->uploadChatAttachmentCalls.last().fail(std::runtime_error("socket"));
    EXPECT_EQ(broken->statusText(), QStringLiteral("附件上传失败，请重试。"));

    auto lost = uploaded(pickedFile(QStringLiteral("c.png"), 'c'),
                         recordOf(QStringLiteral("c"), ChatAttachmentStatus::scanning));
    endPause();
    // A single failed read is reported at once, although only the first of 30 attempts has been
    // used.
    attachmentClient->getChatAttachmentCalls.last().fail(
        ChatRepositoryException(FailureKind::connectivity, QStringLiteral("网络断了")));
    EXPECT_EQ(lost->statusText(), QStringLiteral("网络断了"));
}

TEST_F(ChatPageAttachmentsTest, RemovingCancelsOrDeletesQuietlyAndNeverRebuildsIt)
{
    openWithPolls();
    // The marker has to survive the whole test: nothing that happens to a removed attachment may
    // show a message.
    probe().showMessage(QStringLiteral("-"));

    // During the intent: the granted intent is cancelled by the upload's own check.
    auto during = pick(pickedFile(QStringLiteral("a.png")));
    probe().removeAttachment(during);
    EXPECT_TRUE(during->removed);
    EXPECT_TRUE(probe().composerAttachments().isEmpty());
    // The intent is not granted yet, so there is no upload to cancel. The cancel follows once the
    // grant arrives, and the bytes are never sent.
    EXPECT_EQ(attachmentClient->cancelChatAttachmentUploadCalls.count(), 0u);
    attachmentClient->createChatAttachmentUploadIntentCalls.last().succeed(
        intentFor(QStringLiteral("i1"), QStringLiteral("a1")));
    ASSERT_EQ(attachmentClient->cancelChatAttachmentUploadCalls.count(), 1u);
    EXPECT_EQ(attachmentClient->cancelChatAttachmentUploadCalls.argsAt(0).id, QStringLiteral("i1"));
    EXPECT_EQ(attachmentClient->uploadChatAttachmentCalls.count(), 0u);

    // During the upload of the bytes: cancelled at once, and once only.
    auto sending = pick(pickedFile(QStringLiteral("b.png"), 'b'));
    attachmentClient->createChatAttachmentUploadIntentCalls.last().succeed(
        intentFor(QStringLiteral("i2"), QStringLiteral("b1")));
    probe().removeAttachment(sending);
    ASSERT_EQ(attachmentClient->cancelChatAttachmentUploadCalls.count(), 2u);
    EXPECT_EQ(attachmentClient->cancelChatAttachmentUploadCalls.argsAt(1).id, QStringLiteral("i2"));
    // The upload still ends after its removal. That must neither cancel a second time nor go on to
    // completion, and the stage stays where it was.
    attachmentClient->uploadChatAttachmentCalls.last().succeed();
    EXPECT_EQ(attachmentClient->cancelChatAttachmentUploadCalls.count(), 2u);
    EXPECT_EQ(attachmentClient->completeChatAttachmentUploadCalls.count(), 0u);
    EXPECT_EQ(sending->stage, ComposerAttachmentStage::uploading);

    // Ready: deleted with its record; a failure of the delete shows nothing.
    auto ready = uploaded(pickedFile(QStringLiteral("c.png"), 'c'),
                          recordOf(QStringLiteral("c1"), ChatAttachmentStatus::ready, std::nullopt, 4));
    probe().removeAttachment(ready);
    ASSERT_EQ(attachmentClient->deleteChatAttachmentCalls.count(), 1u);
    // The whole record is passed on, version 4 included, not just its id.
    EXPECT_EQ(attachmentClient->deleteChatAttachmentCalls.argsAt(0),
              recordOf(QStringLiteral("c1"), ChatAttachmentStatus::ready, std::nullopt, 4));
    attachmentClient->deleteChatAttachmentCalls.last().fail(
        ChatRepositoryException(FailureKind::conflict, QStringLiteral("冲突")));
    // The two cancels from above end in different ways, one well and one with an error; neither
    // may replace the marker.
    attachmentClient->cancelChatAttachmentUploadCalls.at(0).succeed();
    attachmentClient->cancelChatAttachmentUploadCalls.at(1).fail(std::runtime_error("x"));

    // While polling: the pause ends without a read; a failure after removal changes nothing.
    auto polling = uploaded(pickedFile(QStringLiteral("d.png"), 'd'),
                            recordOf(QStringLiteral("d1"), ChatAttachmentStatus::scanning));
    probe().removeAttachment(polling);
    // Removal leaves the timer running, so there is still one to end. When the pause is over, the
    // page notices the removal and skips the read.
    endPause();
    EXPECT_EQ(attachmentClient->getChatAttachmentCalls.count(), 0u);
    EXPECT_EQ(polling->stage, ComposerAttachmentStage::checking);
    EXPECT_EQ(snack(), QStringLiteral("-"));
    EXPECT_TRUE(probe().composerAttachments().isEmpty());
}

TEST_F(ChatPageAttachmentsTest, RetryingARejectedRecordDeletesItBeforeTheNewIntent)
{
    openWithPolls();
    auto attachment = uploaded(
        pickedFile(QStringLiteral("a.png")),
        recordOf(QStringLiteral("a1"), ChatAttachmentStatus::rejected, QStringLiteral("POLICY_REJECTED"), 3));
    ASSERT_EQ(attachment->stage, ComposerAttachmentStage::failed);
    // Drops the entries of the first upload, so that the journal holds only the order of the
    // retry's own calls.
    journal.clear();
    probe().retryAttachment(attachment);
    EXPECT_TRUE(attachment->discarding);
    // No second retry while the first is discarding: two would leave an orphan upload.
    probe().retryAttachment(attachment);
    ASSERT_EQ(attachmentClient->deleteChatAttachmentCalls.count(), 1u);
    EXPECT_EQ(attachmentClient->deleteChatAttachmentCalls.argsAt(0).id, QStringLiteral("a1"));
    // This is still the intent of the first upload: the retry waits for the delete to be answered
    // before it asks for a new one.
    EXPECT_EQ(attachmentClient->createChatAttachmentUploadIntentCalls.count(), 1u);
    attachmentClient->deleteChatAttachmentCalls.last().succeed();
    EXPECT_FALSE(attachment->discarding);
    EXPECT_EQ(journal, (std::vector<QString>{QStringLiteral("deleteChatAttachment"),
                                             QStringLiteral("createChatAttachmentUploadIntent")}));
    EXPECT_EQ(attachment->stage, ComposerAttachmentStage::uploading);
    // Message, intent and record of the old upload are cleared, so nothing from the rejected
    // record can be mistaken for the state of the new upload.
    EXPECT_FALSE(attachment->message);
    EXPECT_FALSE(attachment->uploadIntent);
    EXPECT_FALSE(attachment->attachment);
    attachmentClient->createChatAttachmentUploadIntentCalls.last().succeed(
        intentFor(QStringLiteral("i2"), QStringLiteral("a2")));
    EXPECT_EQ(attachment->uploadIntent->id, QStringLiteral("i2"));

    // Retry does nothing for other stages.
    probe().retryAttachment(attachment);
    // The attachment is uploading again by now, so this retry is ignored and the delete count
    // stays at one.
    EXPECT_EQ(attachmentClient->deleteChatAttachmentCalls.count(), 1u);
}

TEST_F(ChatPageAttachmentsTest, ClosingDiscardsUnsentAttachmentsButNotThoseOfACreatedMessage)
{
    openWithPolls();
    auto granting = pick(pickedFile(QStringLiteral("a.png")));
    auto sending = pick(pickedFile(QStringLiteral("b.png"), 'b'));
    // Index 1 belongs to b.png. The call at index 0 stays open on purpose, to be granted only
    // after the page has closed.
    attachmentClient->createChatAttachmentUploadIntentCalls.at(1).succeed(
        intentFor(QStringLiteral("i2"), QStringLiteral("b1")));
    auto ready = uploaded(pickedFile(QStringLiteral("c.png"), 'c'),
                          recordOf(QStringLiteral("c1"), ChatAttachmentStatus::ready));
    // Three attachments at three points: one waiting for its intent, one sending its bytes, one
    // ready. Closing marks all of them as removed, but each needs its own clean-up.
    closePage();
    EXPECT_TRUE(granting->removed && sending->removed && ready->removed);
    // Only b.png has a granted intent and an unfinished upload to cancel. The ready one is deleted
    // by its record, and a.png has nothing to cancel yet.
    ASSERT_EQ(attachmentClient->cancelChatAttachmentUploadCalls.count(), 1u);
    EXPECT_EQ(attachmentClient->cancelChatAttachmentUploadCalls.argsAt(0).id, QStringLiteral("i2"));
    ASSERT_EQ(attachmentClient->deleteChatAttachmentCalls.count(), 1u);
    EXPECT_EQ(attachmentClient->deleteChatAttachmentCalls.argsAt(0).id, QStringLiteral("c1"));
    // The intent granted after the page closed is cancelled by the upload itself.
    attachmentClient->createChatAttachmentUploadIntentCalls.at(0).succeed(
        intentFor(QStringLiteral("i1"), QStringLiteral("a1")));
    ASSERT_EQ(attachmentClient->cancelChatAttachmentUploadCalls.count(), 2u);
    EXPECT_EQ(attachmentClient->cancelChatAttachmentUploadCalls.argsAt(1).id, QStringLiteral("i1"));
    // The upload of the second ends after the page: nothing more is asked.
    ASSERT_EQ(attachmentClient->uploadChatAttachmentCalls.count(), 2u);
    // Uploads are counted from those that got that far: index 0 is b.png and index 1 is c.png,
    // which is also the source of the single completion.
    attachmentClient->uploadChatAttachmentCalls.at(0).succeed();
    EXPECT_EQ(attachmentClient->completeChatAttachmentUploadCalls.count(), 1u);
    EXPECT_EQ(attachmentClient->cancelChatAttachmentUploadCalls.count(), 2u);
}

TEST_F(ChatPageAttachmentsTest, ClosingWhileTheMessageIsCreatedLeavesItsAttachmentsToTheAnswer)
{
    // Both answers to the pending message are tried, because they decide the fate of the
    // attachments in opposite ways.
    for (const bool created : {true, false}) {
        SCOPED_TRACE(created);
        freshRound();
        openWithPolls();
        answerLoad({chatConnection(QStringLiteral("c1"), {chatModel(QStringLiteral("m1"))})});
        auto first = uploaded(pickedFile(QStringLiteral("a.png")),
                              recordOf(QStringLiteral("a1"), ChatAttachmentStatus::ready));
        auto second = uploaded(pickedFile(QStringLiteral("b.png"), 'b'),
                               recordOf(QStringLiteral("b1"), ChatAttachmentStatus::ready));
        probe().send();
        ASSERT_EQ(turnClient->createTurnCalls.count(), 1u);
        // The ids are sent in the order in which the files were picked.
        EXPECT_EQ(turnClient->createTurnCalls.argsAt(0).attachmentIds,
                  (QList<QString>{QStringLiteral("a1"), QStringLiteral("b1")}));
        closePage();
        // While the answer is open the message may already exist with these attachments, so
        // closing must not delete them yet.
        EXPECT_EQ(attachmentClient->deleteChatAttachmentCalls.count(), 0u);
        if (created) {
            turnClient->createTurnCalls.last().succeed(
                sampleStart(QStringLiteral("run-1"), sampleTurn(QStringLiteral("u1"), 1)));
            // The message exists and uses the attachments: they are marked as sent and stay,
            // although the page is gone.
            EXPECT_TRUE(first->sent && second->sent);
            EXPECT_EQ(attachmentClient->deleteChatAttachmentCalls.count(), 0u);
        } else {
            turnClient->createTurnCalls.last().fail(
                ChatRepositoryException(FailureKind::connectivity, QStringLiteral("断了")));
            // No message was created, so the deletion that closing had put off now happens, once
            // for each of the two.
            EXPECT_EQ(attachmentClient->deleteChatAttachmentCalls.count(), 2u);
        }
        // Both uploads were completed before sending, so there is nothing to cancel in either
        // case.
        EXPECT_EQ(attachmentClient->cancelChatAttachmentUploadCalls.count(), 0u);
    }
}

TEST_F(ChatPageAttachmentsTest, FileSizes)
{
    EXPECT_EQ(formatFileSize(0), QStringLiteral("0 B"));
    EXPECT_EQ(formatFileSize(1023), QStringLiteral("1023 B"));
    EXPECT_EQ(formatFileSize(1024), QStringLiteral("1.0 KiB"));
    // 1048575 is one byte short of 1 MiB. The unit is chosen before rounding, so 1023.999 KiB
    // becomes "1024.0 KiB" and not "1.0 MiB".
    EXPECT_EQ(formatFileSize(1048575), QStringLiteral("1024.0 KiB"));
    EXPECT_EQ(formatFileSize(1048576), QStringLiteral("1.0 MiB"));
    EXPECT_EQ(formatFileSize(26214400), QStringLiteral("25.0 MiB"));
}

// Under the sanitizers: the page gone in each await leaves nothing that touches it.
TEST_F(ChatPageAttachmentsTest, ThePageDestroyedInEachAwait)
{
    // One value for each point at which the page waits for something. Every round goes through the
    // flow up to its step, closes the page there and only then delivers the answer.
    enum class Step
    {
        pick,
        intent,
        upload,
        completion,
        pause,
        read,
        retryRead,
        retryDiscard
    };
    for (Step step : {Step::pick, Step::intent, Step::upload, Step::completion, Step::pause, Step::read,
                      Step::retryRead, Step::retryDiscard}) {
        SCOPED_TRACE(int(step));
        freshRound();
        // Two reads are enough to reach the waiting stage, which both retry steps need.
        openWithPolls(2);
        probe().pickAttachment();
        if (step == Step::pick) {
            closePage();
            picker->pickCalls.last().succeed(
                std::optional<PickedChatAttachment>(pickedFile(QStringLiteral("a.png"))));
            continue;
        }
        picker->pickCalls.last().succeed(
            std::optional<PickedChatAttachment>(pickedFile(QStringLiteral("a.png"))));
        // This shared pointer keeps the attachment alive after the page is gone, so its stage can
        // still be checked.
        auto attachment = probe().composerAttachments().last();
        if (step == Step::intent) {
            closePage();
            attachmentClient->createChatAttachmentUploadIntentCalls.last().succeed(
                intentFor(QStringLiteral("i"), QStringLiteral("a")));
            continue;
        }
        attachmentClient->createChatAttachmentUploadIntentCalls.last().succeed(
            intentFor(QStringLiteral("i"), QStringLiteral("a")));
        if (step == Step::upload) {
            closePage();
            attachmentClient->uploadChatAttachmentCalls.last().fail(std::runtime_error("x"));
            continue;
        }
        attachmentClient->uploadChatAttachmentCalls.last().succeed();
        if (step == Step::completion) {
            closePage();
            attachmentClient->completeChatAttachmentUploadCalls.last().succeed(
                recordOf(QStringLiteral("a"), ChatAttachmentStatus::rejected));
            continue;
        }
        attachmentClient->completeChatAttachmentUploadCalls.last().succeed(
            recordOf(QStringLiteral("a"), ChatAttachmentStatus::scanning));
        if (step == Step::pause) {
            closePage();
            // Fired directly, as endPause() would insist on exactly one running timer, while the
            // point here is only that no read follows.
            timers.fire();
            QCoreApplication::processEvents();
            EXPECT_EQ(attachmentClient->getChatAttachmentCalls.count(), 0u);
            continue;
        }
        endPause();
        if (step == Step::read) {
            closePage();
            attachmentClient->getChatAttachmentCalls.last().fail(std::runtime_error("x"));
            continue;
        }
        attachmentClient->getChatAttachmentCalls.last().succeed(
            recordOf(QStringLiteral("a"), ChatAttachmentStatus::scanning));
        endPause();
        // The second scanning answer uses up both attempts, so the attachment goes to waiting.
        attachmentClient->getChatAttachmentCalls.last().succeed(
            recordOf(QStringLiteral("a"), ChatAttachmentStatus::scanning));
        ASSERT_EQ(attachment->stage, ComposerAttachmentStage::waiting);
        probe().retryAttachment(attachment);
        if (step == Step::retryRead) {
            closePage();
            // The record is ready, but the page that asked is gone, so the answer must not change
            // the attachment's stage any more.
            attachmentClient->getChatAttachmentCalls.last().succeed(
                recordOf(QStringLiteral("a"), ChatAttachmentStatus::ready));
            EXPECT_NE(attachment->stage, ComposerAttachmentStage::ready);
            continue;
        }
        // Answers the retry's immediate read with a failed record, since the next step needs an
        // attachment whose retry first deletes its record.
        attachmentClient->getChatAttachmentCalls.last().succeed(
            recordOf(QStringLiteral("a"), ChatAttachmentStatus::failed));
        ASSERT_EQ(attachment->stage, ComposerAttachmentStage::failed);
        probe().retryAttachment(attachment);
        closePage();
        attachmentClient->deleteChatAttachmentCalls.last().succeed();
        // The one intent is from the first upload: with the page closed, the answered delete must
        // not start a new one.
        EXPECT_EQ(attachmentClient->createChatAttachmentUploadIntentCalls.count(), 1u);
    }
}

} // namespace
} // namespace ovrel::test

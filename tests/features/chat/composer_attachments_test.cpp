/*
 * Takes the composer's attachments through their whole life: pick, upload intent, upload,
 * completion, repeated reads while the file is checked, then send, removal or retry. The fakes
 * hold each call until the test answers it, so a test can stop between two steps and fail, remove
 * or destroy something there. An answer has to lead to the next request before the next line runs,
 * because the helpers address the newest call with last(). Time moves only through the manual
 * timers, and the fixture's finish() lets everything still waiting run out.
 */
#include "core/async.h"
#include "features/chat/composer_attachments.h"
#include "features/chat_client/chat_repository_exception.h"
#include "support/fake_attachment_repository.h"
#include "support/fake_chat_page_services.h"
#include "support/manual_timers.h"

#include <QCoreApplication>
#include <chrono>
#include <gtest/gtest.h>
#include <memory>
#include <stdexcept>
#include <vector>

namespace ovrel::test {
namespace {

using namespace std::chrono_literals;
using Stage = ComposerAttachmentStage;
using Status = ChatAttachmentStatus;

// The size is taken from the bytes, so the two agree; record() reports the same 16.
PickedChatAttachment pickedFile(const QString &name)
{
    PickedChatAttachment file;
    file.filename = name;
    file.mediaType = QStringLiteral("image/png");
    file.bytes = QByteArray(16, 'a');
    file.sizeBytes = file.bytes.size();
    file.sha256 = QString(64, QLatin1Char('a'));
    return file;
}

// The attachment id is "a1" for every intent, so a retry granted as "i2" still leads to the same
// record. The expiry is counted from the real clock, not from the manual timers, and therefore
// stays ahead however far a test moves their time.
AttachmentUploadIntent intent(const QString &id)
{
    AttachmentUploadIntent out;
    out.id = id;
    out.attachmentId = QStringLiteral("a1");
    out.method = QStringLiteral("PUT");
    out.url = QUrl(QStringLiteral("https://uploads.example/") + id);
    out.expiresAt = QDateTime::currentDateTimeUtc().addSecs(600);
    return out;
}

// Later reads of the same record pass a higher version, as a service would after each change of
// status.
ChatAttachment record(Status status, qint64 version = 1)
{
    ChatAttachment out;
    out.id = QStringLiteral("a1");
    out.filename = QStringLiteral("a.png");
    out.declaredMediaType = QStringLiteral("image/png");
    out.sizeBytes = 16;
    out.status = status;
    out.version = version;
    return out;
}

// The controller on the gated attachment client and picker; the pauses between reads end when the
// test moves the timers' time on.
class ComposerAttachmentsTest : public ::testing::Test
{
protected:
    // The member initialisers have run by now, so the fakes and timers that make() needs already
    // exist.
    ComposerAttachmentsTest() { make(); }
    ~ComposerAttachmentsTest() override { finish(); }

    // Ends the controller and whatever it left waiting.
    void finish()
    {
        // The controller goes first, so the answers below reach uploads whose owner is gone. One
        // answer can carry an upload on to another call or pause, hence several rounds rather than
        // one.
        attachments.reset();
        for (int round = 0; round < 3; ++round) {
            client->answerEverything();
            picker->answerEverything();
            timers.expireAll();
            QCoreApplication::processEvents();
        }
    }
    // The next round of a table, on fresh fakes.
    void fresh()
    {
        // The old fakes must be emptied before they are replaced: afterwards nothing could answer
        // the calls still waiting on them. The timers object is kept from round to round.
        finish();
        client = std::make_shared<FakeAttachmentRepository>();
        picker = std::make_shared<FakeChatAttachmentPicker>();
        changes = 0;
        messages.clear();
        make();
    }

    void make()
    {
        // One second between reads, 30 reads at most; the tests that move time by 999, 1 or 1000
        // ms depend on this interval.
        ComposerAttachments::Settings settings;
        settings.pollInterval = 1000ms;
        settings.pollAttempts = 30;
        settings.timers = timers.factory();
        attachments = std::make_unique<ComposerAttachments>(client, picker, settings);
        // The connections belong to the controller as sender and end with it, so a new controller
        // needs new ones.
        QObject::connect(attachments.get(), &ComposerAttachments::changed, [this] { ++changes; });
        QObject::connect(attachments.get(), &ComposerAttachments::message,
                         [this](const QString &text) { messages.push_back(text); });
    }
    // Picks a file; gives the new attachment, its intent asked for.
    std::shared_ptr<ComposerAttachment> pick(const QString &name = QStringLiteral("a.png"))
    {
        // The controller asks the picker at once and then waits, so the call to answer is already
        // the last one.
        fireAndForget(attachments->pick());
        picker->pickCalls.last().succeed(std::optional<PickedChatAttachment>(pickedFile(name)));
        // A new attachment goes to the end of the list. An empty list gives null, which callers
        // check before they use the result.
        return attachments->state().attachments.isEmpty() ? nullptr : attachments->state().attachments.last();
    }
    // Picks a file and answers its intent, upload and completion; the completion gives `completed`.
    std::shared_ptr<ComposerAttachment> uploaded(const ChatAttachment &completed,
                                                 const QString &name = QStringLiteral("a.png"))
    {
        // The pointer is taken before the answers and stays good even if the controller drops the
        // attachment. Since each step answers the newest call, no second upload may move on while
        // this one runs.
        auto attachment = pick(name);
        client->createChatAttachmentUploadIntentCalls.last().succeed(intent(QStringLiteral("i1")));
        client->uploadChatAttachmentCalls.last().succeed();
        client->completeChatAttachmentUploadCalls.last().succeed(completed);
        return attachment;
    }
    // Moves the timers' time on by `by`; true when a pause ended.
    bool pass(std::chrono::milliseconds by)
    {
        // Events are processed after the timers fire, so that whatever the end of a pause has
        // queued is done before the caller looks at the calls.
        const int fired = timers.advance(by);
        QCoreApplication::processEvents();
        return fired > 0;
    }

    std::shared_ptr<FakeAttachmentRepository> client = std::make_shared<FakeAttachmentRepository>();
    std::shared_ptr<FakeChatAttachmentPicker> picker = std::make_shared<FakeChatAttachmentPicker>();
    ManualTimers timers;
    std::unique_ptr<ComposerAttachments> attachments;
    int changes = 0;
    std::vector<QString> messages;
};

// Covers a failure at each of the three service calls, then one retry that has to succeed from the
// start.
TEST_F(ComposerAttachmentsTest, AFailedStepEndsTheAttachmentAndARetryCancelsTheOldIntentFirst)
{
    enum class Step
    {
        intent,
        upload,
        completion
    };
    struct Case
    {
        Step step;
        bool clientFailure; // the chat client's own failure, else a foreign one
        const char *shown;
    };
    // A failure raised by the chat client shows its own text; a foreign exception shows the
    // general upload text, so "socket closed" never reaches the user.
    const Case cases[] = {
        {Step::intent, true, "配额已用完"},
        {Step::upload, false, "附件上传失败，请重试。"},
        {Step::completion, true, "配额已用完"},
        {Step::completion, false, "附件上传失败，请重试。"},
    };
    for (const Case &c : cases) {
        // Gives each row its own number: the upload row is 1 * 2 + 0 = 2, the first completion row
        // 2 * 2 + 1 = 5.
        SCOPED_TRACE(int(c.step) * 2 + int(c.clientFailure));
        fresh();
        auto attachment = pick();
        ASSERT_TRUE(attachment);
        // Generic because the three call lists answer with different types.
        auto failStep = [&c](auto &calls) {
            if (c.clientFailure)
                calls.last().fail(
                    ChatRepositoryException(FailureKind::rejected, QStringLiteral("配额已用完")));
            else
                calls.last().fail(std::runtime_error("socket closed"));
        };
        if (c.step == Step::intent) {
            failStep(client->createChatAttachmentUploadIntentCalls);
        } else {
            client->createChatAttachmentUploadIntentCalls.last().succeed(intent(QStringLiteral("i1")));
            if (c.step == Step::upload) {
                failStep(client->uploadChatAttachmentCalls);
            } else {
                client->uploadChatAttachmentCalls.last().succeed();
                failStep(client->completeChatAttachmentUploadCalls);
            }
        }
        EXPECT_EQ(attachment->stage, Stage::failed);
        EXPECT_EQ(attachment->statusText(), QString::fromUtf8(c.shown));
        EXPECT_FALSE(attachments->allReady());
        // The ids come as an optional: there is no value while an attachment is not ready, rather
        // than a shorter list.
        EXPECT_FALSE(attachments->recordIds());
        // The failure is shown on the attachment itself, not as a separate message as well.
        EXPECT_TRUE(messages.empty());

        // A retry gives up the granted intent before asking for a new one, and offers no second
        // retry meanwhile.
        fireAndForget(attachments->retry(attachment));
        // When the intent itself failed nothing was granted, so there is nothing to cancel and the
        // new intent is asked for at once.
        if (c.step == Step::intent) {
            EXPECT_EQ(client->cancelChatAttachmentUploadCalls.count(), 0u);
        } else {
            ASSERT_EQ(client->cancelChatAttachmentUploadCalls.count(), 1u);
            EXPECT_EQ(client->cancelChatAttachmentUploadCalls.argsAt(0).id, QStringLiteral("i1"));
            // While the cancel is open the attachment is marked as discarding. The second retry
            // below must do nothing, or two uploads would run for one attachment; the intent count
            // therefore stays at 1.
            EXPECT_TRUE(attachment->discarding);
            fireAndForget(attachments->retry(attachment));
            EXPECT_EQ(client->createChatAttachmentUploadIntentCalls.count(), 1u);
            // A failed cancel does not hold the new upload back.
            client->cancelChatAttachmentUploadCalls.last().fail(std::runtime_error("gone"));
        }
        ASSERT_EQ(client->createChatAttachmentUploadIntentCalls.count(), 2u);
        EXPECT_EQ(attachment->stage, Stage::uploading);
        // The old intent is forgotten before the new one arrives, so a later removal could not
        // cancel "i1" a second time.
        EXPECT_FALSE(attachment->uploadIntent);
        client->createChatAttachmentUploadIntentCalls.last().succeed(intent(QStringLiteral("i2")));
        client->uploadChatAttachmentCalls.last().succeed();
        client->completeChatAttachmentUploadCalls.last().succeed(record(Status::ready));
        EXPECT_EQ(attachment->stage, Stage::ready);
        EXPECT_EQ(attachments->recordIds(), QList<QString>{QStringLiteral("a1")});
    }
}

TEST_F(ComposerAttachmentsTest, TheRecordIsReadAfterEachPauseUntilItIsReady)
{
    // Completion with a record still being scanned starts the checking stage. No read is made
    // before the first pause has passed.
    auto attachment = uploaded(record(Status::scanning));
    EXPECT_EQ(attachment->stage, Stage::checking);
    EXPECT_EQ(client->getChatAttachmentCalls.count(), 0u);
    // Each read waits for the whole interval.
    for (int read = 1; read <= 2; ++read) {
        SCOPED_TRACE(read);
        // One millisecond short of the interval nothing may fire, and the next one ends the pause.
        // The reads therefore fall at 1000 and 2000 ms, which shows that the second pause starts
        // anew after the first answer.
        EXPECT_FALSE(pass(999ms));
        EXPECT_EQ(client->getChatAttachmentCalls.count(), std::size_t(read - 1));
        EXPECT_TRUE(pass(1ms));
        ASSERT_EQ(client->getChatAttachmentCalls.count(), std::size_t(read));
        EXPECT_EQ(client->getChatAttachmentCalls.argsAt(read - 1), QStringLiteral("a1"));
        // The second read is left open, so that the state while it waits can be checked before the
        // record turns ready.
        if (read == 1)
            client->getChatAttachmentCalls.last().succeed(record(Status::scanning, 2));
    }
    EXPECT_FALSE(attachments->allReady());
    // Listeners have to hear of the change to ready; how many signals that takes is left open.
    const int before = changes;
    client->getChatAttachmentCalls.last().succeed(record(Status::ready, 3));
    EXPECT_GT(changes, before);
    EXPECT_EQ(attachment->stage, Stage::ready);
    EXPECT_EQ(attachment->attachment->version, 3);
    EXPECT_TRUE(attachments->allReady());
    EXPECT_EQ(attachments->recordIds(), QList<QString>{QStringLiteral("a1")});
    // Nothing reads on.
    EXPECT_FALSE(pass(5000ms));
    // The count stays at 2 after five more intervals: a ready record ends the reading.
    EXPECT_EQ(client->getChatAttachmentCalls.count(), 2u);

    // A record that turns out refused fails with the text of its code.
    auto refused = uploaded(record(Status::scanning), QStringLiteral("b.png"));
    EXPECT_TRUE(pass(1000ms));
    ChatAttachment malware = record(Status::rejected, 2);
    malware.rejectionCode = QStringLiteral("MALWARE_DETECTED");
    client->getChatAttachmentCalls.last().succeed(malware);
    // The rejection code chooses the text. The first attachment is still ready, yet allReady() is
    // false: one failed attachment holds the whole list back.
    EXPECT_EQ(refused->stage, Stage::failed);
    EXPECT_EQ(refused->statusText(), QStringLiteral("安全检查未通过，不能发送这个文件。"));
    EXPECT_FALSE(attachments->allReady());
}

// Each step names the call, or the pause, at which the upload stands when the user removes the
// attachment.
TEST_F(ComposerAttachmentsTest, RemovingDuringTheUploadDiscardsWhatTheServiceGrantedOnce)
{
    enum class Step
    {
        intent,
        upload,
        completion,
        pause
    };
    for (Step step : {Step::intent, Step::upload, Step::completion, Step::pause}) {
        SCOPED_TRACE(int(step));
        fresh();
        auto attachment = pick();
        // The attachment leaves the list at once, while its upload may still be waiting for an
        // answer. The removed flag stays on the shared object, where the running upload can see
        // it.
        auto remove = [&] {
            attachments->remove(attachment);
            EXPECT_TRUE(attachment->removed);
            EXPECT_TRUE(attachments->state().attachments.isEmpty());
        };
        // Nothing has been granted yet, so no cancel can be sent. The intent granted just below
        // has to be cancelled when it arrives.
        if (step == Step::intent) {
            remove();
            EXPECT_EQ(client->cancelChatAttachmentUploadCalls.count(), 0u);
        }
        client->createChatAttachmentUploadIntentCalls.last().succeed(intent(QStringLiteral("i1")));
        if (step == Step::upload)
            remove();
        // After a removal at the intent step no upload is ever asked for, so there is no call to
        // answer.
        if (step != Step::intent) {
            client->uploadChatAttachmentCalls.last().succeed();
            if (step == Step::completion)
                remove();
        }
        // A record that is final is deleted; one still being checked goes with its intent.
        if (step == Step::completion)
            client->completeChatAttachmentUploadCalls.last().succeed(record(Status::ready));
        if (step == Step::pause) {
            client->completeChatAttachmentUploadCalls.last().succeed(record(Status::scanning));
            remove();
            // The pause ends after the removal, and the read that would have followed must not be
            // made.
            pass(1000ms);
        }

        // The upload's own check and the removal ask for the same cancel: it is sent once.
        ASSERT_EQ(client->cancelChatAttachmentUploadCalls.count(), 1u);
        EXPECT_EQ(client->cancelChatAttachmentUploadCalls.argsAt(0).id, QStringLiteral("i1"));
        // Only the completion step ends with a final record, and it needs both the cancel and a
        // delete.
        ASSERT_EQ(client->deleteChatAttachmentCalls.count(), step == Step::completion ? 1u : 0u);
        EXPECT_EQ(client->uploadChatAttachmentCalls.count(), step == Step::intent ? 0u : 1u);
        // This compares by the order in the enum: intent and upload come before completion.
        // Reordering the enum would change what is expected here.
        EXPECT_EQ(client->completeChatAttachmentUploadCalls.count(), step <= Step::upload ? 0u : 1u);
        EXPECT_EQ(client->getChatAttachmentCalls.count(), 0u);
        // A removal is not a failure, even though the upload stopped halfway.
        EXPECT_NE(attachment->stage, Stage::failed);
    }
}

// Two attachments with different fates: one is held by a message being sent, the other still waits
// for its intent when the controller is destroyed.
TEST_F(ComposerAttachmentsTest, DestroyedMidUploadItLeavesNothingOnTheServiceButWhatASendHolds)
{
    auto held = uploaded(record(Status::ready), QStringLiteral("b.png"));
    // The message being created holds its attachments: they cannot be removed meanwhile.
    std::optional<OutgoingAttachments> outgoing(attachments->beginSend());
    attachments->remove(held);
    EXPECT_FALSE(held->removed);
    // Picking goes on during a send. This intent is the second one asked for, so its call has
    // index 1 below.
    auto granting = pick(QStringLiteral("a.png"));
    ASSERT_EQ(attachments->state().attachments.size(), 2);

    attachments.reset();
    // Destruction gives up only the attachment that no send holds.
    EXPECT_TRUE(granting->removed);
    EXPECT_FALSE(held->removed);
    EXPECT_EQ(client->deleteChatAttachmentCalls.count(), 0u);
    // The intent granted after the end is cancelled by the upload itself, and nothing more runs.
    client->createChatAttachmentUploadIntentCalls.at(1).succeed(intent(QStringLiteral("i0")));
    ASSERT_EQ(client->cancelChatAttachmentUploadCalls.count(), 1u);
    EXPECT_EQ(client->cancelChatAttachmentUploadCalls.argsAt(0).id, QStringLiteral("i0"));
    // The one upload counted is that of the held file; the late intent starts none.
    EXPECT_EQ(client->uploadChatAttachmentCalls.count(), 1u);

    // The message was not created: what it held is deleted, once.
    outgoing->discardUnsent();
    // The outgoing object works without the controller, since only it can still decide about the
    // held file. A second call must not delete again.
    outgoing->discardUnsent();
    ASSERT_EQ(client->deleteChatAttachmentCalls.count(), 1u);
    EXPECT_EQ(client->deleteChatAttachmentCalls.argsAt(0).id, QStringLiteral("a1"));
    EXPECT_TRUE(held->removed);
}

// Runs the same send once as created and once as not created, and counts what is deleted after the
// composer has gone.
TEST_F(ComposerAttachmentsTest, ASendDecidesItsAttachments)
{
    for (const bool created : {true, false}) {
        SCOPED_TRACE(created);
        fresh();
        auto attachment = uploaded(record(Status::ready));
        const OutgoingAttachments outgoing = attachments->beginSend();
        // While the message is being created, the send holds the whole list.
        EXPECT_EQ(attachments->state().sending, attachments->state().attachments);
        if (created)
            outgoing.markSent();
        // A created message takes its attachments out of the composer; otherwise they stay for
        // another attempt.
        attachments->endSend(created);
        EXPECT_TRUE(attachments->state().sending.isEmpty());
        EXPECT_EQ(attachments->state().attachments.isEmpty(), created);
        // A sent attachment is never discarded; a kept one is discarded when the composer goes.
        attachments.reset();
        // After markSent() this does nothing. For the unsent message, the end of the composer and
        // this call together must still give a single delete.
        outgoing.discardUnsent();
        EXPECT_EQ(client->deleteChatAttachmentCalls.count(), created ? 0u : 1u);
        // Giving up a finished upload deletes its record and cancels nothing, unlike a removal
        // during completion, which sends both.
        EXPECT_EQ(client->cancelChatAttachmentUploadCalls.count(), 0u);
    }
}

} // namespace
} // namespace ovrel::test

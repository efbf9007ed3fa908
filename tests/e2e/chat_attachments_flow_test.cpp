#include "core/json.h"
#include "e2e_fixture.h"
#include "features/chat/prepare_chat_attachment.h"
#include "features/chat_client/chat_repository_exception.h"
#include "features/chat_client/http_chat_repository.h"
#include "network/http_client_core.h"
#include "support/recording_auth_session.h"
#include "support/task_runner.h"

#include <QBuffer>
#include <QFile>
#include <QFileDialog>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QTemporaryDir>
#include <stdexcept>

namespace ovrel::test {
namespace {

// The window test writes one call's result to disk and prepares another's to find the status
// label, so separate calls have to give identical bytes.
QByteArray samplePng()
{
    QImage image(64, 40, QImage::Format_RGB32);
    image.fill(QColor(0x2E, 0x6F, 0x5E));
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

// The real chat client against the stand-in's attachment routes.
class ChatAttachmentsStandIn : public ChatClientStandIn
{
protected:
    // Uploads and completes `file`, then reads the record until its checks end (at most 10 reads).
    ChatAttachment uploadAndWait(const PickedChatAttachment &file)
    {
        const AttachmentUploadIntent intent = run(repository->createChatAttachmentUploadIntent(file));
        run(repository->uploadChatAttachment(intent, file));
        ChatAttachment record = run(repository->completeChatAttachmentUpload(intent, file));
        // The limit on reads lets a record that stays in scanning come back as it is, as the one
        // for slow.txt does, where an open loop would never end.
        for (int read = 0; read < 10 && (record.status == ChatAttachmentStatus::validating ||
                                         record.status == ChatAttachmentStatus::scanning);
             ++read)
            record = run(repository->getChatAttachment(record.id));
        return record;
    }
};

TEST_F(ChatAttachmentsStandIn, AReadyPictureIsSentAndDownloadedOnceThroughItsTicket)
{
    const PickedChatAttachment file = prepareChatAttachment(samplePng(), QStringLiteral("山口.png"));
    const AttachmentUploadIntent intent = run(repository->createChatAttachmentUploadIntent(file));
    run(repository->uploadChatAttachment(intent, file));
    ChatAttachment record = run(repository->completeChatAttachmentUpload(intent, file));
    // The record moves one step per answer: validating on completion, scanning on the first read,
    // ready on the second. The reads are written out here because uploadAndWait would hide the
    // steps in between.
    EXPECT_EQ(record.status, ChatAttachmentStatus::validating);
    record = run(repository->getChatAttachment(record.id));
    EXPECT_EQ(record.status, ChatAttachmentStatus::scanning);
    record = run(repository->getChatAttachment(record.id));
    ASSERT_EQ(record.status, ChatAttachmentStatus::ready);
    EXPECT_EQ(record.detectedMediaType, QStringLiteral("image/png"));
    EXPECT_EQ(run(repository->downloadChatAttachmentImage(record)).bytes, file.bytes);
    EXPECT_EQ(run(repository->downloadChatAttachmentImage(record)).bytes, file.bytes); // a new ticket each

    const QList<Conversation> conversations = run(repository->listConversations());
    ASSERT_FALSE(conversations.isEmpty());
    CreateTurnRequest request;
    request.conversation = conversations.first();
    request.attachmentIds = {record.id};
    request.markdown = QStringLiteral("看看这张");
    request.chatConnectionId = QStringLiteral("any");
    request.providerModelId = QStringLiteral("any");
    const GenerationStart start = run(repository->createTurn(request));
    // The attachment comes first among the parts of the user's turn, so part 0 is the picture
    // although the request has markdown too.
    const ChatMessagePart &part = start.userTurn.bubbles.at(0).parts.at(0);
    EXPECT_EQ(part.kind, ChatPartKind::attachment);
    EXPECT_EQ(part.attachmentId, record.id);
    EXPECT_EQ(part.attachmentKind, ChatAttachmentKind::image);
    // createTurn also started a generation, whose reply this test does not read; it is cancelled
    // by its run id.
    run(repository->cancelGeneration(start.generationRunId));
}

TEST_F(ChatAttachmentsStandIn, RefusedFilesAndRecordsThatAreNotReadyCannotBeSent)
{
    const ChatAttachment malware = uploadAndWait(
        prepareChatAttachment(QByteArray("plain notes\n"), QStringLiteral("malware-notes.txt")));
    EXPECT_EQ(malware.status, ChatAttachmentStatus::rejected);
    EXPECT_EQ(malware.rejectionCode, QStringLiteral("MALWARE_DETECTED"));
    // These are the same bytes that become ready under another name in the test above; only the
    // file name leads to this refusal.
    const ChatAttachment bomb = uploadAndWait(prepareChatAttachment(samplePng(), QStringLiteral("bomb.png")));
    EXPECT_EQ(bomb.rejectionCode, QStringLiteral("COMPRESSION_BOMB"));
    const ChatAttachment slow =
        uploadAndWait(prepareChatAttachment(QByteArray("slow notes\n"), QStringLiteral("slow.txt")));
    // Still scanning after all ten reads, which gives the turn below a record that exists but is
    // not ready.
    EXPECT_EQ(slow.status, ChatAttachmentStatus::scanning);

    CreateTurnRequest request;
    request.conversation = run(repository->listConversations()).first();
    request.attachmentIds = {slow.id};
    request.chatConnectionId = QStringLiteral("any");
    request.providerModelId = QStringLiteral("any");
    EXPECT_THROW(run(repository->createTurn(request)), ChatRepositoryException);
    EXPECT_THROW(run(repository->downloadChatAttachmentImage(bomb)), ChatRepositoryException);

    // A refused record is deleted with its version; the stand-in keeps it as deleted.
    run(repository->deleteChatAttachment(bomb));
    EXPECT_EQ(service().postControl(QStringLiteral("attachments/deleted"),
                                    boost::json::object{{"filename", "bomb.png"}}),
              204);
    EXPECT_THROW(run(repository->deleteChatAttachment(bomb)), ChatRepositoryException); // stale version
}

TEST_F(ChatAttachmentsStandIn, TheUploadTargetRefusesWhatWasNotGranted)
{
    const PickedChatAttachment file = prepareChatAttachment(samplePng(), QStringLiteral("a.png"));
    AttachmentUploadIntent intent = run(repository->createChatAttachmentUploadIntent(file));
    PickedChatAttachment other = file;
    // Flipping one bit in the middle keeps the size, the name and the prepared hash, so only the
    // content disagrees with what the intent was created for.
    other.bytes[other.bytes.size() / 2] = char(other.bytes[other.bytes.size() / 2] ^ 1);
    EXPECT_THROW(run(repository->uploadChatAttachment(intent, other)), ChatRepositoryException);
    // Each bad request changes a copy, so that intent itself stays as granted for the completion
    // and the cancellation at the end.
    AttachmentUploadIntent missingHeader = intent;
    missingHeader.requiredHeaders.removeLast();
    EXPECT_THROW(run(repository->uploadChatAttachment(missingHeader, file)), ChatRepositoryException);
    AttachmentUploadIntent unsigned_ = intent;
    // setQuery replaces the whole query, so nothing of the granted one is left beside the forged
    // signature.
    unsigned_.url.setQuery(QStringLiteral("signature=forged"));
    EXPECT_THROW(run(repository->uploadChatAttachment(unsigned_, file)), ChatRepositoryException);
    // Nothing was uploaded: the completion is refused, the cancellation accepted.
    EXPECT_THROW(run(repository->completeChatAttachmentUpload(intent, file)), ChatRepositoryException);
    run(repository->cancelChatAttachmentUpload(intent));
}

// The whole program: a PNG chosen in Qt's own file dialog, "可以发送", sent with text and shown in
// the transcript; a "malware" file refused; a ready file removed leaves a deleted record.
class ChatAttachmentsFlow : public EndToEnd
{
protected:
    // Opens the attach dialog and types `path` into its file-name field.
    void attach(const QString &path)
    {
        click(QStringLiteral("attach-message-button"));
        QFileDialog *dialog = nullptr;
        // The dialog is a window of its own, so it is looked for among the top-level widgets. The
        // result of the wait is not needed: after a timeout dialog is still null and the assertion
        // below reports it.
        waitUntil([&] {
            for (QWidget *top : QApplication::topLevelWidgets())
                if (auto *d = qobject_cast<QFileDialog *>(top); d && d->isVisible())
                    dialog = d;
            return dialog != nullptr;
        });
        ASSERT_NE(dialog, nullptr);
        // This is the object name inside Qt's own widget dialog; a native platform dialog has no
        // such child.
        auto *name = dialog->findChild<QLineEdit *>(QStringLiteral("fileNameEdit"));
        ASSERT_NE(name, nullptr);
        name->setText(path);
        QTest::keyClick(name, Qt::Key_Return);
    }
    QString statusOf(const PickedChatAttachment &file, std::chrono::milliseconds limit, const QString &wanted)
    {
        // The label's name holds the file's hash, so the caller has to prepare the same content as
        // the file it picked.
        const QString key = QStringLiteral("composer-attachment-status-") + file.sha256;
        QString text;
        // The last text seen is returned even after a timeout, so a failed comparison shows the
        // state in which the file got stuck; it is empty if no label ever appeared.
        waitUntil(
            [&] {
                if (auto *label = find<QLabel>(key))
                    text = label->text();
                return text == wanted;
            },
            limit);
        return text;
    }
};

TEST_F(ChatAttachmentsFlow, APictureThroughTheFileDialogIsSentAndShown)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("sunrise.png"));
    QFile out(path);
    ASSERT_TRUE(out.open(QIODevice::WriteOnly));
    out.write(samplePng());
    // Closing flushes the data to disk, where the dialog's pick and the copies made later read it
    // by path.
    out.close();
    const PickedChatAttachment file = prepareChatAttachment(samplePng(), QStringLiteral("sunrise.png"));

    // The conversation's id is read through a separate session, before the program itself signs
    // in.
    RecordingAuthSession auth;
    const QString conversationId = run(demoChatClient(service(), auth)->listConversations()).first().id;
    signInAsDemo();
    app()->router()->go(QStringLiteral("/chat/") + conversationId);
    ASSERT_NE(waitFor(QStringLiteral("attach-message-button"), std::chrono::seconds(15)), nullptr);
    attach(path);
    EXPECT_EQ(statusOf(file, std::chrono::seconds(15), QStringLiteral("可以发送")),
              QStringLiteral("可以发送"));
    // The dialog has closed: the keyboard goes back to the composer's field.
    QWidget *field = find(QStringLiteral("chat-composer-field"));
    ASSERT_NE(field, nullptr);
    // A widget gets keyboard focus only in the active window, and activation may arrive later
    // through the event loop, hence the wait before typing.
    field->activateWindow();
    field->setFocus();
    ASSERT_TRUE(waitUntil([&] { return field->hasFocus(); }));
    typeText(QStringLiteral("看看这张"));
    click(QStringLiteral("send-message-button"));
    const bool pictureShown = waitUntil(
        [&] {
            // The rest of the object name is not known to the test, so a visible widget with this
            // prefix is enough.
            for (QWidget *candidate : app()->findChildren<QWidget *>())
                if (candidate->objectName().startsWith(QStringLiteral("chat-attachment-image-")) &&
                    candidate->isVisible())
                    return true;
            return false;
        },
        std::chrono::seconds(15));
    EXPECT_TRUE(pictureShown);
    // The reply streams to its end before the next pick.
    ASSERT_TRUE(waitUntil([&] { return find(QStringLiteral("send-message-button")) != nullptr; },
                          std::chrono::seconds(30)));

    // A "malware" file is refused with its text.
    const QString malwarePath = dir.filePath(QStringLiteral("malware.png"));
    // A copy under a new name is enough to change the verdict from ready to refused, with the
    // bytes left alone.
    QFile::copy(path, malwarePath);
    const PickedChatAttachment malware = prepareChatAttachment(samplePng(), QStringLiteral("malware.png"));
    attach(malwarePath);
    const QString refused = QStringLiteral("安全检查未通过，不能发送这个文件。");
    EXPECT_EQ(statusOf(malware, std::chrono::seconds(15), refused), refused);
    // Status labels are named by hash and not by file name, so this entry is removed before the
    // same picture is picked again as kept.png.
    click(QStringLiteral("remove-attachment-") + malware.sha256);

    // A ready file removed is deleted on the service.
    const QString readyPath = dir.filePath(QStringLiteral("kept.png"));
    QFile::copy(path, readyPath);
    const PickedChatAttachment kept = prepareChatAttachment(samplePng(), QStringLiteral("kept.png"));
    attach(readyPath);
    const QString ready = QStringLiteral("可以发送");
    // The file has to be ready before it is removed, as the deletion of a ready record is what the
    // rest checks.
    ASSERT_EQ(statusOf(kept, std::chrono::seconds(15), ready), ready);
    click(QStringLiteral("remove-attachment-") + kept.sha256);
    int status = 0;
    // The deletion may reach the service after the click returns, so the control route is asked
    // until it answers 204; the last status is kept for the check below.
    waitUntil([&] {
        status = service().postControl(QStringLiteral("attachments/deleted"),
                                       boost::json::object{{"filename", "kept.png"}});
        return status == 204;
    });
    EXPECT_EQ(status, 204);
}

} // namespace
} // namespace ovrel::test

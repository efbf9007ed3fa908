#pragma once

#include "features/chat_client/attachment_repository.h"
#include "support/gated_calls.h"

#include <utility>

namespace ovrel::test {

// An AttachmentRepository whose every call waits for its answer (gated), in order per operation;
// each call records its arguments.
class FakeAttachmentRepository final : public AttachmentRepository, public GatedFake
{
public:
    // Calls the test left open end now, so no waiting coroutine outlives the fake.
    ~FakeAttachmentRepository() override
    {
        forEachCalls([](auto &calls) { calls.abandon(); });
    }

    QCoro::Task<AttachmentUploadIntent>
    createChatAttachmentUploadIntent(PickedChatAttachment attachment) override
    {
        return record(createChatAttachmentUploadIntentCalls, "createChatAttachmentUploadIntent",
                      std::move(attachment));
    }
    QCoro::Task<void> uploadChatAttachment(AttachmentUploadIntent intent,
                                           PickedChatAttachment attachment) override
    {
        return record(uploadChatAttachmentCalls, "uploadChatAttachment",
                      {std::move(intent), std::move(attachment)});
    }
    QCoro::Task<ChatAttachment> completeChatAttachmentUpload(AttachmentUploadIntent intent,
                                                             PickedChatAttachment attachment) override
    {
        return record(completeChatAttachmentUploadCalls, "completeChatAttachmentUpload",
                      {std::move(intent), std::move(attachment)});
    }
    QCoro::Task<void> cancelChatAttachmentUpload(AttachmentUploadIntent intent) override
    {
        return record(cancelChatAttachmentUploadCalls, "cancelChatAttachmentUpload", std::move(intent));
    }
    QCoro::Task<void> deleteChatAttachment(ChatAttachment attachment) override
    {
        return record(deleteChatAttachmentCalls, "deleteChatAttachment", std::move(attachment));
    }
    QCoro::Task<ChatAttachment> getChatAttachment(QString attachmentId) override
    {
        return record(getChatAttachmentCalls, "getChatAttachment", std::move(attachmentId));
    }
    QCoro::Task<AttachmentImageData> downloadChatAttachmentImage(ChatAttachment attachment) override
    {
        return record(downloadChatAttachmentImageCalls, "downloadChatAttachmentImage", std::move(attachment));
    }

    GatedCalls<AttachmentUploadIntent, PickedChatAttachment> createChatAttachmentUploadIntentCalls;
    GatedCalls<void, std::pair<AttachmentUploadIntent, PickedChatAttachment>> uploadChatAttachmentCalls;
    GatedCalls<ChatAttachment, std::pair<AttachmentUploadIntent, PickedChatAttachment>>
        completeChatAttachmentUploadCalls;
    GatedCalls<void, AttachmentUploadIntent> cancelChatAttachmentUploadCalls;
    GatedCalls<void, ChatAttachment> deleteChatAttachmentCalls;
    GatedCalls<ChatAttachment, QString> getChatAttachmentCalls;
    GatedCalls<AttachmentImageData, ChatAttachment> downloadChatAttachmentImageCalls;

    // Fails every open call; returns how many.
    int answerEverything()
    {
        journal = nullptr;
        int failed = 0;
        forEachCalls([&failed](auto &calls) { failed += calls.failOpen(); });
        return failed;
    }

private:
    template <typename F> void forEachCalls(F f)
    {
        f(createChatAttachmentUploadIntentCalls);
        f(uploadChatAttachmentCalls);
        f(completeChatAttachmentUploadCalls);
        f(cancelChatAttachmentUploadCalls);
        f(deleteChatAttachmentCalls);
        f(getChatAttachmentCalls);
        f(downloadChatAttachmentImageCalls);
    }
};

} // namespace ovrel::test

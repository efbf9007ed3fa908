#pragma once

#include "features/chat_client/attachment_models.h"

#include <QCoro/QCoroTask>
#include <QString>

namespace ovrel {

// The chat service's attachments and their download tickets. Every failure is a
// ChatRepositoryException.
class AttachmentRepository
{
public:
    virtual ~AttachmentRepository() = default;

    // Attachments: an intent, the upload of the bytes to its URL, then the completion that gives
    // the record. Unsent attachments are cancelled (before their record is final) or deleted.
    virtual QCoro::Task<AttachmentUploadIntent>
    createChatAttachmentUploadIntent(PickedChatAttachment attachment) = 0;
    // Without the user's credentials; only the intent's headers are sent.
    virtual QCoro::Task<void> uploadChatAttachment(AttachmentUploadIntent intent,
                                                   PickedChatAttachment attachment) = 0;
    virtual QCoro::Task<ChatAttachment> completeChatAttachmentUpload(AttachmentUploadIntent intent,
                                                                     PickedChatAttachment attachment) = 0;
    virtual QCoro::Task<void> cancelChatAttachmentUpload(AttachmentUploadIntent intent) = 0;
    virtual QCoro::Task<void> deleteChatAttachment(ChatAttachment attachment) = 0;
    virtual QCoro::Task<ChatAttachment> getChatAttachment(QString attachmentId) = 0;
    // A READY PNG, JPEG or WebP attachment's bytes, through a single-use download ticket.
    virtual QCoro::Task<AttachmentImageData> downloadChatAttachmentImage(ChatAttachment attachment) = 0;
};

} // namespace ovrel

#pragma once

#include "features/chat_client/attachment_models.h"

#include <QString>
#include <optional>

namespace ovrel {

enum class ComposerAttachmentStage
{
    uploading,
    checking,
    ready,
    waiting,
    failed
};

// "正在上传", "正在进行安全检查", "可以发送", "安全检查仍在进行", "上传失败".
QString stageLabel(ComposerAttachmentStage stage);

// One attachment of the chat composer. Held by shared pointer: identity matters (the composer list
// holds the objects themselves), and a send in flight keeps the objects it sends.
struct ComposerAttachment
{
    PickedChatAttachment file;
    std::optional<AttachmentUploadIntent> uploadIntent; // of the current attempt
    std::optional<ChatAttachment> attachment;           // the service's record
    ComposerAttachmentStage stage = ComposerAttachmentStage::uploading;
    std::optional<QString> message; // shown instead of the stage's label
    bool removed = false;           // out of the composer, or the page closed
    bool sent = false;              // part of a created message: never cancelled or deleted
    // A retry of a failed attachment is discarding its previous upload; no second retry meanwhile.
    bool discarding = false;
    // The last cancel or delete asked of the service for it; the same one is not sent twice.
    QString lastDiscard;

    // Ready to send: the stage is ready and the record says READY.
    bool isReady() const;
    // The message when set, else the stage's label.
    QString statusText() const;
};

// A size as "1023 B", "1.0 KiB" (from 1024 bytes) or "1.0 MiB" (from 1048576 bytes), one decimal.
QString formatFileSize(qint64 bytes);

} // namespace ovrel

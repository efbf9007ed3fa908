#pragma once

#include "features/chat/attachment_models.h"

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

    // Ready to send: the stage is ready and the record says READY.
    bool isReady() const;
};

} // namespace ovrel

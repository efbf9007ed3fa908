#pragma once

#include "features/chat_client/attachment_models.h"

#include <QCoro/QCoroTask>
#include <optional>

namespace ovrel {

// How the chat screen lets the user choose one file to attach.
class ChatAttachmentPicker
{
public:
    virtual ~ChatAttachmentPicker() = default;
    // The checked file, or none when the user cancels. Fails with
    // ChatAttachmentValidationException for a file that cannot be sent; other failures of the
    // dialog or of reading the file pass through unchanged.
    virtual QCoro::Task<std::optional<PickedChatAttachment>> pick() = 0;
};

} // namespace ovrel

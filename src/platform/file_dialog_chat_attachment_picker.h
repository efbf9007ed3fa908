#pragma once

#include "features/chat/chat_attachment_picker.h"

namespace ovrel {

// The chat attachment picker on the platform's open-file dialog: one file, filtered by the
// extensions the service accepts, without a title of its own and without locking the main
// window. The file is read and checked on a worker thread. Holds no state.
class FileDialogChatAttachmentPicker final : public ChatAttachmentPicker
{
public:
    QCoro::Task<std::optional<PickedChatAttachment>> pick() override;
};

} // namespace ovrel

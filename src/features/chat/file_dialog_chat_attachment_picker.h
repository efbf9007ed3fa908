#pragma once

#include "features/chat/chat_attachment_picker.h"

#include <QPointer>
class QWidget;

namespace ovrel {

// The chat attachment picker on the platform's open-file dialog: one file, filtered by the
// extensions the service accepts, modal to the window. The file is read and checked on a worker
// thread.
class FileDialogChatAttachmentPicker final : public ChatAttachmentPicker
{
public:
    // `window`: the window the dialog is modal to; the active window when none.
    explicit FileDialogChatAttachmentPicker(QWidget *window = nullptr);

    QCoro::Task<std::optional<PickedChatAttachment>> pick() override;

private:
    QPointer<QWidget> m_window;
};

} // namespace ovrel

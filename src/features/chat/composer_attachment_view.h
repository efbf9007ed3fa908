#pragma once

#include "features/chat/composer_attachment.h"

#include <QWidget>
#include <functional>
#include <memory>

class QLabel;

namespace ovrel {

class IconButton;

// One attachment waiting in the composer: its file name and stage, a retry button when offered and
// a remove button, disabled when removing is not offered. Keyed by the file's SHA-256 hex text.
class ComposerAttachmentView : public QWidget
{
    Q_OBJECT

public:
    ComposerAttachmentView(std::shared_ptr<ComposerAttachment> attachment, bool canRetry, bool canRemove,
                           std::function<void()> onRetry, std::function<void()> onRemove,
                           QWidget *parent = nullptr);

    // Shows the attachment's current stage and the actions now offered.
    void update(bool canRetry, bool canRemove);

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    std::shared_ptr<ComposerAttachment> m_attachment;
    std::function<void()> m_onRetry;
    std::function<void()> m_onRemove;
    QLabel *m_name;
    QLabel *m_status;
    IconButton *m_retry;
    IconButton *m_remove;
};

} // namespace ovrel

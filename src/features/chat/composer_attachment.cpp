#include "features/chat/composer_attachment.h"

namespace ovrel {

bool ComposerAttachment::isReady() const
{
    return stage == ComposerAttachmentStage::ready && attachment &&
           attachment->status == ChatAttachmentStatus::ready;
}

} // namespace ovrel

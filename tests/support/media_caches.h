#pragma once

#include "features/chat/attachment_part_view.h"
#include "features/chat/emoji_views.h"
#include "widgets/media_cache.h"

namespace ovrel::test {

// The transcript's kept records and the program's media cache are process-wide: a test that shows
// pictures starts and ends without any, or the next one would find them.
inline void clearMediaCaches()
{
    AttachmentPartView::clearKeptRecords();
    EmojiSendView::clearKeptAssets();
    MediaCache::shared().clear();
}

} // namespace ovrel::test

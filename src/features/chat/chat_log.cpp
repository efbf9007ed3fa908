#include "features/chat/chat_log.h"

namespace ovrel {

Q_LOGGING_CATEGORY(lcChat, "ovrel.chat", QtInfoMsg)

} // namespace ovrel

/*
 * Defines the sticker settings' log category; debug messages are off by default.
 */
#include "features/emoji/emoji_log.h"

namespace ovrel {

Q_LOGGING_CATEGORY(lcEmoji, "ovrel.emoji", QtInfoMsg)

} // namespace ovrel

#pragma once

#include "features/chat/attachment_repository.h"
#include "features/chat/conversation_repository.h"
#include "features/chat/emoji_repository.h"
#include "features/chat/persona_repository.h"
#include "features/chat/turn_repository.h"

namespace ovrel {

// The whole chat service in one, while its users move to the interface of the area they use.
class ChatRepository : public ConversationRepository,
                       public TurnRepository,
                       public AttachmentRepository,
                       public PersonaRepository,
                       public EmojiRepository
{
};

} // namespace ovrel

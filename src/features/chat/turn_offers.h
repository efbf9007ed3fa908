#pragma once

#include "model/chat_models.h"

#include <QString>
#include <array>
#include <optional>

namespace ovrel {

// The entries of a turn's menu and buttons of its action row, in menu order.
enum class TurnMenuAction
{
    copy,
    quote,
    edit,
    retry,
    emoji,
    usage,
    branch,
    remove, // "delete"
};

inline constexpr std::array<TurnMenuAction, 8> turnMenuOrder = {
    TurnMenuAction::copy,  TurnMenuAction::quote, TurnMenuAction::edit,   TurnMenuAction::retry,
    TurnMenuAction::emoji, TurnMenuAction::usage, TurnMenuAction::branch, TurnMenuAction::remove};

// "复制", "引用", ...: shared by the menu and the buttons' tooltips.
QString turnActionLabel(TurnMenuAction action);
// The action's name in keys: "copy", ..., "delete".
QString turnActionName(TurnMenuAction action);
// "copy-turn-" + id, and so on.
QString turnActionKey(TurnMenuAction action, const QString &turnId);
// The icon of the action in the icon font.
char32_t turnActionGlyph(TurnMenuAction action);

// What the offering rules read of the chat screen.
struct TurnOfferContext
{
    std::optional<ConversationStatus> conversationStatus; // none while no conversation is loaded
    bool connectionSelected = false;
    bool modelSelected = false;
    bool runActive = false;
    bool sending = false;
    bool turnActionPending = false;

    bool operator==(const TurnOfferContext &) const = default;

    // Idle: no run, no send, no pending turn action.
    bool isIdle() const { return !runActive && !sending && !turnActionPending; }
    // Ready to compose: idle, with an active conversation, a connection and a model.
    bool isReadyToCompose() const
    {
        return isIdle() && conversationStatus == ConversationStatus::active && connectionSelected &&
               modelSelected;
    }
};

// Which actions a turn offers.
struct TurnOffers
{
    bool copy = true;
    bool quote = false;
    bool edit = false;
    bool retry = false;
    bool emoji = false;
    bool usage = false;
    bool branch = false;
    bool remove = false;

    bool offers(TurnMenuAction action) const;
    bool operator==(const TurnOffers &) const = default;
};

// `hasStickerGeneration`: the reply already has an entry among the sticker generations.
TurnOffers offeredTurnActions(const TurnOfferContext &context, const ChatTurn &turn,
                              bool hasStickerGeneration);

// The widest a message lane may be: 0.86 of the transcript's width, at most 760.
int chatLaneMaxWidth(int availableWidth);

} // namespace ovrel

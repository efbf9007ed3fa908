#pragma once

#include "model/chat_models.h"

#include <QString>
#include <array>
#include <cstddef>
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

inline constexpr std::size_t turnActionCount = static_cast<std::size_t>(TurnMenuAction::remove) + 1;

inline constexpr std::array<TurnMenuAction, turnActionCount> turnMenuOrder = [] {
    std::array<TurnMenuAction, turnActionCount> order{};
    for (std::size_t i = 0; i < turnActionCount; ++i)
        order[i] = static_cast<TurnMenuAction>(i);
    return order;
}();

// "复制", "引用", ...: shared by the menu and the buttons' tooltips.
QString turnActionLabel(TurnMenuAction action);
// The action's name in keys: "copy", ..., "delete".
QString turnActionName(TurnMenuAction action);
// "copy-turn-" + id, and so on.
QString turnActionKey(TurnMenuAction action, const QString &turnId);
// The icon of the action in the icon font.
char32_t turnActionGlyph(TurnMenuAction action);
// Whether the action row of a turn of this side has the action's button: every action the side can
// have (disabled while not offered), and some only while offered.
bool turnRowShows(TurnMenuAction action, bool isUser, bool offered);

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

// Which actions a turn offers: copying alone unless the rules offer more.
struct TurnOffers
{
    std::array<bool, turnActionCount> offered{true};

    bool offers(TurnMenuAction action) const { return offered[static_cast<std::size_t>(action)]; }
    bool operator==(const TurnOffers &) const = default;
};

// `hasStickerGeneration`: the reply already has an entry among the sticker generations.
TurnOffers offeredTurnActions(const TurnOfferContext &context, const ChatTurn &turn,
                              bool hasStickerGeneration);

// The widest a message lane may be: 0.86 of the transcript's width, at most 760.
int chatLaneMaxWidth(int availableWidth);

} // namespace ovrel

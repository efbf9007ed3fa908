#include "features/chat/turn_offers.h"

#include <gtest/gtest.h>

namespace ovrel {
namespace {

struct OfferCase
{
    const char *name;
    TurnOfferContext context;
    ChatMessageRole role;
    bool hasRunId;
    bool hasSticker;
    // copy, quote, edit, retry, emoji, usage, branch, delete
    TurnOffers expected;
};

TurnOfferContext ready()
{
    return TurnOfferContext{ConversationStatus::active, true, true, false, false, false};
}

TurnOfferContext with(TurnOfferContext context, bool TurnOfferContext::*flag, bool value)
{
    context.*flag = value;
    return context;
}

TEST(TurnOffers, FollowTheScreenStateTheRoleTheRunIdAndTheSticker)
{
    TurnOfferContext archived = ready();
    archived.conversationStatus = ConversationStatus::archived;
    TurnOfferContext unloaded = ready();
    unloaded.conversationStatus = std::nullopt;
    using R = ChatMessageRole;
    const OfferCase cases[] = {
        {"ready, user", ready(), R::user, false, false, {true, true, true, false, false, false, true, true}},
        {"ready, reply",
         ready(),
         R::assistant,
         true,
         false,
         {true, true, false, true, true, true, true, true}},
        {"ready, reply without run id",
         ready(),
         R::assistant,
         false,
         false,
         {true, true, false, true, true, false, true, true}},
        {"ready, reply with a sticker",
         ready(),
         R::assistant,
         true,
         true,
         {true, true, false, true, false, true, true, true}},
        {"system event",
         ready(),
         R::systemEvent,
         true,
         false,
         {true, true, false, false, false, false, true, true}},
        {"archived, reply",
         archived,
         R::assistant,
         true,
         false,
         {true, false, false, false, true, true, true, true}},
        {"archived, user",
         archived,
         R::user,
         false,
         false,
         {true, false, false, false, false, false, true, true}},
        {"no conversation",
         unloaded,
         R::user,
         false,
         false,
         {true, false, false, false, false, false, true, true}},
        {"no connection",
         with(ready(), &TurnOfferContext::connectionSelected, false),
         R::assistant,
         true,
         false,
         {true, false, false, false, true, true, true, true}},
        {"no model",
         with(ready(), &TurnOfferContext::modelSelected, false),
         R::user,
         false,
         false,
         {true, false, false, false, false, false, true, true}},
        {"run active, reply",
         with(ready(), &TurnOfferContext::runActive, true),
         R::assistant,
         true,
         false,
         {true, false, false, false, false, true, false, false}},
        {"sending, user",
         with(ready(), &TurnOfferContext::sending, true),
         R::user,
         false,
         false,
         {true, false, false, false, false, false, false, false}},
        {"action pending, reply",
         with(ready(), &TurnOfferContext::turnActionPending, true),
         R::assistant,
         true,
         false,
         {true, false, false, false, false, true, false, false}},
    };
    for (const OfferCase &c : cases) {
        ChatTurn turn;
        turn.id = QStringLiteral("t");
        turn.role = c.role;
        if (c.hasRunId)
            turn.generationRunId = QStringLiteral("run");
        const TurnOffers offers = offeredTurnActions(c.context, turn, c.hasSticker);
        for (TurnMenuAction action : turnMenuOrder)
            EXPECT_EQ(offers.offers(action), c.expected.offers(action))
                << c.name << ": " << turnActionName(action).toStdString();
    }
}

TEST(TurnOffers, KeysAndLabelsNameTheAction)
{
    EXPECT_EQ(turnActionKey(TurnMenuAction::remove, QStringLiteral("t1")), QStringLiteral("delete-turn-t1"));
    EXPECT_EQ(turnActionKey(TurnMenuAction::copy, QStringLiteral("t1")), QStringLiteral("copy-turn-t1"));
    EXPECT_EQ(turnActionLabel(TurnMenuAction::retry), QStringLiteral("重试回复"));
    EXPECT_EQ(turnActionLabel(TurnMenuAction::edit), QStringLiteral("编辑后重发"));
}

TEST(ChatLane, IsPointEightySixOfTheWidthAtMostSevenSixty)
{
    const std::pair<int, int> cases[] = {{500, 430}, {2000, 760}, {884, 760}, {883, 759}, {0, 0}, {-5, 0}};
    for (const auto &[width, lane] : cases)
        EXPECT_EQ(chatLaneMaxWidth(width), lane) << width;
}

} // namespace
} // namespace ovrel

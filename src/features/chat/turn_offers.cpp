/*
 * Keeps the fixed facts about each turn action in one table indexed by the action's enum value,
 * and answers from it what an action is called, which glyph it has, which turns' rows show it and
 * whether it can be used now. The label, name, glyph and row functions look up a single entry;
 * offeredTurnActions() runs every entry's predicate for one turn. Its result for an action is what
 * turnRowShows() takes as `offered`. The lane width at the end stands apart from the table and is
 * also used by the transcript's height estimates.
 */
#include "features/chat/turn_offers.h"

#include <QtGlobal>
#include <cmath>

namespace ovrel {

namespace {

// Which turns' action rows have an action's button.
enum class RowSide
{
    both,
    user,
    reply,
};

// Everything about one turn action but its handler (ChatPage::turnAction): a new action is a value of
// TurnMenuAction, an entry here and a case there.
struct TurnActionEntry
{
    TurnMenuAction action;
    const char *name; // in keys
    QString label;    // the menu entry and the button's tooltip
    char32_t glyph;   // Lucide
    RowSide row;
    bool rowOnlyWhenOffered; // otherwise the row shows it disabled while it is not offered
    // A plain function pointer, so the lambdas in the table capture nothing: whatever a predicate
    // depends on has to come in through these arguments.
    bool (*offered)(const TurnOfferContext &context, const ChatTurn &turn, bool hasStickerGeneration);
};

bool isUser(const ChatTurn &turn)
{
    return turn.role == ChatMessageRole::user;
}

bool isReply(const ChatTurn &turn)
{
    return turn.role == ChatMessageRole::assistant;
}

// Lucide: copy, quote, pencil, rotate-ccw, smile-plus, chart-column, git-branch, trash-2.
const std::array<TurnActionEntry, turnActionCount> turnActions = {{
    {TurnMenuAction::copy, "copy", QStringLiteral("复制"), 0xE09E, RowSide::both, false,
     [](const TurnOfferContext &, const ChatTurn &, bool) { return true; }},
    {TurnMenuAction::quote, "quote", QStringLiteral("引用"), 0xE239, RowSide::both, false,
     [](const TurnOfferContext &context, const ChatTurn &, bool) { return context.isReadyToCompose(); }},
    {TurnMenuAction::edit, "edit", QStringLiteral("编辑后重发"), 0xE1F9, RowSide::user, false,
     [](const TurnOfferContext &context, const ChatTurn &turn, bool) {
         return context.isReadyToCompose() && isUser(turn);
     }},
    {TurnMenuAction::retry, "retry", QStringLiteral("重试回复"), 0xE148, RowSide::reply, false,
     [](const TurnOfferContext &context, const ChatTurn &turn, bool) {
         return context.isReadyToCompose() && isReply(turn);
     }},
    {TurnMenuAction::emoji, "emoji", QStringLiteral("生成表情"), 0xE301, RowSide::reply, false,
     [](const TurnOfferContext &context, const ChatTurn &turn, bool hasStickerGeneration) {
         return context.isIdle() && isReply(turn) && !hasStickerGeneration;
     }},
    {TurnMenuAction::usage, "usage", QStringLiteral("用量详情"), 0xE2A3, RowSide::reply, true,
     [](const TurnOfferContext &, const ChatTurn &turn, bool) {
         return isReply(turn) && turn.generationRunId.has_value();
     }},
    {TurnMenuAction::branch, "branch", QStringLiteral("创建分支"), 0xE0E2, RowSide::both, false,
     [](const TurnOfferContext &context, const ChatTurn &, bool) { return context.isIdle(); }},
    {TurnMenuAction::remove, "delete", QStringLiteral("删除"), 0xE18E, RowSide::both, false,
     [](const TurnOfferContext &context, const ChatTurn &, bool) { return context.isIdle(); }},
}};

const TurnActionEntry &entryOf(TurnMenuAction action)
{
    // The enum value is the index, so the entries must stand in the order of TurnMenuAction; the
    // assertion catches a misplaced one in debug builds only.
    const TurnActionEntry &entry = turnActions[static_cast<std::size_t>(action)];
    Q_ASSERT(entry.action == action);
    return entry;
}

} // namespace

QString turnActionLabel(TurnMenuAction action)
{
    return entryOf(action).label;
}

QString turnActionName(TurnMenuAction action)
{
    return QString::fromLatin1(entryOf(action).name);
}

QString turnActionKey(TurnMenuAction action, const QString &turnId)
{
    // For example "delete-turn-42" for the remove action on turn 42: the key takes the entry's
    // name, not the enumerator's.
    return turnActionName(action) + QStringLiteral("-turn-") + turnId;
}

char32_t turnActionGlyph(TurnMenuAction action)
{
    return entryOf(action).glyph;
}

bool turnRowShows(TurnMenuAction action, bool isUser, bool offered)
{
    const TurnActionEntry &entry = entryOf(action);
    // Compares with the opposite side, so `both` never matches: edit (`user`) is left out of a
    // reply's row even when `offered` is true.
    if (entry.row == (isUser ? RowSide::reply : RowSide::user))
        return false;
    // A retry that is not offered still keeps its place in a reply's row, while usage disappears
    // from it.
    return offered || !entry.rowOnlyWhenOffered;
}

TurnOffers offeredTurnActions(const TurnOfferContext &context, const ChatTurn &turn,
                              bool hasStickerGeneration)
{
    TurnOffers offers;
    // Results are stored by the entry's action, not by its position in the loop.
    for (const TurnActionEntry &entry : turnActions)
        offers.offered[static_cast<std::size_t>(entry.action)] =
            entry.offered(context, turn, hasStickerGeneration);
    return offers;
}

int chatLaneMaxWidth(int availableWidth)
{
    // 86 % of the width, rounded down and capped at 760: 500 gives 430, 1000 gives 760. A negative
    // width, as when padding exceeds a narrow view, counts as 0.
    return qMin(760, int(std::floor(0.86 * qMax(0, availableWidth))));
}

} // namespace ovrel

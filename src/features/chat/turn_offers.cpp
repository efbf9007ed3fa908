#include "features/chat/turn_offers.h"

#include <QtGlobal>
#include <cmath>

namespace ovrel {

QString turnActionLabel(TurnMenuAction action)
{
    switch (action) {
    case TurnMenuAction::copy:
        return QStringLiteral("复制");
    case TurnMenuAction::quote:
        return QStringLiteral("引用");
    case TurnMenuAction::edit:
        return QStringLiteral("编辑后重发");
    case TurnMenuAction::retry:
        return QStringLiteral("重试回复");
    case TurnMenuAction::emoji:
        return QStringLiteral("生成表情");
    case TurnMenuAction::usage:
        return QStringLiteral("用量详情");
    case TurnMenuAction::branch:
        return QStringLiteral("创建分支");
    case TurnMenuAction::remove:
        return QStringLiteral("删除");
    }
    return {};
}

QString turnActionName(TurnMenuAction action)
{
    switch (action) {
    case TurnMenuAction::copy:
        return QStringLiteral("copy");
    case TurnMenuAction::quote:
        return QStringLiteral("quote");
    case TurnMenuAction::edit:
        return QStringLiteral("edit");
    case TurnMenuAction::retry:
        return QStringLiteral("retry");
    case TurnMenuAction::emoji:
        return QStringLiteral("emoji");
    case TurnMenuAction::usage:
        return QStringLiteral("usage");
    case TurnMenuAction::branch:
        return QStringLiteral("branch");
    case TurnMenuAction::remove:
        return QStringLiteral("delete");
    }
    return {};
}

QString turnActionKey(TurnMenuAction action, const QString &turnId)
{
    return turnActionName(action) + QStringLiteral("-turn-") + turnId;
}

char32_t turnActionGlyph(TurnMenuAction action)
{
    // Lucide: copy, quote, pencil, rotate-ccw, smile-plus, chart-column, git-branch, trash-2.
    switch (action) {
    case TurnMenuAction::copy:
        return 0xE09E;
    case TurnMenuAction::quote:
        return 0xE239;
    case TurnMenuAction::edit:
        return 0xE1F9;
    case TurnMenuAction::retry:
        return 0xE148;
    case TurnMenuAction::emoji:
        return 0xE301;
    case TurnMenuAction::usage:
        return 0xE2A3;
    case TurnMenuAction::branch:
        return 0xE0E2;
    case TurnMenuAction::remove:
        return 0xE18E;
    }
    return 0;
}

bool TurnOffers::offers(TurnMenuAction action) const
{
    switch (action) {
    case TurnMenuAction::copy:
        return copy;
    case TurnMenuAction::quote:
        return quote;
    case TurnMenuAction::edit:
        return edit;
    case TurnMenuAction::retry:
        return retry;
    case TurnMenuAction::emoji:
        return emoji;
    case TurnMenuAction::usage:
        return usage;
    case TurnMenuAction::branch:
        return branch;
    case TurnMenuAction::remove:
        return remove;
    }
    return false;
}

TurnOffers offeredTurnActions(const TurnOfferContext &context, const ChatTurn &turn,
                              bool hasStickerGeneration)
{
    const bool ready = context.isReadyToCompose();
    const bool idle = context.isIdle();
    const bool user = turn.role == ChatMessageRole::user;
    const bool reply = turn.role == ChatMessageRole::assistant;
    TurnOffers offers;
    offers.quote = ready;
    offers.edit = ready && user;
    offers.retry = ready && reply;
    offers.emoji = idle && reply && !hasStickerGeneration;
    offers.usage = reply && turn.generationRunId.has_value();
    offers.branch = idle;
    offers.remove = idle;
    return offers;
}

int chatLaneMaxWidth(int availableWidth)
{
    return qMin(760, int(std::floor(0.86 * qMax(0, availableWidth))));
}

} // namespace ovrel

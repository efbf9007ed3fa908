#include "features/chat/transcript_merge.h"

#include <algorithm>

namespace ovrel {
namespace {

// From the end: the turns looked for (the live one, those just sent) are the latest.
const ChatTurn *findListed(const QList<ChatTurn> &turns, const QString &id)
{
    for (auto turn = turns.crbegin(); turn != turns.crend(); ++turn)
        if (turn->id == id)
            return &*turn;
    return nullptr;
}

bool onChosenBranch(const std::optional<BranchChoice> &branch, const ChatTurn &turn)
{
    return !branch || turn.branchId == branch->branchId || turn.ordinal <= branch->keepThrough;
}

} // namespace

void chooseBranch(TranscriptSources &sources, BranchChoice choice)
{
    const auto leftBehind = [&](const LocalTurn &local) {
        return local.turn.ordinal > choice.keepThrough && local.turn.branchId != choice.branchId;
    };
    sources.sent.removeIf(leftBehind);
    sources.replies.removeIf(leftBehind);
    sources.branch = std::move(choice);
}

bool isCommitted(const ChatTurn &turn)
{
    return turn.status != ChatTurnStatus::pending && turn.status != ChatTurnStatus::streaming;
}

void settleSources(TranscriptSources &sources)
{
    const QList<ChatTurn> &listed = sources.listed;
    if (sources.branch && std::any_of(listed.cbegin(), listed.cend(), [&](const ChatTurn &turn) {
            return turn.branchId == sources.branch->branchId;
        }))
        sources.branch.reset();
    const quint64 read = sources.listedRead;
    // Known to a listing that began after the service acknowledged it, yet not listed: deleted
    // elsewhere. While a chosen branch is not listed yet, the listing may be of another branch
    // and proves nothing.
    const auto outdated = [&](const LocalTurn &local) {
        return read > local.acknowledgedAt && !sources.branch;
    };
    sources.sent.removeIf(
        [&](const LocalTurn &local) { return findListed(listed, local.turn.id) || outdated(local); });
    sources.replies.removeIf([&](const LocalTurn &local) {
        const ChatTurn *shown = findListed(listed, local.turn.id);
        return shown ? isCommitted(*shown) : outdated(local);
    });
    sources.deleted.removeIf(
        [read](const QHash<QString, quint64>::iterator entry) { return read > entry.value(); });
}

std::optional<QString> shownLiveTurn(const TranscriptSources &sources)
{
    if (!sources.liveTurnId)
        return std::nullopt;
    const ChatTurn *listed = findListed(sources.listed, *sources.liveTurnId);
    if (listed && isCommitted(*listed))
        return std::nullopt;
    return sources.liveTurnId;
}

QList<ChatTurn> mergeTranscript(const TranscriptSources &sources)
{
    const std::optional<QString> live = shownLiveTurn(sources);
    const auto hidden = [&](const ChatTurn &turn) {
        return sources.deleted.contains(turn.id) || live == turn.id;
    };
    const auto shown = [&](const ChatTurn &turn) {
        return onChosenBranch(sources.branch, turn) && !hidden(turn);
    };
    // The listing itself, shared, while it shows every listed turn and no local turn changes it: a
    // change beside a long conversation's turns does not copy them all.
    const QList<ChatTurn> &listed = sources.listed;
    QList<ChatTurn> turns;
    if (std::all_of(listed.cbegin(), listed.cend(), shown)) {
        turns = listed;
    } else {
        turns.reserve(listed.size() + sources.sent.size() + sources.replies.size());
        for (const ChatTurn &turn : listed)
            if (shown(turn))
                turns.append(turn);
    }
    // Looked up without writing, which would copy a shared listing.
    const auto place = [&](const ChatTurn &local) {
        if (!shown(local))
            return;
        if (const ChatTurn *same = findListed(turns, local.id)) {
            // A kept reply stands in for its listed turn until that one is committed.
            if (!isCommitted(*same))
                turns[same - turns.constData()] = local;
            return;
        }
        const auto after = std::find_if(turns.cbegin(), turns.cend(),
                                        [&](const ChatTurn &turn) { return turn.ordinal > local.ordinal; });
        turns.insert(after - turns.cbegin(), local);
    };
    for (const LocalTurn &local : sources.sent)
        place(local.turn);
    for (const LocalTurn &local : sources.replies)
        place(local.turn);
    return turns;
}

bool isUnconfirmedReply(const TranscriptSources &sources, const QString &turnId)
{
    return std::any_of(sources.replies.cbegin(), sources.replies.cend(),
                       [&](const LocalTurn &local) { return local.turn.id == turnId; });
}

} // namespace ovrel

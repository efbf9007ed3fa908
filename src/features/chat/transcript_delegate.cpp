#include "features/chat/transcript_delegate.h"

#include "features/chat/chat_bubble_views.h"

namespace ovrel {

TranscriptDelegate::Shown TranscriptDelegate::shownOf(const TurnViewData &data)
{
    Shown shown{data.turn,
                data.emojiSends,
                data.hasEmojiGeneration,
                data.emojiGeneration,
                data.emojiGeneration ? data.emojiBusyId : std::nullopt,
                data.busy,
                0};
    int bit = 0;
    for (TurnMenuAction action : turnMenuOrder)
        shown.offers |= (data.callbacks.offers(action) ? 1u : 0u) << bit++;
    return shown;
}

void TranscriptDelegate::setTurns(QList<TurnViewData> turns)
{
    QHash<QString, Shown> shown;
    QHash<QString, quint64> revisions;
    for (const TurnViewData &data : std::as_const(turns)) {
        Shown now = shownOf(data);
        const auto before = m_shown.constFind(data.turn.id);
        const bool same = before != m_shown.constEnd() && *before == now;
        revisions.insert(data.turn.id, same ? m_revisions.value(data.turn.id) : ++m_nextRevision);
        shown.insert(data.turn.id, std::move(now));
    }
    m_turns = std::move(turns);
    m_shown = std::move(shown);
    m_revisions = std::move(revisions);
}

void TranscriptDelegate::setLive(std::optional<QMap<int, QString>> bubbles)
{
    if (bubbles != m_live)
        ++m_liveRevision;
    m_live = std::move(bubbles);
}

int TranscriptDelegate::count() const
{
    return int(m_turns.size()) + (m_live ? 1 : 0);
}

QString TranscriptDelegate::key(int row) const
{
    return row < m_turns.size() ? m_turns[row].turn.id : liveKey;
}

quint64 TranscriptDelegate::revision(int row) const
{
    return row < m_turns.size() ? m_revisions.value(m_turns[row].turn.id) : m_liveRevision;
}

int TranscriptDelegate::viewType(int row) const
{
    return row < m_turns.size() ? 0 : 1;
}

SelectableListItem *TranscriptDelegate::createView(int viewType)
{
    if (viewType == 1)
        return new StreamingTurnItem;
    auto *view = new TurnView;
    view->setLongPressDelay(m_longPressDelay);
    return view;
}

void TranscriptDelegate::bindView(SelectableListItem *view, int row)
{
    if (row < m_turns.size())
        static_cast<TurnView *>(view)->bind(m_turns[row]);
    else if (m_live)
        static_cast<StreamingTurnItem *>(view)->turn()->setBubbles(*m_live);
}

int TranscriptDelegate::estimatedHeight(int row, int width) const
{
    Q_UNUSED(width);
    if (row >= m_turns.size())
        return 60;
    const ChatTurn &turn = m_turns[row].turn;
    if (turn.role == ChatMessageRole::systemEvent ||
        (turn.status == ChatTurnStatus::failed && turn.bubbles.isEmpty()))
        return 0;
    return 96;
}

} // namespace ovrel

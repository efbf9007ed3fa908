#include "features/chat/transcript_delegate.h"

#include "core/release_off_thread.h"
#include "features/chat/chat_bubble_views.h"
#include "features/chat/transcript_metrics.h"
#include "features/chat/turn_offers.h"

#include <QFutureWatcher>
#include <QPromise>
#include <QSet>
#include <QThreadPool>
#include <QTimer>
#include <algorithm>
#include <tuple>

namespace ovrel {
namespace {

// Turns with more text than this, not read yet, are read on a pool thread (a few milliseconds of the
// UI thread's time).
constexpr qsizetype offThreadCharacters = 2'000'000;

// The body text's measures (16 px type on 24 px lines): a narrow character about half its size.
constexpr int narrowAdvance = 8;
constexpr int bodyLine = 24;
constexpr int blockGap = 12;
constexpr int bubbleFrame = 20 + 6;
constexpr int actionRow = 36 + 6 + 14;
constexpr int pictureHeight = 240;

bool wide(char16_t c)
{
    return c >= 0x2E80 && !(c >= 0xD800 && c < 0xE000);
}

// Adds a turn's frame, bubbles and pictures to `extent` and hands each text part to `onText`; a
// system event or a failed turn without bubbles is shown without a row of its own.
template <typename Extent, typename OnText> void walkTurn(const ChatTurn &turn, Extent &extent, OnText onText)
{
    if (turn.role == ChatMessageRole::systemEvent ||
        (turn.status == ChatTurnStatus::failed && turn.bubbles.isEmpty()))
        return;
    extent.fixed = actionRow;
    for (const ChatBubble &bubble : turn.bubbles) {
        extent.fixed += bubbleFrame;
        for (const ChatMessagePart &part : bubble.parts) {
            if (part.kind == ChatPartKind::attachment)
                extent.fixed += pictureHeight;
            else
                onText(part);
        }
    }
}

} // namespace

TranscriptDelegate::Extent TranscriptDelegate::extentOf(const ChatTurn &turn)
{
    Extent extent;
    walkTurn(turn, extent, [&extent](const ChatMessagePart &part) {
        const QStringView text = part.text ? QStringView(*part.text) : QStringView();
        // A blank line between blocks is a gap, not a line. Every turn is read when a long
        // conversation opens: a line at a time, its wide characters counted without a branch.
        const char16_t *at = text.utf16();
        const char16_t *const end = at + text.size();
        for (;;) {
            const char16_t *const lineEnd = std::find(at, end, u'\n');
            quint32 units = quint32(lineEnd - at);
            for (const char16_t *c = at; c != lineEnd; ++c)
                units += quint32(wide(*c));
            const bool blank = lineEnd == at;
            if (lineEnd == end) {
                if (!blank || extent.lines.empty())
                    extent.lines.push_back(quint16(std::min<quint32>(units, 0xFFFF)));
                break;
            }
            if (blank)
                extent.fixed += blockGap;
            else
                extent.lines.push_back(quint16(std::min<quint32>(units, 0xFFFF)));
            at = lineEnd + 1;
        }
    });
    return extent;
}

int TranscriptDelegate::heightOf(const Extent &extent, int width)
{
    if (extent.fixed == 0 && extent.lines.empty())
        return 0;
    const int textWidth =
        std::max(narrowAdvance, chatLaneMaxWidth(width - 2 * transcript_metrics::sidePadding) -
                                    2 * transcript_metrics::bubblePaddingX);
    const int perLine = std::max(1, textWidth / narrowAdvance);
    int lines = 0;
    for (const quint16 units : extent.lines)
        lines += std::max(1, (int(units) + perLine - 1) / perLine);
    return extent.fixed + lines * bodyLine;
}

int TranscriptDelegate::roughHeightOf(const ChatTurn &turn, int width)
{
    Extent extent;
    walkTurn(turn, extent, [&extent](const ChatMessagePart &part) {
        for (qsizetype left = part.text ? part.text->size() : 0; left > 0; left -= 0xFFFF)
            extent.lines.push_back(quint16(std::min<qsizetype>(left, 0xFFFF)));
    });
    return heightOf(extent, width);
}

TranscriptDelegate::~TranscriptDelegate()
{
    // A long conversation's rows are freed on a pool thread: their turns, estimates and callbacks
    // (which hold plain pointers to the screen and shares of their turns).
    releaseOffThread(std::tuple(std::move(m_turns), std::move(m_info), std::move(m_shown)));
}

void TranscriptDelegate::readOffThread(std::vector<std::pair<ChatTurn, quint64>> turns)
{
    using Read = std::vector<std::tuple<QString, quint64, Extent>>;
    for (const auto &[turn, revision] : turns)
        m_reading.insert(turn.id, revision);
    auto promise = std::make_shared<QPromise<Read>>();
    auto *watcher = new QFutureWatcher<Read>(m_readers.get());
    QObject::connect(watcher, &QFutureWatcherBase::finished, watcher, [this, watcher] {
        watcher->deleteLater();
        Read read = watcher->result();
        QHash<QString, qsizetype> rowOf;
        rowOf.reserve(m_turns.size());
        for (qsizetype row = 0; row < m_turns.size(); ++row)
            rowOf.insert(m_turns[row].turn.id, row);
        for (auto &[id, revision, extent] : read) {
            if (m_reading.value(id) == revision)
                m_reading.remove(id);
            // Changed or gone meanwhile: estimated again when asked.
            const qsizetype row = rowOf.value(id, -1);
            if (row < 0 || m_info[size_t(row)].turnRevision != revision)
                continue;
            extent.revision = revision;
            m_info[size_t(row)].extent = std::move(extent);
        }
        estimatesChanged();
    });
    watcher->setFuture(promise->future());
    promise->start();
    // Started once this turn of the event loop is over: the rows in view are built in it, and on a
    // machine with one free core the reading would take its time from them.
    QTimer::singleShot(0, m_readers.get(), [promise, turns = std::move(turns)]() mutable {
        QThreadPool::globalInstance()->start([promise, turns = std::move(turns)] {
            Read read;
            read.reserve(turns.size());
            for (const auto &[turn, revision] : turns)
                read.emplace_back(turn.id, revision, extentOf(turn));
            promise->addResult(std::move(read));
            promise->finish();
        });
    });
}

bool TranscriptDelegate::showsTheSame(const TurnViewData &a, const TurnViewData &b)
{
    if (!(a.turn == b.turn) || !(a.emojiSends == b.emojiSends) ||
        a.hasEmojiGeneration != b.hasEmojiGeneration || !(a.emojiGeneration == b.emojiGeneration) ||
        a.busy != b.busy)
        return false;
    // The screen's emoji action matters only to a turn that shows a job.
    if (a.emojiGeneration && a.emojiBusyId != b.emojiBusyId)
        return false;
    for (TurnMenuAction action : turnMenuOrder)
        if (a.callbacks.offers(action) != b.callbacks.offers(action))
            return false;
    return true;
}

template <typename Update> void TranscriptDelegate::reconcile(const QList<ChatTurn> &turns, Update update)
{
    // Turns changed or new: their text is read again for the estimates.
    std::vector<qsizetype> unread;
    // The very list the rows were last brought to: each row's turn is where it was.
    qsizetype common = turns.isSharedWith(m_shown) ? turns.size() : 0;
    while (common < std::min(m_turns.size(), turns.size()) &&
           std::as_const(m_turns)[common].turn.id == turns[common].id)
        ++common;
    // Detached once, not checked for it at every row of a long conversation.
    TurnViewData *const rows = m_turns.data();
    for (qsizetype row = 0; row < common; ++row)
        if (update(row, rows[row], m_info[size_t(row)], true))
            unread.push_back(row);
    if (common < m_turns.size() || common < turns.size()) {
        ++m_keyGeneration;
        // Past the first row whose key moved, rows are found by key.
        std::vector<TurnViewData> tail;
        tail.reserve(size_t(m_turns.size() - common));
        for (qsizetype row = common; row < m_turns.size(); ++row)
            tail.push_back(std::move(m_turns[row]));
        std::vector<RowInfo> tailInfo(std::make_move_iterator(m_info.begin() + common),
                                      std::make_move_iterator(m_info.end()));
        m_turns.resize(common);
        m_info.resize(size_t(common));
        QHash<QString, size_t> rowBefore;
        for (size_t i = tail.size(); i-- > 0;)
            rowBefore.insert(tail[i].turn.id, i);
        std::vector<bool> taken(tail.size(), false);
        m_turns.reserve(turns.size());
        m_info.reserve(size_t(turns.size()));
        for (qsizetype index = common; index < turns.size(); ++index) {
            const auto found = rowBefore.constFind(turns[index].id);
            const bool existed = found != rowBefore.cend() && !taken[*found];
            TurnViewData data;
            RowInfo info;
            if (existed) {
                taken[*found] = true;
                data = std::move(tail[*found]);
                info = std::move(tailInfo[*found]);
            }
            if (update(index, data, info, existed))
                unread.push_back(index);
            m_turns.append(std::move(data));
            m_info.push_back(std::move(info));
        }
    }

    // Reading every turn's text of a long conversation would hold the UI thread: a pool thread
    // reads them, and until it answers their rows are estimated from their length.
    std::vector<std::pair<ChatTurn, quint64>> toRead;
    qsizetype characters = 0;
    for (const qsizetype index : unread) {
        const ChatTurn &turn = m_turns[index].turn;
        const quint64 revision = m_info[size_t(index)].turnRevision;
        if (m_reading.value(turn.id) == revision)
            continue;
        for (const ChatBubble &bubble : turn.bubbles)
            for (const ChatMessagePart &part : bubble.parts)
                characters += part.text ? part.text->size() : 0;
        toRead.emplace_back(turn, revision);
    }
    if (characters >= offThreadCharacters)
        readOffThread(std::move(toRead));
}

const QList<TurnViewData> &TranscriptDelegate::turns() const
{
    for (qsizetype row = 0; row < m_turns.size(); ++row)
        makeRow(row);
    return m_turns;
}

void TranscriptDelegate::makeRow(qsizetype row) const
{
    RowState &state = m_info[size_t(row)].state;
    if (state == made)
        return;
    TurnViewData &data = m_turns[row];
    data = m_make(data.turn, state == toMakeKeepingCalls ? &data.callbacks : nullptr);
    state = made;
}

void TranscriptDelegate::setTurns(QList<TurnViewData> turns)
{
    m_shown.clear();
    QList<ChatTurn> shown;
    shown.reserve(turns.size());
    for (const TurnViewData &data : std::as_const(turns))
        shown.append(data.turn);
    reconcile(shown, [&](qsizetype index, TurnViewData &data, RowInfo &info, bool existed) {
        TurnViewData &now = turns[index];
        const bool sameTurn = existed && data.turn == now.turn;
        if (!existed || info.state != made || !showsTheSame(now, data))
            info.revision = ++m_nextRevision;
        info.state = made;
        data = std::move(now);
        if (sameTurn)
            return false;
        info.turnRevision = ++m_nextRevision;
        return true;
    });
}

void TranscriptDelegate::updateTurns(const QList<ChatTurn> &turns,
                                     const std::function<bool(const TurnViewData &)> &keeps, RowMaker maker)
{
    m_make = std::move(maker);
    const bool sameList = turns.isSharedWith(m_shown);
    reconcile(turns, [&](qsizetype index, TurnViewData &data, RowInfo &info, bool existed) {
        const ChatTurn &turn = turns[index];
        const bool sameTurn = existed && (sameList || data.turn == turn);
        if (sameTurn) {
            // A row still to be made has a revision no view was bound at.
            if (info.state == made && !keeps(data)) {
                info.revision = ++m_nextRevision;
                info.state = toMakeKeepingCalls;
            }
            return false;
        }
        info.revision = ++m_nextRevision;
        info.turnRevision = ++m_nextRevision;
        info.state = toMake;
        data.turn = turn;
        return true;
    });
    m_shown = turns;
}

void TranscriptDelegate::setLive(std::optional<QMap<int, QString>> bubbles)
{
    if (bubbles != m_live)
        ++m_liveRevision;
    // The live row is the last: it comes and goes without moving the others.
    if (m_live && !bubbles)
        ++m_keyGeneration;
    m_live = std::move(bubbles);
}

int TranscriptDelegate::count() const
{
    return int(m_turns.size()) + (m_live ? 1 : 0);
}

QString TranscriptDelegate::key(int row) const
{
    return row < m_turns.size() ? std::as_const(m_turns)[row].turn.id : liveKey;
}

quint64 TranscriptDelegate::revision(int row) const
{
    return row < m_turns.size() ? m_info[size_t(row)].revision : m_liveRevision;
}

int TranscriptDelegate::viewType(int row) const
{
    return row < m_turns.size() ? 0 : 1;
}

SelectableListItem *TranscriptDelegate::createView(int viewType)
{
    if (viewType == 1)
        return new StreamingTurnItem(m_liveFrames);
    auto *view = new TurnView;
    view->setLongPressDelay(m_longPressDelay);
    return view;
}

void TranscriptDelegate::bindView(SelectableListItem *view, int row)
{
    if (row < m_turns.size()) {
        makeRow(row);
        static_cast<TurnView *>(view)->bind(m_turns[row]);
    } else if (m_live)
        static_cast<StreamingTurnItem *>(view)->turn()->setBubbles(*m_live);
}

int TranscriptDelegate::estimatedHeight(int row, int width) const
{
    if (row >= m_turns.size())
        return 60;
    // The row's data is read only when its turn's text is: a long list reads every estimate.
    RowInfo &info = m_info[size_t(row)];
    Extent &extent = info.extent;
    if (extent.revision != info.turnRevision) {
        const ChatTurn &turn = std::as_const(m_turns)[row].turn;
        if (m_reading.value(turn.id) == info.turnRevision)
            return roughHeightOf(turn, width);
        extent = extentOf(turn);
        extent.revision = info.turnRevision;
    }
    if (extent.width != width) {
        extent.height = heightOf(extent, width);
        extent.width = width;
    }
    return extent.height;
}

} // namespace ovrel

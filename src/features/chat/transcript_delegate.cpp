#include "features/chat/transcript_delegate.h"

#include "features/chat/chat_bubble_views.h"
#include "features/chat/transcript_metrics.h"
#include "features/chat/turn_offers.h"

#include <QFutureWatcher>
#include <QPromise>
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
        for (auto &[id, revision, extent] : read) {
            if (m_reading.value(id) == revision)
                m_reading.remove(id);
            // Changed or gone meanwhile: estimated again when asked.
            if (m_revisions.value(id) != revision)
                continue;
            extent.revision = revision;
            m_extents.insert(id, std::move(extent));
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
    for (auto it = m_extents.begin(); it != m_extents.end();)
        it = shown.contains(it.key()) ? std::next(it) : m_extents.erase(it);
    m_shown = std::move(shown);
    m_revisions = std::move(revisions);

    // Reading every turn's text of a long conversation would hold the UI thread: a pool thread
    // reads them, and until it answers their rows are estimated from their length.
    std::vector<std::pair<ChatTurn, quint64>> unread;
    qsizetype characters = 0;
    for (const TurnViewData &data : std::as_const(m_turns)) {
        const quint64 revision = m_revisions.value(data.turn.id);
        const auto extent = m_extents.constFind(data.turn.id);
        if ((extent != m_extents.constEnd() && extent->revision == revision) ||
            m_reading.value(data.turn.id) == revision)
            continue;
        for (const ChatBubble &bubble : data.turn.bubbles)
            for (const ChatMessagePart &part : bubble.parts)
                characters += part.text ? part.text->size() : 0;
        unread.emplace_back(data.turn, revision);
    }
    if (characters >= offThreadCharacters)
        readOffThread(std::move(unread));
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
    if (row >= m_turns.size())
        return 60;
    const ChatTurn &turn = m_turns[row].turn;
    const quint64 revision = m_revisions.value(turn.id);
    if (m_reading.value(turn.id) == revision) {
        const auto read = m_extents.constFind(turn.id);
        if (read == m_extents.constEnd() || read->revision != revision)
            return roughHeightOf(turn, width);
    }
    Extent &extent = m_extents[turn.id];
    if (extent.revision != revision) {
        extent = extentOf(turn);
        extent.revision = revision;
    }
    if (extent.width != width) {
        extent.height = heightOf(extent, width);
        extent.width = width;
    }
    return extent.height;
}

} // namespace ovrel

#pragma once

#include "features/chat/turn_view.h"
#include "widgets/markdown/selectable_list_view.h"

#include <QHash>
#include <QMap>
#include <QObject>
#include <functional>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

namespace ovrel {

// The rows of the transcript: one per turn, then the live reply while it is shown. A row's revision
// changes only when what it shows changes, so the list keeps the other rows' views and heights;
// a delta of the live reply changes the live row alone. Rows not laid out yet are given a height
// estimated from their text, so the list binds few of them at once and its range is near the truth.
class TranscriptDelegate final : public SelectableListDelegate
{
public:
    static inline const QString liveKey = QStringLiteral("live-reply");

    TranscriptDelegate() = default;
    ~TranscriptDelegate() override;

    void setTurns(QList<TurnViewData> turns);
    // Makes a turn's row data from what the screen shows now; `kept`: the callbacks the row had for
    // this same turn, if any, to take over where they are still offered.
    using RowMaker = std::function<TurnViewData(const ChatTurn &turn, const TurnActionCallbacks *kept)>;
    // Brings the rows to `turns` by difference: the row of a turn that is the same and whose data
    // `keeps` says is still right keeps that data, its revision and its view. The others get a new
    // revision and are made by `make` when a view is bound to them (or their data is read), so a
    // change costs a look at every row and the making of the rows in view only.
    void updateTurns(const QList<ChatTurn> &turns, const std::function<bool(const TurnViewData &)> &keeps,
                     RowMaker maker);
    // None hides the live reply.
    void setLive(std::optional<QMap<int, QString>> bubbles);
    const QList<TurnViewData> &turns() const;
    bool showsLive() const { return m_live.has_value(); }

    int count() const override;
    QString key(int row) const override;
    quint64 revision(int row) const override;
    int viewType(int row) const override;
    SelectableListItem *createView(int viewType) override;
    void bindView(SelectableListItem *view, int row) override;
    int estimatedHeight(int row, int width) const override;
    // A conversation opens at its latest turns.
    bool opensAtEnd() const override { return true; }
    quint64 keyGeneration() const override { return m_keyGeneration; }

    void setLongPressDelay(int milliseconds) { m_longPressDelay = milliseconds; }
    // The timers that pace the live reply's renders; precise QTimers when empty.
    void setLiveFrames(LimitTimerFactory frames) { m_liveFrames = std::move(frames); }

private:
    enum RowState : quint8
    {
        made,
        toMake,            // holds its turn only; any callbacks are of an earlier state of the turn
        toMakeKeepingCalls // holds its turn and callbacks of this same turn, to be taken over
    };
    // A turn's text in lines of character widths (a wide character counts two), read once per
    // revision of the turn; the height for a width is reckoned from it.
    struct Extent
    {
        quint64 revision = 0;
        int width = -1;
        int height = 0;
        int fixed = 0; // pictures and the frames of bubbles
        std::vector<quint16> lines;
    };
    // What the delegate keeps beside a row's data: the revisions of what it shows and of its turn
    // alone (the estimate reads that), whether the data is still to be made, and the estimate.
    struct RowInfo
    {
        quint64 revision = 0;
        quint64 turnRevision = 0;
        RowState state = made;
        Extent extent;
    };
    // Whether two rows' data show the same (the callbacks by the actions they offer).
    static bool showsTheSame(const TurnViewData &a, const TurnViewData &b);
    // Brings the rows to `turns` in order. Rows whose key stays where it was are updated in place,
    // the others found by key; `update(index, data, info, existed)` brings a row (as it was, or
    // empty) to its turn and says whether the turn is new or changed.
    template <typename Update> void reconcile(const QList<ChatTurn> &turns, Update update);
    // Makes the data of a row left to be made.
    void makeRow(qsizetype row) const;
    static Extent extentOf(const ChatTurn &turn);
    static int heightOf(const Extent &extent, int width);
    // The height from the length of the turn's texts alone, while a pool thread reads them.
    static int roughHeightOf(const ChatTurn &turn, int width);
    // Reads the texts of these turns (with their revisions) on a pool thread; the list is told when
    // their extents are in.
    void readOffThread(std::vector<std::pair<ChatTurn, quint64>> turns);

    mutable QList<TurnViewData> m_turns;
    // The turns updateTurns() last brought the rows to: handed the same list again (a change of
    // the offers alone), the rows' turns are not compared.
    QList<ChatTurn> m_shown;
    mutable std::vector<RowInfo> m_info; // one per row of m_turns
    RowMaker m_make;
    // The turns a pool thread reads now, with the turn revision it reads.
    QHash<QString, quint64> m_reading;
    // The parent of the watchers of those reads: none answers once the delegate is gone.
    std::unique_ptr<QObject> m_readers = std::make_unique<QObject>();
    std::optional<QMap<int, QString>> m_live;
    quint64 m_liveRevision = 1;
    quint64 m_keyGeneration = 1;
    quint64 m_nextRevision = 1;
    int m_longPressDelay = 500;
    LimitTimerFactory m_liveFrames;
};

} // namespace ovrel

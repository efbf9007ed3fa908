#pragma once

#include "features/chat/turn_view.h"
#include "widgets/markdown/selectable_list_view.h"

#include <QHash>
#include <QMap>
#include <QObject>
#include <memory>
#include <optional>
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

    void setTurns(QList<TurnViewData> turns);
    // None hides the live reply.
    void setLive(std::optional<QMap<int, QString>> bubbles);
    const QList<TurnViewData> &turns() const { return m_turns; }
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

    void setLongPressDelay(int milliseconds) { m_longPressDelay = milliseconds; }

private:
    struct Shown
    {
        ChatTurn turn;
        QList<EmojiSend> sends;
        bool generation = false;
        std::optional<EmojiGenerationState> emojiGeneration;
        std::optional<QString> emojiBusyId; // only while the turn shows a job
        bool busy = false;
        quint32 offers = 0;
        bool operator==(const Shown &) const = default;
    };
    static Shown shownOf(const TurnViewData &data);
    // A turn's text in lines of character widths (a wide character counts two), read once per
    // revision; the height for a width is reckoned from it.
    struct Extent
    {
        quint64 revision = 0;
        int width = -1;
        int height = 0;
        int fixed = 0; // pictures and the frames of bubbles
        std::vector<quint16> lines;
    };
    static Extent extentOf(const ChatTurn &turn);
    static int heightOf(const Extent &extent, int width);
    // The height from the length of the turn's texts alone, while a pool thread reads them.
    static int roughHeightOf(const ChatTurn &turn, int width);
    // Reads the texts of these turns (with their revisions) on a pool thread; the list is told when
    // their extents are in.
    void readOffThread(std::vector<std::pair<ChatTurn, quint64>> turns);

    QList<TurnViewData> m_turns;
    QHash<QString, Shown> m_shown;
    QHash<QString, quint64> m_revisions;
    mutable QHash<QString, Extent> m_extents;
    // The turns a pool thread reads now, with the revision it reads.
    QHash<QString, quint64> m_reading;
    // The parent of the watchers of those reads: none answers once the delegate is gone.
    std::unique_ptr<QObject> m_readers = std::make_unique<QObject>();
    std::optional<QMap<int, QString>> m_live;
    quint64 m_liveRevision = 1;
    quint64 m_nextRevision = 1;
    int m_longPressDelay = 500;
};

} // namespace ovrel

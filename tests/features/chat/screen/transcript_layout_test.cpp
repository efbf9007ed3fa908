// The transcript lays out lazily: a row not laid out yet is given a height estimated from its text,
// near enough to what it measures that opening a conversation of long turns at its end binds the
// last few rows only, and going up does not make the list jump by whole screens.

#include "features/chat/transcript_delegate.h"
#include "support/chat_page_harness.h"
#include "support/task_runner.h"
#include "widgets/markdown/selectable_list_view.h"
#include "widgets/markdown/selectable_text.h"

#include <QAbstractTextDocumentLayout>
#include <QCoreApplication>
#include <QScrollBar>
#include <QSet>
#include <QWheelEvent>
#include <deque>
#include <functional>
#include <iterator>

namespace ovrel::test {
namespace {

ChatTurn textTurn(const QString &id, int ordinal, ChatMessageRole role, const QString &markdown)
{
    ChatTurn turn = sampleTurn(id, ordinal, role);
    ChatMessagePart part;
    part.kind = ChatPartKind::markdown;
    part.text = markdown;
    turn.bubbles = {ChatBubble{{part}}};
    return turn;
}

// About 4,000 characters of mixed Markdown, as a long story turn has.
QString longMarkdown(int i)
{
    QString text;
    while (text.size() < 4000)
        text +=
            QStringLiteral("## 第 %1 幕\n\nThe caravan reached the river at dusk, and the ferryman asked for "
                           "twice the usual fare. 她看了看天色，说今晚就在岸边扎营。\n\n"
                           "1. Check the **supplies**\n2. 安排守夜的顺序\n   - first watch: Lin\n\n"
                           "```python\ndef remaining(items, used):\n    return items - used\n```\n\n"
                           "> 船夫低声说：河对岸最近不太平。\n\n")
                .arg(i);
    return text;
}

class TranscriptLayoutTest : public ChatPageHarness
{
};

TEST_F(TranscriptLayoutTest, TheEstimateOfARowComesNearWhatItMeasures)
{
    struct Case
    {
        const char *what;
        ChatMessageRole role;
        QString markdown;
    };
    const Case cases[] = {
        {"a short question", ChatMessageRole::user, QStringLiteral("你好")},
        {"a line of English", ChatMessageRole::assistant,
         QStringLiteral("Sure, here is what the settings page does when it saves.")},
        {"a long Chinese paragraph", ChatMessageRole::assistant,
         QString(30, QChar(u'长')) + QStringLiteral("，") + QString(600, QChar(u'文'))},
        {"a long mixed Markdown turn", ChatMessageRole::assistant, longMarkdown(1)},
        {"many short lines", ChatMessageRole::user, QStringLiteral("一\n二\n三\n四\n五\n六\n七\n八")},
    };
    QList<TurnViewData> rows;
    int ordinal = 0;
    for (const Case &c : cases) {
        TurnViewData data;
        data.turn = textTurn(QStringLiteral("t%1").arg(ordinal), ordinal + 1, c.role, c.markdown);
        rows.append(data);
        ++ordinal;
    }
    TranscriptDelegate delegate;
    delegate.setTurns(rows);
    for (const int width : {420, 900}) {
        for (int row = 0; row < rows.size(); ++row) {
            SCOPED_TRACE(::testing::Message() << cases[row].what << " at " << width);
            TurnView view;
            view.bind(rows[row]);
            const int measured = view.heightForWidth(width);
            const int estimated = delegate.estimatedHeight(row, width);
            ASSERT_GT(measured, 0);
            EXPECT_GE(estimated, measured * 2 / 3);
            EXPECT_LE(estimated, measured * 3 / 2);
        }
    }

    // A system event shows nothing; a changed turn is estimated again.
    TurnViewData event;
    event.turn = sampleTurn(QStringLiteral("e"), 9, ChatMessageRole::systemEvent);
    TurnViewData longer = rows[0];
    longer.turn.bubbles[0].parts[0].text = longMarkdown(2);
    const int before = delegate.estimatedHeight(0, 900);
    delegate.setTurns({longer, event});
    EXPECT_GT(delegate.estimatedHeight(0, 900), 4 * before);
    EXPECT_EQ(delegate.estimatedHeight(1, 900), 0);
}

TEST_F(TranscriptLayoutTest, ALongConversationOpensAtItsEndBindingOnlyTheRowsThere)
{
    open();
    page()->resize(900, 800);
    QList<ChatTurn> turns;
    for (int i = 0; i < 300; ++i)
        turns.append(textTurn(QStringLiteral("t%1").arg(i), i + 1,
                              i % 2 == 0 ? ChatMessageRole::user : ChatMessageRole::assistant,
                              longMarkdown(i)));
    answerLoad({chatConnection(QStringLiteral("c1"), {chatModel(QStringLiteral("m1"))})}, turns);
    settle();
    SelectableListView *list = probe().transcriptList();
    ASSERT_EQ(list->rowCount(), 300);
    // The move to the end is animated over its last stretch only.
    waitUntil([&] {
        settle();
        return list->verticalScrollBar()->value() == list->verticalScrollBar()->maximum();
    });
    EXPECT_EQ(list->verticalScrollBar()->value(), list->verticalScrollBar()->maximum());
    // Each of these turns is taller than the window: the last one or two are in view, with the
    // overscan around them; none of the first rows was built on the way.
    EXPECT_LE(list->createdViewCount(), 4);
    EXPECT_EQ(list->viewForRow(0), nullptr);
    // The range is near the real height: the rows' estimate, not a fixed guess.
    TurnView measure;
    TurnViewData data;
    data.turn = turns[150];
    measure.bind(data);
    const int one = measure.heightForWidth(list->viewport()->width());
    EXPECT_GT(list->verticalScrollBar()->maximum(), 300 * one * 2 / 3);
    EXPECT_LT(list->verticalScrollBar()->maximum(), 300 * one * 3 / 2);

    // Scrolled up a viewport at a time (a turn of the wheel first, so it stops following the end),
    // the few views are recycled.
    QWidget *viewport = list->viewport();
    QWheelEvent wheel(QPointF(10, 10), viewport->mapToGlobal(QPointF(10, 10)), QPoint(), QPoint(0, 120),
                      Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
    QCoreApplication::sendEvent(viewport, &wheel);
    QScrollBar *bar = list->verticalScrollBar();
    for (int step = 0; step < 6; ++step) {
        bar->setValue(bar->value() - viewport->height());
        settle();
    }
    EXPECT_LT(bar->value(), bar->maximum() - 5 * viewport->height());
    EXPECT_LE(list->createdViewCount(), 6);
}

TEST_F(TranscriptLayoutTest, ALongConversationsTextsAreReadOffTheUiThreadAndTheListTakesTheirEstimatesIn)
{
    QList<TurnViewData> rows;
    for (int i = 0; i < 600; ++i) {
        TurnViewData data;
        data.turn =
            textTurn(QStringLiteral("t%1").arg(i), i + 1,
                     i % 2 == 0 ? ChatMessageRole::user : ChatMessageRole::assistant, longMarkdown(i));
        rows.append(data);
    }
    TranscriptDelegate delegate;
    SelectableListView list(&delegate);
    list.resize(900, 800);
    delegate.setTurns(rows);
    list.reload();
    // As a short conversation estimates a row: at once, on the UI thread.
    const auto estimateOf = [&](const TurnViewData &data) {
        TranscriptDelegate one;
        one.setTurns({data});
        return one.estimatedHeight(0, list.viewport()->width());
    };
    // The first row changes before the read answers: what was read for its old text is not taken.
    TurnViewData changed = rows[0];
    changed.turn.bubbles[0].parts[0].text = QStringLiteral("短");
    rows[0] = changed;
    delegate.setTurns(rows);
    list.reload();
    // The rows far from the view (the list opens at its end) take the estimates read, without a reload.
    const int expected = estimateOf(rows[300]);
    ASSERT_TRUE(waitUntil([&] { return list.rowRect(300).height() == expected; }));
    for (const int row : {0, 1, 2, 299, 301})
        EXPECT_EQ(list.rowRect(row).height(), estimateOf(rows[row])) << "row " << row;
    EXPECT_EQ(list.verticalScrollBar()->value(), list.verticalScrollBar()->maximum());
}

// A change that touches some turns makes only their rows again, and only once a view is bound to
// them: the other rows keep their data, revisions and views, wherever they moved to. A row not made
// yet keeps its revision, which no view was bound at.
TEST_F(TranscriptLayoutTest, RowsAreUpdatedByDifferenceAndMadeOnlyWhenBound)
{
    QList<ChatTurn> turns;
    for (int i = 0; i < 200; ++i)
        turns.append(textTurn(QStringLiteral("t%1").arg(i), i + 1,
                              i % 2 == 0 ? ChatMessageRole::user : ChatMessageRole::assistant,
                              QStringLiteral("第 %1 条").arg(i)));
    std::optional<QString> busy;
    // The ids of the rows made, and whether each was handed the callbacks it had for its turn.
    QList<std::pair<QString, bool>> made;
    const auto make = [&](const ChatTurn &turn, const TurnActionCallbacks *kept) {
        made.append({turn.id, kept != nullptr});
        TurnViewData data;
        data.turn = turn;
        data.busy = busy == turn.id;
        data.callbacks.of(TurnMenuAction::copy) = kept ? kept->of(TurnMenuAction::copy) : [] {};
        return data;
    };
    const auto keeps = [&](const TurnViewData &data) { return data.busy == (busy == data.turn.id); };
    TranscriptDelegate delegate;
    SelectableListView list(&delegate);
    list.resize(900, 800);
    delegate.updateTurns(turns, keeps, make);
    list.reload();
    // The list opens at its end: the rows bound there are the only ones made.
    ASSERT_FALSE(made.isEmpty());
    EXPECT_EQ(made.size(), list.boundViews().size());
    EXPECT_TRUE(made.contains(std::pair(QStringLiteral("t199"), false)));
    const auto revisions = [&] {
        QHash<QString, quint64> byKey;
        for (int row = 0; row < delegate.count(); ++row)
            byKey.insert(delegate.key(row), delegate.revision(row));
        return byKey;
    };

    struct Case
    {
        const char *what;
        std::function<void()> change;
        QStringList changedRows;
        // Rows made again, with whether they were handed their callbacks.
        QList<std::pair<QString, bool>> madeRows;
    };
    const std::vector<Case> cases = {
        {"a row in view turns busy",
         [&] { busy = QStringLiteral("t199"); },
         {QStringLiteral("t199")},
         {{QStringLiteral("t199"), true}}},
        {"a row far from the view turns busy",
         [&] { busy = QStringLiteral("t3"); },
         {QStringLiteral("t199")},
         {{QStringLiteral("t199"), true}}},
        {"the text of a row in view changes",
         [&] { turns[199].bubbles[0].parts[0].text = QStringLiteral("改过的"); },
         {QStringLiteral("t199")},
         {{QStringLiteral("t199"), false}}},
        {"a row in the middle goes", [&] { turns.removeAt(100); }, {}, {}},
        {"a row far from the view comes back",
         [&] {
             turns.insert(
                 100, textTurn(QStringLiteral("t100"), 101, ChatMessageRole::user, QStringLiteral("回来")));
         },
         {QStringLiteral("t100")},
         {}},
    };
    // Rows bound ahead of the view in later steps are made then, for the first time.
    QSet<QString> everMade;
    for (const auto &[id, kept] : std::as_const(made))
        everMade.insert(id);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const QHash<QString, quint64> before = revisions();
        made.clear();
        c.change();
        delegate.updateTurns(turns, keeps, make);
        list.reload();
        QList<std::pair<QString, bool>> madeAgain;
        for (const auto &[id, kept] : std::as_const(made)) {
            if (everMade.contains(id))
                madeAgain.append({id, kept});
            else
                EXPECT_NE(list.viewForRow(list.rowOf(id)), nullptr) << id.toStdString();
            everMade.insert(id);
        }
        const QHash<QString, quint64> after = revisions();
        QStringList changed;
        for (auto it = after.cbegin(); it != after.cend(); ++it)
            if (before.value(it.key()) != it.value())
                changed.append(it.key());
        changed.sort();
        QStringList expected = c.changedRows;
        expected.sort();
        EXPECT_EQ(changed, expected);
        EXPECT_EQ(madeAgain, c.madeRows);
    }
    // A row never bound is made when its data is read, from the state then.
    made.clear();
    EXPECT_TRUE(delegate.turns()[3].busy);
    EXPECT_TRUE(made.contains(std::pair(QStringLiteral("t3"), false)));
}

// Counts the keys the list reads, handing everything else to the transcript's rows.
class KeyCountingRows final : public SelectableListDelegate
{
public:
    explicit KeyCountingRows(TranscriptDelegate *rows) : m_rows(rows) {}
    int count() const override { return m_rows->count(); }
    QString key(int row) const override
    {
        ++keysRead;
        return m_rows->key(row);
    }
    quint64 revision(int row) const override { return m_rows->revision(row); }
    int viewType(int row) const override { return m_rows->viewType(row); }
    SelectableListItem *createView(int type) override { return m_rows->createView(type); }
    void bindView(SelectableListItem *view, int row) override { m_rows->bindView(view, row); }
    int estimatedHeight(int row, int width) const override { return m_rows->estimatedHeight(row, width); }
    bool opensAtEnd() const override { return m_rows->opensAtEnd(); }
    quint64 keyGeneration() const override { return m_rows->keyGeneration(); }

    mutable int keysRead = 0;

private:
    TranscriptDelegate *m_rows;
};

// A change of every row's offers (a run's start) and the live row coming read no turn row's key
// and compare no turn again: the list reads the revisions, the live row's key alone. A row that
// goes from the middle reads them all, and the rows after it are found where they went.
TEST_F(TranscriptLayoutTest, AChangeBesideTheTurnsReadsNoRowsKey)
{
    QList<ChatTurn> turns;
    for (int i = 0; i < 2000; ++i)
        turns.append(textTurn(QStringLiteral("t%1").arg(i), i + 1,
                              i % 2 == 0 ? ChatMessageRole::user : ChatMessageRole::assistant,
                              QStringLiteral("第 %1 条").arg(i)));
    bool allBusy = false;
    const auto make = [&](const ChatTurn &turn, const TurnActionCallbacks *) {
        TurnViewData data;
        data.turn = turn;
        data.busy = allBusy;
        return data;
    };
    const auto keeps = [&](const TurnViewData &data) { return data.busy == allBusy; };
    TranscriptDelegate delegate;
    KeyCountingRows counting(&delegate);
    SelectableListView list(&counting);
    list.resize(900, 800);
    delegate.updateTurns(turns, keeps, make);
    list.reload();
    ASSERT_EQ(list.rowCount(), 2000);
    const auto lastShowsBusy = [&] {
        auto *view = qobject_cast<TurnView *>(list.viewForRow(1999));
        return view && view->actions() && view->actions()->isBusy();
    };
    ASSERT_FALSE(lastShowsBusy());

    counting.keysRead = 0;
    allBusy = true;
    delegate.updateTurns(turns, keeps, make);
    list.reload();
    EXPECT_EQ(counting.keysRead, 0);
    EXPECT_TRUE(lastShowsBusy());

    delegate.setLive(QMap<int, QString>{{0, QStringLiteral("正在写")}});
    list.reload();
    EXPECT_EQ(counting.keysRead, 1);
    EXPECT_EQ(list.rowOf(TranscriptDelegate::liveKey), 2000);

    turns.removeAt(1000);
    delegate.updateTurns(turns, keeps, make);
    list.reload();
    EXPECT_GE(counting.keysRead, 2000);
    EXPECT_EQ(list.rowCount(), 2000);
    EXPECT_EQ(list.rowOf(QStringLiteral("t1000")), -1);
    EXPECT_EQ(list.rowOf(QStringLiteral("t1999")), 1998);
    EXPECT_EQ(list.rowOf(TranscriptDelegate::liveKey), 1999);

    // The live row goes: the rows before it stay where they are.
    delegate.setLive(std::nullopt);
    list.reload();
    EXPECT_EQ(list.rowCount(), 1999);
    EXPECT_EQ(list.rowOf(TranscriptDelegate::liveKey), -1);
    EXPECT_EQ(list.rowOf(QStringLiteral("t1999")), 1998);
}

// Wraps the transcript's rows and notes the width of every layout of each text a bound row shows.
class LayoutCountingRows final : public SelectableListDelegate
{
public:
    struct BoundText
    {
        bool isLong = false;
        QList<qreal> widths;
    };

    explicit LayoutCountingRows(TranscriptDelegate *rows) : m_rows(rows) {}
    int count() const override { return m_rows->count(); }
    QString key(int row) const override { return m_rows->key(row); }
    quint64 revision(int row) const override { return m_rows->revision(row); }
    int viewType(int row) const override { return m_rows->viewType(row); }
    SelectableListItem *createView(int type) override { return m_rows->createView(type); }
    void bindView(SelectableListItem *view, int row) override
    {
        m_rows->bindView(view, row);
        for (SelectableText *text : view->selectableTexts()) {
            const MarkdownDocument *document = text->document();
            BoundText &bound = texts.emplace_back(); // a deque keeps it where it is
            bound.isLong = document->textLength() > 1000;
            QObject::connect(document->documentLayout(), &QAbstractTextDocumentLayout::update, text,
                             [&bound, document] { bound.widths.append(document->textWidth()); });
        }
    }
    int estimatedHeight(int row, int width) const override { return m_rows->estimatedHeight(row, width); }
    bool opensAtEnd() const override { return m_rows->opensAtEnd(); }

    std::deque<BoundText> texts;

private:
    TranscriptDelegate *m_rows;
};

// Scrolling binds rows as they come into view: measuring, placing and painting one lays each of its
// texts out once at a width, and a long text that wraps only once.
TEST_F(TranscriptLayoutTest, ABoundRowsTextsAreLaidOutOncePerWidth)
{
    const QString table = QStringLiteral("| Item | Count | 备注 |\n|:--|--:|:--|\n| rope | 3 | 够用 |\n\n");
    const QString texts[] = {QStringLiteral("你好"), longMarkdown(1), table + longMarkdown(2),
                             QStringLiteral("一\n二\n三")};
    QList<TurnViewData> rows;
    for (int i = 0; i < 16; ++i) {
        TurnViewData data;
        data.turn = textTurn(QStringLiteral("t%1").arg(i), i + 1,
                             i % 2 == 0 ? ChatMessageRole::user : ChatMessageRole::assistant,
                             texts[i % std::size(texts)]);
        rows.append(data);
    }
    TranscriptDelegate delegate;
    LayoutCountingRows counting(&delegate);
    SelectableListView list(&counting);
    list.resize(900, 800);
    list.show();
    delegate.setTurns(rows);
    list.reload();
    settle();
    QScrollBar *bar = list.verticalScrollBar();
    while (bar->value() > 0) {
        bar->setValue(bar->value() - 300);
        settle();
    }
    ASSERT_GE(counting.texts.size(), 16u);
    int longTexts = 0;
    for (const LayoutCountingRows::BoundText &text : counting.texts) {
        SCOPED_TRACE(::testing::Message() << "widths " << QDebug::toString(text.widths).toStdString());
        EXPECT_EQ(QSet<qreal>(text.widths.begin(), text.widths.end()).size(), text.widths.size());
        if (text.isLong) {
            ++longTexts;
            EXPECT_EQ(text.widths.size(), 1);
        }
    }
    EXPECT_GE(longTexts, 8);
}

} // namespace
} // namespace ovrel::test

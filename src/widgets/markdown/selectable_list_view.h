#pragma once

#include <QAbstractScrollArea>
#include <QElapsedTimer>
#include <QHash>
#include <QList>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QTimer>
#include <limits>
#include <optional>
#include <utility>
#include <vector>

class QVariantAnimation;

namespace ovrel {

class SelectableText;
class SelectableListView;

// The view of one row. Views are recycled: bound to a row, released when it scrolls away.
class SelectableListItem : public QWidget
{
    Q_OBJECT

public:
    using QWidget::QWidget;

    // The texts of the item in reading order; the list's selection runs through them.
    virtual QList<SelectableText *> selectableTexts() const = 0;
    // Drops what the view shows (its documents) when it goes back to the pool.
    virtual void release() {}

protected:
    // A secondary click outside the list's selection: the item's own menu, if any.
    virtual void itemContextMenu(const QPoint &globalPosition) { Q_UNUSED(globalPosition); }
    void contextMenuEvent(QContextMenuEvent *event) final;

private:
    friend class SelectableListView;
    // The list's own marks on the view, read for every row of every layout pass: its type, the key
    // of the row it is bound to (none in the pool) and the revision it was bound at.
    int m_viewType = 0;
    QString m_boundKey;
    quint64 m_boundRevision = 0;
};

// What the list shows: rows with stable keys, and the views for them.
class SelectableListDelegate
{
public:
    virtual ~SelectableListDelegate() = default;
    virtual int count() const = 0;
    virtual QString key(int row) const = 0;
    // Changes whenever what the row shows changes; equal revisions keep the measured height.
    virtual quint64 revision(int row) const = 0;
    // Views are recycled among rows of one type.
    virtual int viewType(int row) const
    {
        Q_UNUSED(row);
        return 0;
    }
    virtual SelectableListItem *createView(int viewType) = 0;
    virtual void bindView(SelectableListItem *view, int row) = 0;
    // The height assumed for a row never laid out.
    virtual int estimatedHeight(int row, int width) const
    {
        Q_UNUSED(row);
        Q_UNUSED(width);
        return 96;
    }
    // Whether rows that arrive in an empty list are shown from their end rather than their start.
    virtual bool opensAtEnd() const { return false; }
    // Changes whenever the key or view type of a row changes (rows inserted, removed or moved), not
    // for rows added at the end: while it is the same, a reload reads the revisions of the rows it
    // had and the rows added. 0: not followed, every reload reads every row.
    virtual quint64 keyGeneration() const { return 0; }

protected:
    // The estimates of rows not laid out changed (reckoned elsewhere meanwhile): the list reads them
    // again, keeping the content in view where it is.
    void estimatesChanged();

private:
    friend class SelectableListView;
    QPointer<SelectableListView> m_view;
};

// A place in the list's text: a row by its key, a text of its view, an offset in that text.
struct SelectionPoint
{
    static constexpr int end = std::numeric_limits<int>::max();

    QString key;
    int text = 0;
    int offset = 0;

    bool operator==(const SelectionPoint &) const = default;
};

// A vertical list of recycled views with one text selection across all of them. Only the rows near
// the viewport are bound to views (and hold documents); the others keep their measured height, or
// an estimate, and the content in view stays where it is when heights above it change.
class SelectableListView : public QAbstractScrollArea
{
    Q_OBJECT

public:
    explicit SelectableListView(SelectableListDelegate *delegate, QWidget *parent = nullptr);
    ~SelectableListView() override;
    SelectableListDelegate *delegate() const { return m_delegate; }

    // Reads the rows again. Heights, the selection and the content in view carry over by key.
    void reload();
    // Reads the estimates of the rows not laid out again.
    void reestimate();
    // Reads one row again when only it may have changed (the same rows, keys and view types
    // otherwise); anything else reads them all.
    void reloadRow(int row);
    // Scrolls to the very end, laying out the last rows on the way.
    void scrollToEnd(bool animated);
    // While set, a list at its end stays there when rows change height or are added, instead of
    // keeping its top row in place: the content moves before the change is painted, not after.
    void setKeepsEnd(bool keeps) { m_keepsEnd = keeps; }
    bool keepsEnd() const { return m_keepsEnd; }
    void setScrollAnimationDuration(int milliseconds) { m_animationMilliseconds = milliseconds; }

    int rowCount() const { return static_cast<int>(m_rows.size()); }
    int rowOf(const QString &key) const;
    // The row's place in viewport coordinates (estimated for rows never laid out).
    QRect rowRect(int row) const;
    // The view bound to a row, none for rows far from the viewport.
    SelectableListItem *viewForRow(int row) const;
    QList<SelectableListItem *> boundViews() const;
    // Every view the list made, bound or pooled.
    int createdViewCount() const { return m_created; }

    bool hasSelection() const;
    // Ordered: the first point comes first in the list.
    std::optional<std::pair<SelectionPoint, SelectionPoint>> selection() const;
    void setSelection(const SelectionPoint &anchor, const SelectionPoint &focus);
    // Selects from `from` to `to` inside `text`, a text of a bound view; false when it is none.
    bool selectInText(const SelectableText *text, int from, int to);
    void clearSelection();
    void selectAll();
    // The selected text: texts and lines joined by "\n", images as their alternative text.
    QString selectedText() const;
    void copy() const;
    // The point of the text nearest to a viewport position.
    std::optional<SelectionPoint> pointAt(const QPoint &viewportPosition) const;

Q_SIGNALS:
    void selectionChanged();

protected:
    bool viewportEvent(QEvent *event) override;
    void scrollContentsBy(int dx, int dy) override;
    void resizeEvent(QResizeEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;
    void paintEvent(QPaintEvent *event) override;
    void contextMenuEvent(QContextMenuEvent *event) override;
    void focusInEvent(QFocusEvent *event) override;
    void focusOutEvent(QFocusEvent *event) override;
    // Tab inside the list goes through the controls of its rows in the order they are shown.
    bool focusNextPrevChild(bool next) override;

private:
    struct Row
    {
        QString key;
        quint64 revision = 0;
        int viewType = 0;
    };
    struct Height
    {
        quint64 revision = 0;
        int width = -1;
        int height = 0;
    };
    struct Anchor
    {
        QString key;
        int offset = 0;
        bool atEnd = false; // kept at the end instead (keepsEnd)
    };

    friend class SelectableListItem;
    bool openSelectionMenu(const QPoint &viewportPosition, const QPoint &globalPosition,
                           bool fromKeyboard = false);

    int heightOf(int row) const;
    // Reads the rows' heights again (measured or estimated) and places the rows; with the revisions
    // the rows had and how many of them kept their places, only the heights that may have changed.
    void recomputeTops(const std::vector<quint64> *before = nullptr, size_t kept = 0);
    // Places the rows from `row` on with the heights already read.
    void retopFrom(int row);
    int rowAtY(int contentY) const;
    std::optional<Anchor> captureAnchor() const;
    void restoreAnchor(const std::optional<Anchor> &anchor);
    // Shows or hides the scroll bar for the range now; whether the viewport's width changed.
    bool settleScrollBar();
    void layoutPass();
    void scheduleLayout();
    // Whether one more step of building rows not in view fits in this pass and its stretch of time.
    bool aheadStepAllowed(const QElapsedTimer &pass, qint64 chainedNs) const;
    void scheduleAhead();
    void placeView(int row, SelectableListItem *view);
    SelectableListItem *takeView(int viewType);
    void releaseView(const QString &key);
    bool measure(int row, SelectableListItem *view);
    void placeViews();
    void setScrollValue(int value);
    void applySelectionToViews();
    void applySelection(int row, SelectableListItem *view);
    std::optional<std::pair<int, int>> rangeFor(int row, int text, int length) const;
    int compare(const SelectionPoint &a, const SelectionPoint &b) const;
    void clipSelectionTo(const std::vector<Row> &oldRows);
    QString textsOf(int row, const std::pair<SelectionPoint, SelectionPoint> &range) const;
    void selectWordAt(const QPoint &viewportPosition);
    void autoScrollStep();
    void finishScrollToEnd();
    // The bound view holding the focus, if any.
    SelectableListItem *focusedView() const;
    // The controls Tab reaches in the bound rows, in the order they are shown.
    QList<QWidget *> tabStops() const;
    void onFocusChanged(QWidget *old, QWidget *now);
    bool redirectsFocusIn(QObject *watched, QEvent *event);
    // Moves the focus as the list's own step, which no redirection undoes.
    void moveFocus(QWidget *widget, Qt::FocusReason reason);
    void scrollIntoView(QWidget *widget);
    void openKeyboardMenu();

    SelectableListDelegate *m_delegate;
    std::vector<Row> m_rows;
    std::vector<int> m_tops;       // m_rows.size() + 1 entries
    std::vector<int> m_rowHeights; // the heights m_tops was summed from
    std::vector<bool> m_measured;  // whether each of them was measured (else estimated)
    int m_topsWidth = -1;          // the width those heights were read at
    quint64 m_keyGeneration = 0;   // the delegate's key generation m_rows was read at
    QHash<QString, int> m_rowOfKey;
    QHash<QString, Height> m_heights;
    QHash<QString, SelectableListItem *> m_bound;
    QHash<int, QList<SelectableListItem *>> m_pool;
    int m_created = 0;
    int m_width = 0;
    int m_placedValue = 0; // the scroll value the bound views were last placed for
    bool m_inLayout = false;
    bool m_layoutScheduled = false;
    bool m_movingUp = false; // the way the content in view last moved
    bool m_keepsEnd = false;
    // A view in the viewport was placed, resized, shown or hidden since the viewport last painted:
    // Qt copies no pixels over such a change until it is painted.
    bool m_placedUnpainted = false;
    // Rows bound ahead of the viewport but not yet laid out and placed (their views hidden).
    QSet<QString> m_unsettled;
    QTimer m_aheadTimer;
    QElapsedTimer m_aheadLast; // since the last step on a row not in view ended

    std::optional<SelectionPoint> m_anchor;
    std::optional<SelectionPoint> m_focus;
    bool m_dragging = false;
    QPoint m_lastDragPosition;
    QTimer m_autoScroll;

    bool m_movingFocus = false;
    bool m_redirectingFocus = false;

    int m_animationMilliseconds = 250;
    QPointer<QVariantAnimation> m_animation;
};

} // namespace ovrel

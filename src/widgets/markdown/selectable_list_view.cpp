#include "widgets/markdown/selectable_list_view.h"

#include "theme/theme_controller.h"
#include "widgets/markdown/selectable_text.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QScrollBar>
#include <QThreadPool>
#include <QVariantAnimation>
#include <algorithm>
#include <memory>
#include <tuple>

namespace ovrel {
namespace {

constexpr int autoScrollEdge = 28;
constexpr int autoScrollIntervalMilliseconds = 16;
// Rows not yet in view are built only while a pass has spent less than a budget: those next to the
// view whole, those further on in steps (a few short ones after one another or one long one), with a
// pause after the last step so a frame is painted before the next.
constexpr int nearBudgetMilliseconds = 8;
constexpr int aheadBudgetMilliseconds = 4;
constexpr int aheadChainMilliseconds = 2;
constexpr int aheadPauseMilliseconds = 4;
// The focus ring drawn inside the viewport's edges while the list itself has the focus.
constexpr int focusRingWidth = 2;
constexpr int focusRingRadius = 8;

bool takesTab(const QWidget *widget, const QWidget *within)
{
    return (widget->focusPolicy() & Qt::TabFocus) == Qt::TabFocus && widget->isEnabled() &&
           widget->isVisibleTo(within) && !widget->focusProxy();
}

} // namespace

void SelectableListItem::contextMenuEvent(QContextMenuEvent *event)
{
    event->accept();
    for (QWidget *widget = parentWidget(); widget; widget = widget->parentWidget()) {
        if (auto *list = qobject_cast<SelectableListView *>(widget)) {
            // The menu key: the menu of what has the focus, placed beside it.
            if (event->reason() == QContextMenuEvent::Keyboard) {
                list->openKeyboardMenu();
                return;
            }
            if (list->openSelectionMenu(list->viewport()->mapFromGlobal(event->globalPos()),
                                        event->globalPos()))
                return;
            break;
        }
    }
    itemContextMenu(event->globalPos());
}

void SelectableListDelegate::estimatesChanged()
{
    if (m_view)
        m_view->reestimate();
}

SelectableListView::SelectableListView(SelectableListDelegate *delegate, QWidget *parent)
    : QAbstractScrollArea(parent), m_delegate(delegate)
{
    m_delegate->m_view = this;
    setFrameShape(QFrame::NoFrame);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    setFocusPolicy(Qt::StrongFocus);
    verticalScrollBar()->setSingleStep(48);
    m_tops = {0};
    m_autoScroll.setSingleShot(true);
    m_autoScroll.setInterval(autoScrollIntervalMilliseconds);
    connect(&m_autoScroll, &QTimer::timeout, this, &SelectableListView::autoScrollStep);
    m_aheadTimer.setSingleShot(true);
    connect(&m_aheadTimer, &QTimer::timeout, this, [this] {
        if (!m_inLayout)
            layoutPass();
    });
    connect(qApp, &QApplication::focusChanged, this, &SelectableListView::onFocusChanged);
    qApp->installEventFilter(this);
}

SelectableListView::~SelectableListView()
{
    // Its rows go after this: the focus moving off them is no longer the list's business.
    disconnect(qApp, &QApplication::focusChanged, this, nullptr);
    qApp->removeEventFilter(this);
    if (m_animation)
        m_animation->stop();
    // A long list's rows, keys and heights are freed on a pool thread, not in the frame the next
    // page opens in (the keys' strings count their shares atomically).
    using Held = std::tuple<std::vector<Row>, std::vector<int>, std::vector<int>, std::vector<bool>,
                            QHash<QString, int>, QHash<QString, Height>>;
    auto held = std::make_shared<Held>(std::move(m_rows), std::move(m_tops), std::move(m_rowHeights),
                                       std::move(m_measured), std::move(m_rowOfKey), std::move(m_heights));
    QThreadPool::globalInstance()->start([held]() mutable { held.reset(); });
}

int SelectableListView::rowOf(const QString &key) const
{
    return m_rowOfKey.value(key, -1);
}

int SelectableListView::heightOf(int row) const
{
    const Row &r = m_rows[static_cast<size_t>(row)];
    const auto found = m_heights.constFind(r.key);
    if (found != m_heights.cend())
        return found->height;
    return std::max(0, m_delegate->estimatedHeight(row, m_width));
}

void SelectableListView::recomputeTops(const std::vector<quint64> *before, size_t kept)
{
    // A row kept in its place keeps the height read at this width: a measured one until it is
    // measured again, an estimated one while its revision is the same. A change beside the rows of
    // a long list reads few of them again.
    const size_t reusable =
        before && m_topsWidth == m_width ? std::min({kept, m_rowHeights.size(), m_measured.size()}) : 0;
    m_rowHeights.resize(m_rows.size());
    m_measured.resize(m_rows.size());
    for (size_t i = 0; i < m_rows.size(); ++i) {
        if (i < reusable) {
            if (m_measured[i] || (*before)[i] == m_rows[i].revision)
                continue;
            m_rowHeights[i] = std::max(0, m_delegate->estimatedHeight(static_cast<int>(i), m_width));
            continue;
        }
        const auto found = m_heights.constFind(m_rows[i].key);
        m_measured[i] = found != m_heights.cend();
        m_rowHeights[i] = m_measured[i]
                              ? found->height
                              : std::max(0, m_delegate->estimatedHeight(static_cast<int>(i), m_width));
    }
    m_topsWidth = m_width;
    m_tops.resize(m_rows.size() + 1);
    m_tops[0] = 0;
    retopFrom(0);
}

void SelectableListView::retopFrom(int row)
{
    for (size_t i = static_cast<size_t>(std::max(0, row)); i < m_rows.size(); ++i)
        m_tops[i + 1] = m_tops[i] + m_rowHeights[i];
}

int SelectableListView::rowAtY(int contentY) const
{
    if (m_rows.empty())
        return -1;
    const auto it = std::upper_bound(m_tops.begin(), m_tops.end() - 1, contentY);
    return std::clamp(static_cast<int>(it - m_tops.begin()) - 1, 0, rowCount() - 1);
}

QRect SelectableListView::rowRect(int row) const
{
    if (row < 0 || row >= rowCount())
        return QRect();
    const int value = verticalScrollBar()->value();
    return QRect(0, m_tops[static_cast<size_t>(row)] - value, viewport()->width(), heightOf(row));
}

SelectableListItem *SelectableListView::viewForRow(int row) const
{
    if (row < 0 || row >= rowCount())
        return nullptr;
    return m_bound.value(m_rows[static_cast<size_t>(row)].key, nullptr);
}

QList<SelectableListItem *> SelectableListView::boundViews() const
{
    return m_bound.values();
}

std::optional<SelectableListView::Anchor> SelectableListView::captureAnchor() const
{
    if (m_rows.empty())
        return std::nullopt;
    const QScrollBar *bar = verticalScrollBar();
    const int value = bar->value();
    const int row = rowAtY(value);
    return Anchor{m_rows[static_cast<size_t>(row)].key, value - m_tops[static_cast<size_t>(row)],
                  m_keepsEnd && value >= bar->maximum()};
}

void SelectableListView::restoreAnchor(const std::optional<Anchor> &anchor)
{
    QScrollBar *bar = verticalScrollBar();
    bar->setRange(0, std::max(0, m_tops.back() - viewport()->height()));
    bar->setPageStep(std::max(1, viewport()->height()));
    if (!anchor)
        return;
    if (anchor->atEnd) {
        bar->setValue(bar->maximum());
        return;
    }
    const int row = rowOf(anchor->key);
    if (row < 0)
        return;
    bar->setValue(m_tops[static_cast<size_t>(row)] + anchor->offset);
}

void SelectableListView::reload()
{
    const std::optional<Anchor> anchor = captureAnchor();
    const int count = m_delegate->count();
    const quint64 keys = m_delegate->keyGeneration();
    std::vector<quint64> revisions;
    revisions.reserve(m_rows.size());
    for (const Row &row : m_rows)
        revisions.push_back(row.revision);
    const bool wasEmpty = m_rows.empty();
    size_t kept = 0;
    if (keys != 0 && keys == m_keyGeneration && count >= rowCount()) {
        // The same keys in the same places, maybe rows more at the end: only the revisions are read,
        // not every row's key.
        kept = m_rows.size();
        for (size_t row = 0; row < kept; ++row)
            m_rows[row].revision = m_delegate->revision(static_cast<int>(row));
        for (int row = static_cast<int>(kept); row < count; ++row) {
            m_rows.push_back(Row{m_delegate->key(row), m_delegate->revision(row), m_delegate->viewType(row)});
            m_rowOfKey.insert(m_rows.back().key, row);
        }
    } else {
        std::vector<Row> old = std::move(m_rows);
        m_rows.clear();
        m_rows.reserve(static_cast<size_t>(std::max(0, count)));
        // The keys are indexed again only from the first row whose key is not the one it had: a
        // change at the end of a long list costs the rows' count, not as many lookups.
        for (int row = 0; row < count; ++row) {
            m_rows.push_back(Row{m_delegate->key(row), m_delegate->revision(row), m_delegate->viewType(row)});
            if (kept == static_cast<size_t>(row) && kept < old.size() && old[kept].key == m_rows.back().key)
                ++kept;
        }
        for (size_t i = kept; i < old.size(); ++i)
            m_rowOfKey.remove(old[i].key);
        for (size_t i = kept; i < m_rows.size(); ++i)
            m_rowOfKey.insert(m_rows[i].key, static_cast<int>(i));
        clipSelectionTo(old);

        const QList<QString> boundKeys = m_bound.keys();
        for (const QString &key : boundKeys)
            if (!m_rowOfKey.contains(key))
                releaseView(key);
        for (size_t i = kept; i < old.size(); ++i)
            if (!m_rowOfKey.contains(old[i].key))
                m_heights.remove(old[i].key);
    }
    m_keyGeneration = keys;
    // The steps below move the value and can change the viewport's width: the rows are laid out
    // once, after them, not on the way.
    const bool nested = m_inLayout;
    m_inLayout = true;
    recomputeTops(&revisions, kept);
    restoreAnchor(anchor);
    if (settleScrollBar()) {
        m_width = viewport()->width();
        recomputeTops();
        restoreAnchor(anchor);
    }
    // Only the rows at the end are built, not first those at the start on the way.
    if (wasEmpty && !m_rows.empty() && m_delegate->opensAtEnd()) {
        verticalScrollBar()->setValue(verticalScrollBar()->maximum());
        m_movingUp = true;
    }
    m_inLayout = nested;
    layoutPass();
    Q_EMIT selectionChanged();
}

bool SelectableListView::settleScrollBar()
{
    // Qt shows or hides the bar a turn of the event loop later, and the viewport's width changes
    // with it; rows laid out before that would be laid out again at the new width.
    const QScrollBar *bar = verticalScrollBar();
    if (verticalScrollBarPolicy() != Qt::ScrollBarAsNeeded || !isVisible() ||
        bar->isVisibleTo(this) == (bar->maximum() > 0))
        return false;
    const int width = viewport()->width();
    QEvent request(QEvent::LayoutRequest);
    QCoreApplication::sendEvent(this, &request);
    return viewport()->width() != width;
}

void SelectableListView::reestimate()
{
    if (m_delegate->count() != rowCount()) {
        reload();
        return;
    }
    const std::optional<Anchor> anchor = captureAnchor();
    recomputeTops();
    restoreAnchor(anchor);
    layoutPass();
}

void SelectableListView::reloadRow(int row)
{
    if (row < 0 || row >= rowCount() || m_delegate->count() != rowCount()) {
        reload();
        return;
    }
    Row &r = m_rows[static_cast<size_t>(row)];
    if (m_delegate->key(row) != r.key || m_delegate->viewType(row) != r.viewType) {
        reload();
        return;
    }
    const std::optional<Anchor> anchor = captureAnchor();
    r.revision = m_delegate->revision(row);
    m_rowHeights[static_cast<size_t>(row)] = heightOf(row);
    retopFrom(row);
    restoreAnchor(anchor);
    layoutPass();
    Q_EMIT selectionChanged();
}

SelectableListItem *SelectableListView::takeView(int viewType)
{
    QList<SelectableListItem *> &pool = m_pool[viewType];
    if (!pool.isEmpty())
        return pool.takeLast();
    SelectableListItem *view = m_delegate->createView(viewType);
    view->setParent(viewport());
    view->m_viewType = viewType;
    view->installEventFilter(this);
    view->hide();
    ++m_created;
    return view;
}

void SelectableListView::releaseView(const QString &key)
{
    SelectableListItem *view = m_bound.take(key);
    m_unsettled.remove(key);
    if (!view)
        return;
    // A row that leaves takes no focus with it: the list holds it.
    if (QWidget *focus = QApplication::focusWidget(); focus && view->isAncestorOf(focus))
        setFocus(Qt::OtherFocusReason);
    if (view->isVisible() && view->geometry().intersects(viewport()->rect()))
        m_placedUnpainted = true;
    view->hide();
    view->release();
    view->m_boundKey.clear();
    m_pool[view->m_viewType].append(view);
}

bool SelectableListView::measure(int row, SelectableListItem *view)
{
    const Row &r = m_rows[static_cast<size_t>(row)];
    int height = view->hasHeightForWidth() ? view->heightForWidth(m_width) : -1;
    if (height < 0)
        height = view->sizeHint().height();
    height = std::max(0, height);
    const int before = heightOf(row);
    m_heights.insert(r.key, Height{r.revision, m_width, height});
    m_rowHeights[static_cast<size_t>(row)] = height;
    m_measured[static_cast<size_t>(row)] = true;
    return before != height;
}

bool SelectableListView::aheadStepAllowed(const QElapsedTimer &pass, qint64 chainedNs) const
{
    if (pass.elapsed() >= aheadBudgetMilliseconds)
        return false;
    // Short steps follow one another in one pass; a new run of them waits a while after the last.
    if (chainedNs > 0)
        return chainedNs < aheadChainMilliseconds * 1000000LL;
    return !m_aheadLast.isValid() || m_aheadLast.elapsed() >= aheadPauseMilliseconds;
}

void SelectableListView::layoutPass()
{
    if (m_inLayout) {
        m_layoutScheduled = true;
        return;
    }
    m_inLayout = true;
    // Rows beyond the viewport are built ahead of being shown, a step at a time (bound in one, laid
    // out and placed in a later one), and only as much of them in a stretch of time as leaves the
    // frame its painting; the rest wait for a later turn of the event loop.
    QElapsedTimer spent;
    spent.start();
    qint64 chainedNs = 0;
    bool deferred = false;
    for (int round = 0; round < 4; ++round) {
        m_layoutScheduled = false;
        m_width = viewport()->width();
        // The estimates of the rows not laid out depend on the width.
        if (m_width != m_topsWidth)
            recomputeTops();
        for (int pass = 0; pass < 6; ++pass) {
            const std::optional<Anchor> anchor = captureAnchor();
            const int height = viewport()->height();
            // Where the view stands once the range follows the tops (estimates read at another width
            // can have left the value beyond the end).
            const int value = std::min(verticalScrollBar()->value(), std::max(0, m_tops.back() - height));
            // Further on the side the list moves towards: rows there are built before they show.
            const int behind = std::max(200, height / 2);
            const int ahead = std::max(behind, 2 * height);
            if (value != m_placedValue)
                m_movingUp = value < m_placedValue;
            const bool upwards = m_movingUp;
            int first = -1;
            int last = -2;
            int firstInView = 0;
            int lastInView = -1;
            if (!m_rows.empty()) {
                first = rowAtY(std::max(0, value - (upwards ? ahead : behind)));
                last = rowAtY(value + height + (upwards ? behind : ahead));
                firstInView = rowAtY(value);
                lastInView = std::max(firstInView, rowAtY(std::max(value, value + height - 1)));
            }
            // The view with the focus stays bound where it is, so Tab goes on from it.
            const SelectableListItem *focused = focusedView();
            const QList<QString> boundKeys = m_bound.keys();
            for (const QString &key : boundKeys) {
                const int row = rowOf(key);
                if ((row < first || row > last) && m_bound.value(key) != focused)
                    releaseView(key);
            }
            // The rows in view first, then the others, nearest first.
            std::vector<int> order;
            order.reserve(static_cast<size_t>(std::max(0, last - first + 1)));
            for (int row = firstInView; row <= lastInView && row <= last; ++row)
                order.push_back(row);
            for (int k = 1; firstInView - k >= first || lastInView + k <= last; ++k) {
                const int towards = upwards ? firstInView - k : lastInView + k;
                const int away = upwards ? lastInView + k : firstInView - k;
                if (towards >= first && towards <= last)
                    order.push_back(towards);
                if (away >= first && away <= last)
                    order.push_back(away);
            }
            bool changed = false;
            int firstChanged = rowCount();
            for (const int row : order) {
                const Row &r = m_rows[static_cast<size_t>(row)];
                SelectableListItem *view = m_bound.value(r.key, nullptr);
                const bool stale = !view || view->m_boundRevision != r.revision;
                const bool inView = m_tops[static_cast<size_t>(row) + 1] > value &&
                                    m_tops[static_cast<size_t>(row)] < value + height;
                // Rows next to the view are built whole while the pass has time; further ones in steps.
                const bool near = m_tops[static_cast<size_t>(row) + 1] > value - behind &&
                                  m_tops[static_cast<size_t>(row)] < value + height + behind;
                const bool unsettled = stale || m_unsettled.contains(r.key);
                QElapsedTimer step;
                if (unsettled && !inView) {
                    if (near ? spent.elapsed() >= nearBudgetMilliseconds
                             : !aheadStepAllowed(spent, chainedNs)) {
                        deferred = true;
                        continue;
                    }
                    if (!near)
                        step.start();
                }
                if (view && view->m_viewType != r.viewType) {
                    releaseView(r.key);
                    view = nullptr;
                }
                if (!view) {
                    view = takeView(r.viewType);
                    m_bound.insert(r.key, view);
                    view->m_boundKey = r.key;
                }
                if (stale) {
                    // Bound anew, a row keeps the focus on its control of the same key, or the list
                    // holds it while that control is gone.
                    QWidget *focus = QApplication::focusWidget();
                    const bool hadFocus = focus && view->isAncestorOf(focus);
                    const QString focusKey = hadFocus ? focus->objectName() : QString();
                    m_delegate->bindView(view, row);
                    if (hadFocus) {
                        auto *again = focusKey.isEmpty() ? nullptr : view->findChild<QWidget *>(focusKey);
                        if (again && takesTab(again, view))
                            moveFocus(again, Qt::OtherFocusReason);
                        else if (QWidget *now = QApplication::focusWidget(); !now || !isAncestorOf(now))
                            moveFocus(this, Qt::OtherFocusReason);
                    }
                    view->m_boundRevision = r.revision;
                    if (step.isValid()) {
                        // Laid out and placed in a later step; hidden meanwhile, so nothing lays it
                        // out as it stands.
                        view->hide();
                        m_unsettled.insert(r.key);
                        chainedNs += std::max<qint64>(1, step.nsecsElapsed());
                        m_aheadLast.start();
                        deferred = true;
                        continue;
                    }
                }
                // A view bound in an earlier step is measured even when the row's height is known
                // (from a view it had before): else its texts are first laid out when it is shown,
                // at every width its layout asks about.
                const bool unmeasured = stale || m_unsettled.contains(r.key);
                m_unsettled.remove(r.key);
                const auto known = m_heights.constFind(r.key);
                if ((unmeasured || known == m_heights.cend() || known->width != m_width ||
                     known->revision != r.revision) &&
                    measure(row, view)) {
                    changed = true;
                    firstChanged = std::min(firstChanged, row);
                }
                if (step.isValid()) {
                    // Its placing lays it out where it stands: part of the same step.
                    placeView(row, view);
                    chainedNs += std::max<qint64>(1, step.nsecsElapsed());
                    m_aheadLast.start();
                }
            }
            if (!changed)
                break;
            // Only the tops from the first row measured anew move.
            retopFrom(firstChanged);
            restoreAnchor(anchor);
        }
        restoreAnchor(std::nullopt);
        placeViews();
        applySelectionToViews();
        if (!m_layoutScheduled && viewport()->width() == m_width)
            break;
    }
    m_inLayout = false;
    if (deferred)
        scheduleAhead();
}

void SelectableListView::scheduleAhead()
{
    if (m_aheadTimer.isActive())
        return;
    const qint64 since = m_aheadLast.isValid() ? m_aheadLast.elapsed() : aheadPauseMilliseconds;
    m_aheadTimer.start(
        static_cast<int>(std::clamp<qint64>(aheadPauseMilliseconds - since, 0, aheadPauseMilliseconds)));
}

void SelectableListView::scheduleLayout()
{
    if (m_layoutScheduled)
        return;
    m_layoutScheduled = true;
    QMetaObject::invokeMethod(
        this,
        [this] {
            if (m_layoutScheduled && !m_inLayout)
                layoutPass();
        },
        Qt::QueuedConnection);
}

void SelectableListView::placeViews()
{
    const int value = verticalScrollBar()->value();
    // Scrolling moves what is already drawn (the backing store copies it) and paints only what comes
    // into view, instead of moving every view on its own and painting them all again.
    const int shift = m_placedValue - value;
    m_placedValue = value;
    if (shift != 0 && std::abs(shift) < viewport()->height()) {
        // Qt copies nothing over a view placed anew that waits to be painted (a growing row's new
        // lines): what waits is painted first, so the copy moves finished pixels. What only asked to
        // be painted again moves with its view and is painted once, after the copy.
        if (QWidget *top = window(); m_placedUnpainted && top->isVisible()) {
            QEvent request(QEvent::UpdateRequest);
            QCoreApplication::sendEvent(top, &request);
        }
        viewport()->scroll(0, shift);
        // The ring's straight sides move onto themselves; its ends move with the content, by the shift.
        if (hasFocus()) {
            const int band = focusRingRadius + focusRingWidth + std::abs(shift);
            viewport()->update(QRect(0, 0, viewport()->width(), band));
            viewport()->update(QRect(0, viewport()->height() - band, viewport()->width(), band));
        }
    }
    for (auto it = m_bound.cbegin(); it != m_bound.cend(); ++it)
        if (!m_unsettled.contains(it.key()))
            placeView(rowOf(it.key()), it.value());
}

void SelectableListView::placeView(int row, SelectableListItem *view)
{
    const QRect place(0, m_tops[static_cast<size_t>(row)] - m_placedValue, m_width, heightOf(row));
    const bool shown = view->isVisible();
    if (shown && view->geometry() == place)
        return;
    if (place.intersects(viewport()->rect()) || (shown && view->geometry().intersects(viewport()->rect())))
        m_placedUnpainted = true;
    view->setGeometry(place);
    if (!shown)
        view->show();
}

void SelectableListView::setScrollValue(int value)
{
    verticalScrollBar()->setValue(value);
}

void SelectableListView::scrollContentsBy(int, int)
{
    if (!m_inLayout)
        layoutPass();
}

void SelectableListView::resizeEvent(QResizeEvent *event)
{
    QAbstractScrollArea::resizeEvent(event);
    layoutPass();
}

bool SelectableListView::eventFilter(QObject *watched, QEvent *event)
{
    if (event->type() == QEvent::FocusIn) {
        redirectsFocusIn(watched, event);
        return false;
    }
    if (event->type() == QEvent::LayoutRequest) {
        // Something in a bound view changed size (an image arrived, a text was re-rendered).
        auto *item = qobject_cast<SelectableListItem *>(watched);
        auto height = item && item->parentWidget() == viewport() && !item->m_boundKey.isEmpty()
                          ? m_heights.find(item->m_boundKey)
                          : m_heights.end();
        if (height != m_heights.end()) {
            height->width = -1;
            scheduleLayout();
        }
    }
    return QAbstractScrollArea::eventFilter(watched, event);
}

void SelectableListView::scrollToEnd(bool animated)
{
    if (m_animation)
        m_animation->stop();
    layoutPass();
    if (!animated || m_animationMilliseconds <= 0) {
        finishScrollToEnd();
        return;
    }
    auto *animation = new QVariantAnimation(this);
    m_animation = animation;
    animation->setDuration(m_animationMilliseconds);
    animation->setEasingCurve(QEasingCurve::OutCubic);
    animation->setStartValue(verticalScrollBar()->value());
    animation->setEndValue(verticalScrollBar()->maximum());
    connect(animation, &QVariantAnimation::valueChanged, this, [this, animation](const QVariant &value) {
        setScrollValue(value.toInt());
        // Rows laid out on the way can move the end.
        if (animation->endValue().toInt() != verticalScrollBar()->maximum())
            animation->setEndValue(verticalScrollBar()->maximum());
    });
    connect(animation, &QVariantAnimation::finished, this, &SelectableListView::finishScrollToEnd);
    animation->start(QAbstractAnimation::DeleteWhenStopped);
}

void SelectableListView::finishScrollToEnd()
{
    QScrollBar *bar = verticalScrollBar();
    for (int attempt = 0; attempt < 10; ++attempt) {
        setScrollValue(bar->maximum());
        layoutPass();
        if (bar->value() == bar->maximum())
            break;
    }
}

// Selection.

int SelectableListView::compare(const SelectionPoint &a, const SelectionPoint &b) const
{
    const int ra = rowOf(a.key);
    const int rb = rowOf(b.key);
    if (ra != rb)
        return ra < rb ? -1 : 1;
    if (a.text != b.text)
        return a.text < b.text ? -1 : 1;
    if (a.offset != b.offset)
        return a.offset < b.offset ? -1 : 1;
    return 0;
}

std::optional<std::pair<SelectionPoint, SelectionPoint>> SelectableListView::selection() const
{
    if (!m_anchor || !m_focus || compare(*m_anchor, *m_focus) == 0)
        return std::nullopt;
    if (compare(*m_anchor, *m_focus) < 0)
        return std::make_pair(*m_anchor, *m_focus);
    return std::make_pair(*m_focus, *m_anchor);
}

bool SelectableListView::hasSelection() const
{
    return selection().has_value();
}

void SelectableListView::setSelection(const SelectionPoint &anchor, const SelectionPoint &focus)
{
    m_anchor = anchor;
    m_focus = focus;
    applySelectionToViews();
    Q_EMIT selectionChanged();
}

bool SelectableListView::selectInText(const SelectableText *text, int from, int to)
{
    for (auto it = m_bound.cbegin(); it != m_bound.cend(); ++it) {
        const int index =
            static_cast<int>(it.value()->selectableTexts().indexOf(const_cast<SelectableText *>(text)));
        if (index >= 0) {
            setSelection(SelectionPoint{it.key(), index, from}, SelectionPoint{it.key(), index, to});
            return true;
        }
    }
    return false;
}

void SelectableListView::clearSelection()
{
    m_anchor.reset();
    m_focus.reset();
    applySelectionToViews();
    Q_EMIT selectionChanged();
}

void SelectableListView::selectAll()
{
    if (m_rows.empty())
        return;
    setSelection(SelectionPoint{m_rows.front().key, 0, 0},
                 SelectionPoint{m_rows.back().key, SelectionPoint::end, SelectionPoint::end});
}

std::optional<std::pair<int, int>> SelectableListView::rangeFor(int row, int text, int length) const
{
    const auto range = selection();
    if (!range)
        return std::nullopt;
    const auto &[start, end] = *range;
    const int startRow = rowOf(start.key);
    const int endRow = rowOf(end.key);
    if (row < startRow || row > endRow)
        return std::nullopt;
    int from = 0;
    int to = length;
    if (row == startRow) {
        if (text < start.text)
            return std::nullopt;
        if (text == start.text)
            from = start.offset;
    }
    if (row == endRow) {
        if (text > end.text)
            return std::nullopt;
        if (text == end.text)
            to = end.offset;
    }
    from = std::clamp(from, 0, length);
    to = std::clamp(to, 0, length);
    if (from >= to)
        return std::nullopt;
    return std::make_pair(from, to);
}

void SelectableListView::applySelection(int row, SelectableListItem *view)
{
    const QList<SelectableText *> texts = view->selectableTexts();
    for (int i = 0; i < texts.size(); ++i)
        texts[i]->setSelection(rangeFor(row, i, texts[i]->textLength()));
}

void SelectableListView::applySelectionToViews()
{
    for (auto it = m_bound.cbegin(); it != m_bound.cend(); ++it)
        applySelection(rowOf(it.key()), it.value());
}

void SelectableListView::clipSelectionTo(const std::vector<Row> &oldRows)
{
    if (!m_anchor || !m_focus)
        return;
    QHash<QString, int> oldRowOf;
    for (size_t i = 0; i < oldRows.size(); ++i)
        oldRowOf.insert(oldRows[i].key, static_cast<int>(i));
    const int anchorRow = oldRowOf.value(m_anchor->key, -1);
    const int focusRow = oldRowOf.value(m_focus->key, -1);
    const bool anchorFirst = std::tie(anchorRow, m_anchor->text, m_anchor->offset) <=
                             std::tie(focusRow, m_focus->text, m_focus->offset);
    SelectionPoint &start = anchorFirst ? *m_anchor : *m_focus;
    SelectionPoint &end = anchorFirst ? *m_focus : *m_anchor;
    const int startRow = std::min(anchorRow, focusRow);
    const int endRow = std::max(anchorRow, focusRow);
    if (startRow < 0) {
        m_anchor.reset();
        m_focus.reset();
        return;
    }
    if (!m_rowOfKey.contains(start.key)) {
        // From the start of the first row that is left inside the selection.
        std::optional<QString> next;
        for (int row = startRow + 1; row <= endRow && !next; ++row)
            if (m_rowOfKey.contains(oldRows[static_cast<size_t>(row)].key))
                next = oldRows[static_cast<size_t>(row)].key;
        if (!next) {
            m_anchor.reset();
            m_focus.reset();
            return;
        }
        start = SelectionPoint{*next, 0, 0};
    }
    if (!m_rowOfKey.contains(end.key)) {
        // To the end of the last row that is left inside it.
        std::optional<QString> previous;
        for (int row = endRow - 1; row >= startRow && !previous; --row)
            if (m_rowOfKey.contains(oldRows[static_cast<size_t>(row)].key))
                previous = oldRows[static_cast<size_t>(row)].key;
        if (!previous) {
            m_anchor.reset();
            m_focus.reset();
            return;
        }
        end = SelectionPoint{*previous, SelectionPoint::end, SelectionPoint::end};
    }
}

QString SelectableListView::textsOf(int row, const std::pair<SelectionPoint, SelectionPoint> &range) const
{
    Q_UNUSED(range);
    auto *self = const_cast<SelectableListView *>(this);
    const Row &r = m_rows[static_cast<size_t>(row)];
    SelectableListItem *view = m_bound.value(r.key, nullptr);
    bool scratch = false;
    if (!view) {
        // A row far from the viewport: bind a pooled view for the moment of copying.
        view = self->takeView(r.viewType);
        m_delegate->bindView(view, row);
        scratch = true;
    }
    QStringList pieces;
    const QList<SelectableText *> texts = view->selectableTexts();
    for (int i = 0; i < texts.size(); ++i) {
        if (const auto part = rangeFor(row, i, texts[i]->textLength()))
            pieces.append(texts[i]->copyText(part->first, part->second));
    }
    if (scratch) {
        view->release();
        self->m_pool[r.viewType].append(view);
    }
    return pieces.join(QLatin1Char('\n'));
}

QString SelectableListView::selectedText() const
{
    const auto range = selection();
    if (!range)
        return QString();
    const int startRow = rowOf(range->first.key);
    const int endRow = rowOf(range->second.key);
    if (startRow < 0 || endRow < 0)
        return QString();
    QStringList pieces;
    for (int row = startRow; row <= endRow; ++row) {
        const QString text = textsOf(row, *range);
        if (!text.isEmpty())
            pieces.append(text);
    }
    return pieces.join(QLatin1Char('\n'));
}

void SelectableListView::copy() const
{
    const QString text = selectedText();
    if (!text.isEmpty())
        QGuiApplication::clipboard()->setText(text);
}

std::optional<SelectionPoint> SelectableListView::pointAt(const QPoint &position) const
{
    if (m_rows.empty())
        return std::nullopt;
    const int contentY = position.y() + verticalScrollBar()->value();
    const int row = rowAtY(contentY);
    const Row &r = m_rows[static_cast<size_t>(row)];
    SelectableListItem *view = m_bound.value(r.key, nullptr);
    if (!view) {
        if (contentY < m_tops[static_cast<size_t>(row)] + heightOf(row) / 2)
            return SelectionPoint{r.key, 0, 0};
        return SelectionPoint{r.key, SelectionPoint::end, SelectionPoint::end};
    }
    const QList<SelectableText *> texts = view->selectableTexts();
    std::optional<SelectionPoint> after;
    for (int i = 0; i < texts.size(); ++i) {
        SelectableText *text = texts[i];
        if (!text->isVisibleTo(view) || !text->hasDocument())
            continue;
        const QRect rect(text->mapTo(viewport(), QPoint(0, 0)), text->size());
        if (position.y() < rect.top())
            return SelectionPoint{r.key, i, 0};
        if (position.y() <= rect.bottom())
            return SelectionPoint{r.key, i, text->hitTest(QPointF(position - rect.topLeft()))};
        after = SelectionPoint{r.key, i, text->textLength()};
    }
    return after ? *after : SelectionPoint{r.key, 0, 0};
}

void SelectableListView::selectWordAt(const QPoint &position)
{
    const std::optional<SelectionPoint> point = pointAt(position);
    if (!point)
        return;
    SelectableListItem *view = m_bound.value(point->key, nullptr);
    if (!view)
        return;
    const QList<SelectableText *> texts = view->selectableTexts();
    if (point->text < 0 || point->text >= texts.size())
        return;
    SelectableText *text = texts[point->text];
    const QRect rect(text->mapTo(viewport(), QPoint(0, 0)), text->size());
    const int character = text->characterAt(QPointF(position - rect.topLeft()));
    const auto [from, to] = text->wordAt(character);
    setSelection(SelectionPoint{point->key, point->text, from}, SelectionPoint{point->key, point->text, to});
}

bool SelectableListView::openSelectionMenu(const QPoint &position, const QPoint &globalPosition,
                                           bool fromKeyboard)
{
    const auto range = selection();
    if (!range)
        return false;
    // A secondary click opens it only on the selected text; the menu key wherever the focus is.
    if (!fromKeyboard) {
        QWidget *under = viewport()->childAt(position);
        if (!qobject_cast<SelectableText *>(under))
            return false;
        const std::optional<SelectionPoint> point = pointAt(position);
        if (!point || compare(range->first, *point) > 0 || compare(*point, range->second) > 0)
            return false;
    }
    auto *menu = new QMenu(this);
    menu->setObjectName(QStringLiteral("selection-menu"));
    menu->setAttribute(Qt::WA_DeleteOnClose);
    QAction *copyAction = menu->addAction(QStringLiteral("复制"));
    copyAction->setObjectName(QStringLiteral("selection-copy-action"));
    connect(copyAction, &QAction::triggered, this, &SelectableListView::copy);
    QAction *allAction = menu->addAction(QStringLiteral("全选"));
    allAction->setObjectName(QStringLiteral("selection-select-all-action"));
    connect(allAction, &QAction::triggered, this, &SelectableListView::selectAll);
    menu->popup(globalPosition);
    return true;
}

void SelectableListView::autoScrollStep()
{
    if (!m_dragging)
        return;
    const int height = viewport()->height();
    const int y = m_lastDragPosition.y();
    int delta = 0;
    if (y < autoScrollEdge)
        delta = -std::min(60, (autoScrollEdge - y) / 2 + 2);
    else if (y > height - autoScrollEdge)
        delta = std::min(60, (y - (height - autoScrollEdge)) / 2 + 2);
    if (delta == 0)
        return;
    QScrollBar *bar = verticalScrollBar();
    const int before = bar->value();
    setScrollValue(before + delta);
    const QPoint inside(m_lastDragPosition.x(), std::clamp(y, 0, std::max(0, height - 1)));
    if (const std::optional<SelectionPoint> point = pointAt(inside)) {
        m_focus = point;
        applySelectionToViews();
        Q_EMIT selectionChanged();
    }
    if (bar->value() != before)
        m_autoScroll.start();
}

bool SelectableListView::viewportEvent(QEvent *event)
{
    switch (event->type()) {
    case QEvent::MouseButtonPress: {
        auto *mouse = static_cast<QMouseEvent *>(event);
        if (mouse->button() != Qt::LeftButton)
            return true;
        setFocus(Qt::MouseFocusReason);
        if (m_animation)
            m_animation->stop();
        const std::optional<SelectionPoint> point = pointAt(mouse->position().toPoint());
        if (!point)
            return true;
        if ((mouse->modifiers() & Qt::ShiftModifier) && m_anchor) {
            m_focus = point;
        } else {
            m_anchor = point;
            m_focus = point;
        }
        m_dragging = true;
        m_lastDragPosition = mouse->position().toPoint();
        applySelectionToViews();
        Q_EMIT selectionChanged();
        return true;
    }
    case QEvent::MouseMove: {
        auto *mouse = static_cast<QMouseEvent *>(event);
        if (!m_dragging || !(mouse->buttons() & Qt::LeftButton))
            return true;
        m_lastDragPosition = mouse->position().toPoint();
        const int height = viewport()->height();
        const QPoint inside(m_lastDragPosition.x(),
                            std::clamp(m_lastDragPosition.y(), 0, std::max(0, height - 1)));
        if (const std::optional<SelectionPoint> point = pointAt(inside)) {
            m_focus = point;
            applySelectionToViews();
            Q_EMIT selectionChanged();
        }
        if ((m_lastDragPosition.y() < autoScrollEdge || m_lastDragPosition.y() > height - autoScrollEdge) &&
            !m_autoScroll.isActive())
            m_autoScroll.start();
        return true;
    }
    case QEvent::MouseButtonRelease: {
        auto *mouse = static_cast<QMouseEvent *>(event);
        if (mouse->button() == Qt::LeftButton) {
            m_dragging = false;
            m_autoScroll.stop();
        }
        return true;
    }
    case QEvent::MouseButtonDblClick: {
        auto *mouse = static_cast<QMouseEvent *>(event);
        if (mouse->button() == Qt::LeftButton) {
            m_dragging = false;
            selectWordAt(mouse->position().toPoint());
        }
        return true;
    }
    case QEvent::ContextMenu: {
        auto *menu = static_cast<QContextMenuEvent *>(event);
        openSelectionMenu(menu->pos(), menu->globalPos());
        return true;
    }
    case QEvent::Wheel:
        if (m_animation)
            m_animation->stop();
        break;
    case QEvent::Resize: {
        // A list shown from its end stays at its end as its viewport changes size, so the rows there
        // are not let go and built again.
        QScrollBar *bar = verticalScrollBar();
        const bool atEnd = m_delegate->opensAtEnd() && !m_rows.empty() && bar->value() == bar->maximum();
        QAbstractScrollArea::viewportEvent(event);
        if (atEnd) {
            bar->setRange(0, std::max(0, m_tops.back() - viewport()->height()));
            bar->setValue(bar->maximum());
        }
        layoutPass();
        return true;
    }
    default:
        break;
    }
    return QAbstractScrollArea::viewportEvent(event);
}

void SelectableListView::keyPressEvent(QKeyEvent *event)
{
    if (event->matches(QKeySequence::SelectAll)) {
        selectAll();
        return;
    }
    if (event->matches(QKeySequence::Copy)) {
        copy();
        return;
    }
    const Qt::KeyboardModifiers modifiers = event->modifiers() & ~Qt::KeypadModifier;
    if ((event->key() == Qt::Key_Home || event->key() == Qt::Key_End) &&
        (modifiers == Qt::NoModifier || modifiers == Qt::ControlModifier)) {
        // From a row's control too: the list takes the focus before the row may leave.
        if (!hasFocus())
            setFocus(Qt::OtherFocusReason);
        if (m_animation)
            m_animation->stop();
        if (event->key() == Qt::Key_Home)
            setScrollValue(0);
        else
            scrollToEnd(false);
        return;
    }
    if (event->key() == Qt::Key_Menu || (event->key() == Qt::Key_F10 && modifiers == Qt::ShiftModifier)) {
        openKeyboardMenu();
        return;
    }
    QAbstractScrollArea::keyPressEvent(event);
}

void SelectableListView::contextMenuEvent(QContextMenuEvent *event)
{
    if (event->reason() != QContextMenuEvent::Keyboard) {
        QAbstractScrollArea::contextMenuEvent(event);
        return;
    }
    event->accept();
    openKeyboardMenu();
}

void SelectableListView::openKeyboardMenu()
{
    const QPoint centre = viewport()->rect().center();
    if (const auto range = selection()) {
        // At the selection's first text in view, else in the middle of the list.
        QPoint at = centre;
        if (SelectableListItem *view = m_bound.value(range->first.key, nullptr)) {
            const QList<SelectableText *> texts = view->selectableTexts();
            if (range->first.text >= 0 && range->first.text < texts.size()) {
                const QRect rect(texts[range->first.text]->mapTo(viewport(), QPoint(0, 0)),
                                 texts[range->first.text]->size());
                if (viewport()->rect().intersects(rect))
                    at = rect.intersected(viewport()->rect()).center();
            }
        }
        openSelectionMenu(at, viewport()->mapToGlobal(at), true);
        return;
    }
    // The row with the focus, else the last row in view.
    SelectableListItem *view = focusedView();
    if (!view && !m_rows.empty())
        view = viewForRow(rowAtY(verticalScrollBar()->value() + viewport()->height() - 1));
    if (!view)
        return;
    QWidget *focus = QApplication::focusWidget();
    const QWidget *anchor = focus && view->isAncestorOf(focus) ? focus : view;
    const QRect rect(anchor->mapTo(viewport(), QPoint(0, 0)), anchor->size());
    const QRect shown = rect.intersected(viewport()->rect());
    const QPoint at = shown.isEmpty() ? centre : QPoint(shown.left() + 8, shown.bottom());
    view->itemContextMenu(viewport()->mapToGlobal(at));
}

SelectableListItem *SelectableListView::focusedView() const
{
    QWidget *focus = QApplication::focusWidget();
    if (!focus || focus == this || !viewport()->isAncestorOf(focus))
        return nullptr;
    for (auto it = m_bound.cbegin(); it != m_bound.cend(); ++it)
        if (it.value() == focus || it.value()->isAncestorOf(focus))
            return it.value();
    return nullptr;
}

QList<QWidget *> SelectableListView::tabStops() const
{
    std::vector<std::pair<int, SelectableListItem *>> views;
    for (auto it = m_bound.cbegin(); it != m_bound.cend(); ++it)
        if (!m_unsettled.contains(it.key()) && it.value()->isVisible())
            views.emplace_back(rowOf(it.key()), it.value());
    std::sort(views.begin(), views.end(), [](const auto &a, const auto &b) { return a.first < b.first; });
    QList<QWidget *> stops;
    for (const auto &[row, view] : views) {
        Q_UNUSED(row);
        QList<QWidget *> own;
        if (takesTab(view, view))
            own.append(view);
        for (QWidget *child : view->findChildren<QWidget *>())
            if (takesTab(child, view))
                own.append(child);
        // Within a row, in reading order: top to bottom, then left to right.
        std::stable_sort(own.begin(), own.end(), [view](const QWidget *a, const QWidget *b) {
            const QPoint pa = a->mapTo(view, QPoint(0, 0));
            const QPoint pb = b->mapTo(view, QPoint(0, 0));
            return pa.y() != pb.y() ? pa.y() < pb.y() : pa.x() < pb.x();
        });
        stops += own;
    }
    return stops;
}

bool SelectableListView::focusNextPrevChild(bool next)
{
    QWidget *focus = QApplication::focusWidget();
    const bool inside = focus && focus != this && viewport()->isAncestorOf(focus);
    if (!inside && focus != this)
        return QAbstractScrollArea::focusNextPrevChild(next);
    const QList<QWidget *> stops = tabStops();
    QWidget *target = nullptr;
    if (focus == this) {
        // Into the rows from the list: the first control in view (the last, going back, is outside).
        if (next) {
            const QRect shown = viewport()->rect();
            for (QWidget *stop : stops)
                if (shown.intersects(QRect(stop->mapTo(viewport(), QPoint(0, 0)), stop->size()))) {
                    target = stop;
                    break;
                }
            if (!target && !stops.isEmpty())
                target = stops.front();
        }
    } else {
        const qsizetype at = stops.indexOf(focus);
        if (at >= 0 && next && at + 1 < stops.size())
            target = stops[at + 1];
        else if (at > 0 && !next)
            target = stops[at - 1];
        else if (!next) {
            moveFocus(this, Qt::BacktabFocusReason);
            return true;
        }
    }
    if (target) {
        moveFocus(target, next ? Qt::TabFocusReason : Qt::BacktabFocusReason);
        return true;
    }
    // Out of the list, from where it stands in the window's order.
    if (focus != this)
        moveFocus(this, Qt::OtherFocusReason);
    return QAbstractScrollArea::focusNextPrevChild(next);
}

void SelectableListView::onFocusChanged(QWidget *old, QWidget *now)
{
    Q_UNUSED(old);
    if (now && now != this && viewport()->isAncestorOf(now) && !m_redirectingFocus)
        scrollIntoView(now);
}

bool SelectableListView::redirectsFocusIn(QObject *watched, QEvent *event)
{
    // A row's control reached through the window's Tab order from outside: rows are made as they
    // scroll into view, so that order is not the one shown. The list itself is the way in.
    auto *widget = qobject_cast<QWidget *>(watched);
    const auto reason = static_cast<QFocusEvent *>(event)->reason();
    if (m_movingFocus || !widget || widget == this || !viewport()->isAncestorOf(widget) ||
        (reason != Qt::TabFocusReason && reason != Qt::BacktabFocusReason))
        return false;
    m_redirectingFocus = true;
    QMetaObject::invokeMethod(
        this,
        [this, widget = QPointer<QWidget>(widget)] {
            m_redirectingFocus = false;
            if (widget && widget->hasFocus())
                moveFocus(this, Qt::TabFocusReason);
        },
        Qt::QueuedConnection);
    return true;
}

void SelectableListView::moveFocus(QWidget *widget, Qt::FocusReason reason)
{
    const bool before = std::exchange(m_movingFocus, true);
    widget->setFocus(reason);
    m_movingFocus = before;
}

void SelectableListView::scrollIntoView(QWidget *widget)
{
    const QRect rect(widget->mapTo(viewport(), QPoint(0, 0)), widget->size());
    const QRect shown = viewport()->rect();
    if (shown.contains(rect))
        return;
    QScrollBar *bar = verticalScrollBar();
    int delta = 0;
    if (rect.top() < shown.top() || rect.height() > shown.height())
        delta = rect.top() - shown.top() - focusRingRadius;
    else
        delta = rect.bottom() - shown.bottom() + focusRingRadius;
    setScrollValue(std::clamp(bar->value() + delta, 0, bar->maximum()));
}

void SelectableListView::paintEvent(QPaintEvent *event)
{
    Q_UNUSED(event);
    // Whatever waited in the viewport is painted in this same pass.
    m_placedUnpainted = false;
    if (!hasFocus())
        return;
    QPainter painter(viewport());
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(currentTheme().colors().primary, focusRingWidth));
    painter.setBrush(Qt::NoBrush);
    const qreal inset = focusRingWidth / 2.0;
    painter.drawRoundedRect(QRectF(viewport()->rect()).adjusted(inset, inset, -inset, -inset),
                            focusRingRadius, focusRingRadius);
}

void SelectableListView::focusInEvent(QFocusEvent *event)
{
    QAbstractScrollArea::focusInEvent(event);
    viewport()->update();
}

void SelectableListView::focusOutEvent(QFocusEvent *event)
{
    QAbstractScrollArea::focusOutEvent(event);
    viewport()->update();
}

} // namespace ovrel

#include "moc_selectable_list_view.cpp"

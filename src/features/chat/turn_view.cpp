/*
 * Builds the widgets that draw one chat turn in the transcript, with its bubbles, stickers, action
 * row and menu, and the item for a reply still streaming. bind() stores the new data, then either
 * rebuilds the column or only hands fresh callbacks to the action row; the stickers are reconciled
 * after both paths. release() empties a view for reuse, and it stays blank until the next bind().
 * The row and the menu read the same callback table, in which an empty function means not offered.
 * A long press lives on a timer plus an application-wide event filter, and stopLongPress() ends
 * both together.
 */
#include "features/chat/turn_view.h"

#include "features/chat/chat_bubble_views.h"
#include "features/chat/transcript_metrics.h"
#include "theme/styling.h"
#include "theme/theme_controller.h"
#include "widgets/accessibility.h"
#include "widgets/flow_layout.h"
#include "widgets/glyph_icon.h"
#include "widgets/markdown/selectable_text.h"
#include "widgets/plain_text.h"
#include "widgets/progress_ring.h"

#include <QApplication>
#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QMouseEvent>
#include <QVBoxLayout>
#include <utility>

namespace ovrel {
namespace {

constexpr int actionSize = 36;
constexpr int actionGlyph = 17;
constexpr int turnGap = 14;
// Manhattan distance the pointer may drift before a long press is dropped: 5 across and 3 down
// makes 8 and still counts as still, 5 and 4 makes 9 and cancels.
constexpr int stillDistance = 8;

// Who wrote a turn: the name screen readers give its group.
QString turnAuthor(bool isUser)
{
    return isUser ? QStringLiteral("我的消息") : QStringLiteral("AI 的回复");
}

// Which turn a control repeated on every turn belongs to: its author and first words.
QString turnContext(const ChatTurn &turn, bool isUser)
{
    constexpr qsizetype words = 24;
    QString start = turn.plainText().simplified();
    // Counted after simplified() has folded line breaks and runs of white space into single
    // spaces. A text of 30 is cut to 24 plus the ellipsis; one of exactly 24 stays whole.
    if (start.size() > words)
        start = start.left(words) + QStringLiteral("…");
    // A turn without text falls back to the author alone, so no colon is left hanging.
    return start.isEmpty() ? turnAuthor(isUser) : turnAuthor(isUser) + QStringLiteral("：") + start;
}

} // namespace

// ---- TurnActionButton

TurnActionButton::TurnActionButton(TurnMenuAction action, const QString &turnId, QWidget *parent)
    : QToolButton(parent), m_action(action)
{
    setObjectName(turnActionKey(action, turnId));
    setProperty("ovrelIconButton", QStringLiteral("true"));
    setFixedSize(actionSize, actionSize);
    setIconSize(QSize(actionGlyph, actionGlyph));
    // Reachable with the Tab key, while a click leaves the focus where it was.
    setFocusPolicy(Qt::TabFocus);
    setCursor(Qt::PointingHandCursor);
    setPlainToolTip(this, turnActionLabel(action));
    setAccessibleName(turnActionLabel(action));
    updateIcon();
}

// The icon's colour depends on the enabled state, so setEnabled() in TurnActions::apply() reaches
// updateIcon() through this event.
void TurnActionButton::changeEvent(QEvent *event)
{
    QToolButton::changeEvent(event);
    if (event->type() == QEvent::EnabledChange)
        updateIcon();
}

void TurnActionButton::updateIcon()
{
    // The muted role has no disabled colour of its own; a disabled button takes the disabled text.
    setIcon(
        glyphIcon(turnActionGlyph(m_action), isEnabled() ? QPalette::PlaceholderText : QPalette::ButtonText));
}

// ---- TurnActions

TurnActions::TurnActions(const ChatTurn &turn, bool isUser, bool busy, TurnActionCallbacks callbacks,
                         QWidget *parent)
    : QWidget(parent), m_turnId(turn.id), m_context(turnContext(turn, isUser)), m_isUser(isUser),
      m_busy(busy), m_callbacks(std::move(callbacks))
{
    auto *stack = new QVBoxLayout(this);
    stack->setContentsMargins(0, 0, 0, 0);
    stack->setSpacing(0);
    m_row = new QWidget(this);
    // Passing m_row installs the layout on it, which is what lets later code reach it through
    // m_row->layout().
    new FlowLayout(m_row, 2, 2);
    m_row->layout()->setContentsMargins(0, 0, 0, 0);
    stack->addWidget(m_row);
    m_ring = new ProgressRing(24, 2, this);
    m_ring->setFixedSize(actionSize, actionSize);
    m_ring->setObjectName(QStringLiteral("turn-busy-") + turn.id);
    stack->addWidget(m_ring, 0, m_isUser ? Qt::AlignRight : Qt::AlignLeft);
    apply();
}

void TurnActions::update(bool busy, TurnActionCallbacks callbacks)
{
    m_busy = busy;
    m_callbacks = std::move(callbacks);
    apply();
}

// Brings the row in line with m_callbacks and m_busy; the constructor and update() both end here.
// Buttons are recreated only when the list of shown actions changes. If an action merely stops
// being offered but keeps its place in the row, its button stays and is disabled.
void TurnActions::apply()
{
    QList<TurnMenuAction> order;
    for (TurnMenuAction action : turnMenuOrder)
        if (turnRowShows(action, m_isUser, m_callbacks.offers(action)))
            order.append(action);
    QList<TurnMenuAction> current;
    for (TurnActionButton *button : std::as_const(m_buttons))
        current.append(button->action());
    if (current != order) {
        qDeleteAll(m_buttons);
        m_buttons.clear();
        for (TurnMenuAction action : order) {
            auto *button = new TurnActionButton(action, m_turnId, m_row);
            button->setAccessibleDescription(m_context);
            // Captures the action, not its callback: the handler is looked up at the click, so
            // update() can replace m_callbacks without reconnecting the buttons that stay.
            connect(button, &QToolButton::clicked, this, [this, action] {
                // A copy: the callback may rebind this view.
                if (const std::function<void()> callback = m_callbacks.of(action))
                    callback();
            });
            m_row->layout()->addWidget(button);
            m_buttons.append(button);
        }
    }
    for (TurnActionButton *button : std::as_const(m_buttons))
        button->setEnabled(m_callbacks.offers(button->action()));
    m_row->setVisible(!m_busy);
    m_ring->setVisible(m_busy);
    // Both the size hint and the height for a width depend on m_busy and on the buttons, so the
    // parent layout has to ask again.
    updateGeometry();
}

TurnActionButton *TurnActions::button(TurnMenuAction action) const
{
    for (TurnActionButton *button : m_buttons)
        if (button->action() == action)
            return button;
    return nullptr;
}

int TurnActions::heightForWidth(int width) const
{
    if (m_busy)
        return actionSize;
    return m_row->layout()->heightForWidth(width);
}

QSize TurnActions::sizeHint() const
{
    if (m_busy)
        return QSize(actionSize, actionSize);
    auto *flow = static_cast<FlowLayout *>(m_row->layout());
    // The cast relies on the constructor having given m_row a FlowLayout. The hint is the row on a
    // single line; wrapping in a narrower space is accounted for by heightForWidth().
    return QSize(flow->singleLineWidth(), actionSize);
}

// One button's size, so the row may be squeezed until it wraps instead of forcing its full
// single-line width on the lane.
QSize TurnActions::minimumSizeHint() const
{
    return QSize(actionSize, actionSize);
}

// ---- TurnView

TurnView::TurnView(QWidget *parent) : SelectableListItem(parent)
{
    setAccessibleRole(this, QAccessible::Grouping);
    m_column = new QVBoxLayout(this);
    m_column->setContentsMargins(transcript_metrics::sidePadding, 0, transcript_metrics::sidePadding,
                                 turnGap);
    m_column->setSpacing(6);
    m_longPress.setSingleShot(true);
    m_longPress.setInterval(500);
    connect(&m_longPress, &QTimer::timeout, this, [this] {
        // Takes the event filter off the application before the menu opens, so the filter does not
        // see the menu's own mouse events.
        stopLongPress();
        showActionMenu(m_pressGlobal);
    });
}

// The m_bound test covers the first bind and the first one after release(), when m_data is no real
// turn. Busy state and callbacks are left out because bind() passes them to the action row
// directly. Any further field that rebuild() draws from must be compared here, or the view would
// keep showing the old value.
bool TurnView::needsRebuild(const TurnViewData &data) const
{
    // Stickers have views of their own, updated in place.
    return !m_bound || !(data.turn == m_data.turn) || data.attachmentClient != m_data.attachmentClient ||
           data.emojiClient != m_data.emojiClient;
}

void TurnView::bind(const TurnViewData &data)
{
    // Has to be decided before m_data is overwritten, since the comparison is against the data
    // shown so far.
    const bool rebuildAll = needsRebuild(data);
    m_data = data;
    m_bound = true;
    if (rebuildAll) {
        rebuild();
    } else if (m_actions) {
        m_actions->update(m_data.busy, m_data.callbacks);
        updateGeometry();
    }
    updateEmoji();
    // A menu opened before the turn became busy is closed, matching buildActionMenu(), which makes
    // none for a busy turn.
    if (m_data.busy && m_menu)
        m_menu->close();
}

bool TurnView::showsNothing() const
{
    const ChatTurn &turn = m_data.turn;
    return turn.role == ChatMessageRole::systemEvent ||
           (turn.status == ChatTurnStatus::failed && turn.bubbles.isEmpty());
}

void TurnView::rebuild()
{
    // takeAt() gives up the layout item but leaves its widget a child of this view, so both are
    // deleted. The sticker lane is spared because the sticker views inside it outlive a rebuild.
    while (QLayoutItem *item = m_column->takeAt(0)) {
        if (item->widget() != m_emojiLane)
            delete item->widget();
        delete item;
    }
    if (m_emojiLane)
        m_emojiLane->hide();
    // These point into the widgets just deleted, so they are reset before the early return below.
    // A null m_actions also tells bind() that there is no row to update.
    m_texts.clear();
    m_bubbles.clear();
    m_actions = nullptr;
    const ChatTurn &turn = m_data.turn;
    m_column->setContentsMargins(transcript_metrics::sidePadding, 0, transcript_metrics::sidePadding,
                                 showsNothing() ? 0 : turnGap);
    // A view back in the pool holds nothing until it is bound again.
    if (!m_bound || showsNothing()) {
        setAccessibleName(QString());
        updateGeometry();
        return;
    }
    const bool isUser = turn.role == ChatMessageRole::user;
    setAccessibleName(turnAuthor(isUser));
    for (const ChatBubble &bubble : turn.bubbles) {
        auto *view = new MessageBubble(bubble.parts, isUser, m_data.attachmentClient);
        m_texts += view->texts();
        m_bubbles.append(view);
        m_column->addWidget(new ChatContentLane(isUser, view, this));
    }
    // The stickers of the turn, then its sticker job, under the bubbles.
    if (!m_emojiLane) {
        // Made with the first turn that shows something and reused from then on; updateEmoji()
        // does nothing until it exists.
        m_emojiArea = new QWidget;
        auto *area = new QVBoxLayout(m_emojiArea);
        area->setContentsMargins(0, 2, 0, 2);
        area->setSpacing(8);
        m_emojiLane = new ChatContentLane(false, m_emojiArea, this);
    }
    // Put back in its place even if it stays hidden: bind() calls updateEmoji() after this, and
    // that sets its visibility.
    m_column->addWidget(m_emojiLane);
    if (turn.status == ChatTurnStatus::partial) {
        auto *note = makeLabel(QStringLiteral("回复已停止"), TextRole::bodySmall, Tone::muted, nullptr);
        note->setObjectName(QStringLiteral("turn-partial-") + turn.id);
        note->setWordWrap(false);
        m_column->addWidget(new ChatContentLane(isUser, note, this));
    }
    m_actions = new TurnActions(turn, isUser, m_data.busy, m_data.callbacks);
    m_column->addWidget(new ChatContentLane(isUser, m_actions, this));
    updateGeometry();
}

// Clearing m_bound before rebuild() makes it stop after the teardown, leaving an empty column.
void TurnView::release()
{
    stopLongPress();
    if (m_menu)
        m_menu->close();
    m_data = TurnViewData{};
    m_bound = false;
    // A recycled view loads its stickers again for whatever turn it shows next.
    clearEmoji();
    rebuild();
}

QList<EmojiSendView *> TurnView::emojiSendViews() const
{
    QList<EmojiSendView *> views;
    // Walks the sends rather than the map, because the map is sorted by id and the views must
    // follow the order of the sends.
    for (const EmojiSend &send : m_data.emojiSends)
        if (const auto found = m_sendViews.find(send.id); found != m_sendViews.end())
            views.append(found->second);
    return views;
}

void TurnView::clearEmoji()
{
    for (const auto &[id, view] : m_sendViews)
        delete view;
    m_sendViews.clear();
    delete m_generationView;
    m_generationView = nullptr;
}

// Matches sticker views to sends by id. With views for a and b and new sends b and c, b's view
// moves to `kept`, c gets a new one, and a, left behind in m_sendViews, is deleted.
void TurnView::updateEmoji()
{
    if (!m_emojiArea)
        return;
    const bool shows = !showsNothing() && (!m_data.emojiSends.isEmpty() || m_data.emojiGeneration);
    std::map<QString, EmojiSendView *> kept;
    if (shows)
        for (const EmojiSend &send : m_data.emojiSends) {
            // The first send with an id wins. Its view has already left m_sendViews, so a repeat
            // would create a second view that the map could not hold.
            if (kept.count(send.id))
                continue;
            EmojiSendView *view = nullptr;
            if (const auto found = m_sendViews.find(send.id); found != m_sendViews.end()) {
                view = found->second;
                m_sendViews.erase(found);
            } else {
                view = new EmojiSendView(m_data.emojiClient, m_data.onEmojiMessage, m_emojiArea);
            }
            view->setSend(send);
            kept.emplace(send.id, view);
        }
    for (const auto &[id, view] : m_sendViews)
        delete view;
    m_sendViews = std::move(kept);

    if (shows && m_data.emojiGeneration) {
        if (!m_generationView)
            m_generationView = new EmojiGenerationView(m_data.emojiClient, m_emojiArea);
        // Set on every pass, since a view kept from an earlier bind would otherwise go on calling
        // that bind's handlers.
        m_generationView->setOnCancel(m_data.onEmojiCancel);
        m_generationView->setOnReview(m_data.onEmojiReview);
        m_generationView->setState(*m_data.emojiGeneration, m_data.emojiBusyId);
    } else {
        delete m_generationView;
        m_generationView = nullptr;
    }

    QLayout *area = m_emojiArea->layout();
    // Deletes only the layout items; the views live on and are added again in the current order,
    // with the sticker job last.
    while (QLayoutItem *item = area->takeAt(0))
        delete item;
    for (EmojiSendView *view : emojiSendViews())
        area->addWidget(view);
    if (m_generationView)
        area->addWidget(m_generationView);
    m_emojiLane->setVisible(shows);
    m_emojiArea->updateGeometry();
    updateGeometry();
}

int TurnView::heightForWidth(int width) const
{
    if (showsNothing())
        return 0;
    // The lanes' heights summed as the column does: the column would first ask each lane for its
    // size hint, which lays its text out at one more width.
    const QMargins margins = m_column->contentsMargins();
    const int inner = width - margins.left() - margins.right();
    int height = margins.top() + margins.bottom();
    bool first = true;
    for (int i = 0; i < m_column->count(); ++i) {
        QLayoutItem *item = m_column->itemAt(i);
        // A hidden widget's item counts as empty, so a hidden sticker lane adds neither height nor
        // spacing. Visible lanes of 40 and 36 give 40 + 6 + 36, plus the bottom margin of 14: 96.
        if (item->isEmpty() || !item->widget())
            continue;
        if (!first)
            height += m_column->spacing();
        first = false;
        height += item->widget()->heightForWidth(inner);
    }
    return first ? sizeHint().height() : height;
}

void TurnView::itemContextMenu(const QPoint &globalPosition)
{
    showActionMenu(globalPosition);
}

void TurnView::showActionMenu(const QPoint &globalPosition)
{
    if (m_menu)
        m_menu->close();
    QMenu *menu = buildActionMenu(this);
    if (!menu)
        return;
    m_menu = menu;
    menu->popup(globalPosition);
}

QMenu *TurnView::buildActionMenu(QWidget *parent)
{
    if (m_data.busy || showsNothing() || !m_bound)
        return nullptr;
    auto *menu = new QMenu(parent);
    // Closing the menu also frees it, and m_menu, a QPointer, then becomes null by itself.
    menu->setAttribute(Qt::WA_DeleteOnClose);
    menu->setObjectName(QStringLiteral("turn-menu"));
    // 48 high entries: an 18 px icon, 10 px, the label.
    menu->setStyleSheet(QStringLiteral("QMenu::item { min-height: 48px; padding: 0px 20px 0px 10px; }"
                                       "QMenu::icon { padding-left: 12px; }"));
    const QString turnId = m_data.turn.id;
    for (TurnMenuAction action : turnMenuOrder) {
        if (!m_data.callbacks.offers(action))
            continue;
        QAction *entry = menu->addAction(glyphIcon(turnActionGlyph(action), QPalette::WindowText),
                                         turnActionLabel(action));
        entry->setObjectName(QStringLiteral("turn-menu-") + turnActionName(action));
        QPointer<TurnView> self = this;
        connect(entry, &QAction::triggered, this, [self, action, turnId] {
            // Only while this view still shows the same turn.
            if (!self || !self->m_bound || self->m_data.turn.id != turnId)
                return;
            // Read when the entry is triggered, so it runs the latest handler, or nothing if the
            // action was withdrawn after the menu was built. The copy keeps the function alive
            // should it rebind the view.
            if (const std::function<void()> callback = self->m_data.callbacks.of(action))
                callback();
        });
    }
    return menu;
}

void TurnView::mousePressEvent(QMouseEvent *event)
{
    if (event->button() == Qt::LeftButton && !m_data.busy && !showsNothing()) {
        m_pressGlobal = event->globalPosition().toPoint();
        // Filtering the whole application catches the moves and the release whichever widget
        // receives them. The flag keeps one installation paired with one removal.
        if (!m_filtering) {
            qApp->installEventFilter(this);
            m_filtering = true;
        }
        m_longPress.start();
    }
    // The list drives the selection from the same press.
    event->ignore();
}

// Only watches: the result comes from the base class, so the events still reach their targets. A
// release of any button ends the press, as does moving too far from where it began.
bool TurnView::eventFilter(QObject *watched, QEvent *event)
{
    if (m_filtering && watched->isWidgetType()) {
        if (event->type() == QEvent::MouseButtonRelease) {
            stopLongPress();
        } else if (event->type() == QEvent::MouseMove) {
            const QPoint at = static_cast<QMouseEvent *>(event)->globalPosition().toPoint();
            if ((at - m_pressGlobal).manhattanLength() > stillDistance)
                stopLongPress();
        }
    }
    return SelectableListItem::eventFilter(watched, event);
}

// Shared by the timeout, the release, a drift and release(); with no press pending it changes
// nothing.
void TurnView::stopLongPress()
{
    m_longPress.stop();
    if (m_filtering) {
        qApp->removeEventFilter(this);
        m_filtering = false;
    }
}

// ---- StreamingTurnItem

StreamingTurnItem::StreamingTurnItem(LimitTimerFactory frames, QWidget *parent) : SelectableListItem(parent)
{
    setAccessibleRole(this, QAccessible::Grouping);
    setAccessibleName(QStringLiteral("AI 正在回复"));
    // Paints nothing itself: growing as the reply streams exposes only the new part.
    setAttribute(Qt::WA_StaticContents);
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(transcript_metrics::sidePadding, 0, transcript_metrics::sidePadding, 0);
    m_turn = new StreamingTurn(this, std::move(frames));
    column->addWidget(m_turn);
}

QList<SelectableText *> StreamingTurnItem::selectableTexts() const
{
    return m_turn->texts();
}

int StreamingTurnItem::heightForWidth(int width) const
{
    // From the turn itself: the column's cached height follows the turn's growth only once that came
    // up through the event loop, and the list measures the row of a delta at once.
    const QMargins margins = layout()->contentsMargins();
    // The side margins narrow the width the reply is laid out in, and the top and bottom ones are
    // added to its height.
    return m_turn->heightForWidth(width - margins.left() - margins.right()) + margins.top() +
           margins.bottom();
}

} // namespace ovrel

#include "moc_turn_view.cpp"

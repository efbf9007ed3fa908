/*
 * Shows the conversations of one status, searched by text, and lets the user open, pin, archive or
 * restore them. Whatever asks for a new list goes through load(), which numbers its request so
 * that only the latest answer counts; row actions go through applyAction(), runAction() and
 * finishAction(), which edits the list in place without a reload. Both paths change the members
 * first and then call showState(), the one place that picks the visible view, feeds the rows and
 * keeps the keyboard focus. Nothing is loaded or listened to before start(), which the first show
 * or the first load() triggers.
 */
#include "features/conversations/conversations_page.h"

#include "core/async.h"
#include "core/failure_log.h"
#include "core/log_categories.h"
#include "features/chat_client/conversation_repository.h"
#include "features/conversations/conversation_glyphs.h"
#include "features/conversations/conversation_row_column.h"
#include "features/sync/outbox_mutation_writer.h"
#include "features/sync/sync_coordinator.h"
#include "features/usage/usage_segmented_control.h"
#include "navigation/navigator.h"
#include "theme/styling.h"
#include "theme/theme_controller.h"
#include "widgets/box_frame.h"
#include "widgets/buttons.h"
#include "widgets/empty_section.h"
#include "widgets/glyph_icon.h"
#include "widgets/page_frame.h"
#include "widgets/progress_ring.h"
#include "widgets/snack_bar_host.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLayout>
#include <QLineEdit>
#include <QPainter>
#include <QPushButton>
#include <QVBoxLayout>
#include <algorithm>
#include <cstring>
#include <stdexcept>
#include <utility>

namespace ovrel {
namespace {

constexpr int searchMaxWidth = 620;
constexpr int controlGap = 12;

// The search field and the filter on one line, spread to both ends; the filter goes below when
// they do not fit.
class SpreadRowLayout : public QLayout
{
public:
    // The two items are made here and not through addItem(), so the widgets must be given their
    // parent with addChildWidget().
    SpreadRowLayout(QWidget *parent, QWidget *start, QWidget *end) : QLayout(parent)
    {
        setContentsMargins(0, 0, 0, 0);
        m_start = new QWidgetItem(start);
        m_end = new QWidgetItem(end);
        addChildWidget(start);
        addChildWidget(end);
    }
    ~SpreadRowLayout() override
    {
        // The items belong to this layout; the widgets in them belong to their parent and are not
        // deleted with them.
        delete m_start;
        delete m_end;
    }

    void addItem(QLayoutItem *) override {}
    int count() const override { return 2; }
    QLayoutItem *itemAt(int index) const override
    {
        return index == 0 ? m_start : index == 1 ? m_end : nullptr;
    }
    // Gives nothing away, so both items stay until the destructor frees them.
    QLayoutItem *takeAt(int) override { return nullptr; }
    Qt::Orientations expandingDirections() const override { return Qt::Horizontal; }
    bool hasHeightForWidth() const override { return true; }
    // Measures with the same code that places, so the height asked for and the one used cannot
    // differ.
    int heightForWidth(int width) const override { return arrange(QRect(0, 0, width, 0), false); }
    QSize sizeHint() const override
    {
        const int width = searchMaxWidth + controlGap + m_end->sizeHint().width();
        return QSize(width, heightForWidth(width));
    }
    QSize minimumSize() const override
    {
        // The width at which the two still fit one below the other. The height is left to
        // heightForWidth(), as it depends on whether they wrap.
        return QSize(std::max(m_start->minimumSize().width(), m_end->minimumSize().width()), 0);
    }
    void setGeometry(const QRect &rect) override
    {
        QLayout::setGeometry(rect);
        arrange(rect, true);
    }

private:
    // Returns the height needed for the width of `rect` and moves the widgets only when `apply` is
    // set. With a search minimum of 220 and a filter 240 wide, one line needs 220 + 12 + 240 =
    // 472; anything narrower takes two.
    int arrange(const QRect &rect, bool apply) const
    {
        const int available = rect.width();
        const QSize end = m_end->sizeHint();
        const int startMinimum = m_start->minimumSize().width();
        const int startHeight = m_start->sizeHint().height();
        if (startMinimum + controlGap + end.width() <= available) {
            // The search field takes what the filter leaves, up to its maximum. Beside a filter
            // 240 wide it gets 348 of 600; of 1000 it gets 620, and the rest becomes space between
            // the two.
            const int startWidth = std::min(searchMaxWidth, available - controlGap - end.width());
            const int height = std::max(startHeight, end.height());
            if (apply) {
                // Each is centred on the higher of the two, since their heights may differ.
                m_start->setGeometry(
                    QRect(rect.x(), rect.y() + (height - startHeight) / 2, startWidth, startHeight));
                m_end->setGeometry(QRect(rect.x() + available - end.width(),
                                         rect.y() + (height - end.height()) / 2, end.width(), end.height()));
            }
            return height;
        }
        const int startWidth = std::min(searchMaxWidth, available);
        const int endWidth = std::min(end.width(), available);
        if (apply) {
            m_start->setGeometry(QRect(rect.x(), rect.y(), startWidth, startHeight));
            m_end->setGeometry(QRect(rect.x(), rect.y() + startHeight + controlGap, endWidth, end.height()));
        }
        return startHeight + controlGap + end.height();
    }

    QLayoutItem *m_start;
    QLayoutItem *m_end;
};

// The outlined box around the search field.
class SearchBox : public QWidget
{
public:
    using QWidget::QWidget;

    QSize sizeHint() const override { return QSize(searchMaxWidth, 48); }
    QSize minimumSizeHint() const override { return QSize(220, 48); }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        // The page sets the field after making the box, so a paint must do without one.
        const bool focused = field && field->hasFocus();
        const qreal width = focused ? 2 : 1;
        paintBox(painter, rect(),
                 {&OvrelColorScheme::surface, 1.0,
                  focused ? &OvrelColorScheme::primary : &OvrelColorScheme::outline, 1.0,
                  qreal(currentTheme().shapes().fieldRadius), width, width / 2});
    }

public:
    QWidget *field = nullptr; // the line edit inside, whose focus the outline shows
};

// Repaints the box when the field inside it takes or loses the focus.
class FocusRepaint : public QObject
{
public:
    FocusRepaint(QWidget *box, QObject *parent) : QObject(parent), m_box(box) {}

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        // A focus change repaints the line edit alone, while the outline belongs to the box around
        // it. The event is only watched and goes on to the field.
        if (event->type() == QEvent::FocusIn || event->type() == QEvent::FocusOut)
            m_box->update();
        return QObject::eventFilter(watched, event);
    }

private:
    QWidget *m_box;
};

OvrelButton *newChatButton(ButtonKind kind, const QString &key)
{
    auto *button = new OvrelButton(kind, QStringLiteral("新建聊天"));
    button->setGlyph(conversation_glyph::newChat);
    button->setObjectName(key);
    return button;
}

// Made hidden, as showState() decides which view shows. `action` is null for the views that offer
// no button.
EmptySection *emptyView(char32_t icon, const QString &title, const QString &message, QPushButton *action,
                        const char *key)
{
    auto *view = new EmptySection(icon, title, message, action);
    view->setObjectName(QString::fromLatin1(key));
    view->hide();
    return view;
}

// Puts the pinned conversations first in a stable order, as std::stable_partition does. When only
// the entry at `changed` is out of that order, one rotation moves it, without the buffer of all
// the list that a stable partition takes.
void pinnedFirstAround(QList<Conversation> &list, qsizetype changed)
{
    // Counts the pinned entries other than the changed one; that count is also the index where the
    // pinned part ends without it. `changed` must be a valid index.
    qsizetype pinnedOthers = 0;
    bool unpinnedSeen = false;
    bool othersInOrder = true;
    for (qsizetype i = 0; i < list.size() && othersInOrder; ++i) {
        if (i == changed)
            continue;
        if (std::as_const(list)[i].pinned) {
            // A pinned entry behind an unpinned one breaks the order and ends the loop. The count
            // is then incomplete, so only the full partition below will do.
            othersInOrder = !unpinnedSeen;
            ++pinnedOthers;
        } else {
            unpinnedSeen = true;
        }
    }
    if (!othersInOrder) {
        std::stable_partition(list.begin(), list.end(),
                              [](const Conversation &entry) { return entry.pinned; });
        return;
    }
    // Pinning the last of [P, P, u, u, x] moves it from 4 to 2; unpinning the first of [x, P, P,
    // u] moves it from 0 to 2. At `changed` equal to the count it already stands right and nothing
    // moves. begin() has detached a shared list by now, so `at` stays valid through the indexing
    // below.
    const auto at = list.begin() + changed;
    if (list[changed].pinned && changed > pinnedOthers)
        std::rotate(list.begin() + pinnedOthers, at, at + 1); // up behind the other pinned ones
    else if (!list[changed].pinned && changed < pinnedOthers)
        std::rotate(at, at + 1, list.begin() + pinnedOthers + 1); // down behind the pinned ones
}

// Equal ids, the last characters first: this runs over every entry of the list on every change,
// and ids that differ mostly differ there, while a list's ids may share long prefixes.
bool sameId(const QString &a, const QString &b)
{
    // The size test comes first: it keeps back() off an empty id and gives memcmp two buffers of
    // one length.
    return a.size() == b.size() && (a.isEmpty() || a.back() == b.back()) &&
           std::memcmp(a.constData(), b.constData(), a.size() * sizeof(QChar)) == 0;
}

// Nothing is reloaded when the pushed page returns.
QCoro::Task<void> pushWithoutWaiting(Navigator *navigator, QString location)
{
    // `location` is taken by value so that it lives in the coroutine while the push is under way,
    // after the caller's string is gone.
    co_await navigator->push(std::move(location));
}

} // namespace

// One text for whatever kept a row's change from being saved; runAction() logs the cause.
QString ConversationsPage::failureText()
{
    return QStringLiteral("修改未能安全保存，请稍后重试。");
}

// Builds and connects the widgets but asks for no conversations yet. A clock or timers missing
// from the options are replaced by the system clock and Qt's timers.
ConversationsPage::ConversationsPage(ConversationRepository *chat, SyncCoordinator *coordinator,
                                     OutboxMutationWriter *writer, Navigator *navigator,
                                     ConversationsPageOptions options, QWidget *parent)
    : QWidget(parent), m_chat(chat), m_coordinator(coordinator), m_writer(writer), m_navigator(navigator),
      m_clock(options.clock ? std::move(options.clock) : std::make_shared<SystemClock>()),
      m_timers(options.timers ? std::move(options.timers) : std::make_shared<QtSyncScheduler>())
{
    setObjectName(QStringLiteral("conversations-page"));
    QVBoxLayout *pageLayout = buildPageScaffold(this, {}).layout;

    auto *content = new QWidget;
    auto *contentColumn = new QVBoxLayout(content);
    contentColumn->setContentsMargins(0, 0, 0, 0);
    contentColumn->setSpacing(20);

    // The search field with its icon and clear button, and the status filter.
    auto *box = new SearchBox;
    auto *boxRow = new QHBoxLayout(box);
    boxRow->setContentsMargins(14, 0, 6, 0);
    boxRow->setSpacing(8);
    auto *searchIcon = new GlyphIcon(conversation_glyph::search, 18);
    searchIcon->setColorRole(QPalette::PlaceholderText);
    m_search = new QLineEdit;
    m_search->setObjectName(QStringLiteral("conversation-search-field"));
    m_search->setPlaceholderText(QStringLiteral("搜索会话"));
    m_search->setAccessibleName(QStringLiteral("搜索会话"));
    m_search->setFrame(false);
    m_search->setMinimumHeight(40);
    setSurface(m_search, "transparent");
    box->field = m_search;
    // The filter is a child of the box it repaints, so it cannot outlive it.
    m_search->installEventFilter(new FocusRepaint(box, box));
    m_clear = new IconButton(conversation_glyph::clear, QStringLiteral("清除搜索"));
    m_clear->setObjectName(QStringLiteral("conversation-search-clear"));
    m_clear->hide();
    boxRow->addWidget(searchIcon);
    boxRow->addWidget(m_search, 1);
    boxRow->addWidget(m_clear);

    m_filterControl = new UsageSegmentedControl({{QStringLiteral("进行中"), conversation_glyph::active},
                                                 {QStringLiteral("已归档"), conversation_glyph::archived}},
                                                0);
    m_filterControl->setObjectName(QStringLiteral("conversation-status-filter"));
    m_filterControl->segment(0)->setObjectName(QStringLiteral("conversation-filter-active"));
    m_filterControl->segment(1)->setObjectName(QStringLiteral("conversation-filter-archived"));

    auto *controls = new QWidget;
    // Passing `controls` as parent installs the layout there, which then owns it.
    new SpreadRowLayout(controls, box, m_filterControl);
    contentColumn->addWidget(controls);

    // Exactly one of these shows.
    auto *outcome = new QWidget;
    auto *outcomeColumn = new QVBoxLayout(outcome);
    outcomeColumn->setContentsMargins(0, 0, 0, 0);
    outcomeColumn->setSpacing(0);
    m_loadingView = new QWidget;
    auto *loadingColumn = new QVBoxLayout(m_loadingView);
    loadingColumn->setContentsMargins(0, 64, 0, 64);
    auto *ring = new ProgressRing(32, 3);
    ring->setObjectName(QStringLiteral("conversation-loading"));
    loadingColumn->addWidget(ring, 0, Qt::AlignHCenter);
    auto *retry = new OvrelButton(ButtonKind::outlined, QStringLiteral("重试"));
    retry->setObjectName(QStringLiteral("conversation-retry"));
    m_errorView = emptyView(conversation_glyph::loadFailed, QStringLiteral("会话暂时无法加载"), QString(),
                            retry, "conversation-load-error");
    QPushButton *matchNewChat =
        newChatButton(ButtonKind::filled, QStringLiteral("conversation-empty-new-chat"));
    m_noMatchView =
        emptyView(conversation_glyph::noMatch, QStringLiteral("没有匹配的会话"),
                  QStringLiteral("换一个标题关键词再试。"), matchNewChat, "conversation-no-match");
    m_noMatchArchivedView =
        emptyView(conversation_glyph::noMatch, QStringLiteral("没有匹配的会话"),
                  QStringLiteral("换一个标题关键词再试。"), nullptr, "conversation-no-match-archived");
    // Shares its object name with the button of the no-match view; showState() never shows both
    // views together.
    QPushButton *emptyNewChat =
        newChatButton(ButtonKind::filled, QStringLiteral("conversation-empty-new-chat"));
    m_emptyActiveView = emptyView(conversation_glyph::emptyList, QStringLiteral("会话列表为空"),
                                  QStringLiteral("创建人格并选择聊天模型后，新会话会显示在这里。"),
                                  emptyNewChat, "conversation-empty-active");
    m_emptyArchivedView = emptyView(conversation_glyph::emptyArchive, QStringLiteral("归档为空"),
                                    QStringLiteral("归档的会话会保留内容，并可随时恢复。"), nullptr,
                                    "conversation-empty-archived");
    m_column = new ConversationRowColumn;
    m_column->setObjectName(QStringLiteral("conversation-list"));
    m_column->hide();
    for (QWidget *view :
         {m_loadingView, static_cast<QWidget *>(m_errorView), static_cast<QWidget *>(m_noMatchView),
          static_cast<QWidget *>(m_noMatchArchivedView), static_cast<QWidget *>(m_emptyActiveView),
          static_cast<QWidget *>(m_emptyArchivedView), static_cast<QWidget *>(m_column)})
        outcomeColumn->addWidget(view);
    contentColumn->addWidget(outcome);

    QPushButton *headerNewChat = newChatButton(ButtonKind::filled, QStringLiteral("conversation-new-chat"));
    m_frame = new PageFrame(QStringLiteral("会话"), QStringLiteral("继续最近对话，或按标题搜索。"),
                            {headerNewChat}, content, 1120);
    pageLayout->addWidget(m_frame);
    // The frame is itself the scroll view, so its viewport decides which rows exist. The column is
    // still hidden here and makes none yet.
    m_column->setScrollArea(m_frame);
    m_snackBars = new SnackBarHost(this);

    connect(headerNewChat, &QAbstractButton::clicked, this, [this] { openNewChat(); });
    connect(matchNewChat, &QAbstractButton::clicked, this, [this] { openNewChat(); });
    connect(emptyNewChat, &QAbstractButton::clicked, this, [this] { openNewChat(); });
    connect(retry, &QAbstractButton::clicked, this, [this] { load(); });
    // Clearing the text hides this very button through textChanged, so the focus is put into the
    // field instead of being left to wander. The reload comes with the delayed search.
    connect(m_clear, &QAbstractButton::clicked, this, [this] {
        m_search->clear();
        m_search->setFocus();
    });
    connect(m_search, &QLineEdit::returnPressed, this, [this] { load(); });
    connect(m_search, &QLineEdit::textChanged, this,
            [this](const QString &typed) { m_clear->setVisible(!typed.isEmpty()); });
    connect(m_filterControl, &UsageSegmentedControl::segmentClicked, this, [this](int index) {
        setStatusFilter(index == 1 ? ConversationStatus::archived : ConversationStatus::active);
    });
    connect(m_column, &ConversationRowColumn::openRequested, this,
            [this](const Conversation &c) { open(c); });
    connect(m_column, &ConversationRowColumn::actionRequested, this,
            [this](const Conversation &c, ConversationAction action) { applyAction(c, action); });
    // The loading view was not hidden when made, unlike the others; this leaves just one of them
    // showing before the first load.
    showState();
}

ConversationsPage::~ConversationsPage()
{
    // Whatever is still on its way finds the counter moved on and the page gone.
    ++m_requestCounter;
    QObject::disconnect(m_syncListener);
    m_searchTimer.reset();
    // The field is a child and dies only in QWidget's destructor, after this class's members. A
    // signal it sent then would run a lambda that uses them.
    disconnect(m_search, nullptr, this, nullptr);
}

void ConversationsPage::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    // Only the first show loads. Coming back to the page keeps the list as it is and just returns
    // the focus.
    if (!m_started) {
        start();
        return;
    }
    // Back from a conversation: on the row that opened it, wherever the list has put it.
    if (m_openedFrom && !m_loading && m_column->isVisible())
        m_column->restoreFocus(*m_openedFrom);
    // Dropped even if it was not used, so that an old place cannot pull the focus on some later
    // show.
    m_openedFrom.reset();
}

void ConversationsPage::start()
{
    // Set before anything else: load() calls start() while this is false, and start() ends in
    // load().
    m_started = true;
    listenTo(m_coordinator);
    // Every change of the text or of the caret and selection restarts the delay.
    connect(m_search, &QLineEdit::textChanged, this, [this] { scheduleSearch(); });
    // One keystroke can send several of these signals. Each replaces the timer, so only the last
    // one leads to a load.
    connect(m_search, &QLineEdit::cursorPositionChanged, this, [this] { scheduleSearch(); });
    connect(m_search, &QLineEdit::selectionChanged, this, [this] { scheduleSearch(); });
    load();
}

void ConversationsPage::listenTo(SyncCoordinator *coordinator)
{
    // Does nothing on the first call, when there is no connection yet.
    QObject::disconnect(m_syncListener);
    m_coordinator = coordinator;
    // Taken at the moment of listening, so that only a later move of the epoch causes a reload.
    m_syncEpoch = coordinator ? coordinator->syncEpoch() : 0;
    if (coordinator)
        m_syncListener =
            connect(coordinator, &SyncCoordinator::changed, this, [this] { handleSyncChanged(); });
}

// Swaps the services under a living page, null included: a missing one makes the next load or
// change fail with its usual message. Work already started keeps the service it was given.
void ConversationsPage::replaceCollaborators(ConversationRepository *chat, SyncCoordinator *coordinator,
                                             OutboxMutationWriter *writer)
{
    const bool chatChanged = chat != m_chat;
    const bool coordinatorChanged = coordinator != m_coordinator.data();
    m_chat = chat;
    m_writer = writer;
    if (coordinatorChanged) {
        // Before the start the coordinator is only noted; start() will listen to it.
        if (m_started)
            listenTo(coordinator);
        else
            m_coordinator = coordinator;
    }
    // A new writer alone does not touch what is listed. With a new repository or coordinator,
    // load() also outdates any answer still due from the old one.
    if (m_started && (chatChanged || coordinatorChanged))
        load();
}

void ConversationsPage::handleSyncChanged()
{
    if (!m_coordinator)
        return;
    const qint64 epoch = m_coordinator->syncEpoch();
    // The coordinator's signal may come without a new epoch. Holding epoch 4, another signal at 4
    // does nothing, while one at 5 reloads.
    if (epoch == m_syncEpoch)
        return;
    m_syncEpoch = epoch;
    load();
}

void ConversationsPage::scheduleSearch()
{
    QPointer<ConversationsPage> self(this);
    // The old timer goes first: destroying it cancels its call.
    m_searchTimer.reset();
    // The returned timer has to be kept, since letting go of it would cancel the call. The guard
    // covers a page that is gone by the time it runs.
    m_searchTimer = m_timers->schedule(searchDelay, [self] {
        if (self)
            self->load();
    });
}

void ConversationsPage::setStatusFilter(ConversationStatus status)
{
    // Done before the early return, so the control shows the right segment even when the filter
    // does not change.
    m_filterControl->setSelected(status == ConversationStatus::archived ? 1 : 0);
    if (status == m_filter)
        return;
    m_filter = status;
    load();
}

void ConversationsPage::load()
{
    // start() calls load() again with the page started, so the request is still made, once.
    if (!m_started) {
        start();
        return;
    }
    // Marks this request as the newest. If request 7 for "a" answers after request 8 for "ab" was
    // sent, the counter reads 8 and answer 7 is dropped.
    const int number = ++m_requestCounter;
    m_loading = true;
    m_loadError.reset();
    showState();
    fireAndForget(lcConversations(), runLoad(number, m_chat, m_search->text(), m_filter));
}

// Search, status and repository come as arguments, so the request keeps the values of the moment
// it was made while the user types on.
QCoro::Task<void> ConversationsPage::runLoad(int number, ConversationRepository *chat, QString search,
                                             ConversationStatus status)
{
    QPointer<ConversationsPage> self(this);
    std::optional<QList<Conversation>> answer;
    QString failure;
    try {
        // A missing repository is thrown so that it takes the same way as a failed request:
        // logged, then shown with the retry button.
        if (!chat)
            throw std::runtime_error("no chat client");
        auto listing = chat->listConversations(ListConversationsQuery{search, status});
        answer = co_await std::move(listing);
    } catch (...) {
        logFailure(lcConversations(), "conversations not loaded", std::current_exception());
        failure = userTextOf(QStringLiteral("会话加载失败，请检查网络后重试。"));
    }
    // The page is checked before its counter is read. An outdated answer leaves m_loading alone,
    // because the newer request is still running and will clear it.
    if (!self || self->m_requestCounter != number)
        co_return;
    m_loading = false;
    // On failure the previous list is kept behind the error view.
    if (answer)
        m_conversations = std::move(*answer);
    else
        m_loadError = failure;
    showState();
}

void ConversationsPage::applyAction(const Conversation &conversation, ConversationAction action)
{
    // One change at a time for each conversation; others may be changed meanwhile. The id stays in
    // the set until finishAction() takes it out.
    if (m_busy.contains(conversation.id))
        return;
    m_busy.insert(conversation.id);
    // An older load error would otherwise keep covering the rows in showState().
    m_loadError.reset();
    showState();
    // runAction() takes the conversation by value, since this reference points into a row that can
    // be rebound before the writer answers.
    fireAndForget(lcConversations(), runAction(conversation, action, m_writer));
}

QCoro::Task<void> ConversationsPage::runAction(Conversation conversation, ConversationAction action,
                                               OutboxMutationWriter *writer)
{
    QPointer<ConversationsPage> self(this);
    ConversationUpdate update;
    // Only the field the action is about is set; the other stays empty. Restoring is a change of
    // status back to active.
    if (action == ConversationAction::pin || action == ConversationAction::unpin)
        update.pinned = action == ConversationAction::pin;
    else
        update.status =
            action == ConversationAction::archive ? ConversationStatus::archived : ConversationStatus::active;
    // Copied first, because the conversation is moved into the writer's call and its id is needed
    // afterwards.
    const QString id = conversation.id;
    std::optional<Conversation> changed;
    try {
        // Ends in the handler below like any failed write, so `changed` stays empty and the user
        // gets the same message.
        if (!writer)
            throw std::runtime_error("no mutation writer");
        auto writing = writer->updateConversation(std::move(conversation), update);
        changed = co_await std::move(writing);
    } catch (...) {
        // Whatever the writer reported, the page shows its own text.
        logFailure(lcConversations(), "conversation not changed", std::current_exception());
    }
    // Unlike a load, the result is not dropped when a newer request was made: finishAction()
    // applies it to whatever list is there by then.
    if (!self)
        co_return;
    finishAction(id, std::move(changed));
}

void ConversationsPage::finishAction(const QString &id, std::optional<Conversation> changed)
{
    // The column's list shares its data with the page's, and the first write would copy all of it.
    // After a failure nothing is written, so nothing is released; showState() hands the list back
    // in both cases.
    if (changed)
        m_column->releaseConversations(); // the list below changes in place, not as a copy
    if (!changed) {
        m_snackBars->showMessage(failureText(), SnackBarMode::queue);
    } else if (changed->status == m_filter) {
        // Against the list and the filter of now: replace, then pinned first in a stable order.
        qsizetype replaced = -1;
        // Usually one. It is 0 when a reload has dropped the conversation from the list meanwhile,
        // and above 1 for repeated ids; pinnedFirstAround() handles one changed place, so those
        // cases take the full partition.
        int replacements = 0;
        for (qsizetype i = 0; i < m_conversations.size(); ++i) {
            if (sameId(std::as_const(m_conversations)[i].id, id)) {
                m_conversations[i] = *changed;
                replaced = i;
                ++replacements;
            }
        }
        if (replacements == 1)
            pinnedFirstAround(m_conversations, replaced);
        else
            std::stable_partition(m_conversations.begin(), m_conversations.end(),
                                  [](const Conversation &entry) { return entry.pinned; });
    } else {
        // The conversation no longer belongs under the filter, such as one just archived while the
        // active ones are listed. If the filter was switched meanwhile and it is not in the list,
        // nothing is removed.
        m_conversations.removeIf([&id](const Conversation &entry) { return entry.id == id; });
    }
    // Before showState(), which binds the row with its menu button again in place of the ring.
    m_busy.remove(id);
    showState();
}

void ConversationsPage::openNewChat()
{
    if (m_navigator)
        fireAndForget(lcConversations(), pushWithoutWaiting(m_navigator, QStringLiteral("/new-chat")));
}

void ConversationsPage::open(const Conversation &conversation)
{
    // The row emits its click even while busy, so the refusal is made here.
    if (m_busy.contains(conversation.id) || !m_navigator)
        return;
    // Noted before the push, while the rows still have the focus; showEvent() uses it on the way
    // back.
    m_openedFrom = m_column->focusedRow();
    fireAndForget(lcConversations(),
                  pushWithoutWaiting(m_navigator, QStringLiteral("/chat/") + conversation.id));
}

void ConversationsPage::showState()
{
    // The row the user is on stays theirs through a reload or a row action, though the rows are
    // rebound or hidden meanwhile; focus they took elsewhere is left alone.
    if (std::optional<ConversationRowColumn::RowFocus> now = m_column->focusedRow())
        m_rowFocus = now;
    else if (window()->focusWidget() != m_frame)
        m_rowFocus.reset();
    // Only chooses the wording of an empty list: a search of nothing but spaces counts as none
    // here.
    const bool searching = !m_search->text().trimmed().isEmpty();
    const bool archived = m_filter == ConversationStatus::archived;
    QWidget *shown = nullptr;
    // Loading goes before an error, an error before an empty list, so rows kept from an earlier
    // answer do not show through either.
    if (m_loading) {
        shown = m_loadingView;
    } else if (m_loadError) {
        m_errorView->messageLabel()->setText(*m_loadError);
        shown = m_errorView;
    } else if (m_conversations.isEmpty()) {
        if (searching)
            shown = archived ? m_noMatchArchivedView : m_noMatchView;
        else
            shown = archived ? m_emptyArchivedView : m_emptyActiveView;
    } else {
        shown = m_column;
    }
    // The rows follow the list even while hidden, so they are right when shown again.
    m_column->setConversations(m_conversations, m_busy, m_clock->now());
    // Hidden with the focus, the rows would pass it on to the next control in the window (the
    // navigation): the page holds it until the rows are back.
    if (m_rowFocus && shown != m_column && m_column->isAncestorOf(window()->focusWidget()))
        m_frame->setFocus(Qt::OtherFocusReason);
    // The others are hidden before the chosen one is shown, so two views never share the layout.
    for (QWidget *view :
         {m_loadingView, static_cast<QWidget *>(m_errorView), static_cast<QWidget *>(m_noMatchView),
          static_cast<QWidget *>(m_noMatchArchivedView), static_cast<QWidget *>(m_emptyActiveView),
          static_cast<QWidget *>(m_emptyArchivedView), static_cast<QWidget *>(m_column)})
        if (view != shown)
            view->hide();
    shown->show();
    // Needs the column shown first, as it has no rows while hidden. During a load neither branch
    // runs, and m_rowFocus waits for the showState() that follows the answer. Archiving the only
    // row, for example, brings up the empty view and moves the focus to the search.
    if (m_rowFocus && shown == m_column) {
        m_column->restoreFocus(*m_rowFocus);
    } else if (m_rowFocus && !m_loading) {
        // No rows left to be on: the search is what comes next.
        m_rowFocus.reset();
        m_search->setFocus(Qt::OtherFocusReason);
    }
}

} // namespace ovrel

#include "moc_conversations_page.cpp"

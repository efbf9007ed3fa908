/*
 * Builds the home screen, a status strip above a list of recent conversations and a grid of
 * personas, and keeps it current. Three independent loads fill one section record each, and the
 * render methods turn such a record into widgets, testing loading first, then error, then items.
 * Nothing is requested until the first show, which also starts listening to the sync coordinator;
 * a new sync epoch, a swapped collaborator or the completion of a pushed route loads everything
 * again. Loads are coroutines that may outlast the page, so they look at a guarded pointer before
 * touching members after a wait.
 */
#include "features/home/home_page.h"

#include "core/async.h"
#include "core/failure_log.h"
#include "core/log_categories.h"
#include "features/ai_services/ai_service_repository.h"
#include "features/chat_client/conversation_repository.h"
#include "features/chat_client/persona_repository.h"
#include "features/home/home_rules.h"
#include "features/home/home_views.h"
#include "features/sync/sync_coordinator.h"
#include "navigation/navigator.h"
#include "widgets/buttons.h"
#include "widgets/column_layout.h"
#include "widgets/empty_section.h"
#include "widgets/glyph_icon.h"
#include "widgets/page_frame.h"

#include <QVBoxLayout>
#include <exception>
#include <stdexcept>

namespace ovrel {
namespace {

namespace glyphs {
// These code points lie in the Unicode private use area, so they show the intended icon only in
// the matching icon font.
inline constexpr char32_t settings = 0xE154;     // settings
inline constexpr char32_t newChat = 0xE40C;      // message-square-plus
inline constexpr char32_t viewAll = 0xE049;      // arrow-right
inline constexpr char32_t personas = 0xE46E;     // users-round
inline constexpr char32_t conversation = 0xE117; // message-square
inline constexpr char32_t persona = 0xE521;      // drama
} // namespace glyphs

// Turns a push that yields a value into a task without one, for callers with no use for the
// result. The task is taken by value, so it lives in this coroutine's frame until it finishes.
QCoro::Task<void> dropResult(QCoro::Task<std::any> push)
{
    co_await std::move(push);
}

// The text a failed section shows, logged first: the client's own message, else the section's fixed
// text.
QString sectionFailure(const std::exception_ptr &failure, const QString &fixed, const char *what)
{
    // The what text goes to the log only; the user sees the returned text.
    logFailure(lcHome(), what, failure);
    return userTextOf(failure, fixed);
}

// A program built without a client shows the section's failure instead of crashing.
void requireClient(const void *client)
{
    // Taking a const void pointer lets one check serve each repository type. Call it inside the
    // try block of a load, so that the exception ends up as that section's error.
    if (!client)
        throw std::logic_error("no client");
}

} // namespace

// Builds the widgets and draws them from the still unloaded sections; no request starts here.
// Collaborators may be null: a missing repository becomes a section error on loading, a missing
// navigator makes the buttons do nothing, and a missing clock is replaced by the system clock.
HomePage::HomePage(std::shared_ptr<ConversationRepository> conversationRepository,
                   std::shared_ptr<PersonaRepository> personaRepository,
                   std::shared_ptr<AiServiceRepository> aiServices, SyncCoordinator *coordinator,
                   Navigator *navigator, std::shared_ptr<const Clock> clock, QWidget *parent)
    : QWidget(parent), m_conversationRepository(std::move(conversationRepository)),
      m_personaRepository(std::move(personaRepository)), m_aiServices(std::move(aiServices)),
      m_coordinator(coordinator), m_navigator(navigator),
      m_clock(clock ? std::move(clock) : std::make_shared<SystemClock>())
{
    setObjectName(QStringLiteral("home-page"));
    QVBoxLayout *page = buildPageScaffold(this, {}).layout;

    auto *configure = new OvrelButton(ButtonKind::outlined, QStringLiteral("配置 AI 服务"));
    configure->setObjectName(QStringLiteral("home-configure-ai-services"));
    configure->setGlyph(glyphs::settings);
    auto *newChat = new OvrelButton(ButtonKind::filled, QStringLiteral("新建聊天"));
    newChat->setObjectName(QStringLiteral("home-new-chat"));
    newChat->setGlyph(glyphs::newChat);
    connect(configure, &QAbstractButton::clicked, this,
            [this] { fireAndForget(lcHome(), openAndRefresh(QStringLiteral("/me/ai-services"))); });
    connect(newChat, &QAbstractButton::clicked, this,
            [this] { fireAndForget(lcHome(), openAndRefresh(QStringLiteral("/new-chat"))); });

    auto *content = new QWidget;
    QVBoxLayout *layout = column(content);
    m_strip = new StatusStrip;
    layout->addWidget(m_strip);
    layout->addSpacing(32);
    // This link uses go instead of a push that is waited for, so no reload follows it. The
    // navigator is tested at click time, not when the page is built.
    layout->addWidget(new SectionHeader(QStringLiteral("最近会话"), QStringLiteral("查看全部会话"),
                                        glyphs::viewAll, QStringLiteral("home-conversations-view-all"),
                                        [this] {
                                            if (m_navigator)
                                                m_navigator->go(QStringLiteral("/conversations"));
                                        }));
    layout->addSpacing(12);
    auto *conversationBox = new QWidget;
    m_conversationSlot = column(conversationBox);
    layout->addWidget(conversationBox);
    layout->addSpacing(32);
    // Managing personas opens the same route as starting a chat, which matches the text of the
    // empty persona section: personas are created, imported and managed from there.
    layout->addWidget(
        new SectionHeader(QStringLiteral("我的人格"), QStringLiteral("管理人格"), glyphs::personas,
                          QStringLiteral("home-personas-manage"),
                          [this] { fireAndForget(lcHome(), openAndRefresh(QStringLiteral("/new-chat"))); }));
    layout->addSpacing(12);
    auto *personaBox = new QWidget;
    m_personaSlot = column(personaBox);
    layout->addWidget(personaBox);
    layout->addStretch(1);

    m_frame = new PageFrame(QStringLiteral("首页"),
                            QStringLiteral("继续最近的对话，查看自己的角色和 AI 服务状态。"),
                            {configure, newChat}, content, maxContentWidth);
    page->addWidget(m_frame, 1);
    // Must come last, because the renderers write into the strip and both slots created above.
    rebuild();
}

HomePage::~HomePage()
{
    // QObject would drop the connection only in its own destructor, after the members of this
    // class are gone. Cutting it here keeps a late signal from reaching a half-destroyed page.
    QObject::disconnect(m_listener);
}

void HomePage::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    // Later shows do not reload; the flag limits this to the first one.
    if (!m_started)
        start();
}

void HomePage::start()
{
    m_started = true;
    // Listening comes before loading so that the epoch is noted before the requests leave. An
    // epoch that moves while they run then differs from the noted one and starts a new load.
    listen();
    fireAndForget(lcHome(), loadAll());
}

// Can be called again after the coordinator was exchanged: the old connection goes first, so
// changes are not handled twice. Without a coordinator the epoch counts as 0 and nothing is
// connected.
void HomePage::listen()
{
    QObject::disconnect(m_listener);
    m_listener = {};
    m_syncEpoch = m_coordinator ? m_coordinator->syncEpoch() : 0;
    if (m_coordinator)
        m_listener = connect(m_coordinator, &SyncCoordinator::changed, this, &HomePage::handleSyncChanged);
}

void HomePage::handleSyncChanged()
{
    if (!m_coordinator)
        return;
    // Every change redraws, since the strip shows the sync state, but only a different epoch loads
    // data again. With 4 noted, a signal at epoch 4 just redraws, while one at epoch 5 redraws and
    // reloads.
    const qint64 previous = m_syncEpoch;
    m_syncEpoch = m_coordinator->syncEpoch();
    rebuild();
    if (m_syncEpoch != previous)
        fireAndForget(lcHome(), loadAll());
}

void HomePage::replaceCollaborators(std::shared_ptr<ConversationRepository> conversationRepository,
                                    std::shared_ptr<PersonaRepository> personaRepository,
                                    std::shared_ptr<AiServiceRepository> aiServices,
                                    SyncCoordinator *coordinator)
{
    // The comparisons must precede the assignments below, which overwrite the members and empty
    // the arguments.
    const bool coordinatorChanged = coordinator != m_coordinator.data();
    const bool changed = coordinatorChanged || conversationRepository != m_conversationRepository ||
                         personaRepository != m_personaRepository || aiServices != m_aiServices;
    m_conversationRepository = std::move(conversationRepository);
    m_personaRepository = std::move(personaRepository);
    m_aiServices = std::move(aiServices);
    m_coordinator = coordinator;
    if (!m_started)
        return; // the first show listens and loads with what is there then
    // Reconnecting is needed only for another coordinator; a new repository alone leaves the
    // connection and the noted epoch as they are.
    if (coordinatorChanged)
        listen();
    rebuild();
    if (changed)
        fireAndForget(lcHome(), loadAll());
}

QCoro::Task<void> HomePage::loadAll()
{
    // QCoro tasks run as soon as they are called, so all three requests are under way before the
    // first wait, and the sections fill in whatever order the answers arrive. No member is touched
    // after a wait here, so this coroutine needs no guard of its own.
    QCoro::Task<void> conversations = loadConversations();
    QCoro::Task<void> personas = loadPersonas();
    QCoro::Task<void> providers = loadProviders();
    co_await std::move(conversations);
    co_await std::move(personas);
    co_await std::move(providers);
}

QCoro::Task<void> HomePage::loadConversations()
{
    QPointer<HomePage> self(this);
    // The client stays alive for the call even if the page and its owner go first.
    std::shared_ptr<ConversationRepository> chat = m_conversationRepository;
    // This part runs before the first suspension, so the loading view is up when the caller gets
    // control back. Items of an earlier load stay stored but hidden, because loading is tested
    // first.
    m_conversations.loading = true;
    m_conversations.error.reset();
    renderConversations();
    std::exception_ptr failure;
    QList<Conversation> list;
    try {
        requireClient(chat.get());
        QCoro::Task<QList<Conversation>> call = chat->listConversations();
        list = co_await std::move(call);
    } catch (...) {
        // Only kept here and handled below, because storing the error touches members and must
        // wait until the page is known to exist.
        failure = std::current_exception();
    }
    // The page may have been destroyed during the wait; from here on the members can be used
    // again.
    if (!self)
        co_return;
    m_conversations.loading = false;
    if (failure)
        m_conversations.error = sectionFailure(
            failure, QStringLiteral("最近会话加载失败，请检查网络后重试。"), "conversations not loaded");
    else
        m_conversations.items = recentConversations(std::move(list), recentConversationLimit);
    renderConversations();
}

QCoro::Task<void> HomePage::loadPersonas()
{
    QPointer<HomePage> self(this);
    // The local copy also covers replaceCollaborators: exchanging the member during the wait would
    // otherwise release this page's hold on the repository that is still answering.
    std::shared_ptr<PersonaRepository> chat = m_personaRepository;
    m_personas.loading = true;
    m_personas.error.reset();
    renderPersonas();
    std::exception_ptr failure;
    QList<Persona> list;
    try {
        requireClient(chat.get());
        QCoro::Task<QList<Persona>> call = chat->listPersonas();
        list = co_await std::move(call);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self)
        co_return;
    m_personas.loading = false;
    // A failure leaves the previous personas in place; the renderer tests the error before the
    // items, so they stay hidden until a later load succeeds.
    if (failure)
        m_personas.error = sectionFailure(failure, QStringLiteral("人格加载失败，请检查网络后重试。"),
                                          "personas not loaded");
    else
        m_personas.items = recentPersonas(std::move(list), personaLimit);
    renderPersonas();
}

// Follows the same steps as the other two loads, but keeps the full list without a limit and hands
// its state to the existing strip instead of building a new view.
QCoro::Task<void> HomePage::loadProviders()
{
    QPointer<HomePage> self(this);
    std::shared_ptr<AiServiceRepository> aiServices = m_aiServices;
    m_connections.loading = true;
    m_connections.error.reset();
    renderStatus();
    std::exception_ptr failure;
    QList<AiServiceConnection> list;
    try {
        requireClient(aiServices.get());
        QCoro::Task<QList<AiServiceConnection>> call = aiServices->listConnections();
        list = co_await std::move(call);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self)
        co_return;
    m_connections.loading = false;
    if (failure)
        m_connections.error = sectionFailure(
            failure, QStringLiteral("AI 服务状态读取失败，请检查网络后重试。"), "connections not loaded");
    else
        m_connections.items = std::move(list);
    renderStatus();
}

// The path is taken by value because a coroutine keeps its parameters in its frame, whereas a
// reference to the caller's temporary would dangle after the first wait.
QCoro::Task<void> HomePage::openAndRefresh(QString path)
{
    QPointer<HomePage> self(this);
    Navigator *navigator = m_navigator;
    if (!navigator)
        co_return;
    QCoro::Task<std::any> push = navigator->push(std::move(path));
    co_await std::move(push);
    if (!self)
        co_return;
    // Reached once the push has completed, so changes made on the opened page show up here. The
    // guard above is needed because loadAll reads members at once.
    co_await loadAll();
}

void HomePage::openConversation(const QString &id)
{
    // An id of 42 opens /chat/42. Unlike openAndRefresh, this does not reload the sections
    // afterwards.
    if (m_navigator)
        fireAndForget(lcHome(), dropResult(m_navigator->push(QStringLiteral("/chat/") + id)));
}

// Redraws from the stored state without requesting anything. The relative times on the
// conversation cards are worked out anew as well.
void HomePage::rebuild()
{
    renderStatus();
    renderConversations();
    renderPersonas();
}

void HomePage::renderStatus()
{
    StatusStrip::Inputs inputs;
    inputs.connections = m_connections.items;
    inputs.loading = m_connections.loading;
    inputs.error = m_connections.error;
    if (m_coordinator)
        inputs.syncState = m_coordinator->state();
    inputs.retryConnections = [this] { fireAndForget(lcHome(), loadProviders()); };
    // The coordinator is looked up when retry is pressed, since it may have been exchanged or
    // cleared after this render.
    inputs.retrySync = [this] {
        if (m_coordinator)
            fireAndForget(lcHome(), m_coordinator->retryNow());
    };
    m_strip->setInputs(inputs);
}

// Swaps the view of one section. The pointer is passed by reference so that the page's own member
// follows the swap; next must not be null.
void HomePage::replaceSection(QVBoxLayout *slot, QPointer<QWidget> &current, QWidget *next)
{
    if (current) {
        // Later: the retry button that asked for this may be inside it.
        current->hide();
        // The old view lives on until the event loop deletes it. Without its name, a lookup by
        // object name cannot find it in place of the new view.
        current->setObjectName(QString());
        slot->removeWidget(current);
        current->deleteLater();
    }
    current = next;
    slot->addWidget(next);
}

void HomePage::renderConversations()
{
    const Section<Conversation> &section = m_conversations;
    QWidget *view = nullptr;
    if (section.loading) {
        view = new SectionLoading(QStringLiteral("正在加载最近会话"));
        view->setObjectName(QStringLiteral("home-conversations-loading"));
    } else if (section.error) {
        view = EmptySection::withRetry(glyph::circleAlert, QStringLiteral("最近会话暂时无法加载"),
                                       *section.error, QStringLiteral("home-conversations-retry"),
                                       [this] { fireAndForget(lcHome(), loadConversations()); });
        view->setObjectName(QStringLiteral("home-conversations-error"));
    } else if (section.items.isEmpty()) {
        auto *start = new OvrelButton(ButtonKind::filled, QStringLiteral("开始一次对话"));
        start->setObjectName(QStringLiteral("home-conversations-start"));
        start->setGlyph(glyphs::newChat);
        connect(start, &QAbstractButton::clicked, this,
                [this] { fireAndForget(lcHome(), openAndRefresh(QStringLiteral("/new-chat"))); });
        view =
            new EmptySection(glyphs::conversation, QStringLiteral("还没有会话"),
                             QStringLiteral("添加自己的 AI 服务并创建人格后，即可开始第一段对话。"), start);
        view->setObjectName(QStringLiteral("home-conversations-empty"));
    } else {
        view = new QWidget;
        view->setObjectName(QStringLiteral("home-conversations-list"));
        QVBoxLayout *list = column(view, 8);
        // Read once, so that all cards measure their age against the same moment.
        const QDateTime now = m_clock->now();
        for (const Conversation &conversation : section.items) {
            // The card's callback outlives this loop and the stored list may be replaced by a
            // later load, so it captures its own copy of the id.
            const QString id = conversation.id;
            list->addWidget(new ConversationCard(conversation, relativeLabel(activityTime(conversation), now),
                                                 [this, id] { openConversation(id); }));
        }
    }
    replaceSection(m_conversationSlot, m_conversationView, view);
}

void HomePage::renderPersonas()
{
    const Section<Persona> &section = m_personas;
    QWidget *view = nullptr;
    if (section.loading) {
        view = new SectionLoading(QStringLiteral("正在加载人格"));
        view->setObjectName(QStringLiteral("home-personas-loading"));
    } else if (section.error) {
        view = EmptySection::withRetry(glyph::circleAlert, QStringLiteral("人格暂时无法加载"), *section.error,
                                       QStringLiteral("home-personas-retry"),
                                       [this] { fireAndForget(lcHome(), loadPersonas()); });
        view->setObjectName(QStringLiteral("home-personas-error"));
    } else if (section.items.isEmpty()) {
        // No button is passed here, unlike in the empty conversation section; the text points to
        // the new chat button instead.
        view = new EmptySection(glyphs::persona, QStringLiteral("暂未创建人格"),
                                QStringLiteral("人格不会占用一级导航，可从“新建聊天”创建、导入和管理。"));
        view->setObjectName(QStringLiteral("home-personas-empty"));
    } else {
        view = new PersonaGrid(section.items);
    }
    replaceSection(m_personaSlot, m_personaView, view);
}

} // namespace ovrel

#include "moc_home_page.cpp"

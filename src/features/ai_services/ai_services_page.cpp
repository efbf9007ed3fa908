/*
 * Shows the AI service connections grouped by kind and runs the operations on them: load, verify,
 * discover models, add, edit and remove. The operations are coroutines that call the repository,
 * change the page's state (connection list, run tables, adding and busy marks) and call render(),
 * which builds the whole body anew from that state. Tiles and groups report clicks through
 * callbacks, which start further coroutines. A coroutine can outlive the page, so it holds a
 * QPointer to it and tests it after a wait before touching a member. A failed operation is told in
 * a snack bar, while a failed load takes the place of the groups.
 */
#include "features/ai_services/ai_services_page.h"

#include "core/failure_log.h"
#include "core/log_categories.h"
#include "core/settle.h"
#include "features/ai_services/add_ai_service_form.h"
#include "features/ai_services/ai_service_dialogs.h"
#include "features/ai_services/ai_service_texts.h"
#include "features/ai_services/ai_service_tiles.h"
#include "navigation/navigator.h"
#include "theme/styling.h"
#include "widgets/accessibility.h"
#include "widgets/buttons.h"
#include "widgets/empty_section.h"
#include "widgets/focus.h"
#include "widgets/page_frame.h"
#include "widgets/plain_text.h"
#include "widgets/progress_ring.h"
#include "widgets/snack_bar_host.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QScrollArea>
#include <QSet>
#include <QVBoxLayout>

namespace ovrel {
namespace {

constexpr char32_t imageNoticeGlyph = 0xE1FF;
constexpr int columnMaxWidth = 880;

// Texts for failures that are not the client's: the client raises its own exception for every failed
// call, so these stand only for the unexpected.
QString loadFallback()
{
    return QStringLiteral("AI 服务暂时无法加载，请稍后重试。");
}
QString operationFallback()
{
    return QStringLiteral("操作未能完成，请稍后重试。");
}
QString createFallback()
{
    return QStringLiteral("连接未保存，请检查网络后重试。");
}
QString addModelFallback()
{
    return QStringLiteral("模型未添加，请稍后重试。");
}

// The text a failed call shows, logged first; none for a call that succeeded.
std::optional<QString> shownFailure(const std::exception_ptr &failure, const QString &fallback,
                                    const char *what)
{
    // A null exception pointer means success. Callers rely on this: they test the returned
    // optional to choose between their failure and success paths.
    if (!failure)
        return std::nullopt;
    logFailure(lcAiServices(), what, failure);
    return userTextOf(failure, fallback);
}

// The answer of a form step whose page has gone; its form went with it.
QCoro::Task<std::optional<QString>> notSent()
{
    // The form gets the same answer as for a successful save: no text, so nothing to show as an
    // error.
    co_return std::nullopt;
}

} // namespace

// Builds the fixed frame and a first body, but does not call the repository; the first showEvent()
// starts the load.
AiServicesPage::AiServicesPage(std::shared_ptr<AiServiceRepository> repository, Navigator *navigator,
                               DelayFunction delay, QWidget *parent)
    : QWidget(parent), m_repository(std::move(repository)), m_navigator(navigator), m_delay(std::move(delay))
{
    setObjectName(QStringLiteral("ai-services-page"));
    setSurface(this, "page");
    const PageScaffold scaffold =
        buildPageScaffold(this, {.title = QStringLiteral("AI 服务"),
                                 .backKey = QStringLiteral("ai-services-back-button"),
                                 .columnMaxWidth = columnMaxWidth});
    connect(scaffold.bar.back, &QToolButton::clicked, this, [this] {
        // A page built without a navigator ignores the back button.
        if (m_navigator)
            m_navigator->pop();
    });
    m_scroll = scaffold.scroll;
    QWidget *column = scaffold.column;
    auto *columnLayout = new QVBoxLayout(column);
    columnLayout->setContentsMargins(20, 8, 20, 40);
    columnLayout->setSpacing(16);
    columnLayout->addWidget(
        makeLabel(QStringLiteral("聊天、视觉与图片生成使用彼此独立的连接。API Key 保存后不会再次显示。"),
                  TextRole::bodyMedium, Tone::muted, column));
    auto *notice = new TintedNotice(
        imageNoticeGlyph,
        QStringLiteral("图片生成只使用你添加并授权的 Provider。OvrelChat 不提供平台密钥或额度；"
                       "未配置或调用失败时，文字聊天仍会正常完成。"),
        column);
    notice->setObjectName(QStringLiteral("ai-services-image-notice"));
    columnLayout->addWidget(notice);
    // Holds the one replaceable part of the page. It must exist before render() runs, which puts
    // the current body here; the intro text and the notice above it stay through rebuilds.
    m_bodyLayout = new QVBoxLayout;
    m_bodyLayout->setContentsMargins(0, 8, 0, 0);
    columnLayout->addLayout(m_bodyLayout);
    columnLayout->addStretch(1);

    m_snackBars = new SnackBarHost(this);
    render();
}

AiServicesPage::~AiServicesPage() = default;

void AiServicesPage::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    // While the connections load, the content area holds the focus; render() hands it on.
    focusShownPage(this, m_loading ? m_scroll : firstTabStop(m_body));
    // A page can be shown many times, for instance after it was covered by another. The flag lets
    // the first showing start the load, and later ones keep the list and the runs already held.
    if (m_loadStarted)
        return;
    m_loadStarted = true;
    fireAndForget(lcAiServices(), loadConnections());
}

// Returns copies in the order of m_connections, so a group keeps its order across rebuilds. A kind
// without connections gives an empty list, and its group is still built.
QList<AiServiceConnection> AiServicesPage::forKind(AiServiceKind kind) const
{
    QList<AiServiceConnection> result;
    for (const AiServiceConnection &connection : m_connections)
        if (connection.kind == kind)
            result.append(connection);
    return result;
}

void AiServicesPage::showSnackBar(const QString &message)
{
    m_snackBars->showMessage(message, SnackBarMode::queue);
}

// Rebuilds the body from the members, so a change to them is visible only after a call. The new
// body is filled first, then the old one is taken out, then focus is restored. Widgets of the old
// body must not be used after this call, as they are on their way to deletion.
void AiServicesPage::render()
{
    // The focused control comes back by its key after the rebuild; while it is busy (测试连接 runs)
    // the content area holds the focus for it.
    m_keptFocus.keep(m_body, m_scroll);

    auto *body = new QWidget;
    auto *layout = new QVBoxLayout(body);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(28);
    // Loading is tested before the error, and the error before the groups. A member change alone
    // therefore does not bring the groups back: m_loading must be false and m_errorMessage empty.
    if (m_loading) {
        auto *ring = new ProgressRing(32, 3, body);
        ring->setObjectName(QStringLiteral("ai-services-loading"));
        layout->addWidget(ring, 0, Qt::AlignHCenter);
    } else if (m_errorMessage) {
        auto retry = [this] { fireAndForget(lcAiServices(), loadConnections()); };
        EmptySection *failed =
            EmptySection::failedLoad(*m_errorMessage, QStringLiteral("ai-services-load-error-message"),
                                     QStringLiteral("ai-services-retry-button"), retry, body);
        failed->setObjectName(QStringLiteral("ai-services-load-error"));
        layout->addWidget(failed);
    } else {
        // The callbacks get references to values held by a tile, and the operations they start
        // soon call render(), which discards that tile. The coroutines therefore take connection
        // and model by value, and that copy lasts across their waits.
        ConnectionActions actions;
        actions.verify = [this](const AiServiceConnection &c) {
            fireAndForget(lcAiServices(), startVerification(c));
        };
        actions.discover = [this](const AiServiceConnection &c) {
            fireAndForget(lcAiServices(), startDiscovery(c));
        };
        actions.addModel = [this](const AiServiceConnection &c) {
            fireAndForget(lcAiServices(), openAddModel(c));
        };
        actions.editConnection = [this](const AiServiceConnection &c) {
            fireAndForget(lcAiServices(), openEditConnection(c));
        };
        actions.removeConnection = [this](const AiServiceConnection &c) {
            fireAndForget(lcAiServices(), removeConnection(c));
        };
        actions.editModel = [this](const AiServiceConnection &c, const AiServiceModel &m) {
            fireAndForget(lcAiServices(), openEditModel(c, m));
        };
        actions.removeModel = [this](const AiServiceConnection &c, const AiServiceModel &m) {
            fireAndForget(lcAiServices(), removeModel(c, m));
        };
        for (AiServiceKind kind : aiServiceKinds) {
            ServiceGroupState state;
            state.kind = kind;
            state.connections = forKind(kind);
            // An empty optional equals no kind, so no group is marked while nothing is being
            // added. With one kind set, that group alone is marked.
            state.adding = m_addingKind == kind;
            state.busyConnectionId = m_busyConnectionId;
            state.verificationRuns = m_verificationRuns;
            state.discoveryRuns = m_discoveryRuns;
            auto add = [this, kind] { fireAndForget(lcAiServices(), openAddForm(kind)); };
            layout->addWidget(new ServiceGroup(state, add, actions, body));
        }
    }

    // The old body may hold the control whose signal is running right now: it leaves the tree at
    // once and is deleted from the event loop.
    if (m_body) {
        m_bodyLayout->removeWidget(m_body);
        m_body->hide();
        m_body->setParent(nullptr);
        m_body->deleteLater();
    }
    // Run lines are live texts, made anew with the body: only a changed line is read out.
    for (RunStatusLine *line : body->findChildren<RunStatusLine *>()) {
        // A name not seen before gets an empty entry, so the first text of a line counts as
        // changed and is read out. If a later rebuild brings the same text under the same name,
        // the line is kept quiet; when the run's text changes, it is announced again.
        QString &announced = m_announcedRunLines[line->objectName()];
        if (announced == line->text())
            keepLiveTextQuiet(line);
        announced = line->text();
    }
    m_body = body;
    m_bodyLayout->addWidget(body);
    // Shown now, not from the event loop as a layout would: the page is current at every step.
    body->show();

    // restore() is tried first. The first tab stop is a fallback for when it returns false, and
    // not during a load, when the body has just a progress ring and the scroll area keeps the
    // focus for the finished content.
    if (!m_keptFocus.restore(body, m_scroll, m_loading) && !m_loading)
        passFocusOn(m_scroll, firstTabStop(body));
}

// Loads the list with a visible loading state; also used for retries and after refused changes.
// settle() hands a failure back as a value, so nothing is thrown to the caller here and the
// loading state is ended on both paths.
QCoro::Task<void> AiServicesPage::loadConnections()
{
    // The page may be deleted while the call is under way, which sets this pointer to null. After
    // the wait no member may be touched before it is tested. The local shared pointer keeps the
    // repository alive for the call even if the page has gone.
    QPointer<AiServicesPage> self(this);
    std::shared_ptr<AiServiceRepository> repository = m_repository;
    m_loading = true;
    m_errorMessage.reset();
    render();
    QCoro::Task<Settled<QList<AiServiceConnection>>> call = settle(repository->listConnections());
    Settled<QList<AiServiceConnection>> answer = co_await std::move(call);
    if (!self)
        co_return;
    // A failed load leaves the earlier connections in place. They are hidden behind the error
    // text, but code that reads m_connections after a reload, such as createConnection(), still
    // sees the old list.
    if (answer.value)
        m_connections = std::move(*answer.value);
    m_errorMessage = shownFailure(answer.failure, loadFallback(), "connections not loaded");
    m_loading = false;
    render();
}

// Fetches the list without the progress ring, so the tiles stay on screen. A failure is not caught
// here: it passes to the caller's handler, and the list stays as it was.
QCoro::Task<void> AiServicesPage::refreshConnectionsQuietly()
{
    QPointer<AiServicesPage> self(this);
    std::shared_ptr<AiServiceRepository> repository = m_repository;
    QCoro::Task<QList<AiServiceConnection>> call = repository->listConnections();
    QList<AiServiceConnection> answer = co_await std::move(call);
    if (!self)
        co_return;
    m_connections = answer;
    render();
}

// Waits, fetches, stores and draws until the run has ended or maxPollFetches fetches were made. If
// the cap allows it, a run that ends on the third fetch has had three waits, and the check at the
// top of the fourth pass returns it. At the cap the last fetched run is returned, which may still
// be going, so callers must not take the result as ended. A failed fetch is thrown to the caller.
QCoro::Task<AiServiceRun> AiServicesPage::pollRun(AiServiceRun run, RunFetch fetch, RunUpdate update)
{
    QPointer<AiServicesPage> self(this);
    DelayFunction delay = m_delay;
    for (int fetches = 0; fetches < maxPollFetches; ++fetches) {
        // Before any wait: a run that came back finished is not fetched at all.
        if (hasEnded(run.status))
            co_return run;
        QCoro::Task<void> wait = delay(pollInterval);
        co_await std::move(wait);
        if (!self)
            co_return run;
        QCoro::Task<AiServiceRun> next = fetch(run.id);
        AiServiceRun fetched = co_await std::move(next);
        // This test must come before update(), because the update functions write to the page
        // through a plain this pointer. The wait before the fetch needs its own test, as the page
        // may go during either one.
        if (!self)
            co_return fetched;
        update(fetched);
        render();
        run = fetched;
    }
    co_return run;
}

// Starts a verification run, polls it, refreshes the list and then tells the result. A failure in
// any of these steps, the refresh included, lands in the handler and is shown in place of the
// result.
QCoro::Task<void> AiServicesPage::startVerification(AiServiceConnection connection)
{
    QPointer<AiServicesPage> self(this);
    std::shared_ptr<AiServiceRepository> repository = m_repository;
    const QString id = connection.id;
    std::optional<QString> failure;
    try {
        QCoro::Task<AiServiceRun> start = repository->createVerificationRun(id);
        AiServiceRun run = co_await std::move(start);
        if (!self)
            co_return;
        // Stored and drawn before polling, so the tile shows the run at once. The insert replaces
        // the previous run of this connection, so the table holds one run for each id.
        m_verificationRuns.insert(id, run);
        render();
        // Captures the repository rather than the page, so a fetch does not depend on the page
        // being alive. The lambda is no coroutine itself; it just passes on the repository's task.
        RunFetch fetch = [repository](QString runId) {
            return repository->getVerificationRun(std::move(runId));
        };
        RunUpdate update = [this, id](const AiServiceRun &fetched) {
            m_verificationRuns.insert(id, fetched);
        };
        QCoro::Task<AiServiceRun> poll = pollRun(run, fetch, update);
        AiServiceRun last = co_await std::move(poll);
        if (!self)
            co_return;
        QCoro::Task<void> refresh = refreshConnectionsQuietly();
        co_await std::move(refresh);
        if (!self)
            co_return;
        // The second argument tells the two kinds of run apart: false here for verification, true
        // in startDiscovery().
        showSnackBar(runResultMessage(last, false));
        co_return;
    } catch (...) {
        failure = shownFailure(std::current_exception(), operationFallback(), "verification failed");
    }
    if (self)
        showSnackBar(*failure);
}

// Same path as startVerification(), but with its own run table and without a handler: failures go
// to startDiscovery(), which logs and shows them. If the page goes, the last known run is
// returned, and the caller drops it after its own test.
QCoro::Task<AiServiceRun> AiServicesPage::runDiscovery(AiServiceConnection connection)
{
    QPointer<AiServicesPage> self(this);
    std::shared_ptr<AiServiceRepository> repository = m_repository;
    const QString id = connection.id;
    QCoro::Task<AiServiceRun> start = repository->createModelDiscoveryRun(id);
    AiServiceRun run = co_await std::move(start);
    if (!self)
        co_return run;
    m_discoveryRuns.insert(id, run);
    render();
    RunFetch fetch = [repository](QString runId) {
        return repository->getModelDiscoveryRun(std::move(runId));
    };
    RunUpdate update = [this, id](const AiServiceRun &fetched) { m_discoveryRuns.insert(id, fetched); };
    QCoro::Task<AiServiceRun> poll = pollRun(run, fetch, update);
    AiServiceRun last = co_await std::move(poll);
    if (!self)
        co_return last;
    // Discovery can change the models of the connection on the service, so the list is fetched
    // again before the caller tells the result.
    QCoro::Task<void> refresh = refreshConnectionsQuietly();
    co_await std::move(refresh);
    co_return last;
}

QCoro::Task<void> AiServicesPage::startDiscovery(AiServiceConnection connection)
{
    QPointer<AiServicesPage> self(this);
    std::optional<QString> failure;
    try {
        QCoro::Task<AiServiceRun> discovery = runDiscovery(connection);
        AiServiceRun last = co_await std::move(discovery);
        if (!self)
            co_return;
        showSnackBar(runResultMessage(last, true));
        co_return;
    } catch (...) {
        failure = shownFailure(std::current_exception(), operationFallback(), "model discovery failed");
    }
    if (self)
        showSnackBar(*failure);
}

QCoro::Task<void> AiServicesPage::openAddForm(AiServiceKind kind)
{
    QPointer<AiServicesPage> self(this);
    std::shared_ptr<AiServiceRepository> repository = m_repository;
    // The preview needs the repository alone, so it works without a page test. The save function
    // below changes the page and therefore goes through the QPointer.
    ModelPreviewFunction preview = [repository](ModelPreviewRequest request) {
        return repository->previewModels(std::move(request));
    };
    SubmitFunction<AiServiceDraft> save = [self](AiServiceDraft draft) {
        return self ? self->createConnection(std::move(draft)) : notSent();
    };
    QCoro::Task<std::optional<AiServiceDraft>> form = showAddForm(this, kind, preview, std::move(save));
    // The form's result is not used: the save function has already created the connection and
    // updated the page by the time the form ends.
    co_await std::move(form);
}

// Creates the connection for the add form. An empty answer lets the form close; a text is the
// failure it shows while staying open. An empty answer therefore does not prove a complete
// success: it also stands for a page that has gone and for a connection saved in part.
QCoro::Task<std::optional<QString>> AiServicesPage::createConnection(AiServiceDraft draft)
{
    QPointer<AiServicesPage> self(this);
    std::shared_ptr<AiServiceRepository> repository = m_repository;
    const AiServiceKind kind = draft.kind;
    // The ids held before the call, kept to tell a new connection from the old ones after a
    // failure. With a and b held, a reload that brings a, b and c marks c as new if it is of the
    // requested kind.
    QSet<QString> known;
    for (const AiServiceConnection &held : m_connections)
        known.insert(held.id);
    m_addingKind = kind;
    render();
    std::optional<QString> failure;
    bool reload = false;
    try {
        // The draft, and its API key, go to the client; the page keeps no copy.
        QCoro::Task<AiServiceConnection> call = repository->createConnection(std::move(draft));
        // Moving from an object need not empty it, so a blank draft replaces whatever is left
        // before the coroutine waits. This is also why the kind was copied out at the start.
        draft = AiServiceDraft();
        AiServiceConnection created = co_await std::move(call);
        if (!self)
            co_return std::nullopt;
        m_connections.append(created);
        m_addingKind.reset();
        render();
        co_return std::nullopt;
    } catch (...) {
        // A refusal from the service may come after the connection was created.
        reload = holdsFailure<AiServiceRepositoryException>(std::current_exception());
        failure = shownFailure(std::current_exception(), createFallback(), "connection not created");
    }
    if (!self)
        co_return std::nullopt;
    // The rest of the failure path stands after the handler because co_await is not allowed inside
    // a catch block; the flag and the text carry the outcome out of it.
    m_addingKind.reset();
    render();
    bool created = false;
    if (reload) {
        // A connection created before its model was refused shows up in the reloaded list.
        QCoro::Task<void> load = loadConnections();
        co_await std::move(load);
        if (!self)
            co_return std::nullopt;
        // If the reload failed too, m_connections is still the old list, no id is new, and the
        // form keeps its draft and shows the failure.
        for (const AiServiceConnection &held : m_connections)
            created = created || (held.kind == kind && !known.contains(held.id));
    }
    showSnackBar(*failure);
    // Saved in part: the form closes rather than offer to create the connection twice.
    if (created)
        co_return std::nullopt;
    co_return failure;
}

// Used after a refused change: the page may hold an outdated version, so the list is loaded again
// before the message appears. The message is taken by value because it must last through the load.
// A failed reload does not hold it back.
QCoro::Task<void> AiServicesPage::reloadThenShow(QString message)
{
    QPointer<AiServicesPage> self(this);
    QCoro::Task<void> load = loadConnections();
    co_await std::move(load);
    if (self)
        showSnackBar(message);
}

QCoro::Task<void> AiServicesPage::openEditConnection(AiServiceConnection connection)
{
    QPointer<AiServicesPage> self(this);
    // The connection is captured as it was when the dialog opened. The dialog may submit several
    // times, so saveConnection() looks up the current version by id on each attempt.
    SubmitFunction<ConnectionEditDraft> submit = [self, connection](ConnectionEditDraft draft) {
        return self ? self->saveConnection(connection, std::move(draft)) : notSent();
    };
    QCoro::Task<std::optional<ConnectionEditDraft>> dialog =
        showEditConnectionForm(this, connection, std::move(submit));
    co_await std::move(dialog);
}

QCoro::Task<std::optional<QString>> AiServicesPage::saveConnection(AiServiceConnection connection,
                                                                   ConnectionEditDraft draft)
{
    QPointer<AiServicesPage> self(this);
    std::shared_ptr<AiServiceRepository> repository = m_repository;
    // A retry after a refused save sends the version the reload brought.
    for (const AiServiceConnection &held : m_connections)
        if (held.id == connection.id)
            connection = held;
    QCoro::Task<Settled<AiServiceConnection>> call =
        settle(repository->updateConnection(connection, draft.name, draft.timeoutSeconds, draft.enabled));
    const Settled<AiServiceConnection> updated = co_await std::move(call);
    if (!self)
        co_return std::nullopt;
    if (const auto failure = shownFailure(updated.failure, operationFallback(), "connection not updated")) {
        // The reload comes before the answer to the form, so by the time the user can try again
        // the list holds the newer version, if the load succeeded.
        QCoro::Task<void> reload = reloadThenShow(*failure);
        co_await std::move(reload);
        co_return QString(*failure);
    }
    // The answer carries the models of the connection the dialog started from; a quiet refresh may
    // have brought newer ones meanwhile, and those stay.
    for (AiServiceConnection &held : m_connections)
        if (held.id == connection.id)
            held = updated.value->copyWith(held.models);
    render();
    showSnackBar(QStringLiteral("连接已更新。"));
    co_return std::nullopt;
}

QCoro::Task<void> AiServicesPage::removeConnection(AiServiceConnection connection)
{
    QPointer<AiServicesPage> self(this);
    std::shared_ptr<AiServiceRepository> repository = m_repository;
    QCoro::Task<bool> confirm =
        confirmAction(this, QStringLiteral("删除连接？"),
                      QStringLiteral("这会删除“") + connection.name + QStringLiteral("”及其全部模型配置。"));
    const bool confirmed = co_await std::move(confirm);
    // The page is tested even after a yes, since it may have gone while the question was open;
    // nothing is deleted then.
    if (!confirmed || !self)
        co_return;
    QCoro::Task<Settled<void>> call = settle(repository->deleteConnection(connection));
    const Settled<void> deleted = co_await std::move(call);
    if (!self)
        co_return;
    if (const auto failure = shownFailure(deleted.failure, operationFallback(), "connection not deleted")) {
        QCoro::Task<void> reload = reloadThenShow(*failure);
        co_await std::move(reload);
        co_return;
    }
    // The list is changed in place, without another load, and only once the service has confirmed
    // the deletion. Matching by id still works if a refresh replaced the entry meanwhile; if it is
    // already gone, nothing is removed.
    m_connections.removeIf([&](const AiServiceConnection &held) { return held.id == connection.id; });
    render();
    showSnackBar(QStringLiteral("连接已删除。"));
}

QCoro::Task<void> AiServicesPage::openAddModel(AiServiceConnection connection)
{
    QPointer<AiServicesPage> self(this);
    SubmitFunction<QString> submit = [self, connection](QString modelId) {
        return self ? self->addManualModel(connection, std::move(modelId)) : notSent();
    };
    QCoro::Task<std::optional<QString>> dialog = showAddModelForm(this, std::move(submit));
    co_await std::move(dialog);
}

// Adds a model by its typed id and answers the form as createConnection() does: empty on success,
// a text on failure. The busy mark is set and drawn before the call, and cleared before the
// render() that follows it, on success and failure alike.
QCoro::Task<std::optional<QString>> AiServicesPage::addManualModel(AiServiceConnection connection,
                                                                   QString modelId)
{
    QPointer<AiServicesPage> self(this);
    std::shared_ptr<AiServiceRepository> repository = m_repository;
    m_busyConnectionId = connection.id;
    render();
    QCoro::Task<AiServiceModel> create =
        repository->createManualModel(ManualModelRequest{connection.id, modelId});
    QCoro::Task<Settled<AiServiceModel>> call = settle(std::move(create));
    const Settled<AiServiceModel> added = co_await std::move(call);
    if (!self)
        co_return std::nullopt;
    const std::optional<AiServiceModel> &model = added.value;
    const std::optional<QString> failure = shownFailure(added.failure, addModelFallback(), "model not added");
    // One busy id for the page: the first addition to end clears it.
    m_busyConnectionId.reset();
    // The list is searched again after the wait because a refresh may have replaced it; a
    // reference taken before the call could point into the old one.
    if (model)
        for (AiServiceConnection &held : m_connections)
            if (held.id == connection.id)
                held.models.append(*model);
    render();
    // Unlike a refused edit, a failed addition does not reload: the list was not changed, and a
    // new attempt sends no held version.
    if (failure) {
        showSnackBar(*failure);
        co_return QString(*failure);
    }
    showSnackBar(QStringLiteral("模型已添加，能力仍待验证。"));
    co_return std::nullopt;
}

QCoro::Task<void> AiServicesPage::openEditModel(AiServiceConnection connection, AiServiceModel model)
{
    QPointer<AiServicesPage> self(this);
    SubmitFunction<ModelEditDraft> submit = [self, connection, model](ModelEditDraft draft) {
        return self ? self->saveModel(connection, model, std::move(draft)) : notSent();
    };
    QCoro::Task<std::optional<ModelEditDraft>> dialog = showEditModelForm(this, model, std::move(submit));
    co_await std::move(dialog);
}

QCoro::Task<std::optional<QString>> AiServicesPage::saveModel(AiServiceConnection connection,
                                                              AiServiceModel model, ModelEditDraft draft)
{
    QPointer<AiServicesPage> self(this);
    std::shared_ptr<AiServiceRepository> repository = m_repository;
    // A retry after a refused save sends the version the reload brought.
    for (const AiServiceConnection &held : m_connections)
        if (held.id == connection.id)
            for (const AiServiceModel &heldModel : held.models)
                if (heldModel.id == model.id)
                    model = heldModel;
    QCoro::Task<Settled<AiServiceModel>> call =
        settle(repository->updateProviderModel(model, draft.displayName, draft.enabled));
    const Settled<AiServiceModel> updated = co_await std::move(call);
    if (!self)
        co_return std::nullopt;
    if (const auto failure = shownFailure(updated.failure, operationFallback(), "model not updated")) {
        QCoro::Task<void> reload = reloadThenShow(*failure);
        co_await std::move(reload);
        co_return QString(*failure);
    }
    // Replaces just the one model by the service's answer, so that the next edit starts from the
    // new version. The connection's other models and its own fields stay as held.
    for (AiServiceConnection &held : m_connections) {
        if (held.id != connection.id)
            continue;
        for (AiServiceModel &heldModel : held.models)
            if (heldModel.id == model.id)
                heldModel = *updated.value;
    }
    render();
    showSnackBar(QStringLiteral("模型配置已更新。"));
    co_return std::nullopt;
}

QCoro::Task<void> AiServicesPage::removeModel(AiServiceConnection connection, AiServiceModel model)
{
    QPointer<AiServicesPage> self(this);
    std::shared_ptr<AiServiceRepository> repository = m_repository;
    QCoro::Task<bool> confirm =
        confirmAction(this, QStringLiteral("删除模型配置？"),
                      QStringLiteral("将从这条连接中移除“") + model.displayName + QStringLiteral("”。"));
    const bool confirmed = co_await std::move(confirm);
    if (!confirmed || !self)
        co_return;
    QCoro::Task<Settled<void>> call = settle(repository->deleteProviderModel(model));
    const Settled<void> deleted = co_await std::move(call);
    if (!self)
        co_return;
    if (const auto failure = shownFailure(deleted.failure, operationFallback(), "model not deleted")) {
        QCoro::Task<void> reload = reloadThenShow(*failure);
        co_await std::move(reload);
        co_return;
    }
    // Removes the model from its connection after the service has agreed; the connection itself
    // stays, even when this was its last model.
    for (AiServiceConnection &held : m_connections)
        if (held.id == connection.id)
            held.models.removeIf([&](const AiServiceModel &m) { return m.id == model.id; });
    render();
    showSnackBar(QStringLiteral("模型配置已删除。"));
}

} // namespace ovrel

#include "moc_ai_services_page.cpp"

/*
 * Walks a story draft from request to confirmed version and shows one form page for it. The first
 * showing creates a draft; if that draft has not already ended, a RunStreamFollower feeds its
 * events to handleEvent, and completion leads to loadVersion, which fills the fields.
 * saveAndConfirm then stores the edited text, confirms it and pops the page with the confirmed
 * version as its result. The draft, the version, the error and the two busy flags are the shared
 * state: handlers change them and call render, which derives the visible parts from them. Code
 * resuming after a co_await first checks that the page still exists.
 */
#include "features/new_chat/story_setup_page.h"

#include "core/async.h"
#include "core/failure.h"
#include "core/failure_log.h"
#include "core/log_categories.h"
#include "features/chat_client/persona_repository.h"
#include "features/chat_client/run_stream_follower.h"
#include "navigation/navigator.h"
#include "theme/styling.h"
#include "widgets/accessibility.h"
#include "widgets/box_frame.h"
#include "widgets/buttons.h"
#include "widgets/divider.h"
#include "widgets/focus.h"
#include "widgets/glyph_icon.h"
#include "widgets/main_action_button.h"
#include "widgets/multi_line_text_field.h"
#include "widgets/page_frame.h"
#include "widgets/plain_text.h"
#include "widgets/progress_ring.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QScrollArea>
#include <QVBoxLayout>
#include <array>
#include <variant>

namespace ovrel {
namespace {

constexpr char32_t retryGlyph = 0xE145;   // refresh-cw
constexpr char32_t waitingGlyph = 0xE412; // sparkles
constexpr char32_t confirmGlyph = 0xE226; // circle-check
constexpr int formMaxWidth = 820;

// One text field of the form. The constructor turns each entry into a MultiLineTextField, and the
// position in the list is what ties a field to its StoryBibleContent member.
struct FieldSpec
{
    QString label;
    int limit;
    QString key; // only the required field has one
};

// In the order of StoryBibleContent.
std::array<FieldSpec, 6> fieldSpecs()
{
    // The order is a contract: fieldContent and populate address the fields by position. Moving an
    // entry here without changing both of them and openingSceneField would put text into the wrong
    // member.
    return {{
        {QStringLiteral("世界规则"), 12000, {}},
        {QStringLiteral("角色关系"), 8000, {}},
        {QStringLiteral("时间起点"), 4000, {}},
        {QStringLiteral("开场场景"), 12000, QStringLiteral("story-opening-scene-field")},
        {QStringLiteral("故事边界"), 8000, {}},
        {QStringLiteral("叙事目标"), 8000, {}},
    }};
}
// Position in fieldSpecs, counted from 0: world rules 0, relationships 1, timeline 2, opening
// scene 3. The constructor hangs the validator on this field and saveAndConfirm validates only
// this one.
constexpr int openingSceneField = 3;

// Shown through m_error although the draft has not failed, because the error box carries the retry
// button with which the user can ask for the status again.
QString stillRunning()
{
    return QStringLiteral("连接已中断，故事草案仍在服务端运行。");
}

// Both statuses count as an end: following stops being wanted, and a retry starts a new draft
// instead of reading the old one.
bool isFailedOrUnknown(StoryDraftStatus status)
{
    return status == StoryDraftStatus::failed || status == StoryDraftStatus::unknown;
}

} // namespace

// The widgets are built once here; later changes of state only show, hide or relabel them through
// render. The follower's initializer reads m_timing, so m_timing has to stay declared before
// m_follower in the class, since members are initialized in declaration order.
StorySetupPage::StorySetupPage(PersonaRepository &chat, StorySetupLaunch launch, Navigator &navigator,
                               StorySetupTiming timing, QWidget *parent)
    : QWidget(parent), m_chat(chat), m_launch(std::move(launch)), m_navigator(navigator),
      m_timing(std::move(timing)),
      m_follower(new RunStreamFollower(m_timing.reconnectDelays, m_timing.timers, this))
{
    connect(m_follower, &RunStreamFollower::eventApplied, this, &StorySetupPage::handleEvent);
    connect(m_follower, &RunStreamFollower::connectionChanged, this, &StorySetupPage::render);
    // A refusal sets only the message and leaves the draft's status alone, so a retry afterwards
    // reads that draft again unless it had already ended.
    connect(m_follower, &RunStreamFollower::refused, this, [this](const QString &message) {
        m_error = message;
        render();
    });
    // Once the follower gives up, the draft's state is read directly: it may have finished or
    // failed while no events were arriving.
    connect(m_follower, &RunStreamFollower::exhausted, this, [this] {
        render();
        fireAndForget(lcNewChat(), recoverDraft());
    });
    setObjectName(QStringLiteral("story-setup-page"));
    setSurface(this, "page");
    const PageScaffold scaffold = buildPageScaffold(this, {.title = QStringLiteral("故事设定"),
                                                           .backKey = QStringLiteral("story-back-button"),
                                                           .columnMaxWidth = formMaxWidth});
    QVBoxLayout *page = scaffold.layout;
    m_back = scaffold.bar.back;
    // Leaving is blocked while a confirmation runs, as that coroutine pops the page itself with
    // its result. render also disables the button; this check holds the rule for the click itself.
    connect(m_back, &QToolButton::clicked, this, [this] {
        if (!m_confirming)
            m_navigator.pop();
    });
    m_scroll = scaffold.scroll;
    m_scroll->setObjectName(QStringLiteral("story-setup-content"));
    QWidget *form = scaffold.column;
    form->setObjectName(QStringLiteral("story-setup-form"));
    auto *column = new QVBoxLayout(form);
    column->setContentsMargins(20, 8, 20, 32);
    column->setSpacing(16);

    // The status strip.
    m_strip = new BoxFrame(BoxFrame::Look::outlined, form);
    makeLiveText(m_strip);
    m_strip->setObjectName(QStringLiteral("story-stage-strip"));
    auto *stripRow = new QHBoxLayout(m_strip);
    stripRow->setContentsMargins(16, 12, 16, 12);
    stripRow->setSpacing(12);
    m_stripRing = new ProgressRing(18, 2, m_strip);
    stripRow->addWidget(m_stripRing, 0, Qt::AlignVCenter);
    m_stripIcon = new GlyphIcon(glyph::circleCheck, 18, m_strip);
    stripRow->addWidget(m_stripIcon, 0, Qt::AlignVCenter);
    m_stripLabel = makeLabel(QString(), TextRole::bodyMedium, Tone::normal, m_strip);
    m_stripLabel->setObjectName(QStringLiteral("story-stage-label"));
    stripRow->addWidget(m_stripLabel, 1);
    column->addWidget(m_strip);

    // The error box.
    m_errorBox = new BoxFrame(BoxFrame::Look::errorTint, form);
    m_errorBox->setObjectName(QStringLiteral("story-error"));
    auto *errorRow = new QHBoxLayout(m_errorBox);
    errorRow->setContentsMargins(14, 8, 8, 8);
    errorRow->setSpacing(10);
    auto *errorIcon = new GlyphIcon(glyph::circleAlert, 18, m_errorBox);
    errorIcon->setColorRole(QPalette::BrightText);
    errorRow->addWidget(errorIcon, 0, Qt::AlignVCenter);
    m_errorText = makeLabel(QString(), TextRole::bodyMedium, Tone::error, m_errorBox);
    m_errorText->setObjectName(QStringLiteral("story-error-text"));
    errorRow->addWidget(m_errorText, 1);
    auto *retryButton = new IconButton(retryGlyph, QStringLiteral("重试"), m_errorBox);
    retryButton->setObjectName(QStringLiteral("story-retry-button"));
    m_retry = retryButton;
    connect(retryButton, &QToolButton::clicked, this, &StorySetupPage::retry);
    errorRow->addWidget(retryButton, 0, Qt::AlignVCenter);
    column->addWidget(m_errorBox);

    // Until a version is loaded.
    m_waiting = new QWidget(form);
    m_waiting->setObjectName(QStringLiteral("story-generating"));
    auto *waitingLayout = new QVBoxLayout(m_waiting);
    waitingLayout->setContentsMargins(0, 48, 0, 48);
    waitingLayout->setSpacing(12);
    auto *waitingIcon = new GlyphIcon(waitingGlyph, 40, m_waiting);
    waitingIcon->setColorRole(QPalette::Highlight);
    waitingLayout->addWidget(waitingIcon, 0, Qt::AlignHCenter);
    m_waitingTitle = makeLabel(QString(), TextRole::titleLarge, Tone::normal, m_waiting);
    m_waitingTitle->setAlignment(Qt::AlignHCenter);
    waitingLayout->addWidget(m_waitingTitle);
    column->addWidget(m_waiting);

    // Once a version is loaded.
    m_review = new QWidget(form);
    m_review->setObjectName(QStringLiteral("story-review"));
    auto *reviewLayout = new QVBoxLayout(m_review);
    reviewLayout->setContentsMargins(0, 8, 0, 0);
    reviewLayout->setSpacing(14);
    reviewLayout->addWidget(
        makeLabel(QStringLiteral("检查故事设定"), TextRole::headlineSmall, Tone::normal, m_review));
    reviewLayout->addWidget(makeLabel(QStringLiteral("内容确认前不会创建正式会话。"), TextRole::bodyMedium,
                                      Tone::muted, m_review));
    // Appending in list order makes m_fields[i] match fieldSpecs()[i], which the validator below
    // and both content mappings rely on.
    for (const FieldSpec &spec : fieldSpecs()) {
        auto *field = new MultiLineTextField(spec.label, m_review);
        field->setMaxLength(spec.limit);
        field->setLineRange(2, 6);
        if (!spec.key.isEmpty())
            field->setKey(spec.key);
        reviewLayout->addWidget(field);
        m_fields.append(field);
    }
    // Trimming serves only the test: a scene of blanks or line breaks is rejected, while accepted
    // text is later sent as typed, with its outer spaces.
    m_fields[openingSceneField]->setValidator([](const QString &text) -> std::optional<QString> {
        if (text.trimmed().isEmpty())
            return QStringLiteral("请填写开场场景");
        return std::nullopt;
    });
    column->addWidget(m_review);
    column->addStretch(1);

    m_bottomBar = new QWidget(this);
    setSurface(m_bottomBar, "page");
    auto *bottom = new QVBoxLayout(m_bottomBar);
    bottom->setContentsMargins(0, 0, 0, 0);
    bottom->setSpacing(0);
    bottom->addWidget(new Divider(Qt::Horizontal, Divider::Tone::outlineVariant, m_bottomBar));
    auto *bottomRow = new QHBoxLayout;
    bottomRow->setContentsMargins(20, 12, 20, 16);
    bottomRow->addStretch(1);
    m_confirm = new MainActionButton(QStringLiteral("确认故事设定"), QStringLiteral("正在确认"), confirmGlyph,
                                     m_bottomBar);
    m_confirm->setObjectName(QStringLiteral("confirm-story-button"));
    connect(m_confirm, &QPushButton::clicked, this, [this] { fireAndForget(lcNewChat(), saveAndConfirm()); });
    bottomRow->addWidget(m_confirm);
    bottom->addLayout(bottomRow);
    page->addWidget(m_bottomBar);

    // The first render decides which of the waiting and review parts is visible. It touches nearly
    // all the widgets above, so it must come after the last of them is created.
    render();
}

// The flag is set before the follower is stopped, so anything stop() might trigger in the page
// already sees it as gone.
StorySetupPage::~StorySetupPage()
{
    // Whatever resumes from here on finds the page gone.
    m_disposed = true;
    m_follower->stop();
}

// Maps a server error code to the text for the user. A missing code becomes an empty string,
// matches nothing and gets the general message, as does an unlisted code; callers pass nullopt
// when an exception brought no code.
QString StorySetupPage::storyFailureMessage(const std::optional<QString> &errorCode)
{
    const QString code = errorCode.value_or(QString());
    if (code == QLatin1String("VERSION_CONFLICT"))
        return QStringLiteral("人格或模型设置已变更，请返回检查后重新生成。");
    if (code == QLatin1String("RATE_LIMITED"))
        return QStringLiteral("供应商限流，请稍后重新生成。");
    if (code == QLatin1String("PROVIDER_TIMEOUT"))
        return QStringLiteral("供应商响应超时，请稍后重新生成。");
    if (code == QLatin1String("PROVIDER_AUTH_FAILED"))
        return QStringLiteral("聊天服务认证失败，请检查 API Key。");
    if (code == QLatin1String("PROVIDER_INSUFFICIENT_BALANCE"))
        return QStringLiteral("聊天服务余额不足。");
    if (code == QLatin1String("PROVIDER_PROTOCOL_ERROR"))
        return QStringLiteral("供应商返回的故事格式不兼容。");
    return QStringLiteral("故事草案生成失败，已保留人格内容。");
}

// The order of the tests is the priority. A loaded version wins over everything, and a queued or
// running draft wins over a connection being restored: with status running during a reconnect the
// strip still reads "正在生成故事设定", not "正在恢复连接".
QString StorySetupPage::stageLabel() const
{
    if (m_version)
        return QStringLiteral("草案已生成");
    if (m_creating)
        return QStringLiteral("排队中");
    if (m_draft && m_draft->status == StoryDraftStatus::queued)
        return QStringLiteral("排队中");
    if (m_draft && m_draft->status == StoryDraftStatus::running)
        return QStringLiteral("正在生成故事设定");
    if (m_follower->isConnecting())
        return QStringLiteral("正在恢复连接");
    if (m_draft && m_draft->status == StoryDraftStatus::failed)
        return QStringLiteral("生成失败");
    if (m_draft && m_draft->status == StoryDraftStatus::unknown)
        return QStringLiteral("状态未知");
    return QStringLiteral("等待处理");
}

qint64 StorySetupPage::lastEventSeq() const
{
    return m_follower->lastEventSeq();
}

int StorySetupPage::reconnectAttempts() const
{
    return m_follower->reconnectAttempts();
}

bool StorySetupPage::isConnecting() const
{
    return m_follower->isConnecting();
}

bool StorySetupPage::hasSubscription() const
{
    return m_follower->isListening();
}

bool StorySetupPage::hasPendingReconnect() const
{
    return m_follower->isReconnectPending();
}

// Reads the form back in the order of fieldSpecs and is the counterpart of populate. A new field
// has to be added in all three places.
StoryBibleContent StorySetupPage::fieldContent() const
{
    StoryBibleContent content;
    content.worldRules = m_fields[0]->text();
    content.characterRelationships = m_fields[1]->text();
    content.timelineStart = m_fields[2]->text();
    content.openingScene = m_fields[3]->text();
    content.boundaries = m_fields[4]->text();
    content.narrativeGoal = m_fields[5]->text();
    return content;
}

void StorySetupPage::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    focusShownPage(this, m_version ? static_cast<QWidget *>(m_fields.first()) : m_scroll);
    // A widget gets a show event each time it becomes visible again. The flag keeps a second
    // showing from requesting another draft and throwing away the current one.
    if (m_started)
        return;
    m_started = true;
    fireAndForget(lcNewChat(), createDraft());
}

// Chooses between a new request and a look at the existing draft. After a failed creation there is
// no draft, so one is created; after a lost connection with status running, the same draft is read
// again and the work already done is kept.
void StorySetupPage::retry()
{
    if (!m_draft || draftEnded())
        fireAndForget(lcNewChat(), createDraft());
    else
        fireAndForget(lcNewChat(), recoverDraft());
}

bool StorySetupPage::draftEnded() const
{
    return m_draft && isFailedOrUnknown(m_draft->status);
}

// Needs m_draft to be set, since it dereferences it unchecked. Only the status changes; the id
// stays, so later reads still reach the same draft, and an error code carried by an event is not
// stored here.
StoryDraft StorySetupPage::copyDraft(StoryDraftStatus status) const
{
    StoryDraft copy = *m_draft;
    copy.status = status;
    return copy;
}

// Starts from a clean slate and requests a draft, then takes one of three ways by its status: load
// the finished version, show the failure, or follow the events.
QCoro::Task<void> StorySetupPage::createDraft()
{
    QPointer<StorySetupPage> self(this);
    // Stops following the previous draft before its state is dropped, so that late events of the
    // old one are not applied to the new one.
    m_follower->stop();
    m_creating = true;
    m_error.reset();
    m_draft.reset();
    m_version.reset();
    render();

    try {
        auto creating = m_chat.createStoryDraft({m_launch.persona, m_launch.connectionId, m_launch.modelId});
        StoryDraft draft = co_await std::move(creating);
        // The order matters: self becomes null when the page is destroyed, and m_disposed is a
        // member that may only be read while the page exists. The flag covers the time in which
        // the destructor is already running.
        if (!self || m_disposed)
            co_return;
        m_draft = std::move(draft);
        m_creating = false;
        if (m_draft->status == StoryDraftStatus::succeeded && m_draft->storyBibleVersionId) {
            render();
            fireAndForget(lcNewChat(), loadVersion(*m_draft->storyBibleVersionId));
        } else if (isFailedOrUnknown(m_draft->status)) {
            m_error = storyFailureMessage(m_draft->errorCode);
            render();
        } else {
            // No render is needed on this path, because connectEvents ends with one.
            connectEvents();
        }
    } catch (...) {
        logFailure(lcNewChat(), "story draft not created", std::current_exception());
        if (!self || m_disposed)
            co_return;
        m_creating = false;
        m_error = userTextOf(storyFailureMessage(std::nullopt));
        render();
    }
}

void StorySetupPage::connectEvents()
{
    // Does nothing without a draft to name or once a version is loaded.
    if (!m_draft || m_version)
        return;
    PersonaRepository *chat = &m_chat;
    // The id is copied into the stream factory, so a reconnect asks for this draft even if m_draft
    // is replaced. The second callback, by contrast, looks at the current members and turns false
    // on a loaded version, an ended draft or a closing page.
    const QString draftId = m_draft->id;
    // The page owns the follower, so neither runs after the page has gone.
    m_follower->follow([chat, draftId](qint64 after) { return chat->streamStoryDraftEvents(draftId, after); },
                       [this] { return !m_disposed && m_draft && !m_version && !draftEnded(); });
    render();
}

void StorySetupPage::handleEvent(const RunEvent &event)
{
    if (m_disposed || !m_draft)
        return;
    // An arriving event makes an earlier notice, such as that of a broken connection, outdated. A
    // failure event sets a new message below.
    m_error.reset();
    const RunEventKind kind = event.kind();
    if (std::holds_alternative<run_events::DraftStarted>(kind)) {
        m_draft = copyDraft(StoryDraftStatus::running);
    } else if (const auto *completed = std::get_if<run_events::DraftCompleted>(&kind)) {
        // The status is left as it was until loadVersion succeeds, so a running draft keeps the
        // strip's ring turning while the text is fetched.
        fireAndForget(lcNewChat(), loadVersion(completed->storyBibleVersionId));
    } else if (const auto *failed = std::get_if<run_events::DraftFailed>(&kind)) {
        // The status changes before stop(), so the follower's own condition for going on is
        // already false at that point.
        m_draft = copyDraft(StoryDraftStatus::failed);
        m_error = storyFailureMessage(failed->errorCode);
        m_follower->stop();
    }
    render();
}

// Reads the draft once instead of following events. A finished draft leads to loadVersion;
// otherwise the outcome goes into m_error, which brings up the retry button for a further read or
// a new draft.
QCoro::Task<void> StorySetupPage::recoverDraft()
{
    if (!m_draft)
        co_return;
    QPointer<StorySetupPage> self(this);
    try {
        auto reading = m_chat.getStoryDraft(m_draft->id);
        StoryDraft draft = co_await std::move(reading);
        if (!self || m_disposed)
            co_return;
        m_draft = std::move(draft);
        if (m_draft->status == StoryDraftStatus::succeeded && m_draft->storyBibleVersionId) {
            render();
            fireAndForget(lcNewChat(), loadVersion(*m_draft->storyBibleVersionId));
            co_return;
        }
        m_error =
            isFailedOrUnknown(m_draft->status) ? storyFailureMessage(m_draft->errorCode) : stillRunning();
    } catch (...) {
        logFailure(lcNewChat(), "story draft not read", std::current_exception());
        if (!self || m_disposed)
            co_return;
        m_error = userTextOf(storyFailureMessage(std::nullopt));
    }
    render();
}

QCoro::Task<void> StorySetupPage::loadVersion(QString versionId)
{
    QPointer<StorySetupPage> self(this);
    try {
        auto reading = m_chat.getStoryBibleVersion(versionId);
        StoryBibleVersion version = co_await std::move(reading);
        if (!self || m_disposed)
            co_return;
        // The fields are filled before m_version is set, as the version is what makes render show
        // the form.
        populate(version.content);
        // A reconnection already scheduled stays, and finds the version in place when it fires.
        m_follower->detach();
        m_version = std::move(version);
        if (m_draft)
            m_draft = copyDraft(StoryDraftStatus::succeeded);
    } catch (...) {
        logFailure(lcNewChat(), "story version not read", std::current_exception());
        if (!self || m_disposed)
            co_return;
        // m_version stays unset after a failure here, so the waiting part remains and the error
        // box offers a retry.
        m_error = userTextOf(storyFailureMessage(std::nullopt));
    }
    render();
}

void StorySetupPage::populate(const StoryBibleContent &content)
{
    // Same order as fieldSpecs: texts[3] is the opening scene and lands in m_fields[3]. The array
    // has six entries, so the loop below is valid only while there are no more than six fields.
    const QString texts[] = {content.worldRules,    content.characterRelationships,
                             content.timelineStart, content.openingScene,
                             content.boundaries,    content.narrativeGoal};
    for (int i = 0; i < m_fields.size(); ++i)
        m_fields[i]->setText(texts[i]);
}

QCoro::Task<void> StorySetupPage::saveAndConfirm()
{
    // Returns without effect when nothing is loaded, and ignores a second click while the first
    // confirmation is still waiting for an answer.
    if (!m_version || m_confirming)
        co_return;
    // Validation comes before any state changes, so a rejected form leaves the button and the back
    // arrow usable.
    if (!m_fields[openingSceneField]->validate())
        co_return;
    QPointer<StorySetupPage> self(this);
    m_confirming = true;
    m_error.reset();
    render();

    try {
        auto updating = m_chat.updateStoryBibleVersion(*m_version, fieldContent());
        StoryBibleVersion updated = co_await std::move(updating);
        if (!self || m_disposed)
            co_return;
        // The saved version is the loaded one from here on: a later confirmation must name it,
        // or its "if-match" would be stale.
        m_version = updated;
        // Confirms the version returned by the save, not the one loaded before it. The copy into
        // m_version has to come first, because this call moves updated away.
        auto confirming = m_chat.confirmStoryBibleVersion(std::move(updated));
        StoryBibleVersion confirmed = co_await std::move(confirming);
        if (!self || m_disposed)
            co_return;
        m_confirming = false;
        render();
        // The any holds a StoryBibleVersion, and whoever receives the result must cast to exactly
        // that type. The back button pops without a value, which tells the two ways of leaving
        // apart.
        m_navigator.pop(std::any(std::move(confirmed)));
        co_return;
    } catch (const Failure &) {
        logFailure(lcNewChat(), "story not confirmed", std::current_exception());
        if (self && !m_disposed)
            m_error = userTextOf(storyFailureMessage(std::nullopt));
    } catch (...) {
        // A fault of this program: the button comes back, and the fault is reported as such.
        if (self && !m_disposed) {
            m_confirming = false;
            render();
        }
        throw;
    }
    // Only the Failure branch gets here: success has returned and other exceptions were rethrown.
    // The text typed by the user stays in the fields, so the confirmation can be tried again.
    if (!self || m_disposed)
        co_return;
    m_confirming = false;
    render();
}

// Brings the widgets in line with the state and can be called at any time after construction. It
// starts no requests, so handlers may call it after each change, even twice in a row.
void StorySetupPage::render()
{
    const bool busy = m_creating || m_follower->isConnecting() ||
                      (m_draft && (m_draft->status == StoryDraftStatus::queued ||
                                   m_draft->status == StoryDraftStatus::running));
    // A loaded version ends the busy look even if the follower is still connecting, for instance
    // through a reconnection that was scheduled earlier.
    const bool showBusy = busy && !m_version;
    m_stripRing->setVisible(showBusy);
    m_stripIcon->setVisible(!showBusy);
    if (m_version) {
        m_stripIcon->setCodePoint(glyph::circleCheck);
        m_stripIcon->setColorRole(QPalette::Highlight);
    } else {
        m_stripIcon->setCodePoint(glyph::circleAlert);
        m_stripIcon->setColorRole(QPalette::BrightText);
    }
    const QString label = stageLabel();
    // render runs on events that may leave the stage unchanged. Comparing first keeps a screen
    // reader from being told the same label again.
    if (m_stripLabel->text() != label) {
        m_stripLabel->setText(label);
        announceLiveText(m_strip, label);
    }

    // Has to be read before the error box is hidden, because Qt moves the focus away from a widget
    // that disappears.
    const bool retryHadFocus = m_retry->hasFocus();
    m_errorBox->setVisible(m_error.has_value());
    m_errorText->setText(m_error.value_or(QString()));
    // Parks the focus on the content area, from where passFocusOn at the end can hand it on to the
    // first field once a version is loaded.
    if (retryHadFocus && !m_error)
        m_scroll->setFocus(Qt::OtherFocusReason);

    m_waiting->setVisible(!m_version);
    m_waitingTitle->setText(m_creating || m_error ? QStringLiteral("准备故事设定")
                                                  : QStringLiteral("正在整理故事设定"));
    m_review->setVisible(m_version.has_value());

    m_bottomBar->setVisible(m_version.has_value());
    m_confirm->setRunning(m_confirming);
    m_back->setEnabled(!m_confirming);
    // The content area held the focus while the story was being written: on to its first field, or
    // to the retry button after a failure.
    passFocusOn(m_scroll,
                m_version ? static_cast<QWidget *>(m_fields.first()) : (m_error ? m_retry : nullptr));
}

} // namespace ovrel

#include "moc_story_setup_page.cpp"

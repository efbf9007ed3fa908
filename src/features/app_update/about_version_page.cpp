/*
 * Shows the installed version and leads the user through checking for, downloading and installing
 * an update. What is on screen comes from one state value: engine signals, download steps and the
 * page's own actions each pass a new state to present(), and render() rebuilds the status block
 * and the release notes from it. The page follows the engine's signal from when it is shown until
 * it is destroyed or given another engine. Actions are coroutines that may set an interim state,
 * wait for the engine and then have to check that the page still exists before they touch it.
 */
#include "features/app_update/about_version_page.h"

#include "core/async.h"
#include "features/app_update/update_bytes.h"
#include "theme/styling.h"
#include "theme/theme_controller.h"
#include "widgets/accessibility.h"
#include "widgets/buttons.h"
#include "widgets/flow_layout.h"
#include "widgets/focus.h"
#include "widgets/glyph_icon.h"
#include "widgets/page_frame.h"
#include "widgets/plain_text.h"
#include "widgets/progress_ring.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>
#include <QVariantAnimation>

namespace ovrel {

namespace updateGlyph {
// Code points from Unicode's private use area: they mean these shapes only in the icon font, so
// text in another font cannot show them.
inline constexpr char32_t installed = 0xE129; // package
inline constexpr char32_t download = 0xE0B2;  // download
inline constexpr char32_t offered = 0xE089;   // cloud-download
inline constexpr char32_t ready = 0xE266;     // package-check
inline constexpr char32_t pause = 0xE12E;     // pause
inline constexpr char32_t restart = 0xE149;   // rotate-cw
inline constexpr char32_t tonight = 0xE11E;   // moon
} // namespace updateGlyph

namespace {

// A band with a thin rule above and below in the outline colour.
class RuledBand : public QWidget
{
public:
    // The extra pixel keeps the content clear of the rules: a padding of 18 gives margins of 19,
    // of which the rule takes the outermost pixel.
    RuledBand(int padding, QWidget *parent = nullptr) : QWidget(parent)
    {
        m_layout = new QVBoxLayout(this);
        m_layout->setContentsMargins(0, padding + 1, 0, padding + 1);
        m_layout->setSpacing(0);
    }
    QVBoxLayout *content() const { return m_layout; }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        // Read at each paint, so after a theme switch a repaint is enough for the rules.
        const QColor rule = currentTheme().colors().outline;
        painter.fillRect(QRect(0, 0, width(), 1), rule);
        painter.fillRect(QRect(0, height() - 1, width(), 1), rule);
    }

private:
    QVBoxLayout *m_layout;
};

// A bar without a known value: a segment that keeps moving across the track.
class MovingBar : public QWidget
{
public:
    // The animated value runs from 0 to 1 in 1.6 seconds, and a loop count of -1 repeats it
    // without end. Each new value only asks for a repaint; the position is worked out in
    // paintEvent().
    explicit MovingBar(QWidget *parent = nullptr) : QWidget(parent), m_motion(new QVariantAnimation(this))
    {
        setFixedHeight(6);
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
        m_motion->setStartValue(0.0);
        m_motion->setEndValue(1.0);
        m_motion->setDuration(1600);
        m_motion->setLoopCount(-1);
        connect(m_motion, &QVariantAnimation::valueChanged, this, [this] { update(); });
    }

protected:
    // The animation runs only while the bar is visible, so a hidden bar causes no repaints.
    void showEvent(QShowEvent *) override { m_motion->start(); }
    void hideEvent(QHideEvent *) override { m_motion->stop(); }
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        const QColor primary = currentTheme().colors().primary;
        QPainterPath track;
        track.addRoundedRect(QRectF(rect()), 3, 3);
        painter.fillPath(track, withOpacity(primary, 0.2));
        const double t = m_motion->currentValue().toDouble();
        // The segment is 35% of the width and travels from just outside the left end to just
        // outside the right end. For a width of 200 it is 70 wide and starts at -70 for t = 0, at
        // 65 for t = 0.5 and at 200 for t = 1, so the jump back to the beginning is not visible.
        const double segment = width() * 0.35;
        const double start = -segment + t * (width() + segment);
        // Cuts off the part of the segment beyond the ends and keeps the track's round corners
        // while it enters and leaves.
        painter.setClipPath(track);
        QPainterPath bar;
        bar.addRoundedRect(QRectF(start, 0, segment, height()), 3, 3);
        painter.fillPath(bar, primary);
    }

private:
    QVariantAnimation *m_motion;
};

// The filled dot before a release-note line.
class NoteDot : public QWidget
{
public:
    explicit NoteDot(QWidget *parent = nullptr) : QWidget(parent) { setFixedSize(5, 5); }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        painter.setBrush(currentTheme().colors().text);
        painter.drawEllipse(rect());
    }
};

// The phases no engine of this program produces are shown as `idle`.
UpdatePhase shownPhase(UpdatePhase phase)
{
    // Titles, messages, icons and buttons all go through this mapping, so they agree with each
    // other. The page's state keeps the phase it was given.
    switch (phase) {
    case UpdatePhase::paused:
    case UpdatePhase::rolledBack:
    case UpdatePhase::required:
        return UpdatePhase::idle;
    default:
        return phase;
    }
}

QString localMinute(const QDateTime &time)
{
    return time.toLocalTime().toString(QStringLiteral("yyyy-MM-dd HH:mm"));
}

// The day is that of the user's time zone: 23:30 UTC on the 3rd is shown as the 4th at UTC+8.
QString localDate(const QDateTime &time)
{
    return time.toLocalTime().toString(QStringLiteral("yyyy-MM-dd"));
}

} // namespace

// The installed version and channel; the channel label moves under the version when narrow.
class InstalledVersionSummary : public RuledBand
{
public:
    // The channel label has two possible places, the row beside the version and the layout
    // `m_below` under it. It starts in the row, which matches `m_isBelow` being false, and
    // resizeEvent() moves it between them.
    explicit InstalledVersionSummary(QWidget *parent) : RuledBand(18, parent)
    {
        auto *row = new QHBoxLayout;
        row->setContentsMargins(0, 0, 0, 0);
        row->setSpacing(0);
        m_icon = new GlyphIcon(updateGlyph::installed, 24, this);
        m_icon->setColorRole(QPalette::Highlight);
        row->addWidget(m_icon, 0, Qt::AlignVCenter);
        row->addSpacing(12);
        auto *column = new QVBoxLayout;
        column->setSpacing(0);
        QLabel *caption = makeLabel(QStringLiteral("当前版本"), TextRole::bodySmall, Tone::muted, this);
        caption->setWordWrap(false);
        column->addWidget(caption);
        m_version = makeLabel(QString(), TextRole::titleLarge, Tone::normal, this);
        m_version->setObjectName(QStringLiteral("installed-version"));
        // Short texts: without wrapping the row asks for no height-for-width.
        m_version->setWordWrap(false);
        column->addWidget(m_version);
        row->addLayout(column, 1);
        // A widget instead of plain layout spacing, because the gap has to disappear when the
        // label moves below.
        m_rowGap = new QWidget(this);
        m_rowGap->setFixedWidth(24);
        row->addWidget(m_rowGap);
        m_channel = makeLabel(QString(), TextRole::labelLarge, Tone::muted, this);
        m_channel->setObjectName(QStringLiteral("installed-channel"));
        m_channel->setWordWrap(false);
        row->addWidget(m_channel, 0, Qt::AlignVCenter);
        m_row = row;
        content()->addLayout(row);
        m_below = new QHBoxLayout;
        // The left margin of 36 is the icon's 24 plus the 12 beside it, so a channel label below
        // lines up with the version text.
        m_below->setContentsMargins(36, 0, 0, 0);
        content()->addLayout(m_below);
    }

    void setApplication(const InstalledApplication &application)
    {
        m_version->setText(application.displayVersion());
        // Every channel other than stable is labelled as the test version.
        m_channel->setText(application.channel == UpdateChannel::stable ? QStringLiteral("稳定版")
                                                                        : QStringLiteral("测试版"));
    }
    bool channelBelow() const { return m_isBelow; }

protected:
    void resizeEvent(QResizeEvent *event) override
    {
        RuledBand::resizeEvent(event);
        // Only crossing the threshold does any work. Without the early return the label would be
        // taken out and put back at each step of a resize.
        const bool below = AboutVersionPage::channelBelowVersion(width());
        if (below == m_isBelow)
            return;
        m_isBelow = below;
        if (below) {
            // The label leaves one layout before it enters the other. Its parent widget stays the
            // same throughout, so only its place in the layouts changes.
            m_row->removeWidget(m_channel);
            m_below->addWidget(m_channel, 0, Qt::AlignLeft);
        } else {
            m_below->removeWidget(m_channel);
            m_row->addWidget(m_channel, 0, Qt::AlignVCenter);
        }
        m_rowGap->setVisible(!below);
        // The 12 pixels above exist only while the label is there; otherwise the empty lower line
        // takes no height.
        m_below->setContentsMargins(36, below ? 12 : 0, 0, 0);
    }

private:
    GlyphIcon *m_icon;
    QLabel *m_version;
    QLabel *m_channel;
    QWidget *m_rowGap;
    QHBoxLayout *m_row;
    QHBoxLayout *m_below;
    bool m_isBelow = false;
};

// The engine must not be null here, since the first state is read from it. No signal is connected
// yet: that happens when the page is shown.
AboutVersionPage::AboutVersionPage(UpdateEngine *engine, Navigator *navigator, QWidget *parent)
    : QWidget(parent), m_engine(engine), m_navigator(navigator), m_state(engine->currentState())
{
    setSurface(this, "page");
    setAttribute(Qt::WA_StyledBackground);
    setAutoFillBackground(true);

    m_keptFocus = std::make_shared<KeptFocus>();
    const PageScaffold scaffold = buildPageScaffold(
        this, {.title = QStringLiteral("关于与版本"), .backKey = QStringLiteral("back-button")});
    QVBoxLayout *outer = scaffold.layout;
    connect(scaffold.bar.back, &QToolButton::clicked, this, &AboutVersionPage::goBack);

    auto *content = new QWidget;
    m_column = new QVBoxLayout(content);
    m_column->setContentsMargins(0, 0, 0, 0);
    m_column->setSpacing(0);
    m_summary = new InstalledVersionSummary(content);
    // The summary and the spacing after it are items 0 and 1 of the column. render() keeps exactly
    // these two and clears everything from index 2 on, so another fixed item here needs that
    // number changed as well.
    m_column->addWidget(m_summary);
    m_column->addSpacing(28);
    m_frame = new PageFrame(QStringLiteral("OvrelChat"),
                            QStringLiteral("查看当前版本，并在不打断聊天的情况下管理应用更新。"), {}, content,
                            840, this);
    outer->addWidget(m_frame, 1);
    // Has to come last, because it uses the summary, the column and the frame.
    render();
}

AboutVersionPage::~AboutVersionPage()
{
    stopFollowing();
}

// The first show starts the following; later shows find it running and leave it alone. Hiding the
// page does not end it, so a state that arrives meanwhile is already rendered when the page comes
// back.
void AboutVersionPage::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    if (!m_following && m_engine)
        follow(m_engine);
    // The first action of the update block takes the focus rather than the back button.
    QWidget *first = firstTabStop(m_status);
    focusShownPage(this, first ? first : m_frame);
}

void AboutVersionPage::changeEvent(QEvent *event)
{
    // The check for a status block covers palette changes that arrive during construction, before
    // the first render() has made one.
    QWidget::changeEvent(event);
    // Colours outside the palette's roles are taken again after a theme switch.
    if (event->type() == QEvent::PaletteChange && m_status)
        render();
}

// The current state is read as well, because whatever the engine emitted earlier did not reach the
// page. An existing connection is not dropped here: showEvent() calls this only when nothing is
// followed, and setEngine() stops the old following first.
void AboutVersionPage::follow(UpdateEngine *engine)
{
    m_engine = engine;
    m_following = true;
    m_state = engine->currentState();
    m_states = connect(engine, &UpdateEngine::stateChanged, this,
                       [this](const UpdateState &state) { present(state); });
    render();
}

// Ends the signal connection and the listening to a running download. It does not call
// cancelDownload(), so leaving the page is not a cancel. The download is taken out of the member
// before it is stopped, so a second call finds nothing left to stop.
void AboutVersionPage::stopFollowing()
{
    disconnect(m_states);
    if (auto download = std::exchange(m_download, nullptr))
        fireAndForget(download->stopListening());
    m_following = false;
}

// Setting the same engine again changes nothing. For a hidden page the new engine is only stored,
// and the next showEvent() follows it and takes its state.
void AboutVersionPage::setEngine(UpdateEngine *engine)
{
    if (engine == m_engine)
        return;
    stopFollowing();
    m_engine = engine;
    if (isVisible())
        follow(engine);
}

// Apart from the constructor and follow(), this is where the state gets replaced. Rendering
// follows at once, so the screen and `m_state` stay in step.
void AboutVersionPage::present(UpdateState state)
{
    m_state = std::move(state);
    render();
}

// Gives a fresh state with just the phase and the installed application, the latter from the last
// state once the engine is gone. Callers copy over what should survive, such as the release or the
// time of the last check. Whatever they leave out is cleared, for example an earlier failure.
UpdateState AboutVersionPage::built(UpdatePhase phase) const
{
    UpdateState state;
    state.phase = phase;
    state.application = m_engine ? m_engine->installedApplication() : m_state.application;
    state.installScheduled = false;
    return state;
}

// Keeps the release, because retry() can offer the download again only when the failed state still
// has one. The failure is the page's own code and not the engine's exception.
void AboutVersionPage::showActionFailure(UpdateFailureCode code)
{
    UpdateState state = built(UpdatePhase::failed);
    state.failure = UpdateFailure{code};
    state.release = m_state.release;
    state.totalBytes = m_state.totalBytes;
    state.lastCheckedAt = m_state.lastCheckedAt;
    present(std::move(state));
}

void AboutVersionPage::setDownloadState(const UpdateDownloadState &step)
{
    UpdateState state = built(phaseOf(step.phase));
    state.release = step.release;
    state.totalBytes = step.totalBytes;
    state.failure = step.failure;
    // Taken over from the state on screen; otherwise the line with the last check would vanish at
    // the first download step.
    state.lastCheckedAt = m_state.lastCheckedAt;
    present(std::move(state));
}

// Two codes have a text of their own. Every other code, and a failure that is missing, gets the
// general text.
QString AboutVersionPage::failureMessage(const std::optional<UpdateFailure> &failure)
{
    if (failure && failure->code == UpdateFailureCode::network)
        return QStringLiteral("网络连接中断，请确认网络后重试。");
    if (failure && failure->code == UpdateFailureCode::installationBusy)
        return QStringLiteral("安装文件正在被占用，请关闭相关程序后重试。");
    return QStringLiteral("暂时无法完成更新，请稍后重新检查。");
}

QString AboutVersionPage::phaseTitle(const UpdateState &state)
{
    switch (shownPhase(state.phase)) {
    case UpdatePhase::checking:
        return QStringLiteral("正在检查更新");
    case UpdatePhase::upToDate:
        return QStringLiteral("已是最新版本");
    case UpdatePhase::available:
        // Without a release the title ends after the fixed words.
        return QStringLiteral("发现新版本 ") + (state.release ? state.release->displayVersion() : QString());
    case UpdatePhase::downloading:
        return QStringLiteral("正在下载更新");
    case UpdatePhase::readyToInstall:
        return QStringLiteral("更新已准备好");
    case UpdatePhase::installing:
        return QStringLiteral("正在安装更新");
    case UpdatePhase::succeeded:
        return QStringLiteral("更新安装成功");
    case UpdatePhase::failed:
        return QStringLiteral("更新未完成");
    case UpdatePhase::unsupported:
        return QStringLiteral("此平台暂不支持应用内更新");
    // Covers `idle` and the phases that shownPhase() turns into it.
    default:
        return QStringLiteral("尚未检查更新");
    }
}

QString AboutVersionPage::phaseMessage(const UpdateState &state)
{
    switch (shownPhase(state.phase)) {
    case UpdatePhase::checking:
        return QStringLiteral("正在连接 OvrelChat 更新服务。");
    case UpdatePhase::upToDate:
        return QStringLiteral("当前稳定版本无需更新。");
    case UpdatePhase::available:
        return QStringLiteral("可以在后台下载，聊天和输入不会被打断。");
    case UpdatePhase::downloading:
        return QStringLiteral("进度按已下载的真实字节显示。");
    case UpdatePhase::readyToInstall:
        return QStringLiteral("保存好当前内容后，可以重启完成安装。");
    case UpdatePhase::installing:
        return QStringLiteral("应用将重新启动，请不要关闭更新程序。");
    case UpdatePhase::succeeded:
        return QStringLiteral("OvrelChat 已完成更新。");
    case UpdatePhase::failed:
        return failureMessage(state.failure);
    case UpdatePhase::unsupported:
        return QStringLiteral("请通过当前平台的正式发布渠道获取新版 OvrelChat。");
    default:
        return QStringLiteral("手动检查不会影响当前会话或正在输入的内容。");
    }
}

// Builds the status block and the notes anew for each state; only the summary is updated in place.
// The order matters: the focus has to be noted while the old blocks still hold it and can be given
// back only once the new ones are shown.
void AboutVersionPage::render()
{
    m_summary->setApplication(m_state.application);
    // A focused control of the blocks that leave comes back by its key, so the focus never falls to
    // the back button; while it is missing (检查更新 during the check) the page holds it.
    QWidget *content = m_column->parentWidget();
    m_keptFocus->keep(content, m_frame);
    // Old blocks may be inside their own button's click: they go later.
    for (QWidget *old : {m_status, m_notes}) {
        if (!old)
            continue;
        old->hide();
        // deleteLater() leaves the old block among the children until control returns to the event
        // loop. Without its name, a lookup by name in the meantime cannot find the old block
        // instead of the new one.
        old->setObjectName(QString());
        m_column->removeWidget(old);
        old->deleteLater();
    }
    m_notes = nullptr;
    // With the blocks taken out, only spacing is left behind the first two items. After a state
    // with a release that is the gap of 28 between status and notes. takeAt() passes ownership to
    // the caller, so each item is deleted here.
    while (m_column->count() > 2) {
        QLayoutItem *item = m_column->takeAt(2);
        delete item;
    }
    m_status = buildStatus();
    m_column->addWidget(m_status);
    // Shown now rather than on the layout's next turn, so the new block is there at once.
    m_status->show();
    if (m_state.release) {
        m_column->addSpacing(28);
        m_notes = buildReleaseNotes(*m_state.release);
        m_column->addWidget(m_notes);
        m_notes->show();
    }
    const UpdatePhase phase = shownPhase(m_state.phase);
    // Neither phase has buttons, so a focused control that is missing now can be expected back
    // when the work ends.
    const bool working = phase == UpdatePhase::checking || phase == UpdatePhase::installing;
    if (m_keptFocus->isWaiting() && !m_keptFocus->restore(content, m_frame, working))
        if (QWidget *first = firstTabStop(m_status))
            first->setFocus(Qt::OtherFocusReason);
}

// Returns the block without a parent; render() puts it into the column, which gives it one. The
// texts, the icon and the buttons are all derived from the same mapped phase.
QWidget *AboutVersionPage::buildStatus()
{
    const UpdatePhase phase = shownPhase(m_state.phase);
    const QString title = phaseTitle(m_state);
    auto *band = new RuledBand(20);
    // A live text made anew with each state: read out only when its words change.
    makeLiveText(band);
    band->setObjectName(QStringLiteral("update-state-") + valueName(phase));
    band->setAccessibleDescription(phaseMessage(m_state));
    const QString spoken = title + QChar(0xFF1A) + phaseMessage(m_state);
    // The exchange stores the new words in any case, so each block is compared with the one just
    // before it. A different title or message is enough to have it read out again.
    if (spoken == std::exchange(m_announcedStatus, spoken))
        keepLiveTextQuiet(band);
    announceLiveText(band, title);
    QVBoxLayout *layout = band->content();

    auto *row = new QHBoxLayout;
    row->setSpacing(0);
    if (phase == UpdatePhase::checking || phase == UpdatePhase::installing) {
        // 2.5 stroke drawn as the ring's nearest whole width.
        auto *ring = new ProgressRing(28, 3, band);
        row->addWidget(ring, 0, Qt::AlignTop);
    } else {
        // The info sign stays for phases without a case below, such as `idle` and `unsupported`.
        char32_t code = glyph::info;
        switch (phase) {
        case UpdatePhase::upToDate:
        case UpdatePhase::succeeded:
            code = glyph::circleCheck;
            break;
        case UpdatePhase::available:
        case UpdatePhase::downloading:
            code = updateGlyph::offered;
            break;
        case UpdatePhase::readyToInstall:
            code = updateGlyph::ready;
            break;
        case UpdatePhase::failed:
            code = glyph::circleAlert;
            break;
        default:
            break;
        }
        auto *icon = new GlyphIcon(code, 28, band);
        icon->setObjectName(QStringLiteral("update-state-icon"));
        // These are fixed colours and not palette roles, so the icon does not follow a theme
        // switch by itself. This is why changeEvent() renders again.
        const OvrelColorScheme &colors = currentTheme().colors();
        if (phase == UpdatePhase::failed)
            icon->setColor(colors.error);
        else if (phase == UpdatePhase::available || phase == UpdatePhase::downloading ||
                 phase == UpdatePhase::readyToInstall)
            icon->setColor(colors.secondary);
        else
            icon->setColor(colors.primary);
        row->addWidget(icon, 0, Qt::AlignTop);
    }
    row->addSpacing(14);
    auto *texts = new QVBoxLayout;
    texts->setSpacing(0);
    QLabel *titleLabel = makeLabel(title, TextRole::titleLarge, Tone::normal, band);
    titleLabel->setObjectName(QStringLiteral("update-state-title"));
    texts->addWidget(titleLabel);
    texts->addSpacing(4);
    QLabel *message = makeLabel(phaseMessage(m_state), TextRole::bodyMedium, Tone::muted, band);
    message->setObjectName(QStringLiteral("update-state-message"));
    texts->addWidget(message);
    row->addLayout(texts, 1);
    layout->addLayout(row);

    if (phase == UpdatePhase::downloading) {
        layout->addSpacing(20);
        auto *progress = new QWidget(band);
        progress->setAccessibleName(QStringLiteral("正在下载更新"));
        auto *progressLayout = new QVBoxLayout(progress);
        progressLayout->setContentsMargins(0, 0, 0, 0);
        progressLayout->setSpacing(8);
        auto *bar = new MovingBar(progress);
        bar->setObjectName(QStringLiteral("update-download-progress"));
        progressLayout->addWidget(bar);
        // The total size is optional in the state; without it the text ends after its first part.
        // The same text also serves as the accessible description of the progress block.
        const QString text = m_state.totalBytes ? QStringLiteral("已下载字节暂不可用 · 总大小 ") +
                                                      formatUpdateBytes(*m_state.totalBytes)
                                                : QStringLiteral("已下载字节暂不可用");
        QLabel *bytes = makeLabel(text, TextRole::bodySmall, Tone::muted, progress);
        bytes->setObjectName(QStringLiteral("update-byte-progress"));
        progressLayout->addWidget(bytes);
        progress->setAccessibleDescription(text);
        layout->addWidget(progress);
    }
    if (m_state.lastCheckedAt) {
        layout->addSpacing(14);
        QLabel *checked = makeLabel(QStringLiteral("上次检查：") + localMinute(*m_state.lastCheckedAt),
                                    TextRole::bodySmall, Tone::muted, band);
        checked->setObjectName(QStringLiteral("update-last-checked"));
        layout->addWidget(checked);
    }
    // A phase without buttons gives null, and then the spacing is left out too. The row comes
    // without a parent and is handed to the band here.
    if (QWidget *actions = buildActions()) {
        layout->addSpacing(20);
        actions->setParent(band);
        layout->addWidget(actions);
    }
    return band;
}

// Collects the buttons of the shown phase as data and then creates them in one loop, so that name,
// icon and click handling are set up the same way for each. The first entry is also the first tab
// stop, which showEvent() and render() may focus.
QWidget *AboutVersionPage::buildActions()
{
    struct Action
    {
        ButtonKind kind;
        QString text;
        char32_t glyph; // 0: none
        // Becomes the button's object name. It has to stay the same over rebuilds and differ from
        // the other names in the row, because the focus finds its way back by it.
        const char *key;
        std::function<void()> run;
    };
    std::vector<Action> actions;
    const auto checkAction = [this] { fireAndForget(check()); };
    switch (shownPhase(m_state.phase)) {
    case UpdatePhase::idle:
    case UpdatePhase::upToDate:
    case UpdatePhase::succeeded:
        actions.push_back({ButtonKind::filled, QStringLiteral("检查更新"), glyph::refresh,
                           "check-update-button", checkAction});
        break;
    case UpdatePhase::available:
        // The release is read from the state at the moment of the click, not when the button is
        // made.
        actions.push_back({ButtonKind::filled, QStringLiteral("下载更新"), updateGlyph::download,
                           "download-update-button",
                           [this] { fireAndForget(startDownload(m_state.release)); }});
        break;
    case UpdatePhase::downloading:
        actions.push_back({ButtonKind::outlined, QStringLiteral("暂停"), updateGlyph::pause,
                           "pause-update-button", [this] { fireAndForget(pauseDownload()); }});
        actions.push_back({ButtonKind::text, QStringLiteral("取消"), glyph::close, "cancel-update-button",
                           [this] { fireAndForget(cancelDownload()); }});
        break;
    case UpdatePhase::readyToInstall:
        actions.push_back({ButtonKind::filled, QStringLiteral("立即重启更新"), updateGlyph::restart,
                           "install-update-now-button", [this] { fireAndForget(relaunchAndApply()); }});
        actions.push_back({ButtonKind::outlined, QStringLiteral("今晚提醒"), updateGlyph::tonight,
                           "remind-update-tonight-button", [this] { fireAndForget(scheduleInstall()); }});
        actions.push_back({ButtonKind::text, QStringLiteral("稍后"), 0, "install-update-on-restart-button",
                           [this] { fireAndForget(scheduleInstall()); }});
        break;
    case UpdatePhase::failed: {
        // The same condition as in retry(), so the label says what the click will do: download
        // again when the failure allows it and a release is known, otherwise check again.
        const bool download = m_state.failure && m_state.failure->canRetryDownload() && m_state.release;
        actions.push_back({ButtonKind::filled,
                           download ? QStringLiteral("重试下载") : QStringLiteral("重新检查"), glyph::refresh,
                           "retry-update-button", [this] { retry(); }});
        break;
    }
    // Checking, installing and unsupported end here without a button.
    default:
        break;
    }
    if (actions.empty())
        return nullptr;
    auto *row = new QWidget;
    auto *flow = new FlowLayout(row, 10, 10);
    flow->setContentsMargins(0, 0, 0, 0);
    for (const Action &action : actions) {
        auto *button = new OvrelButton(action.kind, action.text, row);
        button->setObjectName(QString::fromLatin1(action.key));
        if (action.glyph)
            button->setGlyph(action.glyph);
        // The function is copied into the connection, because the list of actions is gone when
        // this method returns. With the page as context, the connection ends with it.
        connect(button, &QPushButton::clicked, this, action.run);
        flow->addWidget(button);
    }
    return row;
}

// Reads the release only while building and keeps no reference to it, so a later state can replace
// it freely.
QWidget *AboutVersionPage::buildReleaseNotes(const UpdateRelease &release)
{
    auto *block = new QWidget;
    block->setObjectName(QStringLiteral("update-release-notes"));
    auto *layout = new QVBoxLayout(block);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(makeLabel(QStringLiteral("版本说明"), TextRole::titleLarge, Tone::normal, block));
    layout->addSpacing(12);
    auto *band = new RuledBand(16, block);
    QVBoxLayout *inner = band->content();
    inner->addWidget(makeLabel(QStringLiteral("OvrelChat ") + release.displayVersion(), TextRole::titleLarge,
                               Tone::normal, band));
    inner->addSpacing(4);
    QLabel *facts = makeLabel(formatUpdateBytes(release.sizeBytes) + QStringLiteral(" · ") +
                                  localDate(release.discoveredAt),
                              TextRole::bodySmall, Tone::muted, band);
    facts->setObjectName(QStringLiteral("update-release-facts"));
    inner->addWidget(facts);
    // A release without notes ends its band after the line with size and date, with no empty gap
    // below.
    if (!release.notes.isEmpty()) {
        inner->addSpacing(14);
        for (const QString &line : release.notes) {
            auto *row = new QHBoxLayout;
            row->setContentsMargins(0, 0, 0, 8);
            row->setSpacing(0);
            auto *dotColumn = new QVBoxLayout;
            // The margin of 8 lowers the 5 pixel dot to the first line of its note. The stretch
            // under it keeps it there when the note wraps onto several lines.
            dotColumn->setContentsMargins(0, 8, 0, 0);
            dotColumn->addWidget(new NoteDot(band));
            dotColumn->addStretch(1);
            row->addLayout(dotColumn);
            row->addSpacing(10);
            QLabel *text = makeLabel(line, TextRole::bodyMedium, Tone::normal, band);
            text->setObjectName(QStringLiteral("update-release-note"));
            row->addWidget(text, 1);
            inner->addLayout(row);
        }
    }
    layout->addWidget(band);
    return block;
}

// With nothing to return to in the navigator, the button leads to "/me" instead of doing nothing.
void AboutVersionPage::goBack()
{
    if (m_navigator->canPop())
        m_navigator->pop();
    else
        m_navigator->go(QStringLiteral("/me"));
}

// The awaited counterpart of what stopFollowing() does without waiting. The member is emptied
// before the wait and the page is not touched after it, so this may finish after the page is gone.
// A failure goes to the caller, where cancelDownload() catches it.
QCoro::Task<void> AboutVersionPage::stopListeningToDownload()
{
    if (auto download = std::exchange(m_download, nullptr))
        co_await download->stopListening();
}

QCoro::Task<void> AboutVersionPage::check()
{
    // Both the page and the engine can be destroyed during the wait, so both are held as guarded
    // pointers that turn null.
    QPointer<AboutVersionPage> self(this);
    QPointer<UpdateEngine> engine = m_engine;
    if (!engine)
        co_return;
    // A new check supersedes the download this page followed: its end would say nothing of the
    // release the check returns.
    if (auto previous = std::exchange(m_download, nullptr))
        fireAndForget(previous->stopListening());
    // Shown before the wait, so the click has an effect at once and the check button is gone while
    // the check runs. The time of the last check stays visible meanwhile.
    UpdateState checking = built(UpdatePhase::checking);
    checking.lastCheckedAt = m_state.lastCheckedAt;
    present(std::move(checking));
    std::optional<UpdateCheckResult> result;
    // Any exception leaves `result` empty, and the test after the wait handles it. The page shows
    // it as a network failure, whatever the cause was.
    try {
        result = co_await engine->check();
    } catch (...) {
    }
    // Has to be the first step after the wait, because everything below uses members of the page.
    if (!self)
        co_return;
    if (!result) {
        showActionFailure(UpdateFailureCode::network);
        co_return;
    }
    // An engine that emitted its result has already replaced `checking`.
    if (m_state.phase != UpdatePhase::checking)
        co_return;
    // Reached when the engine emitted no state of its own: the page then derives the phase from
    // the result's disposition.
    UpdateState state = built(phaseOf(result->disposition));
    state.release = result->release;
    state.lastCheckedAt = result->checkedAt;
    present(std::move(state));
}

QCoro::Task<void> AboutVersionPage::startDownload(UpdateReleasePtr release)
{
    // Not waited for: a download the engine cannot cancel may run on long after a pause that failed
    // and a new check, and this click must show at once. The engine joins it for the same release.
    if (auto previous = std::exchange(m_download, nullptr))
        fireAndForget(previous->stopListening());
    // The release is this method's own copy of the pointer. present() replaces the state the
    // caller took it from, and the engine must still get the same release afterwards.
    if (!m_engine || !release)
        co_return;
    QPointer<AboutVersionPage> self(this);
    UpdateState downloading = built(UpdatePhase::downloading);
    downloading.release = release;
    downloading.totalBytes = release->sizeBytes;
    downloading.lastCheckedAt = m_state.lastCheckedAt;
    present(std::move(downloading));
    // The callbacks hold the guarded pointer rather than `this`, since the download can report
    // after the page is gone. A step becomes a new state, and an error of the download is shown as
    // a network failure.
    UpdateDownloadListener listener;
    listener.onStep = [self](const UpdateDownloadState &step) {
        if (self)
            self->setDownloadState(step);
    };
    listener.onError = [self](const UpdateEngineException &) {
        if (self)
            self->showActionFailure(UpdateFailureCode::network);
    };
    // This method does not wait for the download: it ends here and progress arrives through the
    // listener. The previous download was taken out at the top, so the member holds at most the
    // one that is followed now.
    m_download = m_engine->download(release, std::move(listener));
}

// Sets no state when the pause succeeds; the next state has to come from the engine or from a
// download step. A missing engine counts as a failure, the same as an exception.
QCoro::Task<void> AboutVersionPage::pauseDownload()
{
    QPointer<AboutVersionPage> self(this);
    QPointer<UpdateEngine> engine = m_engine;
    bool failed = !engine;
    try {
        if (engine)
            co_await engine->pauseDownload();
    } catch (...) {
        failed = true;
    }
    if (self && failed)
        showActionFailure(UpdateFailureCode::unknown);
}

QCoro::Task<void> AboutVersionPage::cancelDownload()
{
    QPointer<AboutVersionPage> self(this);
    QPointer<UpdateEngine> engine = m_engine;
    bool failed = !engine;
    try {
        // Listening ends first, so that steps set off by the cancel no longer reach the page and
        // cannot replace the state set below. Up to the test of `self` only local pointers are
        // used after this wait, so the cancel still goes out when the page is destroyed in
        // between.
        co_await stopListeningToDownload();
        if (engine)
            co_await engine->cancelDownload();
    } catch (...) {
        failed = true;
    }
    if (!self)
        co_return;
    if (failed) {
        showActionFailure(UpdateFailureCode::unknown);
        co_return;
    }
    // The release is kept, so the download button can start it again.
    UpdateState available = built(UpdatePhase::available);
    available.release = m_state.release;
    available.lastCheckedAt = m_state.lastCheckedAt;
    present(std::move(available));
}

// Decides by the state at the moment of the click. A failure that allows it goes straight back to
// the download; one without a release, or one that does not allow it, starts with a new check.
void AboutVersionPage::retry()
{
    if (m_state.failure && m_state.failure->canRetryDownload() && m_state.release)
        fireAndForget(startDownload(m_state.release));
    else
        fireAndForget(check());
}

// Does nothing without a release. Success leaves the page as it is, while an exception or a
// missing engine is shown as a busy installation.
QCoro::Task<void> AboutVersionPage::scheduleInstall()
{
    if (!m_state.release)
        co_return;
    QPointer<AboutVersionPage> self(this);
    QPointer<UpdateEngine> engine = m_engine;
    bool failed = !engine;
    try {
        if (engine)
            co_await engine->applyOnRestart();
    } catch (...) {
        failed = true;
    }
    if (self && failed)
        showActionFailure(UpdateFailureCode::installationBusy);
}

QCoro::Task<void> AboutVersionPage::relaunchAndApply()
{
    // Copied before present() replaces the state, because the engine call and the final state both
    // need it.
    const UpdateReleasePtr release = m_state.release;
    if (!release)
        co_return;
    QPointer<AboutVersionPage> self(this);
    QPointer<UpdateEngine> engine = m_engine;
    UpdateState installing = built(UpdatePhase::installing);
    installing.release = release;
    installing.totalBytes = m_state.totalBytes;
    installing.lastCheckedAt = m_state.lastCheckedAt;
    // Shown before the engine is asked. This also takes the install buttons away, so a second
    // click cannot start the installation twice.
    present(std::move(installing));
    bool failed = !engine;
    try {
        if (engine)
            co_await engine->relaunchAndApply(release);
    } catch (...) {
        failed = true;
    }
    // The application may be shutting down during this wait, so the page is tested before either
    // outcome is shown.
    if (!self)
        co_return;
    if (failed) {
        // Replaces the failed state the engine has just emitted with the page's own code.
        showActionFailure(UpdateFailureCode::installationBusy);
        co_return;
    }
    // A state the engine emitted during the wait takes precedence. Only when `installing` is still
    // in place does the page report the success itself.
    if (m_state.phase != UpdatePhase::installing)
        co_return;
    UpdateState succeeded = built(UpdatePhase::succeeded);
    succeeded.release = release;
    succeeded.lastCheckedAt = m_state.lastCheckedAt;
    present(std::move(succeeded));
}

} // namespace ovrel

#include "moc_about_version_page.cpp"

/*
 * Shows the devices signed in to the account and signs them out, one at a time or all others
 * together. The first showEvent() starts load(), which fills m_sessions or m_error, and rebuild()
 * then replaces the page body with a loading, error or list view. The revoke flows ask for
 * confirmation, mark what is running, call the repository and run load() again, so the list comes
 * from the service and is not edited locally. All flows are coroutines that test a QPointer to the
 * page after suspending.
 */
#include "features/account_security/device_management_page.h"

#include "core/async.h"
#include "core/log_categories.h"
#include "features/account_security/account_security_exception.h"
#include "features/account_security/account_security_repository.h"
#include "features/account_security/account_security_views.h"
#include "navigation/navigator.h"
#include "theme/styling.h"
#include "theme/theme_controller.h"
#include "widgets/buttons.h"
#include "widgets/focus.h"
#include "widgets/glyph_icon.h"
#include "widgets/plain_text.h"
#include "widgets/progress_ring.h"
#include "widgets/snack_bar_host.h"

#include <QAbstractButton>
#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>
#include <array>

namespace ovrel {
namespace {

// By the platform's position: android, web, windows.
constexpr std::array<char32_t, 3> kPlatformGlyphs{account_glyph::android, account_glyph::web,
                                                  account_glyph::windows};
// Indexed by the same platform value as kPlatformGlyphs, so a new platform needs an entry at the
// same position in both arrays.
constexpr std::array<const char *, 3> kPlatformLabels{"Android", "Web", "Windows"};

QLabel *statusLabel(const QString &label, bool highlighted)
{
    QLabel *status = makeLabel(label, TextRole::labelLarge, highlighted ? Tone::primary : Tone::muted);
    // Keeps a mark on one line when both marks share the row of a narrow tile.
    status->setWordWrap(false);
    return status;
}

// Builds one device's tile. An empty onRevoke leaves out the sign-out control altogether, and
// revoking has no effect then.
QWidget *deviceTile(const DeviceSession &session, bool revoking, std::function<void()> onRevoke)
{
    auto *box = new FramedBox;
    box->setObjectName(QStringLiteral("device-tile-") + session.deviceId);
    auto *row = new QHBoxLayout(box);
    row->setContentsMargins(16, 14, 12, 14);
    row->setSpacing(14);
    // The enum value is used directly as an index, so it has to lie between 0 and 2.
    const auto position = static_cast<std::size_t>(session.platform);
    auto *icon = new GlyphIcon(kPlatformGlyphs[position], 24, box);
    icon->setColorRole(QPalette::Highlight);
    row->addWidget(icon, 0, Qt::AlignTop);

    auto *texts = new QVBoxLayout;
    texts->setSpacing(4);
    texts->addWidget(makeLabel(session.deviceName, TextRole::bodyLarge, Tone::normal, box));
    texts->addWidget(
        makeLabel(QString::fromLatin1(kPlatformLabels[position]) + QStringLiteral(" · ") + session.appVersion,
                  TextRole::bodySmall, Tone::muted, box));
    if (session.current || session.revoked) {
        auto *marks = new QHBoxLayout;
        marks->setSpacing(12);
        // The two marks are independent and stand side by side if both apply. The labels have no
        // parent yet; they get the box as parent when the layouts are joined to its row below.
        if (session.current)
            marks->addWidget(statusLabel(QStringLiteral("当前设备"), true));
        if (session.revoked)
            marks->addWidget(statusLabel(QStringLiteral("已退出"), false));
        marks->addStretch(1);
        texts->addLayout(marks);
    }
    texts->addWidget(makeLabel(QStringLiteral("最近活动：") + formatMonthDayTime(session.lastSeenAt),
                               TextRole::bodySmall, Tone::muted, box));
    row->addLayout(texts, 1);

    if (onRevoke) {
        const QString key = QStringLiteral("revoke-device-") + session.deviceId;
        // The ring takes the button's place while the sign-out runs. The button is still created
        // under its usual name, but disabled and hidden, so it can be found by that name without
        // being usable.
        if (revoking) {
            auto *ring = new ProgressRing(20, 2, box);
            ring->setObjectName(key + QStringLiteral("-progress"));
            auto *button = new IconButton(account_glyph::signOut, QStringLiteral("远程退出"), box);
            button->setObjectName(key);
            button->setEnabled(false);
            button->hide();
            row->addWidget(button);
            row->addWidget(ring, 0, Qt::AlignVCenter);
        } else {
            auto *button = new IconButton(account_glyph::signOut, QStringLiteral("远程退出"), box);
            button->setObjectName(key);
            // The box is the context object, so the connection ends together with the tile; the
            // lambda keeps its own copy of the callback.
            QObject::connect(button, &QAbstractButton::clicked, box, [onRevoke] { onRevoke(); });
            row->addWidget(button, 0, Qt::AlignVCenter);
        }
    }
    return box;
}

QWidget *errorState(const QString &message, std::function<void()> onRetry)
{
    auto *box = new QWidget;
    auto *column = new QVBoxLayout(box);
    column->setContentsMargins(0, 48, 0, 48);
    column->setSpacing(12);
    auto *icon = new GlyphIcon(account_glyph::error, 32, box);
    icon->setThemeColor(&OvrelColorScheme::error);
    column->addWidget(icon, 0, Qt::AlignHCenter);
    QLabel *label = makeLabel(message, TextRole::bodyMedium, Tone::normal, box);
    label->setObjectName(QStringLiteral("devices-error-message"));
    label->setAlignment(Qt::AlignHCenter);
    column->addWidget(label);
    auto *retry = new OvrelButton(ButtonKind::outlined, QStringLiteral("重试"), box);
    retry->setObjectName(QStringLiteral("devices-retry-button"));
    // Retrying leads to load(), whose rebuild() replaces this box during the click; that works
    // because the old body is deleted later, not at once.
    QObject::connect(retry, &QPushButton::clicked, box, [onRetry] { onRetry(); });
    column->addWidget(retry, 0, Qt::AlignHCenter);
    return box;
}

QWidget *loadingState()
{
    auto *box = new QWidget;
    auto *column = new QVBoxLayout(box);
    column->setContentsMargins(0, 64, 0, 64);
    auto *ring = new ProgressRing(32, 3, box);
    ring->setObjectName(QStringLiteral("devices-loading"));
    column->addWidget(ring, 0, Qt::AlignHCenter);
    return box;
}

} // namespace

DeviceManagementPage::DeviceManagementPage(AccountSecurityRepository *repository, Navigator *navigator,
                                           QWidget *parent)
    : QWidget(parent), m_repository(repository), m_navigator(navigator)
{
    setSurface(this, "page");
    const PageScaffold scaffold = buildPageScaffold(
        this, accountPageScaffold(QStringLiteral("设备管理"), QStringLiteral("devices-back-button")));
    connect(scaffold.bar.back, &QAbstractButton::clicked, this, [this] {
        if (m_navigator)
            m_navigator->pop();
    });
    m_scroll = scaffold.scroll;
    m_bodyLayout = new QVBoxLayout(scaffold.column);
    m_bodyLayout->setContentsMargins(accountColumnMargins);
    m_snackBars = new SnackBarHost(this);
    // Shows a first body without asking the service; the request waits for the first showEvent().
    rebuild();
}

// Counts the sessions that can still be signed out from here. With the current device, one revoked
// device and one other signed-in device the result is 1. buildList() uses the same condition for
// the button on each tile.
int DeviceManagementPage::otherSignedInCount(const QList<DeviceSession> &sessions)
{
    int count = 0;
    for (const DeviceSession &session : sessions)
        count += !session.current && !session.revoked ? 1 : 0;
    return count;
}

void DeviceManagementPage::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    focusShownPage(this, m_scroll);
    // The exchange returns the old value, so only the first show starts a load; coming back to the
    // page keeps the list it has.
    if (!std::exchange(m_started, true))
        fireAndForget(load());
}

// Fetches the sessions for the first show, the retry button and both revoke flows. A failed
// request ends up in m_error and is not thrown on, so a flow awaiting this continues either way.
QCoro::Task<void> DeviceManagementPage::load()
{
    QPointer<DeviceManagementPage> self(this);
    m_loading = true;
    m_error.reset();
    rebuild();
    try {
        auto listing = m_repository->listDeviceSessions();
        QList<DeviceSession> sessions = co_await std::move(listing);
        if (!self)
            co_return;
        // Replaced only on success. After a failure the old sessions stay in the member, but
        // rebuild() shows the error view instead of them.
        m_sessions = std::move(sessions);
    } catch (...) {
        const QString failureText = caughtAccountFailureText("devices not loaded");
        if (!self)
            co_return;
        m_error = failureText;
    }
    m_loading = false;
    rebuild();
}

// Takes the session by value: the coroutine outlives the call, and load() replaces the list the
// session came from.
QCoro::Task<void> DeviceManagementPage::revoke(DeviceSession session)
{
    QPointer<DeviceManagementPage> self(this);
    auto asking = askConfirmation(this, QStringLiteral("退出这台设备？"),
                                  session.deviceName + QStringLiteral(" 将需要重新登录。"),
                                  QStringLiteral("远程退出"), QStringLiteral("confirm-revoke-device-button"));
    const bool confirmed = co_await std::move(asking);
    if (!confirmed || !self)
        co_return;
    // Set after the confirmation, so a cancelled dialog leaves no mark. The rebuild turns this
    // device's button into a ring.
    m_revokingDeviceId = session.deviceId;
    rebuild();
    try {
        auto revoking = m_repository->revokeDeviceSession(session.deviceId);
        co_await std::move(revoking);
    } catch (...) {
        const QString failureText = caughtAccountFailureText("device not signed out");
        if (!self)
            co_return;
        m_revokingDeviceId.reset();
        rebuild();
        m_snackBars->showMessage(failureText, SnackBarMode::queue);
        co_return;
    }
    if (!self)
        co_return;
    // The mark is kept during the reload, so the device does not offer its button again before the
    // fresh list is there.
    auto reload = load();
    co_await std::move(reload);
    if (!self)
        co_return;
    // The flow has ended: its mark goes, whichever device the list now shows.
    if (m_revokingDeviceId == session.deviceId) {
        // Cleared only if it still names this device, because another sign-out confirmed in the
        // meantime may have put its own id here.
        m_revokingDeviceId.reset();
        rebuild();
    }
    // Reports the sign-out, which has succeeded at this point even if the reload after it ended in
    // the error view.
    m_snackBars->showMessage(QStringLiteral("设备已远程退出。"), SnackBarMode::queue);
}

QCoro::Task<void> DeviceManagementPage::revokeOthers()
{
    QPointer<DeviceManagementPage> self(this);
    auto asking = askConfirmation(this, QStringLiteral("退出其他设备？"),
                                  QStringLiteral("除当前设备外，所有仍在登录的设备都需要重新登录。"),
                                  QStringLiteral("全部退出"), QStringLiteral("confirm-revoke-others-button"));
    const bool confirmed = co_await std::move(asking);
    if (!confirmed || !self)
        co_return;
    // Makes the button in buildList() busy. It stays set through the reload and is cleared on
    // failure or after the new list has come in.
    m_revokingOthers = true;
    rebuild();
    try {
        auto revoking = m_repository->revokeOtherDeviceSessions();
        co_await std::move(revoking);
    } catch (...) {
        const QString failureText = caughtAccountFailureText("other devices not signed out");
        if (!self)
            co_return;
        m_revokingOthers = false;
        rebuild();
        m_snackBars->showMessage(failureText, SnackBarMode::queue);
        co_return;
    }
    if (!self)
        co_return;
    auto reload = load();
    co_await std::move(reload);
    if (!self)
        co_return;
    m_revokingOthers = false;
    rebuild();
    m_snackBars->showMessage(QStringLiteral("其他设备已全部退出。"), SnackBarMode::queue);
}

// Replaces the whole body according to m_loading, m_error and m_sessions; each change of these
// members needs a call before it becomes visible.
void DeviceManagementPage::rebuild()
{
    // Focus in the body that leaves stays in the content, never falling to the back button.
    QWidget *focused = window()->focusWidget();
    if (focused && m_body && m_body->isAncestorOf(focused))
        m_scroll->setFocus(Qt::OtherFocusReason);
    if (m_body) {
        m_body->hide();
        // Deferred because the retry button lives in this body and may still be handling the click
        // that led here.
        m_body->deleteLater();
    }
    // The order matters: loading hides an error or an old list, and an error hides the sessions
    // kept from an earlier load.
    if (m_loading)
        m_body = loadingState();
    else if (m_error)
        m_body = errorState(*m_error, [this] { fireAndForget(load()); });
    else
        m_body = buildList();
    // Appends at first. If the old body still holds position 0, the new one lands at 1 and is
    // moved to the front below; on the first build it is at 0 already.
    m_bodyLayout->addWidget(m_body);
    if (m_body && m_bodyLayout->indexOf(m_body) != 0) {
        // The old body goes later; the new one takes the first place at once.
        m_bodyLayout->removeWidget(m_body);
        m_bodyLayout->insertWidget(0, m_body);
    }
}

QWidget *DeviceManagementPage::buildList()
{
    auto *list = new QWidget;
    list->setObjectName(QStringLiteral("devices-list"));
    auto *column = new QVBoxLayout(list);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(12);
    column->addWidget(makeLabel(QStringLiteral("登录设备"), TextRole::bodyLarge, Tone::primary, list));
    const int others = otherSignedInCount(m_sessions);
    QLabel *summary = makeLabel(others > 0 ? QStringLiteral("另有 ") + QString::number(others) +
                                                 QStringLiteral(" 台设备保持登录。")
                                           : QStringLiteral("没有其他设备保持登录。"),
                                TextRole::bodyMedium, Tone::muted, list);
    summary->setObjectName(QStringLiteral("devices-summary"));
    column->addWidget(summary);
    // The button for all others appears only if there is someone to sign out, so it goes once the
    // reloaded list has no such device.
    if (others > 0) {
        auto *button = new OvrelButton(ButtonKind::filled, QStringLiteral("退出其他设备"), list);
        button->setObjectName(QStringLiteral("revoke-other-devices"));
        button->setGlyph(account_glyph::signOut);
        button->setBusy(m_revokingOthers);
        connect(button, &QPushButton::clicked, this, [this] { fireAndForget(revokeOthers()); });
        column->addWidget(button, 0, Qt::AlignLeft);
    }
    for (const DeviceSession &session : m_sessions) {
        // Left empty for the current device and for revoked ones, which tells deviceTile() to show
        // no sign-out control.
        std::function<void()> onRevoke;
        // Captures a copy of the session, since the reference would end with this loop while the
        // click comes later.
        if (!session.current && !session.revoked)
            onRevoke = [this, session] { fireAndForget(revoke(session)); };
        // An empty m_revokingDeviceId equals no id, so without a running sign-out no tile shows
        // the ring.
        column->addWidget(deviceTile(session, m_revokingDeviceId == session.deviceId, std::move(onRevoke)));
    }
    return list;
}

} // namespace ovrel

#include "moc_device_management_page.cpp"

#include "features/auth/startup_page.h"

#include "core/async.h"
#include "features/auth/auth_controller.h"
#include "theme/styling.h"
#include "widgets/buttons.h"
#include "widgets/glyph_icon.h"
#include "widgets/ovrel_mark.h"
#include "widgets/plain_text.h"
#include "widgets/progress_ring.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

namespace ovrel {

StartupPage::StartupPage(AuthController *controller, QWidget *parent)
    : QWidget(parent), m_controller(controller)
{
    setSurface(this, "page");
    setAttribute(Qt::WA_StyledBackground);
    setAutoFillBackground(true);

    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(24, 24, 24, 24);
    auto *centring = new QHBoxLayout;
    auto *column = new QWidget(this);
    column->setMaximumWidth(420);
    column->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    centring->addStretch(0);
    centring->addWidget(column, 1);
    centring->addStretch(0);
    outer->addStretch(1);
    outer->addLayout(centring);
    outer->addStretch(1);

    auto *layout = new QVBoxLayout(column);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(new OvrelMark(42, column), 0, Qt::AlignLeft);
    layout->addSpacing(24);
    m_title = makeLabel(QString(), TextRole::headlineSmall, Tone::normal, column);
    layout->addWidget(m_title);
    layout->addSpacing(8);
    m_message = makeLabel(QString(), TextRole::bodyMedium, Tone::muted, column);
    layout->addWidget(m_message);
    layout->addSpacing(24);

    m_ring = new ProgressRing(24, 2, column);
    layout->addWidget(m_ring, 0, Qt::AlignLeft);

    m_retry = new OvrelButton(ButtonKind::filled, QStringLiteral("重试"), column);
    m_retry->setObjectName(QStringLiteral("auth-bootstrap-retry-button"));
    m_retry->setGlyph(glyph::refresh);
    layout->addWidget(m_retry, 0, Qt::AlignLeft);
    layout->addSpacing(8);
    m_login = new OvrelButton(ButtonKind::text, QStringLiteral("使用账号密码登录"), column);
    m_login->setObjectName(QStringLiteral("auth-bootstrap-login-button"));
    layout->addWidget(m_login, 0, Qt::AlignLeft);

    connect(m_retry, &QPushButton::clicked, this, [this] {
        if (m_controller)
            fireAndForget(m_controller->bootstrap());
    });
    connect(m_login, &QPushButton::clicked, this, [this] {
        if (m_controller)
            m_controller->continueToLogin();
    });
    if (controller)
        connect(controller, &AuthController::changed, this, &StartupPage::render);
    render();
}

void StartupPage::render()
{
    const bool checking = !m_controller || m_controller->status() == AuthBootstrapStatus::checking;
    if (checking) {
        m_title->setText(QStringLiteral("正在恢复登录"));
        m_message->setText(QStringLiteral("正在安全检查本机登录状态。"));
    } else {
        m_title->setText(QStringLiteral("暂时无法确认登录状态"));
        const std::optional<AuthFailure> &failure = m_controller->lastFailure();
        m_message->setText(failure ? failure->message() : QStringLiteral("请检查网络后重试。"));
    }
    m_ring->setVisible(checking);
    m_retry->setVisible(!checking);
    m_login->setVisible(!checking);
}

} // namespace ovrel

#include "moc_startup_page.cpp"

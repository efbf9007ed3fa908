#include "features/account_security/account_security_page.h"

#include "core/async.h"
#include "features/account_security/account_security_views.h"
#include "navigation/navigator.h"
#include "theme/styling.h"
#include "theme/theme_controller.h"
#include "widgets/buttons.h"
#include "widgets/focus.h"
#include "widgets/glyph_icon.h"
#include "widgets/plain_text.h"

#include <QAbstractButton>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QVBoxLayout>

namespace ovrel {
namespace {

QCoro::Task<void> pushAndDrop(Navigator *navigator, QString location)
{
    co_await navigator->push(std::move(location));
}

// A framed row with a leading icon, title, subtitle and a trailing chevron; the whole row is the button.
class NavigationRow : public FramedBox
{
public:
    NavigationRow(char32_t icon, const QString &title, const QString &subtitle, std::function<void()> action)
        : m_action(std::move(action))
    {
        setCursor(Qt::PointingHandCursor);
        setFocusPolicy(Qt::StrongFocus);
        setAccessibleName(title);
        auto *row = new QHBoxLayout(this);
        row->setContentsMargins(16, 14, 12, 14);
        row->setSpacing(14);
        auto *leading = new GlyphIcon(icon, 22, this);
        leading->setColorRole(QPalette::Highlight);
        row->addWidget(leading, 0, Qt::AlignVCenter);
        auto *texts = new QVBoxLayout;
        texts->setSpacing(2);
        texts->addWidget(makeLabel(title, TextRole::bodyLarge, Tone::normal, this));
        texts->addWidget(makeLabel(subtitle, TextRole::bodySmall, Tone::muted, this));
        row->addLayout(texts, 1);
        row->addWidget(new GlyphIcon(account_glyph::chevron, 18, this), 0, Qt::AlignVCenter);
    }

protected:
    void mouseReleaseEvent(QMouseEvent *event) override
    {
        if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()))
            m_action();
    }
    void keyPressEvent(QKeyEvent *event) override
    {
        if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter || event->key() == Qt::Key_Space)
            m_action();
        else
            FramedBox::keyPressEvent(event);
    }

private:
    std::function<void()> m_action;
};

// The circular avatar with the person icon.
class Avatar : public QWidget
{
public:
    Avatar()
    {
        setFixedSize(48, 48);
        auto *layout = new QHBoxLayout(this);
        layout->setContentsMargins(0, 0, 0, 0);
        auto *icon = new GlyphIcon(account_glyph::avatar, 24, this);
        icon->setColorRole(QPalette::Highlight);
        layout->addWidget(icon, 0, Qt::AlignCenter);
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        painter.setBrush(currentTheme().colors().surfaceContainerHigh);
        painter.drawEllipse(rect());
    }
};

QWidget *identityPanel(const AuthAccount &account)
{
    auto *box = new FramedBox;
    box->setObjectName(QStringLiteral("account-identity-panel"));
    auto *row = new QHBoxLayout(box);
    row->setContentsMargins(20, 20, 20, 20);
    row->setSpacing(16);
    row->addWidget(new Avatar, 0, Qt::AlignVCenter);
    auto *texts = new QVBoxLayout;
    texts->setSpacing(4);
    texts->addWidget(makeLabel(account.displayName, TextRole::titleLarge, Tone::normal, box));
    QLabel *id = makeLabel(QStringLiteral("账号 ID：") + account.id, TextRole::bodySmall, Tone::muted, box);
    id->setObjectName(QStringLiteral("account-id-label"));
    id->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    texts->addWidget(id);
    row->addLayout(texts, 1);
    return box;
}

QWidget *notice()
{
    auto *box = new QFrame;
    box->setObjectName(QStringLiteral("account-recent-login-notice"));
    setThemedStyleSheet(box, [](const OvrelTheme &theme) {
        return QStringLiteral("#account-recent-login-notice { background-color: %1; border-radius: 12px; }")
            .arg(theme.colors().surfaceContainer.name());
    });
    auto *row = new QHBoxLayout(box);
    row->setContentsMargins(16, 12, 16, 12);
    row->setSpacing(12);
    auto *icon = new GlyphIcon(account_glyph::shield, 20, box);
    icon->setThemeColor(&OvrelColorScheme::secondary);
    row->addWidget(icon, 0, Qt::AlignTop);
    row->addWidget(
        makeLabel(
            QStringLiteral(
                "导出数据、创建下载票据和注销账号需要最近 10 分钟内完成登录。身份过期时会要求重新登录。"),
            TextRole::bodyMedium, Tone::normal, box),
        1);
    return box;
}

} // namespace

AccountSecurityPage::AccountSecurityPage(AuthAccount account, Navigator *navigator, QWidget *parent)
    : QWidget(parent), m_navigator(navigator)
{
    setSurface(this, "page");
    const PageScaffold scaffold =
        buildPageScaffold(this, accountPageScaffold(QStringLiteral("账号与安全"),
                                                    QStringLiteral("account-security-back-button")));
    connect(scaffold.bar.back, &QAbstractButton::clicked, this, [this] {
        if (m_navigator)
            m_navigator->pop();
    });

    QWidget *content = scaffold.column;
    auto *column = new QVBoxLayout(content);
    column->setContentsMargins(accountColumnMargins);
    column->setSpacing(12);
    column->addWidget(identityPanel(account));
    column->addSpacing(12);
    column->addWidget(makeLabel(QStringLiteral("登录安全"), TextRole::bodyLarge, Tone::primary));
    const auto pusher = [this](const char *location) {
        return [this, location] {
            if (m_navigator)
                fireAndForget(pushAndDrop(m_navigator, QString::fromLatin1(location)));
        };
    };
    auto *devices = new NavigationRow(account_glyph::devices, QStringLiteral("设备管理"),
                                      QStringLiteral("查看登录设备并远程退出"), pusher("/me/devices"));
    devices->setObjectName(QStringLiteral("account-security-devices"));
    m_firstEntry = devices;
    column->addWidget(devices);
    column->addWidget(notice());
    column->addSpacing(12);
    column->addWidget(makeLabel(QStringLiteral("数据控制"), TextRole::bodyLarge, Tone::primary));
    auto *privacy =
        new NavigationRow(account_glyph::privacy, QStringLiteral("数据与隐私"),
                          QStringLiteral("导出账号数据或申请注销账号"), pusher("/me/data-privacy"));
    privacy->setObjectName(QStringLiteral("account-security-privacy"));
    column->addWidget(privacy);
}

void AccountSecurityPage::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    focusShownPage(this, m_firstEntry);
}

} // namespace ovrel

#include "moc_account_security_page.cpp"

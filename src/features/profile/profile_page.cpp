#include "features/profile/profile_page.h"

#include "core/async.h"
#include "navigation/navigator.h"
#include "theme/styling.h"
#include "widgets/accessibility.h"
#include "widgets/buttons.h"
#include "widgets/divider.h"
#include "widgets/glyph_icon.h"
#include "widgets/modal_host.h"
#include "widgets/page_frame.h"
#include "widgets/plain_text.h"
#include "widgets/round_badge.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QScrollArea>
#include <QVBoxLayout>

namespace ovrel {
namespace {

namespace icon {
constexpr char32_t user = 0xE19F;
constexpr char32_t chevronRight = 0xE06F;
constexpr char32_t shieldCheck = 0xE1FF;
constexpr char32_t devices = 0xE3A2; // monitor-smartphone
constexpr char32_t bot = 0xE1BB;
constexpr char32_t chart = 0xE2A3;
constexpr char32_t smilePlus = 0xE301;
constexpr char32_t database = 0xE0AD;
constexpr char32_t logOut = 0xE10E;
constexpr char32_t lock = 0xE10B;
constexpr char32_t bookOpen = 0xE05F;
constexpr char32_t info = 0xE0F9;
constexpr char32_t moon = 0xE11E;
constexpr char32_t sun = 0xE178;
constexpr char32_t monitor = 0xE11D;
} // namespace icon

bool isActivationKey(int key)
{
    return key == Qt::Key_Return || key == Qt::Key_Enter || key == Qt::Key_Space || key == Qt::Key_Select;
}

// A horizontal rule in the outline colour, optionally indented.
Divider *rule(int indent, QWidget *parent)
{
    auto *line = new Divider(Qt::Horizontal, Divider::Tone::outline, parent);
    line->setIndent(indent);
    return line;
}

struct ItemSpec
{
    const char *key;
    char32_t icon;
    QString title;
    QString subtitle;
    std::function<void()> action; // none: the row does nothing
};

QWidget *section(const QString &title, const QList<ItemSpec> &items, QWidget *parent)
{
    auto *block = new QWidget(parent);
    auto *layout = new QVBoxLayout(block);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(makeLabel(title, TextRole::titleLarge, Tone::normal, block));
    layout->addSpacing(12);
    layout->addWidget(rule(0, block));
    for (qsizetype i = 0; i < items.size(); ++i) {
        const ItemSpec &spec = items[i];
        auto *item = new SettingsItem(spec.icon, spec.title, spec.subtitle, block);
        item->setObjectName(QString::fromLatin1(spec.key));
        if (spec.action)
            QObject::connect(item, &QAbstractButton::clicked, block, spec.action);
        layout->addWidget(item);
        if (i + 1 < items.size())
            layout->addWidget(rule(SettingsItem::dividerIndent, block));
    }
    layout->addWidget(rule(0, block));
    return block;
}

QWidget *signOutDialog()
{
    auto *content = new QWidget;
    content->setObjectName(QStringLiteral("profile-sign-out-dialog"));
    auto *layout = new QVBoxLayout(content);
    layout->setContentsMargins(24, 24, 24, 16);
    layout->setSpacing(0);
    layout->addWidget(
        makeLabel(QStringLiteral("退出登录？"), TextRole::headlineSmall, Tone::normal, content));
    layout->addSpacing(16);
    layout->addWidget(makeLabel(QStringLiteral("退出后需要重新输入账号和密码。"), TextRole::bodyMedium,
                                Tone::muted, content));
    layout->addSpacing(24);
    auto *actions = new QHBoxLayout;
    actions->setSpacing(8);
    actions->addStretch(1);
    auto *cancel = new OvrelButton(ButtonKind::text, QStringLiteral("取消"), content);
    cancel->setObjectName(QStringLiteral("profile-sign-out-cancel"));
    auto *confirm = new OvrelButton(ButtonKind::filled, QStringLiteral("退出"), content);
    confirm->setObjectName(QStringLiteral("profile-sign-out-confirm"));
    QObject::connect(cancel, &QPushButton::clicked, content, [content] {
        if (ModalOverlay *overlay = ModalOverlay::of(content))
            overlay->finish(false);
    });
    QObject::connect(confirm, &QPushButton::clicked, content, [content] {
        if (ModalOverlay *overlay = ModalOverlay::of(content))
            overlay->finish(true);
    });
    actions->addWidget(cancel);
    actions->addWidget(confirm);
    layout->addLayout(actions);
    return content;
}

} // namespace

// ---- SettingsItem

SettingsItem::SettingsItem(char32_t icon, const QString &title, const QString &subtitle, QWidget *parent)
    : QAbstractButton(parent), m_icon(icon), m_subtitle(subtitle)
{
    setText(title);
    setAccessibleName(title);
    setAccessibleDescription(subtitle);
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::StrongFocus);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

QSize SettingsItem::sizeHint() const
{
    const int title = QFontMetrics(OvrelTheme::font(TextRole::bodyLarge)).height();
    const int subtitle = QFontMetrics(OvrelTheme::font(TextRole::bodySmall)).height();
    return QSize(320, qMax(64, 12 + title + 2 + subtitle + 12));
}

void SettingsItem::keyPressEvent(QKeyEvent *event)
{
    if (isActivationKey(event->key()) && !event->isAutoRepeat()) {
        click();
        return;
    }
    QAbstractButton::keyPressEvent(event);
}

void SettingsItem::paintEvent(QPaintEvent *)
{
    const OvrelTheme &theme = currentTheme();
    const OvrelColorScheme &colors = theme.colors();
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    if (isDown() || underMouse())
        painter.fillRect(rect(), withOpacity(colors.text, isDown() ? 0.10 : 0.05));
    if (hasFocus())
        painter.fillRect(rect(), theme.focusColor());
    painter.setPen(colors.text);
    painter.setFont(iconFont(20));
    painter.drawText(QRect(16, 0, 20, height()), Qt::AlignCenter, glyphText(m_icon));
    const int textLeft = dividerIndent;
    const int textRight = width() - 48;
    const QFont titleFont = OvrelTheme::font(TextRole::bodyLarge);
    const QFont subtitleFont = OvrelTheme::font(TextRole::bodySmall);
    const int titleHeight = QFontMetrics(titleFont).height();
    const int subtitleHeight = QFontMetrics(subtitleFont).height();
    const int top = (height() - titleHeight - 2 - subtitleHeight) / 2;
    painter.setFont(titleFont);
    painter.drawText(QRect(textLeft, top, textRight - textLeft, titleHeight),
                     Qt::AlignLeft | Qt::AlignVCenter,
                     painter.fontMetrics().elidedText(text(), Qt::ElideRight, textRight - textLeft));
    painter.setFont(subtitleFont);
    painter.setPen(colors.mutedText);
    painter.drawText(QRect(textLeft, top + titleHeight + 2, textRight - textLeft, subtitleHeight),
                     Qt::AlignLeft | Qt::AlignVCenter,
                     painter.fontMetrics().elidedText(m_subtitle, Qt::ElideRight, textRight - textLeft));
    painter.setFont(iconFont(18));
    painter.drawText(QRect(width() - 40, 0, 24, height()), Qt::AlignCenter, glyphText(icon::chevronRight));
}

// ---- ThemeSegment

ThemeSegment::ThemeSegment(char32_t icon, const QString &label, QWidget *parent)
    : QAbstractButton(parent), m_icon(icon)
{
    // One of three exclusive choices: a radio button whose choice is its checked state.
    setAccessibleRole(this, QAccessible::RadioButton);
    setAccessibleChecked(this, false);
    setText(label);
    setAccessibleName(label);
    setCheckable(false);
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::StrongFocus);
}

void ThemeSegment::setSelected(bool selected)
{
    m_selected = selected;
    setAccessibleChecked(this, selected);
    update();
}

QSize ThemeSegment::sizeHint() const
{
    const QFontMetrics metrics(OvrelTheme::font(TextRole::labelLarge));
    return QSize(16 + 18 + 8 + metrics.horizontalAdvance(text()) + 18, 44);
}

void ThemeSegment::keyPressEvent(QKeyEvent *event)
{
    if (isActivationKey(event->key()) && !event->isAutoRepeat()) {
        click();
        return;
    }
    QAbstractButton::keyPressEvent(event);
}

void ThemeSegment::paintEvent(QPaintEvent *)
{
    const OvrelTheme &theme = currentTheme();
    const OvrelColorScheme &colors = theme.colors();
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF box = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    if (m_selected)
        painter.fillRect(box, withOpacity(colors.primary, 0.14));
    else if (underMouse())
        painter.fillRect(box, withOpacity(colors.text, 0.05));
    if (hasFocus())
        painter.fillRect(box, theme.focusColor());
    const QColor foreground = m_selected ? colors.primary : colors.text;
    painter.setPen(foreground);
    painter.setFont(iconFont(18));
    painter.drawText(QRect(16, 0, 18, height()), Qt::AlignCenter, glyphText(m_selected ? 0xE06C : m_icon));
    QFont label = OvrelTheme::font(TextRole::labelLarge);
    painter.setFont(label);
    painter.drawText(QRect(16 + 18 + 8, 0, width() - 42, height()), Qt::AlignLeft | Qt::AlignVCenter, text());
}

// ---- ProfilePage

ProfilePage::ProfilePage(AuthAccount account, ThemeMode themeMode,
                         std::function<void(ThemeMode)> onThemeModeChanged,
                         std::function<QCoro::Task<void>()> signOut, QString installedVersion,
                         Navigator *navigator, QWidget *parent)
    : QWidget(parent), m_themeMode(themeMode), m_onThemeModeChanged(std::move(onThemeModeChanged)),
      m_signOut(std::move(signOut)), m_navigator(navigator)
{
    setObjectName(QStringLiteral("profile-page"));
    auto *content = new QWidget;
    auto *column = new QVBoxLayout(content);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(28);

    // The account header; it does nothing when tapped.
    auto *header = new QWidget(content);
    header->setObjectName(QStringLiteral("profile-account-header"));
    auto *headerRow = new QHBoxLayout(header);
    headerRow->setContentsMargins(0, 0, 0, 0);
    headerRow->setSpacing(16);
    RoundBadge::Look badge;
    badge.fill = &OvrelColorScheme::primary;
    badge.fillOpacity = 0.14;
    headerRow->addWidget(new RoundBadge(icon::user, badge, header));
    auto *names = new QVBoxLayout;
    names->setSpacing(4);
    QLabel *displayName = makeLabel(account.displayName, TextRole::titleLarge, Tone::normal, header);
    displayName->setObjectName(QStringLiteral("profile-display-name"));
    names->addWidget(displayName);
    names->addWidget(
        makeLabel(QStringLiteral("已连接到 OvrelChat"), TextRole::bodyMedium, Tone::muted, header));
    headerRow->addLayout(names, 1);
    auto *chevron = new GlyphIcon(icon::chevronRight, 20, header);
    chevron->setColorRole(QPalette::PlaceholderText);
    headerRow->addWidget(chevron);
    column->addWidget(header);

    auto push = [this](const char *location) {
        const QString target = QString::fromLatin1(location);
        return [this, target] { open(target); };
    };
    column->addWidget(
        section(QStringLiteral("账号与服务"),
                {
                    {"profile-account-security", icon::shieldCheck, QStringLiteral("账号与安全"),
                     QStringLiteral("登录、密码和账号状态"), push("/me/account-security")},
                    {"profile-devices", icon::devices, QStringLiteral("设备管理"),
                     QStringLiteral("查看设备与远程退出"), push("/me/devices")},
                    {"profile-ai-services", icon::bot, QStringLiteral("AI 服务"),
                     QStringLiteral("聊天、视觉和图片生成"), push("/me/ai-services")},
                    {"profile-usage", icon::chart, QStringLiteral("用量与成本"),
                     QStringLiteral("账号总用量与费用状态"), push("/me/usage")},
                    {"profile-emoji-settings", icon::smilePlus, QStringLiteral("智能表情"),
                     QStringLiteral("匹配、生成授权和费用限额"), push("/me/emoji-settings")},
                    {"profile-sync-storage", icon::database, QStringLiteral("同步与存储"),
                     QStringLiteral("同步状态和本地空间"), nullptr},
                    {"profile-sign-out", icon::logOut, QStringLiteral("退出登录"),
                     QStringLiteral("清除本机登录状态"), [this] { fireAndForget(confirmSignOut()); }},
                },
                content));

    // The theme section.
    auto *theme = new QWidget(content);
    auto *themeColumn = new QVBoxLayout(theme);
    themeColumn->setContentsMargins(0, 0, 0, 0);
    themeColumn->setSpacing(12);
    themeColumn->addWidget(
        makeLabel(QStringLiteral("外观与动效"), TextRole::titleLarge, Tone::normal, theme));
    auto *scroller = new QScrollArea(theme);
    scroller->setFrameShape(QFrame::NoFrame);
    // Tab goes to the segments themselves; the scroller only holds them when the page is narrow.
    scroller->setFocusPolicy(Qt::NoFocus);
    scroller->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    scroller->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroller->setWidgetResizable(true);
    setSurface(scroller, "transparent");
    auto *segments = new QWidget;
    setSurface(segments, "transparent");
    auto *segmentRow = new QHBoxLayout(segments);
    segmentRow->setContentsMargins(0, 0, 0, 0);
    segmentRow->setSpacing(0);
    const struct
    {
        const char *key;
        ThemeMode mode;
        char32_t icon;
        QString label;
    } modes[] = {
        {"profile-theme-dark", ThemeMode::dark, icon::moon, QStringLiteral("深色")},
        {"profile-theme-light", ThemeMode::light, icon::sun, QStringLiteral("浅色")},
        {"profile-theme-system", ThemeMode::system, icon::monitor, QStringLiteral("跟随系统")},
    };
    for (const auto &mode : modes) {
        auto *segment = new ThemeSegment(mode.icon, mode.label, segments);
        segment->setObjectName(QString::fromLatin1(mode.key));
        const ThemeMode chosen = mode.mode;
        connect(segment, &QAbstractButton::clicked, this, [this, chosen] {
            if (chosen != m_themeMode && m_onThemeModeChanged)
                m_onThemeModeChanged(chosen);
        });
        segmentRow->addWidget(segment);
        m_segments.append(segment);
    }
    segmentRow->addStretch(1);
    scroller->setWidget(segments);
    scroller->setFixedHeight(segments->sizeHint().height() + 14);
    themeColumn->addWidget(scroller);
    column->addWidget(theme);

    column->addWidget(section(QStringLiteral("隐私与帮助"),
                              {
                                  {"profile-data-privacy", icon::lock, QStringLiteral("数据与隐私"),
                                   QStringLiteral("导出、删除和隐私设置"), push("/me/data-privacy")},
                                  {"profile-tutorial", icon::bookOpen, QStringLiteral("教程"),
                                   QStringLiteral("在本地演练常用流程"), push("/me/tutorial")},
                                  {"profile-about", icon::info, QStringLiteral("关于与版本"),
                                   QStringLiteral("OvrelChat ") + installedVersion, push("/me/about")},
                              },
                              content));

    auto *frame = new PageFrame(QStringLiteral("我的"), QStringLiteral("账号、安全、AI 服务和应用偏好。"), {},
                                content, 1120, this);
    buildPageScaffold(this, {}).layout->addWidget(frame);
    setThemeMode(themeMode);
}

void ProfilePage::setThemeMode(ThemeMode mode)
{
    m_themeMode = mode;
    const ThemeMode order[] = {ThemeMode::dark, ThemeMode::light, ThemeMode::system};
    for (int i = 0; i < m_segments.size(); ++i)
        m_segments[i]->setSelected(order[i] == mode);
}

void ProfilePage::open(const QString &location)
{
    if (!m_navigator)
        return;
    // The pushed page's result is of no interest here.
    fireAndForget([](Navigator *navigator, QString target) -> QCoro::Task<void> {
        co_await navigator->push(std::move(target));
    }(m_navigator, location));
}

QCoro::Task<void> ProfilePage::confirmSignOut()
{
    QPointer<ProfilePage> self(this);
    QCoro::Task<std::optional<bool>> asking = showModalFor<bool>(this, signOutDialog());
    const std::optional<bool> answer = co_await std::move(asking);
    if (!self || !answer || !*answer)
        co_return;
    std::function<QCoro::Task<void>()> signOut = m_signOut;
    if (signOut)
        co_await signOut();
}

} // namespace ovrel

#include "moc_profile_page.cpp"

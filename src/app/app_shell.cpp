#include "app/app_shell.h"

#include "app/router.h"
#include "app/sync_control.h"
#include "theme/styling.h"
#include "theme/theme_controller.h"
#include "widgets/accessibility.h"
#include "widgets/box_frame.h"
#include "widgets/divider.h"
#include "widgets/glyph_icon.h"
#include "widgets/ovrel_mark.h"
#include "widgets/plain_text.h"

#include <QAccessibleWidget>
#include <QEvent>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPainter>
#include <QStackedWidget>
#include <QVBoxLayout>

namespace ovrel {
namespace {

// The keyboard focus of a navigation entry: a 2 px ring inside its bounds.
void strokeFocusRing(QPainter &painter, const QRectF &bounds, qreal radius)
{
    paintBox(painter, bounds,
             {.border = &OvrelColorScheme::primary, .radius = radius, .borderWidth = 2, .borderInset = 1});
}

constexpr double selectedTintOpacity = 0.14;

QAccessibleInterface *syncIconAccessible(const QString &className, QObject *object)
{
    if (className == QLatin1String("ovrel::SyncStateIcon") && object && object->isWidgetType())
        return new QAccessibleWidget(static_cast<QWidget *>(object), QAccessible::Graphic);
    return nullptr;
}

QFont weighted(QFont font, int cssWeight)
{
    font.setWeight(QFont::Weight(cssWeight));
    return font;
}

// The rounded box at the bottom of the side navigation.
class SyncBox final : public QWidget
{
public:
    using QWidget::QWidget;

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        paintBox(painter, rect(),
                 {&OvrelColorScheme::surfaceContainer, 1.0, &OvrelColorScheme::outline, 1.0, 6});
    }
    void changeEvent(QEvent *event) override
    {
        if (event->type() == QEvent::PaletteChange)
            update();
        QWidget::changeEvent(event);
    }
};

// A flat bar in the page background (the app bar) or the surface colour (the navigation bar).
class Bar final : public QWidget
{
public:
    Bar(bool surface, QWidget *parent = nullptr) : QWidget(parent), m_surface(surface) {}

protected:
    void paintEvent(QPaintEvent *) override
    {
        const OvrelColorScheme &colors = currentTheme().colors();
        QPainter painter(this);
        painter.fillRect(rect(), m_surface ? colors.surface : colors.pageBackground);
        if (m_surface)
            painter.fillRect(QRect(0, 0, width(), 1), colors.outline);
    }
    void changeEvent(QEvent *event) override
    {
        if (event->type() == QEvent::PaletteChange)
            update();
        QWidget::changeEvent(event);
    }

private:
    bool m_surface;
};

void setUpTint(QVariantAnimation &animation, QWidget *owner, int milliseconds)
{
    animation.setDuration(milliseconds);
    animation.setStartValue(0.0);
    animation.setEndValue(1.0);
    animation.setEasingCurve(QEasingCurve::InOutCubic);
    QObject::connect(&animation, &QVariantAnimation::valueChanged, owner, [owner] { owner->update(); });
}

void runTint(QVariantAnimation &animation, bool selected, QWidget *owner)
{
    const double from = animation.state() == QAbstractAnimation::Running ? animation.currentValue().toDouble()
                                                                         : (selected ? 0.0 : 1.0);
    animation.stop();
    animation.setStartValue(from);
    animation.setEndValue(selected ? 1.0 : 0.0);
    if (owner->isVisible())
        animation.start();
    else
        animation.setCurrentTime(animation.duration());
    owner->update();
}

// Return and Enter choose a tab as Space does.
bool activates(QKeyEvent *event)
{
    const int key = event->key();
    return !event->isAutoRepeat() && (key == Qt::Key_Return || key == Qt::Key_Enter || key == Qt::Key_Select);
}

double tintValue(const QVariantAnimation &animation, bool selected)
{
    if (animation.state() == QAbstractAnimation::Running)
        return animation.currentValue().toDouble();
    return selected ? 1.0 : 0.0;
}

} // namespace

const QList<ShellDestination> &shellDestinations()
{
    static const QList<ShellDestination> destinations = {
        {"home", QStringLiteral("/home"), QStringLiteral("首页"), 0xE0F5},
        {"conversations", QStringLiteral("/conversations"), QStringLiteral("会话"), 0xE116},
        {"moments", QStringLiteral("/moments"), QStringLiteral("朋友圈"), 0xE040},
        {"me", QStringLiteral("/me"), QStringLiteral("我的"), 0xE468},
    };
    return destinations;
}

SyncStateDisplay syncStateDisplay(CloudSyncState state, const OvrelTheme &theme)
{
    const OvrelColorScheme &colors = theme.colors();
    switch (state) {
    case CloudSyncState::syncing:
        return {QStringLiteral("同步中"), 0xE6E3, colors.secondary};
    case CloudSyncState::synced:
        return {QStringLiteral("已同步"), 0xE66E, colors.primary};
    case CloudSyncState::offline:
        return {QStringLiteral("离线"), 0xE08D, colors.text};
    case CloudSyncState::conflict:
        return {QStringLiteral("有冲突"), 0xE633, colors.error};
    }
    return {QStringLiteral("离线"), 0xE08D, colors.text};
}

// ---- SyncStateIcon

SyncStateIcon::SyncStateIcon(int size, QWidget *parent) : QWidget(parent), m_size(size)
{
    static const bool installed = [] {
        QAccessible::installFactory(syncIconAccessible);
        return true;
    }();
    Q_UNUSED(installed);
    setFixedSize(size, size);
    m_fade.setDuration(180);
    m_fade.setStartValue(0.0);
    m_fade.setEndValue(1.0);
    connect(&m_fade, &QVariantAnimation::valueChanged, this, [this] { update(); });
}

void SyncStateIcon::setState(CloudSyncState state)
{
    if (state == m_state)
        return;
    m_previous = m_state;
    m_state = state;
    m_fade.stop();
    if (isVisible())
        m_fade.start();
    update();
}

void SyncStateIcon::changeEvent(QEvent *event)
{
    if (event->type() == QEvent::PaletteChange)
        update();
    QWidget::changeEvent(event);
}

void SyncStateIcon::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::TextAntialiasing);
    painter.setFont(iconFont(m_size));
    const double progress =
        m_fade.state() == QAbstractAnimation::Running ? m_fade.currentValue().toDouble() : 1.0;
    const auto draw = [&](CloudSyncState state, double opacity) {
        const SyncStateDisplay display = syncStateDisplay(state, currentTheme());
        painter.setOpacity(opacity);
        painter.setPen(display.color);
        painter.drawText(rect(), Qt::AlignCenter, glyphText(display.icon));
    };
    if (progress < 1.0)
        draw(m_previous, 1.0 - progress);
    draw(m_state, progress);
}

// ---- NavigationItem

NavigationItem::NavigationItem(char32_t icon, const QString &label, QWidget *parent)
    : QAbstractButton(parent), m_icon(icon)
{
    setAccessibleRole(this, QAccessible::PageTab);
    setAccessibleSelected(this, false);
    setText(label);
    setAccessibleName(label);
    setFixedHeight(height);
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::TabFocus);
    setUpTint(m_tint, this, 200);
}

void NavigationItem::setSelected(bool selected)
{
    if (selected == m_selected)
        return;
    m_selected = selected;
    setAccessibleSelected(this, selected);
    runTint(m_tint, selected, this);
}

void NavigationItem::paintEvent(QPaintEvent *)
{
    const OvrelTheme &theme = currentTheme();
    const OvrelColorScheme &colors = theme.colors();
    const double tint = tintValue(m_tint, m_selected);
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const qreal radius = theme.shapes().listTileRadius;
    if (tint > 0)
        paintBox(painter, rect(),
                 {.fill = &OvrelColorScheme::primary,
                  .fillOpacity = selectedTintOpacity * tint,
                  .radius = radius});
    if (underMouse() && !m_selected)
        paintBox(painter, rect(), {.fill = &OvrelColorScheme::text, .fillOpacity = 0.06, .radius = radius});
    // A ring, not a fill: a filled entry is the selected one.
    if (hasFocus())
        strokeFocusRing(painter, QRectF(rect()), radius);
    const QColor foreground = lerpColor(colors.text, colors.primary, tint);
    painter.setPen(foreground);
    const QRect iconRect(14, (height - 20) / 2, 20, 20);
    painter.setFont(iconFont(20));
    painter.drawText(iconRect, Qt::AlignCenter, glyphText(m_icon));
    painter.setFont(OvrelTheme::font(TextRole::labelLarge));
    const QRect textRect = rect().adjusted(iconRect.right() + 14, 0, -12, 0);
    painter.drawText(textRect, Qt::AlignVCenter | Qt::AlignLeft,
                     painter.fontMetrics().elidedText(text(), Qt::ElideRight, textRect.width()));
}

void NavigationItem::keyPressEvent(QKeyEvent *event)
{
    if (activates(event)) {
        click();
        return;
    }
    QAbstractButton::keyPressEvent(event);
}

// ---- NavigationBarTab

NavigationBarTab::NavigationBarTab(char32_t icon, const QString &label, QWidget *parent)
    : QAbstractButton(parent), m_icon(icon)
{
    setAccessibleRole(this, QAccessible::PageTab);
    setAccessibleSelected(this, false);
    setText(label);
    setAccessibleName(label);
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::TabFocus);
    setUpTint(m_tint, this, 180);
}

void NavigationBarTab::setSelected(bool selected)
{
    if (selected == m_selected)
        return;
    m_selected = selected;
    setAccessibleSelected(this, selected);
    runTint(m_tint, selected, this);
}

void NavigationBarTab::paintEvent(QPaintEvent *)
{
    const OvrelTheme &theme = currentTheme();
    const OvrelColorScheme &colors = theme.colors();
    const double tint = tintValue(m_tint, m_selected);
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // The indicator behind the icon, as wide as the tint has grown.
    const QRectF indicator(width() / 2.0 - 32 * tint, 10, 64 * tint, 30);
    if (tint > 0)
        paintBox(painter, indicator,
                 {.fill = &OvrelColorScheme::primary,
                  .fillOpacity = theme.shapes().navigationIndicatorOpacity,
                  .radius = 15});
    if (hasFocus())
        strokeFocusRing(painter, QRectF(rect()).adjusted(4, 4, -4, -4), 8);
    const QColor foreground = lerpColor(colors.text, colors.primary, tint);
    painter.setPen(foreground);
    painter.setFont(iconFont(22));
    painter.drawText(QRect(0, 10, width(), 30), Qt::AlignCenter, glyphText(m_icon));
    QFont label = OvrelTheme::font(TextRole::bodySmall);
    label.setWeight(m_selected ? QFont::DemiBold : QFont::Medium);
    painter.setFont(label);
    painter.drawText(QRect(0, 42, width(), height() - 44), Qt::AlignHCenter | Qt::AlignTop, text());
}

void NavigationBarTab::keyPressEvent(QKeyEvent *event)
{
    if (activates(event)) {
        click();
        return;
    }
    QAbstractButton::keyPressEvent(event);
}

// ---- AppShell

AppShell::AppShell(SyncControl *syncControl, NavigationShell *navigationShell, QWidget *parent)
    : QWidget(parent), m_sync(syncControl), m_navigation(navigationShell)
{
    setObjectName(QStringLiteral("app-shell"));
    const QList<ShellDestination> &destinations = shellDestinations();

    // Side navigation.
    m_sideNavigation = new QWidget(this);
    setAccessibleRole(m_sideNavigation, QAccessible::PageTabList);
    m_sideNavigation->setObjectName(QStringLiteral("shell-side-navigation"));
    m_sideNavigation->setAccessibleName(QStringLiteral("导航"));
    m_sideNavigation->setFixedWidth(sideNavigationWidth);
    auto *side = new QVBoxLayout(m_sideNavigation);
    side->setContentsMargins(16, 20, 16, 16);
    side->setSpacing(0);
    auto *brand = new QHBoxLayout;
    brand->setSpacing(10);
    brand->addWidget(new OvrelMark(30, m_sideNavigation));
    auto *name = new QLabel(QStringLiteral("OvrelChat"), m_sideNavigation);
    name->setTextFormat(Qt::PlainText);
    QFont nameFont = OvrelTheme::defaultFont();
    nameFont.setPixelSize(18);
    name->setFont(weighted(nameFont, 600));
    name->setMinimumWidth(0);
    name->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    brand->addWidget(name, 1);
    side->addLayout(brand);
    side->addSpacing(28);
    for (int i = 0; i < destinations.size(); ++i) {
        const ShellDestination &destination = destinations[i];
        auto *item = new NavigationItem(destination.icon, destination.label, m_sideNavigation);
        item->setObjectName(QStringLiteral("shell-destination-") + QLatin1String(destination.name));
        connect(item, &QAbstractButton::clicked, this, [this, i] { go(i); });
        if (i > 0)
            side->addSpacing(6);
        side->addWidget(item);
        m_items.append(item);
    }
    side->addStretch(1);
    auto *syncBox = new SyncBox(m_sideNavigation);
    syncBox->setObjectName(QStringLiteral("shell-sync-state"));
    auto *syncRow = new QHBoxLayout(syncBox);
    syncRow->setContentsMargins(12, 12, 12, 12);
    syncRow->setSpacing(8);
    m_sideSyncIcon = new SyncStateIcon(18, syncBox);
    syncRow->addWidget(m_sideSyncIcon);
    m_sideSyncLabel = makeLabel(QString(), TextRole::bodySmall, Tone::normal, syncBox);
    m_sideSyncLabel->setObjectName(QStringLiteral("shell-sync-label"));
    m_sideSyncLabel->setWordWrap(false);
    syncRow->addWidget(m_sideSyncLabel, 1);
    side->addWidget(syncBox);

    m_divider = new Divider(Qt::Vertical, Divider::Tone::outline, this);

    // App bar and bottom navigation bar of the narrow layout.
    m_appBar = new Bar(false, this);
    m_appBar->setObjectName(QStringLiteral("shell-app-bar"));
    m_appBar->setFixedHeight(56);
    auto *bar = new QHBoxLayout(m_appBar);
    bar->setContentsMargins(16, 4, 4, 4);
    bar->setSpacing(16);
    bar->addWidget(new OvrelMark(26, m_appBar));
    auto *title = new QLabel(QStringLiteral("OvrelChat"), m_appBar);
    title->setTextFormat(Qt::PlainText);
    title->setFont(OvrelTheme::font(TextRole::titleLarge));
    bar->addWidget(title, 1);
    m_barSyncBox = new QWidget(m_appBar);
    m_barSyncBox->setObjectName(QStringLiteral("shell-sync-indicator"));
    m_barSyncBox->setFixedSize(48, 48);
    auto *boxLayout = new QVBoxLayout(m_barSyncBox);
    boxLayout->setContentsMargins(0, 0, 0, 0);
    m_barSyncIcon = new SyncStateIcon(20, m_barSyncBox);
    boxLayout->addWidget(m_barSyncIcon, 0, Qt::AlignCenter);
    bar->addWidget(m_barSyncBox);

    m_bottomBar = new Bar(true, this);
    setAccessibleRole(m_bottomBar, QAccessible::PageTabList);
    m_bottomBar->setObjectName(QStringLiteral("shell-navigation-bar"));
    m_bottomBar->setAccessibleName(QStringLiteral("导航"));
    m_bottomBar->setFixedHeight(currentTheme().shapes().navigationBarHeight);
    auto *tabs = new QHBoxLayout(m_bottomBar);
    tabs->setContentsMargins(0, 1, 0, 0);
    tabs->setSpacing(0);
    for (int i = 0; i < destinations.size(); ++i) {
        const ShellDestination &destination = destinations[i];
        auto *tab = new NavigationBarTab(destination.icon, destination.label, m_bottomBar);
        tab->setObjectName(QStringLiteral("shell-tab-") + QLatin1String(destination.name));
        connect(tab, &QAbstractButton::clicked, this, [this, i] { go(i); });
        tabs->addWidget(tab, 1);
        m_tabs.append(tab);
    }

    auto *column = new QVBoxLayout;
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    column->addWidget(m_appBar);
    if (m_navigation)
        column->addWidget(m_navigation->branchView(), 1);
    column->addWidget(m_bottomBar);

    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    row->addWidget(m_sideNavigation);
    row->addWidget(m_divider);
    row->addLayout(column, 1);

    if (m_sync)
        connect(m_sync, &SyncControl::changed, this, &AppShell::render);
    if (m_navigation)
        connect(m_navigation, &NavigationShell::currentIndexChanged, this, &AppShell::render);
    applyLayout();
    render();
}

void AppShell::go(int index)
{
    if (m_navigation)
        m_navigation->goBranch(index);
}

void AppShell::render()
{
    m_syncState = m_sync ? m_sync->state() : CloudSyncState::offline;
    const SyncStateDisplay display = syncStateDisplay(m_syncState, currentTheme());
    m_sideSyncIcon->setState(m_syncState);
    m_barSyncIcon->setState(m_syncState);
    m_sideSyncLabel->setText(display.label);
    m_sideSyncLabel->setStyleSheet(QStringLiteral("color: %1;").arg(display.color.name(QColor::HexArgb)));
    setPlainToolTip(m_barSyncBox, display.label);
    m_barSyncIcon->setAccessibleName(QStringLiteral("同步状态：") + display.label);
    m_barSyncBox->setAccessibleName(QStringLiteral("同步状态：") + display.label);
    const int current = m_navigation ? m_navigation->currentIndex() : -1;
    for (int i = 0; i < m_items.size(); ++i)
        m_items[i]->setSelected(i == current);
    for (int i = 0; i < m_tabs.size(); ++i)
        m_tabs[i]->setSelected(i == current);
}

void AppShell::applyLayout()
{
    const bool side = usesSideNavigation(width());
    m_sideNavigation->setVisible(side);
    m_divider->setVisible(side);
    m_appBar->setVisible(!side);
    m_bottomBar->setVisible(!side);
}

void AppShell::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    applyLayout();
}

bool AppShell::event(QEvent *event)
{
    // The label's colour comes from the theme: follow a theme switch.
    if (event->type() == QEvent::PaletteChange || event->type() == QEvent::ApplicationPaletteChange)
        render();
    return QWidget::event(event);
}

} // namespace ovrel

#include "moc_app_shell.cpp"

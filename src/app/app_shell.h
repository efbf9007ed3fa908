#pragma once

#include "features/sync/cloud_sync_state.h"
#include "theme/ovrel_theme.h"

#include <QAbstractButton>
#include <QPointer>
#include <QVariantAnimation>
#include <QWidget>

class QLabel;

namespace ovrel {

class NavigationShell;
class SyncControl;

// The four tabs of the shell, in index order.
struct ShellDestination
{
    const char *name; // in control keys: "shell-destination-home", "shell-tab-home"
    QString path;
    QString label;
    char32_t icon;
};
const QList<ShellDestination> &shellDestinations();

struct SyncStateDisplay
{
    QString label;
    char32_t icon;
    QColor color;
};
SyncStateDisplay syncStateDisplay(CloudSyncState state, const OvrelTheme &theme);

// The sync state's icon in its colour, cross-fading when the state changes.
class SyncStateIcon : public QWidget
{
    Q_OBJECT

public:
    SyncStateIcon(int size, QWidget *parent = nullptr);
    void setState(CloudSyncState state);
    CloudSyncState state() const { return m_state; }
    QSize sizeHint() const override { return QSize(m_size, m_size); }

protected:
    void paintEvent(QPaintEvent *event) override;
    void changeEvent(QEvent *event) override;

private:
    int m_size;
    CloudSyncState m_state = CloudSyncState::offline;
    CloudSyncState m_previous = CloudSyncState::offline;
    QVariantAnimation m_fade;
};

// One entry of the side navigation: icon and label, tinted when selected.
class NavigationItem : public QAbstractButton
{
    Q_OBJECT

public:
    NavigationItem(char32_t icon, const QString &label, QWidget *parent = nullptr);
    void setSelected(bool selected);
    bool isSelected() const { return m_selected; }
    QSize sizeHint() const override { return QSize(200, height); }

    static constexpr int height = 48;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    char32_t m_icon;
    bool m_selected = false;
    QVariantAnimation m_tint; // 0: plain, 1: selected
};

// One tab of the bottom navigation bar: icon over label.
class NavigationBarTab : public QAbstractButton
{
    Q_OBJECT

public:
    NavigationBarTab(char32_t icon, const QString &label, QWidget *parent = nullptr);
    void setSelected(bool selected);
    bool isSelected() const { return m_selected; }
    QSize sizeHint() const override { return QSize(80, 64); }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    char32_t m_icon;
    bool m_selected = false;
    QVariantAnimation m_tint;
};

// The frame of the four tabs: a side navigation from 900 pixels of window width, else an app bar
// and a bottom navigation bar; the sync state is always in view.
class AppShell : public QWidget
{
    Q_OBJECT

public:
    AppShell(SyncControl *syncControl, NavigationShell *navigationShell, QWidget *parent = nullptr);

    static constexpr int sideNavigationMinimumWidth = 900;
    static constexpr int sideNavigationWidth = 232;
    static bool usesSideNavigation(int windowWidth) { return windowWidth >= sideNavigationMinimumWidth; }

    bool showsSideNavigation() const { return m_sideNavigation && !m_sideNavigation->isHidden(); }
    CloudSyncState shownSyncState() const { return m_syncState; }

protected:
    void resizeEvent(QResizeEvent *event) override;
    bool event(QEvent *event) override;

private:
    void go(int index);
    void render();
    void applyLayout();

    QPointer<SyncControl> m_sync;
    QPointer<NavigationShell> m_navigation;
    CloudSyncState m_syncState = CloudSyncState::offline;

    QWidget *m_sideNavigation = nullptr;
    QWidget *m_divider = nullptr;
    QWidget *m_appBar = nullptr;
    QWidget *m_bottomBar = nullptr;
    QList<NavigationItem *> m_items;
    QList<NavigationBarTab *> m_tabs;
    SyncStateIcon *m_sideSyncIcon = nullptr;
    QLabel *m_sideSyncLabel = nullptr;
    SyncStateIcon *m_barSyncIcon = nullptr;
    QWidget *m_barSyncBox = nullptr;
};

} // namespace ovrel

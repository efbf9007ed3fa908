#pragma once

#include "features/auth/auth_models.h"
#include "theme/theme_controller.h"

#include <QAbstractButton>
#include <QCoro/QCoroTask>
#include <QList>
#include <QString>
#include <QWidget>
#include <functional>

namespace ovrel {

class Navigator;

// One row of a settings section: icon, title, subtitle and a chevron; a row without action looks
// the same and does nothing when activated.
class SettingsItem : public QAbstractButton
{
    Q_OBJECT

public:
    SettingsItem(char32_t icon, const QString &title, const QString &subtitle, QWidget *parent = nullptr);
    QString subtitle() const { return m_subtitle; }
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return QSize(200, sizeHint().height()); }

    static constexpr int dividerIndent = 52;

protected:
    void paintEvent(QPaintEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;

private:
    char32_t m_icon;
    QString m_subtitle;
};

// One segment of the theme switch: icon and label, one of them selected.
class ThemeSegment : public QAbstractButton
{
    Q_OBJECT

public:
    ThemeSegment(char32_t icon, const QString &label, QWidget *parent = nullptr);
    void setSelected(bool selected);
    bool isSelected() const { return m_selected; }
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;

private:
    char32_t m_icon;
    bool m_selected = false;
};

// The "/me" tab: who is signed in, the entries to the account's pages and settings, the theme mode,
// sign-out after a confirmation and the installed version. It keeps no state: the theme selection
// shown is the one last handed to setThemeMode().
class ProfilePage : public QWidget
{
    Q_OBJECT

public:
    ProfilePage(AuthAccount account, ThemeMode themeMode, std::function<void(ThemeMode)> onThemeModeChanged,
                std::function<QCoro::Task<void>()> signOut, QString installedVersion, Navigator *navigator,
                QWidget *parent = nullptr);

    // The root renders the page again with the mode it now holds.
    void setThemeMode(ThemeMode mode);
    ThemeMode themeMode() const { return m_themeMode; }

    // Asks for confirmation and, on yes, awaits the sign-out callback.
    QCoro::Task<void> confirmSignOut();

private:
    void open(const QString &location);

    ThemeMode m_themeMode;
    std::function<void(ThemeMode)> m_onThemeModeChanged;
    std::function<QCoro::Task<void>()> m_signOut;
    Navigator *m_navigator;
    QList<ThemeSegment *> m_segments;
};

} // namespace ovrel

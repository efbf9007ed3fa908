#pragma once

#include <QString>
#include <QWidget>

namespace ovrel {

class Navigator;

// Stands in for a screen that is not part of the program yet: its title and the notice
// "此功能尚未完成". A full-window page gets a back control that pops it, or goes to
// `fallbackLocation` when nothing can be popped; a tab page (no navigator) has none.
class PlaceholderPage : public QWidget
{
    Q_OBJECT

public:
    PlaceholderPage(const QString &title, Navigator *navigator = nullptr,
                    QString fallbackLocation = QStringLiteral("/home"), QWidget *parent = nullptr);

    static inline const QString notice = QStringLiteral("此功能尚未完成");

private:
    Navigator *m_navigator;
    QString m_fallback;
};

} // namespace ovrel

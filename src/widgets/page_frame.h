#pragma once

#include <QList>
#include <QScrollArea>
#include <QString>

class QHBoxLayout;
class QLabel;
class QVBoxLayout;

namespace ovrel {

// Makes `area` a borderless page that scrolls only vertically and returns its canvas (not yet set as
// the area's widget), both on the page surface.
QWidget *preparePageScrollArea(QScrollArea *area);

// Prepares `area` as above and gives it a canvas whose one column, at most `maxWidth` wide and
// expanding up to it, sits at the top centre; returns the column, empty and without a layout.
QWidget *addCentredColumn(QScrollArea *area, int maxWidth);

class IconButton;

// The 56 px app bar of a pushed page: back (what it does is the page's to connect, under the key
// `backKey`), then the title on one line taking the free width; a page adds its actions to `row`.
struct PageAppBar
{
    QWidget *bar;
    QHBoxLayout *row;
    IconButton *back;
    QLabel *title;
};
PageAppBar makePageAppBar(QWidget *parent, const QString &title, const QString &backKey);

// What a page is built of: an app bar (when it has a back key; what back does is the page's to
// connect) and a scroll area whose centred column is at most `columnMaxWidth` wide (when that is above
// 0). A compact bar is as tall as its controls with 8 around them, and its title wraps.
struct PageScaffoldOptions
{
    QString title;
    QString backKey;
    bool compactBar = false;
    int columnMaxWidth = 0;
};

// The parts of a scaffolded page; the parts it was not asked for are null. `layout` is the page's own:
// the bar, then the scroll area taking the free height; a page adds the rest of its parts under them.
struct PageScaffold
{
    QVBoxLayout *layout;
    PageAppBar bar;
    QScrollArea *scroll;
    QWidget *column;
};

// Lays `page` out as the options say. A page whose scroll area has a header of its own adds a
// `PageFrame` to `layout` instead of asking for a column.
PageScaffold buildPageScaffold(QWidget *page, const PageScaffoldOptions &options);

// The scroll area of a top-level page: the scaffold's column at most `maxWidth` wide, with a
// header (title, subtitle, and action buttons that wrap below the title when the line is too narrow)
// and the page content under it.
class PageFrame : public QScrollArea
{
    Q_OBJECT

public:
    // Takes ownership of the actions and of `child`.
    PageFrame(const QString &title, const QString &subtitle, QList<QWidget *> actions, QWidget *child,
              int maxWidth, QWidget *parent = nullptr);

    static constexpr int titleBlockMaxWidth = 680;
    static constexpr int headerGap = 16; // between the title block and the actions on one line

    // Whether the actions go under the title block in a header `available` wide.
    static bool actionsWrap(int available, int titleBlockWidth, int actionsWidth);

    QLabel *titleLabel() const { return m_title; }
    QLabel *subtitleLabel() const { return m_subtitle; }
    QWidget *titleBlock() const { return m_titleBlock; }
    QWidget *actionsRow() const { return m_actions; }
    QWidget *child() const { return m_child; }
    QWidget *column() const { return m_column; }
    int maxWidth() const { return m_maxWidth; }

private:
    QLabel *m_title;
    QLabel *m_subtitle;
    QWidget *m_titleBlock;
    QWidget *m_actions = nullptr;
    QWidget *m_child;
    QWidget *m_column;
    int m_maxWidth;
};

} // namespace ovrel

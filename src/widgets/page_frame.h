#pragma once

#include <QList>
#include <QScrollArea>
#include <QString>

class QHBoxLayout;
class QLabel;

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

// The frame of a scrolling page: a column at most `maxWidth` wide, aligned at the top centre, with a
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

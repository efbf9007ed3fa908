#pragma once

#include <QList>
#include <QString>
#include <QWidget>

class QLabel;
class QScrollArea;
class QVBoxLayout;

namespace ovrel {

class IconButton;
class Navigator;
class OvrelButton;

// The offline walkthrough of the five things a new user does. Fixed demonstration content only:
// nothing on it is editable, sent or stored. The selected chapter is its only state.
class TutorialPage : public QWidget
{
    Q_OBJECT

public:
    explicit TutorialPage(Navigator *navigator, QWidget *parent = nullptr);

    struct Chapter
    {
        QString title;
        char32_t icon;
    };
    static const QList<Chapter> &chapters();

    static constexpr int wideLayoutMinimumWidth = 900;
    static bool usesWideLayout(int width) { return width >= wideLayoutMinimumWidth; }

    int selectedIndex() const { return m_selected; }
    bool showsWideLayout() const;
    // The lesson's scroll view; a new one for every chapter, so each opens at its top.
    QScrollArea *lessonView() const { return m_lesson; }

    // Makes the chapter at `index` the selected one.
    void select(int index);

protected:
    void resizeEvent(QResizeEvent *event) override;
    // The selected chapter takes the focus, in the list or in the strip, whichever shows.
    void showEvent(QShowEvent *event) override;

private:
    void render();
    void applyLayout();
    void next();

    Navigator *m_navigator;
    int m_selected = 0;

    QWidget *m_list;
    QWidget *m_listRule;
    QWidget *m_strip;
    QWidget *m_stripRule;
    QWidget *m_lessonHost;
    QVBoxLayout *m_lessonLayout;
    QScrollArea *m_lesson = nullptr;
    QWidget *m_actions;
    IconButton *m_previous;
    QLabel *m_position;
    OvrelButton *m_next;
    QList<QWidget *> m_rows;
    QList<QWidget *> m_tiles;
};

} // namespace ovrel

#pragma once

#include "support/task_runner.h"

#include <QApplication>
#include <QPushButton>
#include <QStackedWidget>
#include <QTest>
#include <QVBoxLayout>

namespace ovrel::test {

// Shows pages as the router shows pushed ones: in one stack of a shown window, each above the one
// before, the first of them a page whose button has the keyboard focus. Qt then moves the focus into
// the page that shows: onto the first widget of its chain, its back button, unless the page gives
// it somewhere. The stack owns the pages.
class PushedPage
{
public:
    PushedPage()
    {
        auto *below = new QWidget;
        auto *column = new QVBoxLayout(below);
        m_belowButton = new QPushButton(QStringLiteral("below"), below);
        column->addWidget(m_belowButton);
        m_stack.addWidget(below);
        m_stack.resize(900, 760);
        m_stack.show();
        m_stack.activateWindow();
        m_exposed = QTest::qWaitForWindowExposed(&m_stack);
        m_belowButton->setFocus(Qt::MouseFocusReason);
        settle();
    }

    // Shows `page` on top, as a push does.
    template <typename Page> Page *push(Page *page)
    {
        m_stack.addWidget(page);
        m_stack.setCurrentWidget(page);
        settle();
        return page;
    }
    // Shows the page below the top one again and removes the top one, as a pop does.
    void pop()
    {
        QWidget *top = m_stack.currentWidget();
        m_stack.setCurrentIndex(m_stack.currentIndex() - 1);
        m_stack.removeWidget(top);
        top->deleteLater();
        settle();
    }

    bool isExposed() const { return m_exposed; }
    QStackedWidget &stack() { return m_stack; }
    QPushButton *belowButton() const { return m_belowButton; }
    static QWidget *focused() { return QApplication::focusWidget(); }
    // A key typed where the focus is.
    static void press(Qt::Key key)
    {
        QTest::keyClick(focused(), key);
        settle();
    }

private:
    QStackedWidget m_stack;
    QPushButton *m_belowButton;
    bool m_exposed = false;
};

} // namespace ovrel::test

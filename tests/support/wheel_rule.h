#pragma once

#include <QAbstractScrollArea>
#include <QAbstractSlider>
#include <QApplication>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QScrollBar>
#include <QSpinBox>
#include <QSpontaneKeyEvent>
#include <QWheelEvent>
#include <gtest/gtest.h>

namespace ovrel::test {

// One notch of the wheel over the middle of `control`, delivered as the window system's is: to the
// widget under the pointer and spontaneous, so Qt gives the focus and passes the event on to the
// parents as it does for the user. `notches` > 0 turns it away from the user (up).
inline void turnWheelOver(QWidget *control, int notches)
{
    QWidget *window = control->window();
    const QPoint inWindow = control->mapTo(window, control->rect().center());
    QWidget *target = window->childAt(inWindow);
    if (!target)
        target = window;
    const QPoint local = target->mapFrom(window, inWindow);
    QWheelEvent event(local, target->mapToGlobal(local), QPoint(), QPoint(0, 120 * notches), Qt::NoButton,
                      Qt::NoModifier, Qt::NoScrollPhase, false);
    QSpontaneKeyEvent::setSpontaneous(&event);
    QApplication::instance()->notify(target, &event);
}

// The drop-downs, spin boxes and sliders under `page`; scroll bars are the page's own.
inline QList<QWidget *> wheelControls(QWidget *page)
{
    QList<QWidget *> found;
    for (QWidget *widget : page->findChildren<QWidget *>()) {
        const bool control = qobject_cast<QComboBox *>(widget) || qobject_cast<QAbstractSpinBox *>(widget) ||
                             (qobject_cast<QAbstractSlider *>(widget) && !qobject_cast<QScrollBar *>(widget));
        if (control && widget->isVisible())
            found.append(widget);
    }
    return found;
}

inline double wheelValueOf(QWidget *control)
{
    if (auto *combo = qobject_cast<QComboBox *>(control))
        return combo->currentIndex();
    if (auto *slider = qobject_cast<QAbstractSlider *>(control))
        return slider->value();
    if (auto *spin = qobject_cast<QSpinBox *>(control))
        return spin->value();
    if (auto *spin = qobject_cast<QDoubleSpinBox *>(control))
        return spin->value();
    ADD_FAILURE() << "no value known for " << control->metaObject()->className();
    return 0;
}

// Sets `control` one step short of its end in the direction a turn `up` moves it, so the turn would
// change it. A drop-down lists later entries lower; a slider and a spin box grow upwards.
inline void leaveRoomToTurn(QWidget *control, bool up)
{
    if (auto *combo = qobject_cast<QComboBox *>(control)) {
        if (up && combo->currentIndex() == 0)
            combo->setCurrentIndex(combo->count() - 1);
        if (!up && combo->currentIndex() == combo->count() - 1)
            combo->setCurrentIndex(0);
    } else if (auto *slider = qobject_cast<QAbstractSlider *>(control)) {
        if (up && slider->value() == slider->maximum())
            slider->setValue(slider->minimum());
        if (!up && slider->value() == slider->minimum())
            slider->setValue(slider->maximum());
    } else if (auto *spin = qobject_cast<QSpinBox *>(control)) {
        spin->setValue(up ? spin->minimum() : spin->maximum());
    } else if (auto *spin = qobject_cast<QDoubleSpinBox *>(control)) {
        spin->setValue(up ? spin->minimum() : spin->maximum());
    }
}

// The scroll area nearest around `control`, scrolled so the control sits in the middle of its view;
// none (a test failure) when there is none.
inline QAbstractScrollArea *bringToMiddle(QWidget *control)
{
    QAbstractScrollArea *area = nullptr;
    for (QWidget *up = control->parentWidget(); up && !area; up = up->parentWidget())
        area = qobject_cast<QAbstractScrollArea *>(up);
    if (!area) {
        ADD_FAILURE() << "not inside a scrolled page";
        return nullptr;
    }
    QScrollBar *bar = area->verticalScrollBar();
    const int inContent = control->mapTo(area->viewport(), QPoint(0, 0)).y() + bar->value();
    bar->setValue(inContent - (area->viewport()->height() - control->height()) / 2);
    return area;
}

inline bool isUnderThePointer(QWidget *control)
{
    QWidget *under = control->window()->childAt(control->mapTo(control->window(), control->rect().center()));
    return under && (under == control || control->isAncestorOf(under));
}

// The rule for a control inside a scrolled page: a wheel turn over it while it lacks the focus
// leaves its value, gives it no focus and scrolls the page; once it has the focus (by click or
// Tab) the turn changes its value and the page stays. The control is shown in an active window, at
// a size where its page scrolls.
inline void expectWheelRule(QWidget *control)
{
    SCOPED_TRACE(control->objectName().isEmpty() ? std::string(control->metaObject()->className())
                                                 : control->objectName().toStdString());
    QAbstractScrollArea *area = bringToMiddle(control);
    if (!area)
        return;
    QScrollBar *bar = area->verticalScrollBar();
    ASSERT_GT(bar->maximum(), 0) << "the page does not scroll at this size";
    // The turn goes the way the page can still scroll.
    const bool up = bar->value() > bar->minimum();
    leaveRoomToTurn(control, up);
    ASSERT_TRUE(isUnderThePointer(control)) << "the control is not under the pointer";

    EXPECT_TRUE(control->focusPolicy() & Qt::TabFocus);
    EXPECT_TRUE(control->focusPolicy() & Qt::ClickFocus);
    QApplication::setActiveWindow(control->window());
    if (control->hasFocus())
        control->clearFocus();
    const double value = wheelValueOf(control);
    const int scrolled = bar->value();
    turnWheelOver(control, up ? 1 : -1);
    EXPECT_EQ(wheelValueOf(control), value);
    EXPECT_FALSE(control->hasFocus());
    EXPECT_NE(bar->value(), scrolled);

    // With the focus: the value moves, the page stays. (Back under the pointer, which the scroll
    // may have taken it from.)
    bringToMiddle(control);
    control->setFocus(Qt::TabFocusReason);
    ASSERT_TRUE(control->hasFocus());
    ASSERT_TRUE(isUnderThePointer(control));
    const int kept = bar->value();
    turnWheelOver(control, up ? 1 : -1);
    EXPECT_NE(wheelValueOf(control), value);
    EXPECT_EQ(bar->value(), kept);
    control->clearFocus();
}

// The rule for every such control of `page`; `expected` of them are shown.
inline void expectWheelRuleOnEveryControl(QWidget *page, qsizetype expected)
{
    const QList<QWidget *> controls = wheelControls(page);
    EXPECT_EQ(controls.size(), expected);
    for (QWidget *control : controls)
        expectWheelRule(control);
}

} // namespace ovrel::test

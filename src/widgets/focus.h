#pragma once

#include <QApplication>
#include <QWidget>

namespace ovrel {

// Takes the keyboard focus away from whatever inside `page` holds it.
inline void dropFocusWithin(QWidget *page)
{
    QWidget *focused = QApplication::focusWidget();
    if (focused && (focused == page || page->isAncestorOf(focused)))
        focused->clearFocus();
}

// Gives the keyboard focus to `field` when nothing inside `page` holds it, as a page does when it
// shows, so the user can type at once.
inline void focusFirstField(QWidget *page, QWidget *field)
{
    QWidget *focused = QApplication::focusWidget();
    if (focused && (focused == page || page->isAncestorOf(focused)))
        return;
    if (field && field->isVisibleTo(page) && field->isEnabled())
        field->setFocus(Qt::OtherFocusReason);
}

} // namespace ovrel

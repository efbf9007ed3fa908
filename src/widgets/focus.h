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

} // namespace ovrel

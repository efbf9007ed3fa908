#include "widgets/focus.h"

namespace ovrel {
namespace {

bool canTakeFocus(QWidget *widget, QWidget *page)
{
    return widget && widget != page && page->isAncestorOf(widget) && widget->isVisibleTo(page) &&
           widget->isEnabled();
}

} // namespace

QWidget *firstTabStop(QWidget *area)
{
    if (!area)
        return nullptr;
    for (QWidget *next = area->nextInFocusChain(); next && next != area; next = next->nextInFocusChain()) {
        if (!area->isAncestorOf(next))
            continue;
        // A field's wrapper hands the focus to its editor, which comes along the chain itself.
        if (next->focusProxy())
            continue;
        if ((next->focusPolicy() & Qt::TabFocus) && next->isVisibleTo(area) && next->isEnabled())
            return next;
    }
    return nullptr;
}

void focusShownPage(QWidget *page, QWidget *first)
{
    QWidget *focused = QApplication::focusWidget();
    if (focused && (focused == page || page->isAncestorOf(focused)))
        return;
    QWidget *target = page->focusWidget();
    if (!canTakeFocus(target, page))
        target = first;
    if (canTakeFocus(target, page))
        target->setFocus(Qt::OtherFocusReason);
}

void passFocusOn(QWidget *holder, QWidget *first)
{
    if (holder && first && first != holder && holder->hasFocus() && first->isVisible() && first->isEnabled())
        first->setFocus(Qt::OtherFocusReason);
}

} // namespace ovrel

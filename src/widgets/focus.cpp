/*
 * Decides which widget gets the keyboard focus when a page is shown, its content arrives late or
 * its content is rebuilt. The functions keep no state and work from Qt's focus chain and focus
 * widgets. KeptFocus carries an object name from keep(), called before the old content goes, to
 * restore(), called after the new is in.
 */
#include "widgets/focus.h"

namespace ovrel {
namespace {

bool canTakeFocus(QWidget *widget, QWidget *page)
{
    // isVisibleTo() asks whether the widget would show if the page did, so this also works before
    // the page is on screen.
    return widget && widget != page && page->isAncestorOf(widget) && widget->isVisibleTo(page) &&
           widget->isEnabled();
}

} // namespace

QWidget *firstTabStop(QWidget *area)
{
    if (!area)
        return nullptr;
    // The focus chain is a ring through the whole window, so the walk ends when it comes back to
    // `area` and skips widgets outside it.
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
    // A page remembers its last focused child even while the focus is elsewhere; `first` is used
    // when that child can't take it.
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

void KeptFocus::keep(QWidget *content, QWidget *holder)
{
    // The window's focus widget: the one that has the focus once the window is active again.
    QWidget *anchor = content ? content : holder;
    QWidget *focused = anchor ? anchor->window()->focusWidget() : nullptr;
    // Focus in the content replaces the note. Focus on `holder` keeps an earlier note, so waiting
    // survives several rebuilds; anything else clears it.
    if (focused && content && content->isAncestorOf(focused)) {
        m_key = focused->objectName();
        m_noted = true;
    } else if (!(focused && focused == holder && m_noted)) {
        m_key.clear();
        m_noted = false;
    }
}

bool KeptFocus::restore(QWidget *content, QWidget *holder, bool loading)
{
    if (!m_noted)
        return false;
    // A control without an object name is noted but can't be found again, so it counts as missing.
    QWidget *again = m_key.isEmpty() || !content ? nullptr : content->findChild<QWidget *>(m_key);
    if (again && again->isEnabled() && again->isVisibleTo(content)) {
        again->setFocus(Qt::OtherFocusReason);
        m_noted = false;
        return true;
    }
    // Gone for good: the caller places the focus.
    if (!holder || (!again && !loading)) {
        m_noted = false;
        return false;
    }
    // The note stays set here, so isWaiting() remains true and a later restore() can try again.
    holder->setFocus(Qt::OtherFocusReason);
    return true;
}

} // namespace ovrel

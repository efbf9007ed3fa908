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

// The first widget inside `area` that the Tab key reaches (shown, enabled, taking Tab focus), in the
// order of the focus chain; none when there is none.
QWidget *firstTabStop(QWidget *area);

// For a page that shows: left alone, the focus would fall on the first widget of its chain, the
// back button, and the first Space or Enter would leave the page. A page shown again gets back the
// widget that had the focus when it was left; a page shown for the first time gives it to `first`.
// Nothing changes while a widget inside the page holds it.
void focusShownPage(QWidget *page, QWidget *first);

// A page whose content arrives later lets `holder` (its content area) keep the focus meanwhile and
// hands it on to `first` once the content is there; focus that the user moved elsewhere stays.
void passFocusOn(QWidget *holder, QWidget *first);

// The focus of a view built anew on each change (a page's body, a status block). Before the old
// content goes, keep() notes the key of the control in it that has the focus; once the new content
// is in, restore() gives the focus to the control of that key again. While that control is missing
// or disabled (a button busy with what it started), `holder` keeps the focus and the key stays
// noted: a later rebuild that brings the control back returns the focus to it. Focus the user moved
// elsewhere meanwhile is left alone.
class KeptFocus
{
public:
    void keep(QWidget *content, QWidget *holder);
    // Whether it placed the focus: on the control, or on `holder` to wait for it while it is
    // disabled, or missing from content still `loading`. A control gone for good is the caller's.
    bool restore(QWidget *content, QWidget *holder, bool loading);
    bool isWaiting() const { return m_noted; }

private:
    QString m_key;
    bool m_noted = false;
};

} // namespace ovrel

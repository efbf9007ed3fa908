#pragma once

#include <QAccessible>
#include <QString>

class QWidget;

namespace ovrel {

// Roles and states of the hand-written controls that Qt's own accessible interfaces cannot say.
// Qt keeps the first accessible interface it makes for a widget, and any accessibility event (a
// setAccessibleName, a QLabel's setText) makes one while assistive technology is on: call these
// before anything else of the widget, right after it is made.

// Gives `widget` the accessible role `role`. A button keeps its press action and, when checkable,
// its checked state; a label its text as the name; another widget with an activate() slot (a card)
// gets a press action that calls it.
void setAccessibleRole(QWidget *widget, QAccessible::Role role);

// Gives `widget` the selectable state and tells assistive technology when `selected` changes: the
// current tab or segment, the chosen theme.
void setAccessibleSelected(QWidget *widget, bool selected);

// Gives `widget` the checkable state, checked as `checked`: one of a group of choices that is not a
// checkable button (the theme's segments, with the radio button role).
void setAccessibleChecked(QWidget *widget, bool checked);

// Live texts: a notice, a status line or a snack bar that a screen reader reads out when it
// appears and whenever its text changes. Qt 6.4's AT-SPI bridge drops QAccessible::Alert, and a
// screen reader reads neither a name change of an object it is not on nor an alert-role object
// turning showing; what it reads is a notification-role object turning showing. So a live text has
// the notification role and its text as its name; Qt reports it showing whenever it or a parent is
// shown, and announceLiveText sends a new text of one already shown as showing again.
void makeLiveText(QWidget *widget);

// For a view rebuilt on every change: the live text `widget`, made anew, shows what its predecessor
// had read out already, so it stays quiet when it appears (a plain label until its text changes).
// Call before it is shown.
void keepLiveTextQuiet(QWidget *widget);

enum class LiveRepeat
{
    ifChanged, // the same text again is not read again
    always,    // the same answer to a new attempt (a wrong password twice) is
};

// Sets the text the live text `widget` is read as and, when it is shown, has it read out. A hidden
// one is read once it shows; an empty text is never read.
void announceLiveText(QWidget *widget, const QString &text, LiveRepeat repeat = LiveRepeat::ifChanged);

// Qt's line edit tells assistive technology every character typed into a password field in its text
// events, and screen readers speak them. Installed once by the composition root: such events of a
// field that does not show its text carry as many "•" instead.
void maskPasswordTextEvents();

// While an in-window dialog is open in `window`, screen readers find only the dialog in it, not the
// page behind (which the scrim keeps the mouse and keyboard from as well). Call on the window right
// after it is made, before anything makes its accessible interface.
void keepScreenReadersInDialogs(QWidget *window);

} // namespace ovrel

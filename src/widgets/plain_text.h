#pragma once

#include "theme/ovrel_theme.h"
#include "theme/styling.h"

#include <QLabel>
#include <QString>

namespace ovrel {

// A word-wrapping label that never interprets its text as markup: for every text that comes from
// the service or the user, and for the program's own.
QLabel *makeLabel(const QString &text, TextRole role, Tone tone = Tone::normal, QWidget *parent = nullptr);

// `text` with a word joiner (U+2060, invisible) between its characters, so that a line never breaks
// inside it: "2027年1月15日" would otherwise break between a digit and the character after it.
QString keptOnOneLine(const QString &text);

// The same, as a live text (widgets/accessibility.h) read out when it appears or its text changes.
QLabel *makeLiveLabel(const QString &text, TextRole role, Tone tone = Tone::normal,
                      QWidget *parent = nullptr);

// The same with the heading role: a page's or a section's title.
QLabel *makeHeading(const QString &text, TextRole role, QWidget *parent = nullptr);

// A tooltip shown as the text stands: Qt would otherwise guess rich text from anything tag-like.
void setPlainToolTip(QWidget *widget, const QString &text);

} // namespace ovrel

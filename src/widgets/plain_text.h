#pragma once

#include "theme/ovrel_theme.h"
#include "theme/styling.h"

#include <QLabel>
#include <QString>

namespace ovrel {

// A word-wrapping label that never interprets its text as markup: for every text that comes from
// the service or the user, and for the program's own.
QLabel *makeLabel(const QString &text, TextRole role, Tone tone = Tone::normal, QWidget *parent = nullptr);

// A tooltip shown as the text stands: Qt would otherwise guess rich text from anything tag-like.
void setPlainToolTip(QWidget *widget, const QString &text);

} // namespace ovrel

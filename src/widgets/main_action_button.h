#pragma once

#include "widgets/buttons.h"

namespace ovrel {

class ProgressRing;

// The one main action of a page, in its bottom bar: a filled button with a glyph before its label.
// While the action runs the label reads its running form, the busy ring takes the glyph's place and
// the button is disabled.
class MainActionButton : public OvrelButton
{
    Q_OBJECT

public:
    MainActionButton(const QString &label, const QString &runningLabel, char32_t glyph,
                     QWidget *parent = nullptr);

    bool isRunning() const { return isBusy(); }
    void setRunning(bool running) { setBusy(running); }
    ProgressRing *runningRing() const { return ring(); }
};

} // namespace ovrel

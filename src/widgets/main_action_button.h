#pragma once

#include "widgets/buttons.h"

namespace ovrel {

class ProgressRing;

// The one main action of a page, in its bottom bar: a filled button with a glyph before its label.
// While the action runs the label reads its running form, a small progress ring takes the glyph's
// place and the button is disabled.
class MainActionButton : public OvrelButton
{
    Q_OBJECT

public:
    MainActionButton(const QString &label, const QString &runningLabel, char32_t glyph,
                     QWidget *parent = nullptr);

    bool isRunning() const { return m_running; }
    void setRunning(bool running);
    ProgressRing *runningRing() const { return m_runningRing; }

protected:
    void resizeEvent(QResizeEvent *event) override;

private:
    void placeRunningRing();

    QString m_idleLabel;
    QString m_runningLabel;
    char32_t m_glyph;
    bool m_running = false;
    ProgressRing *m_runningRing = nullptr;
};

} // namespace ovrel

#pragma once

#include "widgets/buttons.h"

#include <QString>

namespace ovrel {

class ProgressRing;

// A filled button that, while working, keeps a label of its own ("正在保存") with a small progress
// ring in place of its icon, and is disabled.
class WorkingButton : public OvrelButton
{
    Q_OBJECT

public:
    WorkingButton(const QString &label, const QString &workingLabel, char32_t glyph = 0,
                  QWidget *parent = nullptr);

    bool isWorking() const { return m_working; }
    void setWorking(bool working);
    ProgressRing *workingRing() const { return m_ring; }

protected:
    void resizeEvent(QResizeEvent *event) override;

private:
    void placeRing();

    QString m_idleLabel;
    QString m_workingLabel;
    char32_t m_glyph;
    bool m_working = false;
    ProgressRing *m_ring;
};

} // namespace ovrel

#pragma once

#include <QFrame>
#include <QMargins>
#include <QString>

class QHBoxLayout;

namespace ovrel {

class Switch;

// A title and a muted subtitle with a switch at the end; a click anywhere on the row flips the
// switch. The key and the title as accessible name go on the switch. An empty subtitle leaves its
// line out.
class SwitchRow : public QFrame
{
public:
    SwitchRow(const QString &title, const QString &subtitle, const QString &key, QWidget *parent = nullptr);

    Switch *toggle() const { return m_switch; }
    // The room around the texts and the switch, and between the two.
    void setPadding(const QMargins &margins, int spacing);

protected:
    void mouseReleaseEvent(QMouseEvent *event) override;

private:
    QHBoxLayout *m_row;
    Switch *m_switch;
};

} // namespace ovrel

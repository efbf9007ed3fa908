#pragma once

#include <QObject>
#include <QPalette>
#include <QPoint>
#include <QSize>

class QAbstractButton;

namespace ovrel {

class ProgressRing;

// The progress ring of a busy button, the one way a button shows that its action runs: while busy the
// button is disabled and the ring shows, in the middle of a button without a label, else where the
// glyph before the label sits (the button keeps an empty glyph of that size). The button's label and
// size are its own business.
class BusyRing : public QObject
{
    Q_OBJECT

public:
    // The gap Qt's styles leave between a push button's icon and its label.
    static constexpr int glyphGap = 4;

    BusyRing(QAbstractButton *button, int diameter, QPalette::ColorRole role);

    // Where a ring of `ring` goes in a button of `button`: centred, or centred on the glyph of
    // `glyphWidth` that stands `glyphGap` before a label `labelWidth` wide (the two centred together).
    static QPoint position(QSize button, QSize ring, int glyphWidth, int labelWidth);

    ProgressRing *ring() const { return m_ring; }
    bool isBusy() const { return m_busy; }
    void setBusy(bool busy);
    // Puts the ring where position() says for the button as it is now.
    void place();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    QAbstractButton *m_button;
    ProgressRing *m_ring;
    bool m_busy = false;
};

} // namespace ovrel

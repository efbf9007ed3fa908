#pragma once

#include <QFrame>

namespace ovrel {

// A rounded box drawn from the current theme: an outlined section, or a block tinted in the primary
// or the error colour.
class BoxFrame : public QFrame
{
    Q_OBJECT

public:
    enum class Look
    {
        outlined,
        primaryTint,
        errorTint
    };

    explicit BoxFrame(Look look, QWidget *parent = nullptr);
    Look look() const { return m_look; }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    Look m_look;
};

} // namespace ovrel

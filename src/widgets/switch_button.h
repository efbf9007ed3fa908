#pragma once

#include <QAbstractButton>

namespace ovrel {

// An on/off switch (track and thumb). Its key goes on the switch itself.
class Switch : public QAbstractButton
{
    Q_OBJECT

public:
    explicit Switch(QWidget *parent = nullptr);

    QSize sizeHint() const override { return QSize(52, 32); }
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent *event) override;
    bool hitButton(const QPoint &position) const override { return rect().contains(position); }
};

} // namespace ovrel

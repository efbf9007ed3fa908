#pragma once

#include <QWidget>

class QVariantAnimation;

namespace ovrel {

// An indeterminate linear progress indicator, 2 pixels high: a segment of the highlight colour that
// runs across a faint track.
class LinearProgressBar : public QWidget
{
    Q_OBJECT

public:
    explicit LinearProgressBar(QWidget *parent = nullptr);

    QSize sizeHint() const override { return QSize(120, 2); }
    QSize minimumSizeHint() const override { return QSize(0, 2); }

protected:
    void paintEvent(QPaintEvent *event) override;
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;

private:
    QVariantAnimation *m_run;
};

} // namespace ovrel

/*
 * Sweeps a segment across a track by one looping animation: each value change schedules a repaint,
 * which reads the current value to place the segment.
 */
#include "widgets/linear_progress_bar.h"

#include <QPainter>
#include <QVariantAnimation>

namespace ovrel {

LinearProgressBar::LinearProgressBar(QWidget *parent) : QWidget(parent), m_run(new QVariantAnimation(this))
{
    setFixedHeight(2);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    setAccessibleName(QStringLiteral("正在连接"));
    m_run->setStartValue(0.0);
    m_run->setEndValue(1.0);
    m_run->setDuration(1600);
    // -1 loops until hideEvent stops it, so a hidden bar schedules no repaints.
    m_run->setLoopCount(-1);
    connect(m_run, &QVariantAnimation::valueChanged, this, [this] { update(); });
}

void LinearProgressBar::showEvent(QShowEvent *event)
{
    m_run->start();
    QWidget::showEvent(event);
}

void LinearProgressBar::hideEvent(QHideEvent *event)
{
    m_run->stop();
    QWidget::hideEvent(event);
}

void LinearProgressBar::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    QColor track = palette().color(QPalette::Highlight);
    track.setAlphaF(0.2);
    painter.fillRect(rect(), track);
    // A segment a third of the width, entering from the left and leaving on the right.
    const double phase = m_run->currentValue().toDouble();
    const double segment = width() / 3.0;
    // At width 120 the segment is 40 wide and its left edge goes from -40 at phase 0 to 120 at
    // phase 1, so the loop restarts out of sight.
    const double left = -segment + phase * (width() + segment);
    painter.fillRect(QRectF(left, 0, segment, height()), palette().color(QPalette::Highlight));
}

} // namespace ovrel

#include "moc_linear_progress_bar.cpp"

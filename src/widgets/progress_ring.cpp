#include "widgets/progress_ring.h"

#include "theme/theme_controller.h"

#include <QPainter>
#include <QTimerEvent>
#include <QWindow>
#include <cmath>

namespace ovrel {

ProgressRing::ProgressRing(int diameter, int stroke, QWidget *parent)
    : QWidget(parent), m_diameter(diameter), m_stroke(stroke)
{
    setFixedSize(diameter, diameter);
    setAttribute(Qt::WA_TranslucentBackground);
    setAccessibleName(QStringLiteral("正在加载"));
}

void ProgressRing::setColorRole(QPalette::ColorRole role)
{
    m_role = role;
    m_themeRole = nullptr;
    update();
}

void ProgressRing::setThemeColor(QColor OvrelColorScheme::*role)
{
    m_themeRole = role;
    update();
}

void ProgressRing::setOpaqueOn(QColor OvrelColorScheme::*fill)
{
    m_fill = fill;
    setAttribute(Qt::WA_OpaquePaintEvent, fill != nullptr);
    update();
}

QColor ProgressRing::paintedColor() const
{
    // Active group: a ring inside a disabled (busy) button keeps its colour.
    return m_themeRole ? currentTheme().colors().*m_themeRole : palette().color(QPalette::Active, m_role);
}

void ProgressRing::showEvent(QShowEvent *event)
{
    m_spin.start();
    m_interval = frameMilliseconds;
    m_frames.start(m_interval, this);
    QWidget::showEvent(event);
}

void ProgressRing::hideEvent(QHideEvent *event)
{
    m_frames.stop();
    QWidget::hideEvent(event);
}

bool ProgressRing::seen() const
{
    // Clipped by every parent (a scrolled list's viewport); cheaper than visibleRegion(), which also
    // walks the siblings at every level.
    QRect clipped = rect();
    const QWidget *widget = this;
    for (; !widget->isWindow(); widget = widget->parentWidget()) {
        clipped.translate(widget->pos());
        clipped &= widget->parentWidget()->rect();
        if (clipped.isEmpty())
            return false;
    }
    const QWindow *window = widget->windowHandle();
    return window && window->isExposed();
}

void ProgressRing::timerEvent(QTimerEvent *event)
{
    if (event->timerId() != m_frames.timerId()) {
        QWidget::timerEvent(event);
        return;
    }
    // A frame no one can see is not painted; the spin's clock runs on, so it resumes in phase.
    const bool visible = seen();
    const int interval = visible ? frameMilliseconds : unseenCheckMilliseconds;
    if (interval != m_interval) {
        m_interval = interval;
        m_frames.start(interval, this);
    }
    if (visible)
        update();
}

void ProgressRing::paintEvent(QPaintEvent *)
{
    constexpr double period = 1400; // milliseconds of one turn of the arc's growth
    const double phase = m_spin.isValid() ? std::fmod(double(m_spin.elapsed()), period) / period : 0.0;
    // The arc grows and shrinks while the whole ring turns.
    const double sweep = 30.0 + 240.0 * (0.5 - 0.5 * std::cos(phase * 2.0 * M_PI));
    const double start = -phase * 720.0;

    QPainter painter(this);
    if (m_fill)
        painter.fillRect(rect(), currentTheme().colors().*m_fill);
    painter.setRenderHint(QPainter::Antialiasing);
    QPen pen(paintedColor(), m_stroke);
    pen.setCapStyle(Qt::RoundCap);
    painter.setPen(pen);
    const qreal inset = m_stroke / 2.0 + 0.5;
    const QRectF arc = QRectF(rect()).adjusted(inset, inset, -inset, -inset);
    painter.drawArc(arc, qRound(start * 16), qRound(-sweep * 16));
}

} // namespace ovrel

#include "moc_progress_ring.cpp"

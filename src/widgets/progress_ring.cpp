#include "widgets/progress_ring.h"

#include "theme/theme_controller.h"

#include <QPainter>
#include <QVariantAnimation>
#include <cmath>

namespace ovrel {

ProgressRing::ProgressRing(int diameter, int stroke, QWidget *parent)
    : QWidget(parent), m_diameter(diameter), m_stroke(stroke), m_spin(new QVariantAnimation(this))
{
    setFixedSize(diameter, diameter);
    setAttribute(Qt::WA_TranslucentBackground);
    setAccessibleName(QStringLiteral("正在加载"));
    m_spin->setStartValue(0.0);
    m_spin->setEndValue(1.0);
    m_spin->setDuration(1400);
    m_spin->setLoopCount(-1);
    connect(m_spin, &QVariantAnimation::valueChanged, this, [this] { update(); });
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
    m_spin->start();
    QWidget::showEvent(event);
}

void ProgressRing::hideEvent(QHideEvent *event)
{
    m_spin->stop();
    QWidget::hideEvent(event);
}

void ProgressRing::paintEvent(QPaintEvent *)
{
    const double phase = m_spin->currentValue().toDouble();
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

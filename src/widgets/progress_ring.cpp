#include "widgets/progress_ring.h"

#include "theme/theme_controller.h"

#include <QHash>
#include <QImage>
#include <QPainter>
#include <QTimerEvent>
#include <QWindow>
#include <array>
#include <cmath>
#include <optional>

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

namespace {

// The frames of rings alike (diameter, stroke, colours, pixel ratio), each drawn once: a frame of the
// spin is then the copy of a small picture instead of an antialiased stroke.
struct RingLook
{
    int diameter;
    int stroke;
    QRgb color;
    std::optional<QRgb> fill;
    qreal pixelRatio;
    bool operator==(const RingLook &) const = default;
};

size_t qHash(const RingLook &look, size_t seed = 0)
{
    return qHashMulti(seed, look.diameter, look.stroke, look.color, look.fill.value_or(0),
                      look.fill.has_value(), look.pixelRatio);
}

using RingFrames = std::array<QImage, ProgressRing::framesPerTurn>;

const QImage &ringFrame(const RingLook &look, int frame)
{
    // A handful of looks are in use at once; a theme change makes new ones.
    constexpr qsizetype mostLooks = 32;
    static QHash<RingLook, RingFrames> kept;
    if (!kept.contains(look) && kept.size() >= mostLooks)
        kept.clear();
    QImage &image = kept[look][std::size_t(frame)];
    if (!image.isNull())
        return image;

    const double phase = double(frame) / ProgressRing::framesPerTurn;
    // The arc grows and shrinks while the whole ring turns.
    const double sweep = 30.0 + 240.0 * (0.5 - 0.5 * std::cos(phase * 2.0 * M_PI));
    const double start = -phase * 720.0;
    const QRect rect(0, 0, look.diameter, look.diameter);
    image = QImage(rect.size() * look.pixelRatio, QImage::Format_ARGB32_Premultiplied);
    image.setDevicePixelRatio(look.pixelRatio);
    image.fill(look.fill ? QColor::fromRgba(*look.fill) : QColor(Qt::transparent));
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    QPen pen(QColor::fromRgba(look.color), look.stroke);
    pen.setCapStyle(Qt::RoundCap);
    painter.setPen(pen);
    const qreal inset = look.stroke / 2.0 + 0.5;
    const QRectF arc = QRectF(rect).adjusted(inset, inset, -inset, -inset);
    painter.drawArc(arc, qRound(start * 16), qRound(-sweep * 16));
    return image;
}

} // namespace

void ProgressRing::showEvent(QShowEvent *event)
{
    m_frame = 0;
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
    // A frame no one can see is not painted.
    const bool visible = seen();
    const int interval = visible ? frameMilliseconds : unseenCheckMilliseconds;
    if (interval != m_interval) {
        m_interval = interval;
        m_frames.start(interval, this);
    }
    if (!visible)
        return;
    m_frame = (m_frame + 1) % framesPerTurn;
    // Painted now rather than on a posted request: one turn of the event loop per frame, not two.
    repaint();
}

void ProgressRing::paintEvent(QPaintEvent *)
{
    std::optional<QRgb> fill;
    if (m_fill)
        fill = (currentTheme().colors().*m_fill).rgba();
    const RingLook look{m_diameter, m_stroke, paintedColor().rgba(), fill, devicePixelRatioF()};
    QPainter painter(this);
    painter.drawImage(0, 0, ringFrame(look, m_frame));
}

} // namespace ovrel

#include "moc_progress_ring.cpp"

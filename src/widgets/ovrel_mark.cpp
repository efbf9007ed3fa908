/*
 * Paints the mark in proportion to its size and, on first construction, registers an accessibility
 * factory that describes it as a graphic.
 */
#include "widgets/ovrel_mark.h"

#include "theme/theme_controller.h"
#include "widgets/box_frame.h"
#include "widgets/glyph_icon.h"

#include <QAccessibleWidget>
#include <QEvent>
#include <QPainter>

namespace ovrel {
namespace {

QAccessibleInterface *markAccessible(const QString &className, QObject *object)
{
    // The string has to match the meta-object class name, namespace included; null for other
    // classes lets Qt try its other factories.
    if (className == QLatin1String("ovrel::OvrelMark") && object && object->isWidgetType())
        return new QAccessibleWidget(static_cast<QWidget *>(object), QAccessible::Graphic,
                                     QStringLiteral("OvrelChat"));
    return nullptr;
}

} // namespace

OvrelMark::OvrelMark(int size, QWidget *parent) : QWidget(parent), m_size(size)
{
    // A function-local static runs the installation once per process, however many marks are
    // built.
    static const bool installed = [] {
        QAccessible::installFactory(markAccessible);
        return true;
    }();
    Q_UNUSED(installed);
    setFixedSize(size, size);
    setAccessibleName(QStringLiteral("OvrelChat"));
    setAttribute(Qt::WA_TranslucentBackground);
}

void OvrelMark::changeEvent(QEvent *event)
{
    // The colours are read while painting, so a repaint is enough to pick up a theme change.
    if (event->type() == QEvent::PaletteChange || event->type() == QEvent::StyleChange)
        update();
    QWidget::changeEvent(event);
}

void OvrelMark::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::TextAntialiasing);
    const QRectF square(0, 0, m_size, m_size);
    // Corner and glyph scale with the size: at 50 px the radius is 14 and the glyph 31.
    paintBox(painter, square, {.fill = &OvrelColorScheme::primary, .radius = 0.28 * m_size});
    painter.setPen(currentTheme().colors().onPrimary);
    painter.setFont(iconFont(0.62 * m_size));
    painter.drawText(square, Qt::AlignCenter, glyphText(glyph::mark));
}

} // namespace ovrel

#include "moc_ovrel_mark.cpp"

#include "widgets/glyph_icon.h"

#include "theme/theme_controller.h"

#include <QEvent>
#include <QFontDatabase>
#include <QGuiApplication>
#include <QIconEngine>
#include <QPainter>
#include <QResource>

static void initIconResources()
{
    // The resource lives in a static library: nothing would pull it in otherwise.
    Q_INIT_RESOURCE(icons);
}

namespace ovrel {
namespace {

class GlyphIconEngine final : public QIconEngine
{
public:
    GlyphIconEngine(char32_t codePoint, QPalette::ColorRole role,
                    QColor OvrelColorScheme::*themeColor = nullptr)
        : m_codePoint(codePoint), m_role(role), m_themeColor(themeColor)
    {
    }

    void paint(QPainter *painter, const QRect &rect, QIcon::Mode mode, QIcon::State) override
    {
        painter->save();
        painter->setRenderHint(QPainter::TextAntialiasing);
        painter->setPen(colorFor(mode));
        painter->setFont(iconFont(qMin(rect.width(), rect.height())));
        painter->drawText(rect, Qt::AlignCenter, glyphText(m_codePoint));
        painter->restore();
    }

    QPixmap pixmap(const QSize &size, QIcon::Mode mode, QIcon::State state) override
    {
        return scaledPixmap(size, mode, state, 1.0);
    }

    QPixmap scaledPixmap(const QSize &size, QIcon::Mode mode, QIcon::State state, qreal scale) override
    {
        // Styles ask for the pixmap on every paint of a button; the last one is kept for as long as
        // the size and the colour (the palette's, which a theme change replaces) stay.
        const QRgb color = colorFor(mode).rgba();
        if (!m_last.isNull() && m_lastSize == size && m_lastScale == scale && m_lastColor == color)
            return m_last;
        QPixmap pixmap(size * scale);
        pixmap.setDevicePixelRatio(scale);
        pixmap.fill(Qt::transparent);
        QPainter painter(&pixmap);
        paint(&painter, QRect(QPoint(0, 0), size), mode, state);
        painter.end();
        m_last = pixmap;
        m_lastSize = size;
        m_lastScale = scale;
        m_lastColor = color;
        return pixmap;
    }

    QIconEngine *clone() const override { return new GlyphIconEngine(m_codePoint, m_role, m_themeColor); }

private:
    QColor colorFor(QIcon::Mode mode) const
    {
        if (m_themeColor) {
            // Dimmed as a disabled label is.
            QColor color = currentTheme().colors().*m_themeColor;
            if (mode == QIcon::Disabled)
                color.setAlphaF(0.38f);
            return color;
        }
        return QGuiApplication::palette().color(
            mode == QIcon::Disabled ? QPalette::Disabled : QPalette::Active, m_role);
    }

    char32_t m_codePoint;
    QPalette::ColorRole m_role;
    QColor OvrelColorScheme::*m_themeColor;
    QPixmap m_last;
    QSize m_lastSize;
    qreal m_lastScale = 0;
    QRgb m_lastColor = 0;
};

} // namespace

QString iconFontFamily()
{
    static const QString family = [] {
        initIconResources();
        const QString path = QStringLiteral(":/fonts/lucide.ttf");
        // The font is stored uncompressed in the executable: the font database reads it in place,
        // so only the pages of the glyphs drawn are loaded, instead of a copy of the whole file.
        const QResource resource(path);
        const int id = resource.isValid() && resource.compressionAlgorithm() == QResource::NoCompression
                           ? QFontDatabase::addApplicationFontFromData(QByteArray::fromRawData(
                                 reinterpret_cast<const char *>(resource.data()), resource.size()))
                           : QFontDatabase::addApplicationFont(path);
        const QStringList families = QFontDatabase::applicationFontFamilies(id);
        return families.isEmpty() ? QStringLiteral("lucide") : families.first();
    }();
    return family;
}

QFont iconFont(qreal pixelSize)
{
    QFont font(iconFontFamily());
    font.setPixelSize(qMax(1, qRound(pixelSize)));
    font.setStyleStrategy(QFont::NoFontMerging);
    font.setHintingPreference(QFont::PreferNoHinting);
    return font;
}

QString glyphText(char32_t codePoint)
{
    return QString::fromUcs4(&codePoint, 1);
}

GlyphIcon::GlyphIcon(char32_t codePoint, int pixelSize, QWidget *parent)
    : QWidget(parent), m_codePoint(codePoint), m_pixelSize(pixelSize)
{
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    setAttribute(Qt::WA_TranslucentBackground);
    // Its own size from the start, not a child widget's default of 100 x 30 until a layout runs.
    resize(sizeHint());
}

void GlyphIcon::setCodePoint(char32_t codePoint)
{
    if (codePoint == m_codePoint)
        return;
    m_codePoint = codePoint;
    update();
}

void GlyphIcon::setPixelSize(int pixelSize)
{
    m_pixelSize = pixelSize;
    resize(sizeHint());
    updateGeometry();
    update();
}

void GlyphIcon::setColorRole(QPalette::ColorRole role)
{
    m_role = role;
    m_color = QColor();
    m_themeRole = nullptr;
    update();
}

void GlyphIcon::setColor(const QColor &color)
{
    m_color = color;
    m_themeRole = nullptr;
    update();
}

void GlyphIcon::setThemeColor(QColor OvrelColorScheme::*role)
{
    m_themeRole = role;
    m_color = QColor();
    update();
}

QColor GlyphIcon::paintedColor() const
{
    if (m_themeRole)
        return currentTheme().colors().*m_themeRole;
    return m_color.isValid() ? m_color : palette().color(m_role);
}

void GlyphIcon::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::TextAntialiasing);
    painter.setPen(paintedColor());
    painter.setFont(iconFont(m_pixelSize));
    painter.drawText(rect(), Qt::AlignCenter, glyphText(m_codePoint));
}

void GlyphIcon::changeEvent(QEvent *event)
{
    // A theme switch changes the palette and restyles: the theme's colour is taken again.
    if (event->type() == QEvent::PaletteChange || event->type() == QEvent::StyleChange)
        update();
    QWidget::changeEvent(event);
}

QIcon glyphIcon(char32_t codePoint, QPalette::ColorRole role)
{
    return QIcon(new GlyphIconEngine(codePoint, role));
}

QIcon glyphIcon(char32_t codePoint, QColor OvrelColorScheme::*themeColor)
{
    return QIcon(new GlyphIconEngine(codePoint, QPalette::ButtonText, themeColor));
}

} // namespace ovrel

#include "moc_glyph_icon.cpp"

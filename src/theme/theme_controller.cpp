#include "theme/theme_controller.h"

#include <QApplication>
#include <QStyle>
#include <QStyleFactory>

namespace ovrel {
namespace {

OvrelTheme &themeInForce()
{
    static OvrelTheme theme = OvrelTheme::dark();
    return theme;
}

} // namespace

const OvrelTheme &currentTheme()
{
    return themeInForce();
}

void applyTheme(const OvrelTheme &theme)
{
    themeInForce() = theme;
    auto *app = qobject_cast<QApplication *>(QCoreApplication::instance());
    if (!app)
        return;
    if (QApplication::style()->name().compare(QLatin1String("fusion"), Qt::CaseInsensitive) != 0)
        QApplication::setStyle(QStyleFactory::create(QStringLiteral("Fusion")));
    QApplication::setFont(OvrelTheme::defaultFont());
    QApplication::setPalette(theme.palette());
    app->setStyleSheet(theme.styleSheet());
}

ThemeController::ThemeController(QObject *parent) : QObject(parent)
{
    // Qt 6.4 has no colour-scheme hint; the platform palette as it was before we styled anything
    // tells light from dark.
    m_systemIsDark = QGuiApplication::palette().color(QPalette::Window).lightness() < 128;
}

OvrelTheme ThemeController::selectedTheme() const
{
    switch (m_mode) {
    case ThemeMode::dark:
        return OvrelTheme::dark();
    case ThemeMode::light:
        return OvrelTheme::light();
    case ThemeMode::system:
        return m_systemIsDark ? OvrelTheme::dark() : OvrelTheme::light();
    }
    return OvrelTheme::dark();
}

void ThemeController::applyNow()
{
    if (m_animation)
        m_animation->stop();
    applyTheme(selectedTheme());
}

void ThemeController::setMode(ThemeMode mode)
{
    if (mode == m_mode)
        return;
    m_mode = mode;
    Q_EMIT modeChanged(mode);

    const OvrelTheme from = currentTheme();
    const OvrelTheme to = selectedTheme();
    if (m_animation)
        m_animation->stop();
    if (from == to || m_animationMilliseconds <= 0) {
        applyTheme(to);
        return;
    }
    auto *animation = new QVariantAnimation(this);
    m_animation = animation;
    animation->setDuration(m_animationMilliseconds);
    animation->setStartValue(0.0);
    animation->setEndValue(1.0);
    connect(animation, &QVariantAnimation::valueChanged, this,
            [from, to](const QVariant &value) { applyTheme(OvrelTheme::lerp(from, to, value.toDouble())); });
    connect(animation, &QVariantAnimation::finished, this, [to] { applyTheme(to); });
    animation->start(QAbstractAnimation::DeleteWhenStopped);
}

} // namespace ovrel

#include "moc_theme_controller.cpp"

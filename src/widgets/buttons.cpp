#include "widgets/buttons.h"

#include "theme/styling.h"
#include "widgets/glyph_icon.h"
#include "widgets/plain_text.h"
#include "widgets/progress_ring.h"

#include <QKeyEvent>

namespace ovrel {
namespace {

const char *kindName(ButtonKind kind)
{
    switch (kind) {
    case ButtonKind::filled:
        return "filled";
    case ButtonKind::outlined:
        return "outlined";
    case ButtonKind::text:
        return "text";
    }
    return "text";
}

} // namespace

OvrelButton::OvrelButton(ButtonKind kind, const QString &label, QWidget *parent)
    : QPushButton(label, parent), m_kind(kind), m_label(label)
{
    setProperty("ovrelButton", QString::fromLatin1(kindName(kind)));
    setFont(OvrelTheme::font(TextRole::labelLarge));
    // Keyboard focus by Tab only: a clicked button does not keep a focus tint.
    setFocusPolicy(Qt::TabFocus);
    setCursor(Qt::PointingHandCursor);
    setAutoDefault(false);
}

void OvrelButton::setLabel(const QString &label)
{
    m_label = label;
    if (!m_busy)
        setText(label);
    setAccessibleName(label);
}

void OvrelButton::setGlyph(char32_t codePoint)
{
    setIcon(glyphIcon(codePoint, m_kind == ButtonKind::filled ? QPalette::HighlightedText : QPalette::Link));
    setIconSize(QSize(18, 18));
}

void OvrelButton::setGlyph(char32_t codePoint, QColor OvrelColorScheme::*themeColor)
{
    setIcon(glyphIcon(codePoint, themeColor));
    setIconSize(QSize(18, 18));
}

void OvrelButton::setBusy(bool busy)
{
    if (busy == m_busy)
        return;
    if (busy) {
        // Freeze the size the label gave the button.
        setMinimumSize(QPushButton::sizeHint().width(), QPushButton::sizeHint().height());
    }
    m_busy = busy;
    setProperty("ovrelBusy", busy ? QStringLiteral("true") : QStringLiteral("false"));
    if (busy) {
        if (!m_ring) {
            m_ring = new ProgressRing(20, 2, this);
            m_ring->setColorRole(m_kind == ButtonKind::filled ? QPalette::HighlightedText
                                                              : QPalette::Highlight);
        }
        setText(QString());
        m_iconWhileBusy = icon();
        setIcon(QIcon());
        placeRing();
        m_ring->show();
    } else {
        if (m_ring)
            m_ring->hide();
        setIcon(m_iconWhileBusy);
        setText(m_label);
        setMinimumSize(0, 0);
    }
    setEnabled(!busy);
    setAccessibleName(busy ? QStringLiteral("正在处理") : m_label);
    repolish(this);
}

QSize OvrelButton::sizeHint() const
{
    return QPushButton::sizeHint().expandedTo(minimumSize());
}

QSize OvrelButton::minimumSizeHint() const
{
    return QPushButton::minimumSizeHint().expandedTo(minimumSize());
}

void OvrelButton::resizeEvent(QResizeEvent *event)
{
    QPushButton::resizeEvent(event);
    placeRing();
}

void OvrelButton::placeRing()
{
    if (!m_ring)
        return;
    m_ring->move((width() - m_ring->width()) / 2, (height() - m_ring->height()) / 2);
}

IconButton::IconButton(char32_t codePoint, const QString &toolTip, QWidget *parent)
    : QToolButton(parent), m_codePoint(codePoint)
{
    setProperty("ovrelIconButton", QStringLiteral("true"));
    setIcon(glyphIcon(codePoint, QPalette::ButtonText));
    setIconSize(QSize(20, 20));
    setFixedSize(36, 36);
    setFocusPolicy(Qt::TabFocus);
    setCursor(Qt::PointingHandCursor);
    setToolTipText(toolTip);
}

void IconButton::setCodePoint(char32_t codePoint)
{
    m_codePoint = codePoint;
    setIcon(glyphIcon(codePoint, QPalette::ButtonText));
}

void IconButton::setToolTipText(const QString &toolTip)
{
    setPlainToolTip(this, toolTip);
    setAccessibleName(toolTip);
}

void IconButton::keyPressEvent(QKeyEvent *event)
{
    if ((event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) && !event->isAutoRepeat()) {
        click();
        return;
    }
    QToolButton::keyPressEvent(event);
}

} // namespace ovrel

#include "moc_buttons.cpp"

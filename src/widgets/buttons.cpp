#include "widgets/buttons.h"

#include "theme/styling.h"
#include "widgets/busy_ring.h"
#include "widgets/glyph_icon.h"
#include "widgets/plain_text.h"
#include "widgets/progress_ring.h"

#include <QKeyEvent>
#include <QPixmap>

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

constexpr int glyphSide = 18;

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
    setIconSize(QSize(glyphSide, glyphSide));
}

void OvrelButton::setGlyph(char32_t codePoint, QColor OvrelColorScheme::*themeColor)
{
    setIcon(glyphIcon(codePoint, themeColor));
    setIconSize(QSize(glyphSide, glyphSide));
}

void OvrelButton::setBusyLabel(const QString &label)
{
    m_busyLabel = label;
}

void OvrelButton::setBusyRing(int diameter, QPalette::ColorRole role)
{
    if (m_busyRing) {
        delete m_busyRing->ring();
        delete m_busyRing;
    }
    m_busyRing = new BusyRing(this, diameter, role);
    m_busyRing->setBusy(m_busy);
}

BusyRing *OvrelButton::busyRing()
{
    if (!m_busyRing) {
        const bool filled = m_kind == ButtonKind::filled;
        if (m_busyLabel.isEmpty())
            m_busyRing = new BusyRing(this, 20, filled ? QPalette::HighlightedText : QPalette::Highlight);
        else
            m_busyRing = new BusyRing(this, 16, filled ? QPalette::HighlightedText : QPalette::Link);
    }
    return m_busyRing;
}

ProgressRing *OvrelButton::ring() const
{
    return m_busyRing ? m_busyRing->ring() : nullptr;
}

void OvrelButton::setBusy(bool busy)
{
    if (busy == m_busy)
        return;
    const bool labelled = !m_busyLabel.isEmpty();
    if (busy && !labelled) {
        // Freeze the size the label gave the button.
        setMinimumSize(QPushButton::sizeHint().width(), QPushButton::sizeHint().height());
    }
    m_busy = busy;
    // A ring in place of the label keeps the button's colour; beside a busy label it greys as disabled.
    setProperty("ovrelBusy", busy && !labelled ? QStringLiteral("true") : QStringLiteral("false"));
    if (busy) {
        m_iconWhileBusy = icon();
        if (labelled) {
            // An empty glyph keeps the label where it was; the ring covers it.
            QPixmap blank(glyphSide, glyphSide);
            blank.fill(Qt::transparent);
            setIcon(QIcon(blank));
            setIconSize(QSize(glyphSide, glyphSide));
            setText(m_busyLabel);
        } else {
            setIcon(QIcon());
            setText(QString());
        }
    } else {
        setIcon(m_iconWhileBusy);
        setText(m_label);
        if (!labelled)
            setMinimumSize(0, 0);
    }
    busyRing()->setBusy(busy);
    setAccessibleName(busy ? (labelled ? m_busyLabel : QStringLiteral("正在处理")) : m_label);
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

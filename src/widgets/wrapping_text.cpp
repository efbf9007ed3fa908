#include "widgets/wrapping_text.h"

#include <QEvent>
#include <QTextDocument>
#include <QTextOption>
#include <cmath>

namespace ovrel {

WrappingText::WrappingText(const QString &text, TextRole role, Tone tone, QWidget *parent) : QTextEdit(parent)
{
    setTextRole(this, role);
    if (tone != Tone::normal)
        setTone(this, tone);
    setSurface(this, "transparent");
    setFrameShape(QFrame::NoFrame);
    setReadOnly(true);
    setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    setTabChangesFocus(true);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setLineWrapMode(QTextEdit::WidgetWidth);
    setWordWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    document()->setDocumentMargin(0);
    viewport()->setAutoFillBackground(false);
    viewport()->setCursor(Qt::IBeamCursor);
    QSizePolicy policy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
    connect(document(), &QTextDocument::contentsChanged, this, [this] {
        m_cachedWidth = -1;
        updateGeometry();
    });
    setPlainText(text);
    setAccessibleName(text);
}

int WrappingText::heightForWidth(int width) const
{
    if (width == m_cachedWidth)
        return m_cachedHeight;
    // Measured on a copy: the shown document keeps the width it is laid out at.
    QTextDocument measure;
    measure.setDefaultFont(font());
    measure.setDocumentMargin(0);
    QTextOption option = document()->defaultTextOption();
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    measure.setDefaultTextOption(option);
    measure.setPlainText(toPlainText());
    measure.setTextWidth(qMax(1, width));
    m_cachedWidth = width;
    m_cachedHeight = int(std::ceil(measure.size().height()));
    return m_cachedHeight;
}

QSize WrappingText::sizeHint() const
{
    const int width = qMin(int(std::ceil(document()->idealWidth())), 480);
    return QSize(width, heightForWidth(width));
}

QSize WrappingText::minimumSizeHint() const
{
    return QSize(40, fontMetrics().lineSpacing());
}

void WrappingText::resizeEvent(QResizeEvent *event)
{
    QTextEdit::resizeEvent(event);
    if (width() != m_measuredWidth) {
        m_measuredWidth = width();
        updateGeometry();
    }
}

void WrappingText::changeEvent(QEvent *event)
{
    // The stylesheet sets the font when the widget is polished: the heights measured go with it.
    if (event->type() == QEvent::FontChange) {
        m_cachedWidth = -1;
        updateGeometry();
    }
    QTextEdit::changeEvent(event);
}

} // namespace ovrel

#include "moc_wrapping_text.cpp"

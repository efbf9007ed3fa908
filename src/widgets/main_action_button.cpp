#include "widgets/main_action_button.h"

#include "widgets/progress_ring.h"

#include <QPixmap>
#include <QStyle>
#include <QStyleOptionButton>

namespace ovrel {

MainActionButton::MainActionButton(const QString &label, const QString &runningLabel, char32_t glyph,
                                   QWidget *parent)
    : OvrelButton(ButtonKind::filled, label, parent), m_idleLabel(label), m_runningLabel(runningLabel),
      m_glyph(glyph)
{
    setGlyph(glyph);
    setAccessibleName(label);
}

void MainActionButton::setRunning(bool running)
{
    if (running == m_running)
        return;
    m_running = running;
    if (running) {
        if (!m_runningRing) {
            m_runningRing = new ProgressRing(16, 2, this);
            m_runningRing->setObjectName(QStringLiteral("main-action-progress"));
            m_runningRing->setColorRole(QPalette::HighlightedText);
        }
        // An empty icon of the glyph's size keeps the label where it was; the ring covers it.
        QPixmap blank(iconSize());
        blank.fill(Qt::transparent);
        setIcon(QIcon(blank));
        setLabel(m_runningLabel);
        m_runningRing->show();
        placeRunningRing();
    } else {
        if (m_runningRing)
            m_runningRing->hide();
        setGlyph(m_glyph);
        setLabel(m_idleLabel);
    }
    setEnabled(!running);
}

void MainActionButton::resizeEvent(QResizeEvent *event)
{
    OvrelButton::resizeEvent(event);
    placeRunningRing();
}

void MainActionButton::placeRunningRing()
{
    if (!m_runningRing || !m_running)
        return;
    QStyleOptionButton option;
    initStyleOption(&option);
    const QRect contents = style()->subElementRect(QStyle::SE_PushButtonContents, &option, this);
    // Icon and label are centred together, the icon first with a small gap.
    const int iconWidth = iconSize().width();
    const int total = iconWidth + 4 + fontMetrics().horizontalAdvance(text());
    const int iconLeft = contents.center().x() - total / 2;
    m_runningRing->move(iconLeft + (iconWidth - m_runningRing->width()) / 2,
                        contents.center().y() - m_runningRing->height() / 2 + 1);
}

} // namespace ovrel

#include "moc_main_action_button.cpp"

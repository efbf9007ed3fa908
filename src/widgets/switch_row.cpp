#include "widgets/switch_row.h"

#include "widgets/plain_text.h"
#include "widgets/switch_button.h"

#include <QHBoxLayout>
#include <QMouseEvent>
#include <QVBoxLayout>

namespace ovrel {

SwitchRow::SwitchRow(const QString &title, const QString &subtitle, const QString &key, QWidget *parent)
    : QFrame(parent)
{
    m_row = new QHBoxLayout(this);
    m_row->setContentsMargins(0, 4, 0, 4);
    m_row->setSpacing(16);
    auto *texts = new QVBoxLayout;
    texts->setContentsMargins(0, 0, 0, 0);
    texts->setSpacing(2);
    texts->addWidget(makeLabel(title, TextRole::bodyLarge, Tone::normal, this));
    if (!subtitle.isEmpty())
        texts->addWidget(makeLabel(subtitle, TextRole::bodySmall, Tone::muted, this));
    m_row->addLayout(texts, 1);
    m_switch = new Switch(this);
    m_switch->setObjectName(key);
    m_switch->setAccessibleName(title);
    m_row->addWidget(m_switch, 0, Qt::AlignVCenter);
    setCursor(Qt::PointingHandCursor);
}

void SwitchRow::setPadding(const QMargins &margins, int spacing)
{
    m_row->setContentsMargins(margins);
    m_row->setSpacing(spacing);
}

void SwitchRow::mouseReleaseEvent(QMouseEvent *event)
{
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()) &&
        m_switch->isEnabled())
        m_switch->click();
    QFrame::mouseReleaseEvent(event);
}

} // namespace ovrel

#include "features/auth/auth_page_frame.h"

#include "theme/styling.h"
#include "theme/theme_controller.h"
#include "widgets/accessibility.h"
#include "widgets/ovrel_mark.h"
#include "widgets/page_frame.h"
#include "widgets/plain_text.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QResizeEvent>
#include <QVBoxLayout>

namespace ovrel {
namespace {

// The 2-pixel rule under the brand row, in the theme's primary colour.
class PrimaryRule : public QWidget
{
public:
    explicit PrimaryRule(QWidget *parent) : QWidget(parent)
    {
        setFixedHeight(2);
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.fillRect(rect(), currentTheme().colors().primary);
    }
};

} // namespace

QMargins AuthPageFrame::outerPadding(QSize available)
{
    const int sides = available.width() >= 600 ? 40 : 24;
    const int ends = available.height() >= 720 ? 48 : 24;
    return QMargins(sides, ends, sides, ends);
}

AuthPageFrame::AuthPageFrame(const QString &title, const QString &subtitle, QWidget *content, QWidget *parent)
    : QScrollArea(parent), m_content(content)
{
    QWidget *canvas = preparePageScrollArea(this);
    m_outer = new QVBoxLayout(canvas);
    m_outer->setContentsMargins(outerPadding(size()));
    m_outer->setSpacing(0);

    auto *centring = new QHBoxLayout;
    centring->setContentsMargins(0, 0, 0, 0);
    m_column = new QWidget(canvas);
    m_column->setMaximumWidth(columnMaxWidth);
    m_column->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    centring->addStretch(0);
    centring->addWidget(m_column, 1);
    centring->addStretch(0);
    // Centred vertically while the column is shorter than the window.
    m_outer->addStretch(1);
    m_outer->addLayout(centring);
    m_outer->addStretch(1);

    auto *column = new QVBoxLayout(m_column);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    auto *brand = new QWidget(m_column);
    setAccessibleRole(brand, QAccessible::Heading);
    brand->setAccessibleName(QStringLiteral("OvrelChat"));
    auto *brandRow = new QHBoxLayout(brand);
    brandRow->setContentsMargins(0, 0, 0, 0);
    brandRow->setSpacing(12);
    brandRow->addWidget(new OvrelMark(34, brand), 0, Qt::AlignVCenter);
    auto *name = makeLabel(QStringLiteral("OvrelChat"), TextRole::bodyLarge, Tone::normal, brand);
    name->setStyleSheet(QStringLiteral("font-size: 20px; font-weight: 600;"));
    QFont nameFont = OvrelTheme::defaultFont();
    nameFont.setPixelSize(20);
    nameFont.setWeight(QFont::DemiBold);
    name->setFont(nameFont);
    brandRow->addWidget(name, 1, Qt::AlignVCenter);
    column->addWidget(brand);
    column->addSpacing(20);
    column->addWidget(new PrimaryRule(m_column));
    column->addSpacing(28);

    m_title = makeLabel(title, TextRole::headlineMedium, Tone::normal, m_column);
    column->addWidget(m_title);
    column->addSpacing(8);
    m_subtitle = makeLabel(subtitle, TextRole::bodyLarge, Tone::muted, m_column);
    column->addWidget(m_subtitle);
    column->addSpacing(28);
    if (content) {
        content->setParent(m_column);
        column->addWidget(content);
    }

    setWidget(canvas);
}

void AuthPageFrame::setTitle(const QString &title)
{
    m_title->setText(title);
}

void AuthPageFrame::setSubtitle(const QString &subtitle)
{
    m_subtitle->setText(subtitle);
}

void AuthPageFrame::resizeEvent(QResizeEvent *event)
{
    const QMargins padding = outerPadding(event->size());
    if (m_outer->contentsMargins() != padding)
        m_outer->setContentsMargins(padding);
    QScrollArea::resizeEvent(event);
}

} // namespace ovrel

#include "moc_auth_page_frame.cpp"

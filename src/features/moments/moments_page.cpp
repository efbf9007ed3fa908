/*
 * Shows a fixed notice that the feature is still being built, drawn over a decorative timeline.
 * The page's constructor wraps the placeholder block in a page frame and adds it to the scaffold's
 * layout. The block keeps a painter holding two theme colours, draws with it on each paint event,
 * and swaps it when a palette change brings different colours.
 */
#include "features/moments/moments_page.h"

#include "theme/styling.h"
#include "theme/theme_controller.h"
#include "widgets/glyph_icon.h"
#include "widgets/page_frame.h"
#include "widgets/plain_text.h"
#include "widgets/round_badge.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QVBoxLayout>
#include <optional>

namespace ovrel {
namespace {

constexpr char32_t sparklesGlyph = 0xE412;

// Reads the theme at the moment of the call, so a later theme change needs a new painter. When the
// scheme has no valid surfaceContainerHigh, the dots take the surface colour.
TimelinePainter themedPainter()
{
    const OvrelColorScheme &colors = currentTheme().colors();
    const QColor dot = colors.surfaceContainerHigh.isValid() ? colors.surfaceContainerHigh : colors.surface;
    return TimelinePainter(colors.outline, dot);
}

// The placeholder block: the timeline behind, the notice in front.
class DevelopmentTimeline final : public QWidget
{
public:
    explicit DevelopmentTimeline(QWidget *parent = nullptr) : QWidget(parent), m_painter(themedPainter())
    {
        setObjectName(QStringLiteral("moments-development-timeline"));
        setAccessibleName(QStringLiteral("朋友圈功能正在开发"));
        setMinimumHeight(420);
        auto *column = new QVBoxLayout(this);
        // The top margin of 92 starts the text column below the dot at height 72, whose lower edge
        // is at 76.
        column->setContentsMargins(24, 92, 24, 24);
        column->setSpacing(0);
        // The badge on the line, covering it.
        RoundBadge::Look badge;
        badge.glyphSize = 28;
        badge.fill = &OvrelColorScheme::surface;
        column->addWidget(new RoundBadge(sparklesGlyph, badge, this), 0, Qt::AlignHCenter);
        column->addSpacing(24);
        QLabel *title =
            makeLabel(QStringLiteral("功能正在开发..."), TextRole::headlineMedium, Tone::normal, this);
        title->setAlignment(Qt::AlignHCenter);
        column->addWidget(title);
        column->addSpacing(10);
        QLabel *message =
            makeLabel(QStringLiteral("现在这里保持安静。正式开放前，不会出现虚构动态、点赞或评论。"),
                      TextRole::bodyLarge, Tone::muted, this);
        message->setAlignment(Qt::AlignHCenter);
        message->setMaximumWidth(messageMaxWidth);
        // Centred by margins: an aligned word-wrapping label would lose its second line.
        m_messageRow = new QHBoxLayout;
        m_messageRow->setContentsMargins(0, 0, 0, 0);
        m_messageRow->addWidget(message);
        column->addLayout(m_messageRow);
        column->addStretch(1);
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        m_painter.paint(painter, QSizeF(size()));
    }
    void resizeEvent(QResizeEvent *event) override
    {
        // The 48 is the column's left and right margins of 24 each. At a width of 920 each side
        // gets (920 - 48 - 440) / 2 = 216, which leaves exactly 440 for the message. Below 488 the
        // difference is negative, so the margins stay at 0 and the text narrows with the block.
        const int side = qMax(0, (width() - 48 - messageMaxWidth) / 2);
        m_messageRow->setContentsMargins(side, 0, side, 0);
        QWidget::resizeEvent(event);
    }
    void changeEvent(QEvent *event) override
    {
        if (event->type() == QEvent::PaletteChange) {
            const TimelinePainter next = themedPainter();
            // Repaints only if the line or dot colour differs, since a palette change can leave
            // both as they were.
            if (next.shouldRepaint(m_painter)) {
                m_painter = next;
                update();
            }
        }
        QWidget::changeEvent(event);
    }

private:
    static constexpr int messageMaxWidth = 440;
    TimelinePainter m_painter;
    QHBoxLayout *m_messageRow;
};

} // namespace

// The dot heights are absolute and do not scale with the size: the lowest reaches 390 + 4 = 394,
// inside the block's minimum height of 420. Each dot is filled after the line is drawn, so it
// covers the line, and is then outlined in the line's colour.
void TimelinePainter::paint(QPainter &painter, const QSizeF &size) const
{
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    const double x = size.width() / 2;
    painter.setPen(QPen(m_line, 1));
    painter.drawLine(QPointF(x, 0), QPointF(x, size.height()));
    for (int height : dotHeights) {
        const QPointF centre(x, height);
        painter.setPen(Qt::NoPen);
        painter.setBrush(m_dot);
        painter.drawEllipse(centre, dotRadius, dotRadius);
        painter.setPen(QPen(m_line, 1));
        painter.setBrush(Qt::NoBrush);
        painter.drawEllipse(centre, dotRadius, dotRadius);
    }
    painter.restore();
}

MomentsPage::MomentsPage(QWidget *parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("moments-page"));
    auto *content = new QWidget;
    auto *column = new QVBoxLayout(content);
    column->setContentsMargins(0, 36, 0, 36);
    column->addWidget(new DevelopmentTimeline(content));
    auto *frame =
        new PageFrame(QStringLiteral("朋友圈"), QStringLiteral("这里将承载与你的人格角色共同经历的片段。"),
                      {}, content, 920, this);
    buildPageScaffold(this, {}).layout->addWidget(frame);
}

} // namespace ovrel

#include "moc_moments_page.cpp"

/*
 * Builds a row of checkable buttons inside a scroll area and reports clicks by index. The
 * exclusive button group checks a clicked button at once, while m_selected changes in setSelected,
 * so selected() follows a click once the owner calls that. The height depends on the width:
 * sizeHint adds the scroll bar's height when the row does not fit, and resizeEvent asks for a new
 * layout when that state flips.
 */
#include "features/usage/usage_segmented_control.h"

#include "theme/styling.h"
#include "theme/theme_controller.h"
#include "widgets/glyph_icon.h"

#include <QButtonGroup>
#include <QHBoxLayout>
#include <QPushButton>
#include <QScrollBar>

namespace ovrel {

UsageSegmentedControl::UsageSegmentedControl(const QList<Segment> &segments, int selected, QWidget *parent)
    : QScrollArea(parent), m_group(new QButtonGroup(this)), m_selected(selected)
{
    setFrameShape(QFrame::NoFrame);
    setWidgetResizable(true);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    setFocusPolicy(Qt::NoFocus);
    viewport()->setAutoFillBackground(false);
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);

    auto *row = new QWidget;
    row->setAutoFillBackground(false);
    auto *layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    m_group->setExclusive(true);
    for (int i = 0; i < segments.size(); ++i) {
        auto *button = new QPushButton(segments[i].label);
        button->setCheckable(true);
        button->setCursor(Qt::PointingHandCursor);
        button->setMinimumHeight(40);
        if (segments[i].glyph)
            button->setIcon(glyphIcon(*segments[i].glyph));
        const bool first = i == 0;
        const bool last = i == segments.size() - 1;
        // Outlined segments joined into one pill; the selected one filled with the secondary container.
        // The focused one shows by its border, without the style's focus rectangle. Made from the
        // theme in force each time the theme changes.
        setThemedStyleSheet(button, [first, last](const OvrelTheme &theme) {
            // Each segment but the first drops its left border, so neighbours share one line. Just
            // the outer ends are rounded: the first of three gets 20 on the left and 0 on the
            // right, a lone one 20 on both. 20 is half the minimum height of 40.
            const OvrelColorScheme &c = theme.colors();
            return QStringLiteral("QPushButton { border: 1px solid %1; %2 border-top-left-radius: %3px; "
                                  "border-bottom-left-radius: %3px; border-top-right-radius: %4px; "
                                  "border-bottom-right-radius: %4px; padding: 8px 16px; "
                                  "background: transparent; color: %5; outline: none; }"
                                  "QPushButton:checked { background: %6; }"
                                  "QPushButton:hover:!checked { background: %7; }"
                                  "QPushButton:focus { border-color: %8; }")
                .arg(c.outline.name(), first ? QString() : QStringLiteral("border-left: none;"))
                .arg(first ? 20 : 0)
                .arg(last ? 20 : 0)
                .arg(c.text.name(), withOpacity(c.primary, 0.22).name(QColor::HexArgb),
                     withOpacity(c.text, 0.05).name(QColor::HexArgb), c.primary.name());
        });
        button->setChecked(i == selected);
        m_group->addButton(button, i);
        m_buttons.append(button);
        layout->addWidget(button);
        // clicked, unlike toggled, does not fire on setChecked, so setSelected sends no
        // segmentClicked back to its caller.
        connect(button, &QPushButton::clicked, this, [this, i] { Q_EMIT segmentClicked(i); });
    }
    layout->addStretch(1);
    // The row needs its layout before this call, which also makes the scroll area its owner.
    setWidget(row);
}

void UsageSegmentedControl::setSelected(int index)
{
    m_selected = index;
    // An index outside the list gives a null button, and the checked segment stays as it is.
    if (QPushButton *button = m_buttons.value(index))
        button->setChecked(true);
}

QSize UsageSegmentedControl::sizeHint() const
{
    // Room for the scroll bar only while it shows.
    const QSize inner = widget()->sizeHint();
    const bool scrolls = width() < inner.width();
    return QSize(inner.width(), inner.height() + (scrolls ? horizontalScrollBar()->sizeHint().height() : 0));
}

void UsageSegmentedControl::resizeEvent(QResizeEvent *event)
{
    QScrollArea::resizeEvent(event);
    const bool scrolls = width() < widget()->sizeHint().width();
    if (scrolls != m_scrolls) {
        m_scrolls = scrolls;
        // sizeHint depends on the width, so without this the parent layout would keep the old
        // height.
        updateGeometry();
    }
}

QSize UsageSegmentedControl::minimumSizeHint() const
{
    return QSize(80, sizeHint().height());
}

} // namespace ovrel

#include "moc_usage_segmented_control.cpp"

/*
 * A collapsible tile: a clickable header above a body that is not built before it is needed. A
 * click on the header ends in the tile's setOpen(), which creates the body on the first opening,
 * shows or hides it, and passes the state on to the header. The tile's m_open decides; the
 * header's checked flag and chevron only follow it.
 */
#include "features/usage/usage_expansion_tile.h"

#include "features/usage/usage_glyphs.h"
#include "theme/theme_controller.h"
#include "widgets/glyph_icon.h"
#include "widgets/plain_text.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QVBoxLayout>

namespace ovrel {
namespace {
constexpr int kChevronUp = 0xE070; // chevron-up
}

UsageExpansionHeader::UsageExpansionHeader(const QString &title, const QString &subtitle, QWidget *parent)
    : QAbstractButton(parent), m_title(makeLabel(title, TextRole::bodyLarge)),
      m_subtitle(makeLabel(subtitle, TextRole::bodySmall, Tone::muted)),
      m_chevron(new GlyphIcon(usage_glyph::chevronDown, 20))
{
    setCheckable(true);
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::StrongFocus);
    setAccessibleName(title);
    setAccessibleDescription(subtitle);
    m_chevron->setColorRole(QPalette::PlaceholderText);
    // Mouse events on the texts go to the button beneath them, so the whole header is one click
    // target.
    for (QLabel *label : {m_title, m_subtitle})
        label->setAttribute(Qt::WA_TransparentForMouseEvents);
    auto *texts = new QVBoxLayout;
    texts->setContentsMargins(0, 0, 0, 0);
    texts->setSpacing(2);
    texts->addWidget(m_title);
    texts->addWidget(m_subtitle);
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(16, 10, 12, 10);
    row->setSpacing(12);
    row->addLayout(texts, 1);
    row->addWidget(m_chevron, 0, Qt::AlignVCenter);
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    QSizePolicy policy = sizePolicy();
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
}

// setChecked() emits toggled but not clicked, so this does not call back into the tile.
void UsageExpansionHeader::setOpen(bool open)
{
    setChecked(open);
    m_chevron->setCodePoint(open ? kChevronUp : usage_glyph::chevronDown);
}

QSize UsageExpansionHeader::sizeHint() const
{
    return layout()->sizeHint().expandedTo(QSize(0, 56));
}

QSize UsageExpansionHeader::minimumSizeHint() const
{
    return layout()->minimumSize();
}

// Never below 56: a layout height of 48 gives 56, one of 74 stays 74. The -1 of a layout whose
// height does not depend on its width also gives 56.
int UsageExpansionHeader::heightForWidth(int width) const
{
    return qMax(56, layout()->heightForWidth(width));
}

// Paints only the tint; the texts and the chevron are child widgets drawn on top. Focus wins over
// hover when both apply.
void UsageExpansionHeader::paintEvent(QPaintEvent *)
{
    if (!(underMouse() || hasFocus()))
        return;
    QPainter painter(this);
    painter.fillRect(rect(), withOpacity(currentTheme().colors().text, hasFocus() ? 0.08 : 0.04));
}

UsageExpansionTile::UsageExpansionTile(const QString &key, const QString &title, const QString &subtitle,
                                       std::function<QWidget *()> buildBody, QWidget *parent)
    : QWidget(parent), m_header(new UsageExpansionHeader(title, subtitle)), m_buildBody(std::move(buildBody))
{
    m_header->setObjectName(key);
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    column->addWidget(m_header);
    // The button is checkable, so the click has already flipped its checked flag. Toggling from
    // m_open and writing the result back keeps the two equal.
    connect(m_header, &QAbstractButton::clicked, this, [this] { setOpen(!m_open); });
}

void UsageExpansionTile::setOpen(bool open)
{
    // Closing a tile that was never opened builds nothing. Later openings reuse the same widget,
    // so its state survives closing. The builder must return a widget, since the result is used
    // unchecked.
    if (open && !m_body) {
        m_body = m_buildBody();
        m_body->setContentsMargins(16, 4, 16, 16);
        layout()->addWidget(m_body);
    }
    m_open = open;
    m_header->setOpen(open);
    if (m_body)
        m_body->setVisible(open);
}

} // namespace ovrel

#include "moc_usage_expansion_tile.cpp"

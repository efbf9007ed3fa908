/*
 * Draws one composer attachment as a fixed-width card and keeps it in step with a shared
 * ComposerAttachment. The constructor builds the child widgets once; refresh() then derives icon,
 * colours, status text, button states and height from the attachment. The card does not watch the
 * attachment, so its owner has to call update() after a change, while theme changes arrive through
 * changeEvent(). Button clicks go out through the two callbacks, and the card itself never alters
 * the attachment.
 */
#include "features/chat/composer_attachment_view.h"

#include "features/chat/clamped_text.h"
#include "theme/theme_controller.h"
#include "widgets/box_frame.h"
#include "widgets/buttons.h"
#include "widgets/glyph_icon.h"
#include "widgets/plain_text.h"
#include "widgets/progress_ring.h"

#include <QAbstractButton>
#include <QAccessible>
#include <QAccessibleWidget>
#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QVBoxLayout>

namespace ovrel {
namespace {

constexpr char32_t readyGlyph = 0xE226;   // circle-check
constexpr char32_t warningGlyph = 0xE193; // triangle-alert
constexpr char32_t pendingGlyph = 0xE087; // clock
constexpr char32_t retryGlyph = 0xE149;   // rotate-cw
constexpr char32_t removeGlyph = 0xE1B2;  // x

// The card reads as one labelled node; of its children only the buttons remain reachable.
class CardAccessible final : public QAccessibleWidget
{
public:
    explicit CardAccessible(QWidget *card) : QAccessibleWidget(card, QAccessible::Grouping) {}

    int childCount() const override { return static_cast<int>(buttons().size()); }
    QAccessibleInterface *child(int index) const override
    {
        // The list is rebuilt on each call, so an index holds only until a button is shown or
        // hidden; one out of range gives null.
        const QList<QAbstractButton *> list = buttons();
        if (index < 0 || index >= list.size())
            return nullptr;
        return QAccessible::queryAccessibleInterface(list.at(index));
    }
    int indexOfChild(const QAccessibleInterface *child) const override
    {
        // A child that is not a button casts to null, which is not in the list, so the result is
        // -1.
        return child ? static_cast<int>(buttons().indexOf(qobject_cast<QAbstractButton *>(child->object())))
                     : -1;
    }

private:
    // Collects buttons at any depth below the card. isVisible() also requires visible ancestors,
    // so a card that is not on screen reports no children.
    QList<QAbstractButton *> buttons() const
    {
        QList<QAbstractButton *> out;
        for (QAbstractButton *button : widget()->findChildren<QAbstractButton *>())
            if (button->isVisible())
                out.append(button);
        return out;
    }
};

// Null for any other object lets Qt go on to its remaining factories.
QAccessibleInterface *cardAccessibleFactory(const QString &, QObject *object)
{
    if (auto *card = qobject_cast<ComposerAttachmentView *>(object))
        return new CardAccessible(card);
    return nullptr;
}

void installCardAccessible()
{
    // The initialiser of a static local runs once, so the factory is installed with the first card
    // and not again for later ones.
    static const bool installed = [] {
        QAccessible::installFactory(cardAccessibleFactory);
        return true;
    }();
    Q_UNUSED(installed);
}

void setTextColor(QLabel *label, const QColor &color)
{
    // HexArgb keeps the alpha channel, which the default colour name would drop.
    label->setStyleSheet(QStringLiteral("color: %1;").arg(color.name(QColor::HexArgb)));
}

} // namespace

// Either callback may be empty: refresh() then hides retry or disables remove, and the click
// handlers check again. The file's name, type, size and kind are read only here, so a later change
// to them would not show.
ComposerAttachmentView::ComposerAttachmentView(std::shared_ptr<ComposerAttachment> attachment, bool canRetry,
                                               bool canRemove, std::function<void()> onRetry,
                                               std::function<void()> onRemove, QWidget *parent)
    : QFrame(parent), m_attachment(std::move(attachment)), m_onRetry(std::move(onRetry)),
      m_onRemove(std::move(onRemove)), m_canRetry(canRetry), m_canRemove(canRemove)
{
    // Done before anything can ask for this card's accessible interface, since Qt caches the
    // interface it creates for an object.
    installCardAccessible();
    const QString sha = m_attachment->file.sha256;
    setObjectName(QStringLiteral("composer-attachment-") + sha);

    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(10, 8, 6, 8);
    row->setSpacing(10);

    m_kindIcon = new GlyphIcon(
        m_attachment->file.kind() == ChatAttachmentKind::image ? glyph::image : glyph::fileText, 22, this);
    row->addWidget(m_kindIcon, 0, Qt::AlignTop);

    auto *column = new QVBoxLayout;
    column->setSpacing(2);
    m_name = new ClampedText(m_attachment->file.filename, TextRole::bodyMedium, 2, this);
    column->addWidget(m_name);
    m_details = new ClampedText(m_attachment->file.mediaType + QStringLiteral(" · ") +
                                    formatFileSize(m_attachment->file.sizeBytes),
                                TextRole::bodySmall, 1, this);
    column->addWidget(m_details);

    auto *statusRow = new QHBoxLayout;
    statusRow->setSpacing(6);
    m_spinner = new ProgressRing(12, 2, this);
    // The glyph is only a starting value; refresh() replaces it before showing the icon.
    m_statusIcon = new GlyphIcon(pendingGlyph, 14, this);
    m_status = makeLabel(QString(), TextRole::bodySmall, Tone::normal, this);
    m_status->setObjectName(QStringLiteral("composer-attachment-status-") + sha);
    statusRow->addWidget(m_spinner, 0, Qt::AlignVCenter);
    statusRow->addWidget(m_statusIcon, 0, Qt::AlignVCenter);
    statusRow->addWidget(m_status, 1, Qt::AlignVCenter);
    column->addLayout(statusRow);
    row->addLayout(column, 1);

    m_retry = new IconButton(retryGlyph, QStringLiteral("重试附件"), this);
    m_retry->setObjectName(QStringLiteral("retry-attachment-") + sha);
    connect(m_retry, &QAbstractButton::clicked, this, [this] {
        if (m_onRetry)
            m_onRetry();
    });
    m_remove = new IconButton(removeGlyph, QStringLiteral("移除附件"), this);
    m_remove->setObjectName(QStringLiteral("remove-attachment-") + sha);
    connect(m_remove, &QAbstractButton::clicked, this, [this] {
        if (m_onRemove)
            m_onRemove();
    });
    row->addWidget(m_retry, 0, Qt::AlignTop);
    row->addWidget(m_remove, 0, Qt::AlignTop);

    // The width is fixed before refresh() runs, because the height is computed from it.
    setFixedWidth(cardWidth);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    refresh();
}

QSize ComposerAttachmentView::sizeHint() const
{
    // The height depends on how the texts wrap at the card's width: a file name on two lines makes
    // a taller card than one on a single line.
    return QSize(cardWidth, layout()->totalHeightForWidth(cardWidth));
}

void ComposerAttachmentView::update(bool canRetry, bool canRemove)
{
    m_canRetry = canRetry;
    m_canRemove = canRemove;
    refresh();
}

// Colours the status text, and the icon except when the attachment is ready. Uploading, checking
// and ready share the muted colour.
QColor ComposerAttachmentView::statusColor() const
{
    const OvrelColorScheme &c = currentTheme().colors();
    switch (m_attachment->stage) {
    case ComposerAttachmentStage::failed:
        return c.error;
    case ComposerAttachmentStage::waiting:
        // The theme has no tertiary colour.
        return c.secondary;
    default:
        return c.mutedText;
    }
}

// Returns 0 while work is in progress, which refresh() takes as the sign to show the spinner
// instead of an icon.
char32_t ComposerAttachmentView::statusGlyph() const
{
    const ComposerAttachmentStage stage = m_attachment->stage;
    if (stage == ComposerAttachmentStage::uploading || stage == ComposerAttachmentStage::checking)
        return 0;
    // Asks isReady() and not the stage, so a ready stage without a ready record gets the clock
    // rather than the check mark.
    if (m_attachment->isReady())
        return readyGlyph;
    return stage == ComposerAttachmentStage::failed ? warningGlyph : pendingGlyph;
}

// Safe to repeat, since it sets every changing property from current state. The constructor,
// update() and changeEvent() all end here.
void ComposerAttachmentView::refresh()
{
    const ComposerAttachment &a = *m_attachment;
    const QString status = a.statusText();
    const char32_t glyph = statusGlyph();
    // Exactly one of spinner and icon is shown, so the status text always has one mark beside it.
    m_spinner->setVisible(glyph == 0);
    m_statusIcon->setVisible(glyph != 0);
    if (glyph != 0) {
        m_statusIcon->setCodePoint(glyph);
        m_statusIcon->setColor(a.isReady() ? currentTheme().colors().primary : statusColor());
    }
    m_kindIcon->setColor(currentTheme().colors().mutedText);
    m_details->setColor(currentTheme().colors().mutedText);
    m_status->setText(status);
    setTextColor(m_status, statusColor());

    const bool retryStage =
        a.stage == ComposerAttachmentStage::waiting || a.stage == ComposerAttachmentStage::failed;
    // Retry needs permission, a callback and a stage that retry() acts on. It disappears while the
    // previous upload is being discarded, so a second click cannot start another attempt.
    m_retry->setVisible(m_canRetry && m_onRetry && retryStage && !a.discarding && !a.removed);
    // Remove is disabled rather than hidden, so the card's layout does not shift, for instance
    // during a send.
    m_remove->setEnabled(m_canRemove && m_onRemove);

    // The status is part of the name because CardAccessible exposes only the buttons as children,
    // leaving the labels out.
    setAccessibleName(QStringLiteral("待发送附件 ") + a.file.filename + QStringLiteral("，") + status);
    // A longer status text may take another line.
    setFixedHeight(sizeHint().height());
    // The class's own update(bool, bool) hides the inherited one, so the repaint has to be
    // requested by its qualified name.
    QWidget::update();
}

void ComposerAttachmentView::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    paintBox(painter, rect(), {.fill = &OvrelColorScheme::surface, .border = &OvrelColorScheme::outline});
}

void ComposerAttachmentView::changeEvent(QEvent *event)
{
    QFrame::changeEvent(event);
    // The colours were copied into the children by refresh(), so they have to be set again when
    // the theme changes.
    if (event->type() == QEvent::PaletteChange || event->type() == QEvent::StyleChange)
        refresh();
}

} // namespace ovrel

#include "moc_composer_attachment_view.cpp"

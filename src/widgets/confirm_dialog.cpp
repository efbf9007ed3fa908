#include "widgets/confirm_dialog.h"

#include "theme/styling.h"
#include "widgets/accessibility.h"
#include "widgets/buttons.h"
#include "widgets/modal_host.h"
#include "widgets/plain_text.h"
#include "widgets/scroll_canvas.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QScrollArea>
#include <QVBoxLayout>

namespace ovrel {
namespace {

// Scrolls only what does not fit: as tall as its content until the window runs out of room.
class DialogScroll : public QScrollArea
{
public:
    explicit DialogScroll(QWidget *inner, QWidget *parent) : QScrollArea(parent), m_inner(inner)
    {
        // Its fields and buttons are the Tab stops, not the area around them.
        setFocusPolicy(Qt::NoFocus);
        setObjectName(QStringLiteral("dialog-scroll"));
        setFrameShape(QFrame::NoFrame);
        setWidgetResizable(true);
        setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        setSurface(this, "transparent");
        viewport()->setAutoFillBackground(false);
        setSurface(inner, "transparent");
        setWidget(inner);
        QSizePolicy policy(QSizePolicy::Expanding, QSizePolicy::Preferred);
        policy.setHeightForWidth(true);
        setSizePolicy(policy);
        // A scroll area keeps its widget's size changes to itself; the dialog around it must hear
        // of them (error lines appear) to grow.
        inner->installEventFilter(this);
    }
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override
    {
        return m_inner->hasHeightForWidth() ? m_inner->heightForWidth(width) : m_inner->sizeHint().height();
    }
    QSize sizeHint() const override
    {
        const int width = m_inner->sizeHint().width();
        return QSize(width, heightForWidth(width));
    }
    QSize minimumSizeHint() const override { return QSize(120, 40); }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (watched == m_inner && event->type() == QEvent::LayoutRequest)
            updateGeometry();
        return QScrollArea::eventFilter(watched, event);
    }

private:
    QWidget *m_inner;
};

} // namespace

DialogFrame::DialogFrame(const QString &title, QWidget *parent) : QWidget(parent)
{
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(24, 24, 24, 16);
    column->setSpacing(16);
    auto *heading = makeHeading(title, TextRole::titleLarge, this);
    heading->setObjectName(QStringLiteral("dialog-title"));
    column->addWidget(heading);

    auto *inner = new ScrollCanvas;
    m_content = new QVBoxLayout(inner);
    m_content->setContentsMargins(0, 0, 0, 0);
    m_content->setSpacing(12);
    column->addWidget(new DialogScroll(inner, this), 1);

    m_buttons = new QWidget(this);
    auto *row = new QHBoxLayout(m_buttons);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(8);
    row->addStretch(1);
    column->addWidget(m_buttons);
}

QWidget *DialogFrame::contentParent() const
{
    return m_content->parentWidget();
}

void DialogFrame::addButton(OvrelButton *button)
{
    button->setParent(m_buttons);
    m_buttons->layout()->addWidget(button);
}

void DialogFrame::finishWith(std::any value)
{
    if (ModalOverlay *overlay = ModalOverlay::of(this))
        overlay->finish(std::move(value));
}

void DialogFrame::dismiss()
{
    if (ModalOverlay *overlay = ModalOverlay::of(this))
        overlay->dismiss();
}

void DialogFrame::showError(const std::optional<QString> &message)
{
    if (!message) {
        if (m_error)
            m_error->hide();
        return;
    }
    if (!m_error) {
        m_error = makeLiveLabel(QString(), TextRole::bodySmall, Tone::error, contentParent());
        m_error->setObjectName(QStringLiteral("dialog-error"));
        m_content->addWidget(m_error);
    }
    m_error->setText(*message);
    announceLiveText(m_error, *message, LiveRepeat::always);
    m_error->show();
    // Where the window is too short for the dialog, the message is scrolled into view.
    if (auto *scroll = findChild<QScrollArea *>(QStringLiteral("dialog-scroll")))
        scroll->ensureWidgetVisible(m_error, 0, 0);
}

void DialogFrame::lockForSubmission(bool locked)
{
    contentParent()->setEnabled(!locked);
    for (auto *button : m_buttons->findChildren<OvrelButton *>(Qt::FindDirectChildrenOnly))
        if (!button->isBusy())
            button->setEnabled(!locked);
    if (locked)
        showError(std::nullopt);
}

QCoro::Task<bool> askToConfirm(QWidget *owner, ConfirmDialogOptions options)
{
    auto *dialog = new DialogFrame(options.title);
    auto *message = makeLabel(options.message, TextRole::bodyMedium, Tone::normal, dialog->contentParent());
    message->setObjectName(QStringLiteral("dialog-message"));
    dialog->content()->addWidget(message);
    auto *cancel = new OvrelButton(ButtonKind::text, options.cancelLabel);
    cancel->setObjectName(options.cancelKey);
    auto *confirm = new OvrelButton(ButtonKind::filled, options.confirmLabel);
    confirm->setObjectName(options.confirmKey);
    if (options.confirmGlyph)
        confirm->setGlyph(options.confirmGlyph);
    dialog->addButton(cancel);
    dialog->addButton(confirm);
    QObject::connect(cancel, &QAbstractButton::clicked, dialog, [dialog] { dialog->finishWith(false); });
    QObject::connect(confirm, &QAbstractButton::clicked, dialog, [dialog] { dialog->finishWith(true); });
    ModalOptions modal;
    modal.maxWidth = 440;
    modal.dismissible = true;
    QCoro::Task<std::optional<bool>> wait = showModalFor<bool>(owner, dialog, modal);
    const std::optional<bool> answer = co_await std::move(wait);
    co_return answer.value_or(false);
}

} // namespace ovrel

#include "moc_confirm_dialog.cpp"

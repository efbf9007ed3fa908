#include "widgets/modal_host.h"

#include "theme/theme_controller.h"
#include "widgets/accessibility.h"
#include "widgets/box_frame.h"
#include "widgets/focus.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QEvent>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QTimer>
#include <QVBoxLayout>
#include <QVariantAnimation>

namespace ovrel {

struct ModalOverlay::State
{
    bool done = false;
    std::optional<std::any> value;
    std::coroutine_handle<> waiter;
};

namespace {

// A dialog is named by its content's accessible name, or else by its first line of text (its title).
QString dialogName(QWidget *content)
{
    if (!content->accessibleName().isEmpty())
        return content->accessibleName();
    if (auto *title = content->findChild<QLabel *>(QStringLiteral("dialog-title")))
        return title->text();
    for (QLabel *label : content->findChildren<QLabel *>())
        if (!label->text().isEmpty())
            return label->text();
    return QString();
}

struct ResultAwaiter
{
    std::shared_ptr<ModalOverlay::State> state;
    bool await_ready() const noexcept { return state->done; }
    void await_suspend(std::coroutine_handle<> handle) { state->waiter = handle; }
    std::optional<std::any> await_resume() const { return state->value; }
};

// From the event loop: the waiter may be a page that is being destroyed right now, and must find its
// guard pointers cleared when it runs.
void resumeLater(std::shared_ptr<ModalOverlay::State> state)
{
    QTimer::singleShot(0, QCoreApplication::instance(), [state] {
        if (auto waiter = std::exchange(state->waiter, {}))
            waiter.resume();
    });
}

QCoro::Task<std::optional<std::any>> awaitState(std::shared_ptr<ModalOverlay::State> state)
{
    ResultAwaiter awaiter{std::move(state)};
    std::optional<std::any> value = co_await awaiter;
    co_return value;
}

class Panel : public QWidget
{
public:
    Panel(ModalStyle style, QWidget *parent) : QWidget(parent), m_style(style) {}

protected:
    void paintEvent(QPaintEvent *) override
    {
        const OvrelColorScheme &c = currentTheme().colors();
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        const qreal radius = 8;
        QPainterPath path;
        if (m_style == ModalStyle::dialog) {
            paintBox(painter, rect(), {.fill = &OvrelColorScheme::surfaceContainerHigh, .radius = radius});
        } else if (m_style == ModalStyle::sidePanel) {
            painter.fillRect(rect(), c.surface);
        } else {
            // Top corners rounded, bottom ones square.
            const QRectF r(rect());
            path.addRoundedRect(r, radius, radius);
            path.addRect(QRectF(r.left(), r.bottom() - radius, r.width(), radius));
            path.setFillRule(Qt::WindingFill);
            painter.fillPath(path.simplified(), c.surface);
        }
    }

private:
    ModalStyle m_style;
};

} // namespace

// The handle on top of a bottom sheet: dragging it moves the sheet down; let go far enough down,
// or flicked, it closes the sheet.
class ModalDragHandle : public QWidget
{
public:
    explicit ModalDragHandle(ModalOverlay *overlay) : m_overlay(overlay)
    {
        setFixedHeight(24);
        setCursor(Qt::SizeVerCursor);
        setAccessibleName(QStringLiteral("drag handle"));
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        paintBox(painter, QRectF((width() - 32) / 2.0, 10, 32, 4),
                 {.fill = &OvrelColorScheme::mutedText, .fillOpacity = 0.6, .radius = 2});
    }
    void mousePressEvent(QMouseEvent *event) override
    {
        m_start = event->globalPosition().y();
        m_timer.start();
        event->accept();
    }
    void mouseMoveEvent(QMouseEvent *event) override
    {
        m_overlay->dragBy(qRound(event->globalPosition().y() - m_start));
        event->accept();
    }
    void mouseReleaseEvent(QMouseEvent *event) override
    {
        const double dy = event->globalPosition().y() - m_start;
        const double speed = dy / qMax<qint64>(1, m_timer.elapsed()); // pixels per millisecond
        m_overlay->endDrag(dy > m_overlay->panel()->height() / 4.0 || (dy > 24 && speed > 0.7));
        event->accept();
    }

private:
    ModalOverlay *m_overlay;
    double m_start = 0;
    QElapsedTimer m_timer;
};

ModalOverlay::ModalOverlay(QWidget *window, QWidget *content, ModalOptions options)
    : QWidget(window), m_state(std::make_shared<State>()), m_options(options), m_window(window),
      m_panel(new Panel(options.style, this)), m_content(content)
{
    setAccessibleRole(m_panel, QAccessible::Dialog);
    setAttribute(Qt::WA_NoMousePropagation);
    setFocusPolicy(Qt::NoFocus);
    auto *layout = new QVBoxLayout(m_panel);
    layout->setContentsMargins(0, 0, 0, 0);
    if (options.style == ModalStyle::bottomSheet && options.dragHandle)
        layout->addWidget(new ModalDragHandle(this));
    content->setParent(m_panel);
    layout->addWidget(content);
    m_panel->setAccessibleName(dialogName(content));
    // The content's size hint changes (error lines, a longer text): the panel is placed again.
    m_panel->installEventFilter(this);
    if (!options.scrimAccessibleName.isEmpty())
        setAccessibleName(options.scrimAccessibleName);
    window->installEventFilter(this);
    m_previousFocus = QApplication::focusWidget();
}

ModalOverlay *ModalOverlay::open(QWidget *owner, QWidget *content, ModalOptions options)
{
    QWidget *window = owner->window();
    auto *overlay = new ModalOverlay(window, content, options);
    // The owner may be a page inside the window: when it goes, so does the panel, without a result.
    QObject::connect(owner, &QObject::destroyed, overlay, &ModalOverlay::dismiss);
    overlay->place();
    overlay->show();
    overlay->raise();
    if (options.style == ModalStyle::sidePanel && options.slideMilliseconds > 0)
        overlay->slide(overlay->m_panel->width(), 0, {});
    // The first control, not the box: a content that hands its focus on (a field's box) does itself.
    QWidget *first = content->focusProxy() ? content : firstTabStop(content);
    if (first)
        first->setFocus(Qt::PopupFocusReason);
    if (!first || !first->hasFocus())
        overlay->focusNextPrevChild(true);
    return overlay;
}

ModalOverlay *ModalOverlay::of(const QWidget *widget)
{
    for (QWidget *w = const_cast<QWidget *>(widget); w; w = w->parentWidget())
        if (auto *overlay = qobject_cast<ModalOverlay *>(w))
            return overlay;
    return nullptr;
}

ModalOverlay::~ModalOverlay()
{
    if (m_state->done)
        return;
    // Destroyed with its window: only the waiter is told.
    m_state->done = true;
    resumeLater(m_state);
}

bool ModalOverlay::isFinished() const
{
    return m_state->done;
}

void ModalOverlay::finish(std::any result)
{
    complete(std::optional<std::any>(std::move(result)));
}

void ModalOverlay::dismiss()
{
    complete(std::nullopt);
}

void ModalOverlay::complete(std::optional<std::any> result)
{
    if (m_state->done)
        return;
    m_state->done = true;
    m_state->value = std::move(result);
    resumeLater(m_state);
    if (m_window)
        m_window->removeEventFilter(this);
    if (m_options.style == ModalStyle::sidePanel && m_options.slideMilliseconds > 0 && isVisible()) {
        // Out the way it came; clicks meanwhile find the overlay finished.
        if (m_previousFocus)
            m_previousFocus->setFocus(Qt::OtherFocusReason);
        Q_EMIT finished();
        slide(m_slideOffset, m_panel->width(), [this] {
            hide();
            deleteLater();
        });
        return;
    }
    hide();
    if (m_previousFocus)
        m_previousFocus->setFocus(Qt::OtherFocusReason);
    Q_EMIT finished();
    deleteLater();
}

bool ModalOverlay::isSliding() const
{
    return m_slide != nullptr;
}

void ModalOverlay::slide(int from, int to, std::function<void()> done)
{
    if (m_slide)
        m_slide->stop();
    auto *animation = new QVariantAnimation(this);
    m_slide = animation;
    animation->setDuration(m_options.slideMilliseconds);
    animation->setEasingCurve(QEasingCurve::OutCubic);
    animation->setStartValue(from);
    animation->setEndValue(to);
    m_slideOffset = from;
    place();
    connect(animation, &QVariantAnimation::valueChanged, this, [this](const QVariant &value) {
        m_slideOffset = value.toInt();
        place();
    });
    connect(animation, &QVariantAnimation::finished, this, [this, animation, to, done = std::move(done)] {
        m_slideOffset = to;
        place();
        animation->deleteLater();
        if (done)
            done();
    });
    animation->start();
}

void ModalOverlay::dragBy(int dy)
{
    if (m_state->done)
        return;
    m_dragOffset = qMax(0, dy);
    place();
}

void ModalOverlay::endDrag(bool dismissing)
{
    if (m_state->done)
        return;
    if (dismissing && m_options.dismissible) {
        dismiss();
        return;
    }
    m_dragOffset = 0;
    place();
}

QCoro::Task<std::optional<std::any>> ModalOverlay::result()
{
    return awaitState(m_state);
}

void ModalOverlay::place()
{
    if (!m_window)
        return;
    setGeometry(m_window->rect());
    const QRect area = rect();
    const int limitWidth = m_options.maxWidth > 0 ? m_options.maxWidth : area.width();
    if (m_options.style == ModalStyle::dialog) {
        const QRect free = area.marginsRemoved(m_options.windowMargins);
        const int width = qMax(0, qMin(limitWidth, free.width()));
        int height = m_content->hasHeightForWidth() ? m_content->heightForWidth(width)
                                                    : m_content->sizeHint().height();
        int maxHeight = free.height();
        if (m_options.maxHeight > 0)
            maxHeight = qMin(maxHeight, m_options.maxHeight);
        height = qMax(0, qMin(height, maxHeight));
        m_panel->setGeometry(free.x() + (free.width() - width) / 2, free.y() + (free.height() - height) / 2,
                             width, height);
    } else if (m_options.style == ModalStyle::sidePanel) {
        const int width = qMin(limitWidth, area.width());
        m_panel->setGeometry(area.width() - width + m_slideOffset, 0, width, area.height());
        update(); // the shadow moves with the panel
    } else {
        const int width = qMin(limitWidth, area.width());
        int height = m_options.sheetHeightFactor > 0
                         ? qRound(area.height() * m_options.sheetHeightFactor)
                         : (m_content->hasHeightForWidth() ? m_content->heightForWidth(width)
                                                           : m_content->sizeHint().height());
        if (m_options.maxHeight > 0)
            height = qMin(height, m_options.maxHeight);
        height = qMin(height, area.height());
        m_panel->setGeometry((area.width() - width) / 2, area.height() - height + m_dragOffset, width,
                             height);
    }
}

bool ModalOverlay::eventFilter(QObject *watched, QEvent *event)
{
    if ((watched == m_window && event->type() == QEvent::Resize) ||
        (watched == m_panel && event->type() == QEvent::LayoutRequest && !m_state->done))
        place();
    return QWidget::eventFilter(watched, event);
}

void ModalOverlay::mousePressEvent(QMouseEvent *event)
{
    event->accept();
    if (m_options.dismissible && !m_panel->geometry().contains(event->position().toPoint()))
        dismiss();
}

void ModalOverlay::keyPressEvent(QKeyEvent *event)
{
    if (event->key() == Qt::Key_Escape) {
        event->accept();
        if (m_options.dismissible)
            dismiss();
        return;
    }
    event->accept();
}

void ModalOverlay::wheelEvent(QWheelEvent *event)
{
    event->accept();
}

void ModalOverlay::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.fillRect(rect(), QColor(0, 0, 0, 82));
    if (m_options.style == ModalStyle::sidePanel) {
        // The raised panel's shadow on its left.
        const QRect panel = m_panel->geometry();
        QLinearGradient shadow(panel.left() - 12, 0, panel.left(), 0);
        shadow.setColorAt(0, QColor(0, 0, 0, 0));
        shadow.setColorAt(1, QColor(0, 0, 0, 70));
        painter.fillRect(QRect(panel.left() - 12, 0, 12, height()), shadow);
    }
}

bool ModalOverlay::focusNextPrevChild(bool next)
{
    // Tab stays inside the panel.
    QWidget *start = QApplication::focusWidget();
    if (!start || !isAncestorOf(start))
        start = m_panel;
    QWidget *candidate = start;
    for (int step = 0; step < 10000; ++step) {
        candidate = next ? candidate->nextInFocusChain() : candidate->previousInFocusChain();
        if (!candidate || candidate == start)
            break;
        if (isAncestorOf(candidate) && candidate->isVisibleTo(this) && candidate->isEnabled() &&
            (candidate->focusPolicy() & Qt::TabFocus)) {
            candidate->setFocus(next ? Qt::TabFocusReason : Qt::BacktabFocusReason);
            return true;
        }
    }
    return true;
}

QCoro::Task<std::optional<std::any>> showModal(QWidget *owner, QWidget *content)
{
    ModalOptions options;
    return showModal(owner, content, std::move(options));
}

QCoro::Task<std::optional<std::any>> showModal(QWidget *owner, QWidget *content, ModalOptions options)
{
    ModalOverlay *overlay = ModalOverlay::open(owner, content, options);
    QCoro::Task<std::optional<std::any>> wait = overlay->result();
    std::optional<std::any> value = co_await std::move(wait);
    co_return value;
}

} // namespace ovrel

#include "moc_modal_host.cpp"

#include "widgets/modal_host.h"

#include "theme/theme_controller.h"

#include <QApplication>
#include <QEvent>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QTimer>
#include <QVBoxLayout>

namespace ovrel {

struct ModalOverlay::State
{
    bool done = false;
    std::optional<std::any> value;
    std::coroutine_handle<> waiter;
};

namespace {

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
            path.addRoundedRect(QRectF(rect()), radius, radius);
            painter.fillPath(path, c.surfaceContainerHigh);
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

ModalOverlay::ModalOverlay(QWidget *window, QWidget *content, ModalOptions options)
    : QWidget(window), m_state(std::make_shared<State>()), m_options(options), m_window(window),
      m_panel(new Panel(options.style, this)), m_content(content)
{
    setAttribute(Qt::WA_NoMousePropagation);
    setFocusPolicy(Qt::NoFocus);
    auto *layout = new QVBoxLayout(m_panel);
    layout->setContentsMargins(0, 0, 0, 0);
    content->setParent(m_panel);
    layout->addWidget(content);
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
    content->setFocus(Qt::PopupFocusReason);
    if (!content->hasFocus())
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
    hide();
    if (m_previousFocus)
        m_previousFocus->setFocus(Qt::OtherFocusReason);
    Q_EMIT finished();
    deleteLater();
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
    } else {
        const int width = qMin(limitWidth, area.width());
        int height = m_options.sheetHeightFactor > 0
                         ? qRound(area.height() * m_options.sheetHeightFactor)
                         : (m_content->hasHeightForWidth() ? m_content->heightForWidth(width)
                                                           : m_content->sizeHint().height());
        if (m_options.maxHeight > 0)
            height = qMin(height, m_options.maxHeight);
        height = qMin(height, area.height());
        m_panel->setGeometry((area.width() - width) / 2, area.height() - height, width, height);
    }
}

bool ModalOverlay::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == m_window && event->type() == QEvent::Resize)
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

QCoro::Task<std::optional<std::any>> showModal(QWidget *owner, QWidget *content, ModalOptions options)
{
    ModalOverlay *overlay = ModalOverlay::open(owner, content, options);
    QCoro::Task<std::optional<std::any>> wait = overlay->result();
    std::optional<std::any> value = co_await std::move(wait);
    co_return value;
}

} // namespace ovrel

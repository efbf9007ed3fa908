/*
 * Shows messages one after another in a bar over the bottom of an anchor widget. showMessage()
 * fills m_waiting, showNext() moves its head to m_current and starts the timer, and the timeout
 * runs hideCurrent(), which calls showNext() again until the queue is empty. A set m_current means
 * that a message is on screen, which holds the others back.
 */
#include "widgets/snack_bar_host.h"

#include "theme/styling.h"
#include "theme/theme_controller.h"
#include "widgets/accessibility.h"
#include "widgets/box_frame.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QTimer>

namespace ovrel {
namespace {

constexpr int maxBarWidth = 560;
constexpr int edgeMargin = 16;

} // namespace

SnackBarHost::SnackBarHost(QWidget *anchor, std::chrono::milliseconds duration)
    : QWidget(anchor), m_anchor(anchor), m_duration(duration), m_timer(new QTimer(this)),
      m_label(new QLabel(this))
{
    makeLiveText(m_label);
    setObjectName(QStringLiteral("snack-bar"));
    setAttribute(Qt::WA_TranslucentBackground);
    m_timer->setSingleShot(true);
    m_timer->setTimerType(Qt::PreciseTimer);
    connect(m_timer, &QTimer::timeout, this, &SnackBarHost::hideCurrent);

    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(16, 14, 16, 14);
    m_label->setTextFormat(Qt::PlainText);
    m_label->setWordWrap(true);
    setTextRole(m_label, TextRole::bodyMedium);
    m_label->setProperty("ovrelSurface", QStringLiteral("transparent"));
    row->addWidget(m_label);
    applyColors();

    // No layout of the anchor places the bar, so it follows the anchor's resizes through this
    // filter.
    anchor->installEventFilter(this);
    // Hidden explicitly, or the empty bar would appear together with the anchor.
    hide();
}

void SnackBarHost::showMessage(const QString &message, SnackBarMode mode)
{
    if (mode == SnackBarMode::replace) {
        // With A on screen and B and C waiting, replacing by D leaves D alone in the queue;
        // hideCurrent() then removes A and brings D up. B and C go without a signal.
        m_waiting.clear();
        m_waiting.enqueue(message);
        if (m_current)
            hideCurrent();
        else
            showNext();
        return;
    }
    m_waiting.enqueue(message);
    if (!m_current)
        showNext();
}

void SnackBarHost::hideCurrent()
{
    m_timer->stop();
    if (!m_current)
        return;
    // Emptied before messageHidden goes out: a slot that calls showMessage() can show the next
    // message at once, and the showNext() below then finds m_current set and returns.
    const QString hidden = *std::exchange(m_current, std::nullopt);
    hide();
    Q_EMIT messageHidden(hidden);
    showNext();
}

void SnackBarHost::showNext()
{
    if (m_current || m_waiting.isEmpty())
        return;
    m_current = m_waiting.dequeue();
    m_label->setText(*m_current);
    // Still hidden here: Qt reports the label showing with the bar, which has it read out.
    announceLiveText(m_label, *m_current);
    place();
    show();
    raise();
    m_timer->start(m_duration);
    Q_EMIT messageShown(*m_current);
}

void SnackBarHost::place()
{
    if (!m_anchor)
        return;
    // An anchor 400 wide gives a bar of 368 at x 16, one 1000 wide a bar of 560 at x 220; below 32
    // the width stays at 0.
    const int available = m_anchor->width() - 2 * edgeMargin;
    const int width = qMax(0, qMin(maxBarWidth, available));
    const int height =
        layout()->hasHeightForWidth() ? layout()->totalHeightForWidth(width) : sizeHint().height();
    setGeometry((m_anchor->width() - width) / 2, m_anchor->height() - edgeMargin - height, width, height);
}

bool SnackBarHost::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == m_anchor && event->type() == QEvent::Resize && m_current)
        place();
    return QWidget::eventFilter(watched, event);
}

void SnackBarHost::applyColors()
{
    // The inverse of the page: text colour as background, page colour as text.
    const OvrelColorScheme &c = currentTheme().colors();
    QPalette palette = m_label->palette();
    palette.setColor(QPalette::WindowText, c.pageBackground);
    m_label->setPalette(palette);
    m_label->setStyleSheet(
        QStringLiteral("color: %1; background: transparent;").arg(c.pageBackground.name()));
}

void SnackBarHost::changeEvent(QEvent *event)
{
    // applyColors() sets the label's palette, not the host's, so it does not bring this event
    // back.
    if (event->type() == QEvent::PaletteChange)
        applyColors();
    QWidget::changeEvent(event);
}

void SnackBarHost::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    paintBox(painter, rect(), {.fill = &OvrelColorScheme::text, .radius = 6});
}

} // namespace ovrel

#include "moc_snack_bar_host.cpp"

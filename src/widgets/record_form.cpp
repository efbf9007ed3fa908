/*
 * Switches between a body, a loading ring and a failed-load message, as m_loading and m_loadError
 * call for. A load goes from beginLoad() to endLoad(), matched by its ticket; a save goes through
 * m_save, whose callbacks come back as changed() and saveFailed(). When a load ends, or a save
 * begins or ends, changed() goes out before the focus is handed on.
 */
#include "widgets/record_form.h"

#include "widgets/buttons.h"
#include "widgets/column_layout.h"
#include "widgets/empty_section.h"
#include "widgets/focus.h"
#include "widgets/progress_ring.h"

#include <QLabel>
#include <QVBoxLayout>

namespace ovrel {

RecordForm::RecordForm(QWidget *body, Opening opening, const Keys &keys, int bodyMaxWidth, QWidget *parent)
    : QStackedWidget(parent), m_keys(keys), m_bodyMaxWidth(bodyMaxWidth), m_body(body),
      m_loading(opening == Opening::loading)
{
    m_save.setSettled([this] {
        Q_EMIT changed();
        handFocusOn();
    });
    m_save.setFailureShown([this](const QString &text) { Q_EMIT saveFailed(text); });
    addWidget(m_body);
    if (m_loading)
        addLoadViews();
    setCurrentWidget(m_loading ? m_loadingView : m_body);
}

void RecordForm::addLoadViews()
{
    // Both views are made together, so one pointer answers for both. A form opened for editing
    // gets them at its first beginLoad().
    if (m_loadingView)
        return;
    m_loadingView = new QWidget;
    auto *loadingLayout = column(m_loadingView);
    auto *ring = new ProgressRing(36, 3, m_loadingView);
    ring->setObjectName(m_keys.loading);
    loadingLayout->addWidget(ring, 0, Qt::AlignCenter);
    // Inserting before the body leaves the current widget as it was; showView() or the constructor
    // makes the switch.
    insertWidget(0, m_loadingView);

    m_failureView = new QWidget;
    auto *failureLayout = column(m_failureView);
    EmptySection *failure = EmptySection::failedLoad(QString(), m_keys.loadError, m_keys.retry,
                                                     [this] { Q_EMIT retryRequested(); });
    failure->setMaximumWidth(m_bodyMaxWidth);
    m_failureMessage = failure->messageLabel();
    failureLayout->addWidget(failure, 0, Qt::AlignVCenter);
    insertWidget(1, m_failureView);
}

void RecordForm::setSaveButton(OvrelButton *button)
{
    m_save.setButton(button);
    connect(button, &QPushButton::clicked, this, &RecordForm::saveRequested);
}

void RecordForm::setValidator(std::function<bool()> validate)
{
    m_save.setValidator(std::move(validate));
}

int RecordForm::beginLoad()
{
    addLoadViews();
    m_loading = true;
    m_loadError.reset();
    showView();
    Q_EMIT changed();
    return ++m_loadTicket;
}

void RecordForm::endLoad(int ticket, std::optional<QString> failure)
{
    // After two calls of beginLoad() the tickets are 1 and 2: endLoad(1, ...) stops here and the
    // ring stays until endLoad(2, ...).
    if (!isCurrentLoad(ticket))
        return;
    m_loading = false;
    m_loadError = std::move(failure);
    showView();
    Q_EMIT changed();
    handFocusOn();
}

bool RecordForm::beginSave()
{
    // The view is tested first, so the validator does not mark fields while the ring or the failed
    // load covers them.
    if (!isEditing() || !m_save.begin())
        return false;
    Q_EMIT changed();
    handFocusOn();
    return true;
}

void RecordForm::endSave(std::optional<QString> failure)
{
    // changed() is not emitted here: m_save calls the settled callback, then the failure one.
    m_save.end(failure);
}

QWidget *RecordForm::firstStop() const
{
    // The loading view holds just the ring, so there is no control to offer.
    return m_loading ? nullptr : firstTabStop(currentWidget());
}

void RecordForm::showView()
{
    QWidget *view = m_loading ? m_loadingView : (m_loadError ? m_failureView : m_body);
    if (m_loadError)
        m_failureMessage->setText(*m_loadError);
    if (currentWidget() != view) {
        // Focus inside the view that leaves waits on the stack, not on the back button.
        QWidget *focused = window()->focusWidget();
        if (focused && currentWidget() && currentWidget()->isAncestorOf(focused))
            setFocus(Qt::OtherFocusReason);
        setCurrentWidget(view);
    }
}

void RecordForm::handFocusOn()
{
    // The form holds the focus while the ring shows; at the next step the view's first control takes it.
    if (!m_loading)
        passFocusOn(this, firstTabStop(currentWidget()));
}

} // namespace ovrel

#include "moc_record_form.cpp"

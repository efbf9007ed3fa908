/*
 * Opens a modal with the usage of one conversation or one generation run and loads its figures.
 * The two public show functions each build a UsageDetailsView and pass it to showModal, with a
 * layout chosen from the window's width. The first time the view is shown it calls reload(), which
 * puts a progress ring in the body and starts load(). load() then swaps the ring for the figures,
 * or for an inline error whose retry calls reload() again. A generation counter ties these steps
 * together: each reload raises it, and an answer that carries an older number is dropped.
 */
#include "features/usage/usage_details_surface.h"

#include "core/async.h"
#include "core/failure_log.h"
#include "core/log_categories.h"
#include "features/usage/usage_glyphs.h"
#include "features/usage/usage_repository.h"
#include "features/usage/usage_repository_exception.h"
#include "features/usage/usage_views.h"
#include "theme/theme_controller.h"
#include "widgets/buttons.h"
#include "widgets/display_preferences.h"
#include "widgets/plain_text.h"
#include "widgets/progress_ring.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QScrollArea>
#include <QVBoxLayout>
#include <exception>

namespace ovrel {
namespace {

// The width is that of the whole window, so a narrow `owner` inside a wide window still gets the
// side panel. `owner` must not be null: it is dereferenced before anything is shown.
QCoro::Task<void> showAdaptiveUsageSurface(QWidget *owner, UsageDetailsView *view)
{
    const ModalOptions options = usageSurfaceOptions(owner->window()->width(), displayPreferences());
    auto wait = showModal(owner, view, options);
    co_await std::move(wait);
}

} // namespace

ModalOptions usageSurfaceOptions(int windowWidth, const DisplayPreferences &preferences)
{
    ModalOptions options;
    if (windowWidth >= 900) {
        options.style = ModalStyle::sidePanel;
        options.maxWidth = 440;
        options.slideMilliseconds = preferences.reduceMotion() ? 0 : 180;
        options.scrimAccessibleName = QStringLiteral("关闭用量详情");
    } else {
        options.style = ModalStyle::bottomSheet;
        options.maxWidth = 640;
        options.sheetHeightFactor = 0.88;
        options.dragHandle = true;
    }
    return options;
}

// `repository` is kept as a plain pointer and used again at each refresh, so it must outlive the
// view and its requests, not just this call.
QCoro::Task<void> showConversationUsageDetails(QWidget *owner, QString conversationId,
                                               UsageRepository *repository)
{
    auto *view =
        new UsageDetailsView(UsageDetailsView::Kind::conversation, std::move(conversationId), repository);
    auto shown = showAdaptiveUsageSurface(owner, view);
    co_await std::move(shown);
}

QCoro::Task<void> showGenerationRunUsageDetails(QWidget *owner, QString generationRunId,
                                                UsageRepository *repository)
{
    auto *view =
        new UsageDetailsView(UsageDetailsView::Kind::generationRun, std::move(generationRunId), repository);
    auto shown = showAdaptiveUsageSurface(owner, view);
    co_await std::move(shown);
}

QString UsageDetailsView::titleFor(Kind kind)
{
    return kind == Kind::conversation ? QStringLiteral("当前会话用量") : QStringLiteral("本次回复用量");
}

// Builds the frame only. No request goes out until the view is first shown.
UsageDetailsView::UsageDetailsView(Kind kind, QString id, UsageRepository *repository, QWidget *parent)
    : QWidget(parent), m_kind(kind), m_id(std::move(id)), m_repository(repository), m_scroll(new QScrollArea)
{
    setObjectName(kind == Kind::conversation ? QStringLiteral("conversation-usage-details")
                                             : QStringLiteral("generation-run-usage-details"));
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    auto *header = new QWidget;
    header->setFixedHeight(56);
    auto *row = new QHBoxLayout(header);
    row->setContentsMargins(20, 0, 8, 0);
    row->setSpacing(4);
    QLabel *title = makeLabel(titleFor(kind), TextRole::titleLarge);
    title->setWordWrap(false);
    auto *refresh = new IconButton(usage_glyph::refresh, QStringLiteral("刷新用量"));
    refresh->setObjectName(QStringLiteral("usage-details-refresh-button"));
    auto *closeButton = new IconButton(usage_glyph::close, QStringLiteral("关闭"));
    closeButton->setObjectName(QStringLiteral("usage-details-close-button"));
    row->addWidget(title, 1);
    row->addWidget(refresh);
    row->addWidget(closeButton);
    column->addWidget(header);
    column->addWidget(usageDivider());
    connect(refresh, &QAbstractButton::clicked, this, [this] { reload(); });
    connect(closeButton, &QAbstractButton::clicked, this, [this] { closeSurface(); });

    m_scroll->setFocusPolicy(Qt::NoFocus); // its rows are the Tab stops
    m_scroll->setFrameShape(QFrame::NoFrame);
    m_scroll->setWidgetResizable(true);
    m_scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    auto *inner = new QWidget;
    m_bodyLayout = new QVBoxLayout(inner);
    m_bodyLayout->setContentsMargins(20, 20, 20, 32);
    m_bodyLayout->setSpacing(0);
    // This stretch stays last because showBody() inserts at index 0. It takes the spare height
    // under a short body and so keeps the content at the top.
    m_bodyLayout->addStretch(1);
    m_scroll->setWidget(inner);
    // m_scroll was created without a parent and becomes a child of the view here. The factor 1
    // gives it the height that the header and the divider leave over.
    column->addWidget(m_scroll, 1);
}

void UsageDetailsView::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    // A widget gets a show event each time it is shown again; m_started keeps the later ones from
    // sending another request.
    if (!m_started)
        reload();
}

void UsageDetailsView::reload()
{
    m_started = true;
    // An older request is ignored, not cancelled. If refresh is pressed while request 1 is out,
    // m_generation becomes 2, answer 1 fails the comparison in load(), and answer 2 fills the
    // body.
    const int generation = ++m_generation;
    m_pending = true;
    auto *pending = new QWidget;
    auto *layout = new QVBoxLayout(pending);
    layout->setContentsMargins(0, 48, 0, 48);
    layout->addWidget(new ProgressRing(32, 3), 0, Qt::AlignHCenter);
    showBody(pending);
    // Must come last: load() runs at once up to its first suspension and may even finish there.
    // Were the ring put up after it, the ring would cover the result.
    fireAndForget(lcUsage(), load(generation));
}

QCoro::Task<void> UsageDetailsView::load(int generation)
{
    // The view can be destroyed while the request is awaited. `self` lives in the coroutine and
    // turns null then, so no member may be touched after a co_await until it has been checked. The
    // catch block runs before that check and uses locals only.
    QPointer<UsageDetailsView> self(this);
    // At most one of these two is set, depending on m_kind. Both stay empty when the request
    // threw, and that is what leads to the error view below.
    std::optional<UsageSummary> summary;
    std::optional<UsageGenerationRunDetails> run;
    QString failure;
    try {
        if (m_kind == Kind::conversation) {
            auto request = m_repository->getConversationSummary(m_id);
            summary = co_await std::move(request);
        } else {
            auto request = m_repository->getGenerationRunUsage(m_id);
            run = co_await std::move(request);
        }
    } catch (...) {
        logFailure(lcUsage(), "usage details not loaded", std::current_exception());
        failure = userTextOf(QStringLiteral("用量数据加载失败，请稍后重试。"));
    }
    // The null test has to come first: once the view is gone, m_generation can no longer be read.
    if (!self || generation != m_generation)
        co_return; // closed, or replaced by a newer request
    m_pending = false;
    if (summary)
        showBody(new UsageSummaryView(*summary));
    else if (run)
        showBody(new UsageGenerationRunView(*run));
    else
        showBody(new UsageInlineError(failure.isEmpty() ? QStringLiteral("用量数据加载失败，请稍后重试。")
                                                        : failure,
                                      [this] { reload(); }));
}

// Hides the old body and takes it out of the layout at once, because deleteLater() leaves it alive
// until the event loop runs again and both bodies would share the column until then.
void UsageDetailsView::showBody(QWidget *body)
{
    if (m_body) {
        // Later: the retry button that asked for this may be inside it.
        m_body->hide();
        m_bodyLayout->removeWidget(m_body);
        m_body->deleteLater();
    }
    m_body = body;
    m_bodyLayout->insertWidget(0, body);
}

void UsageDetailsView::closeSurface()
{
    // The view does not close itself but asks the overlay that holds it. Outside an overlay the
    // button does nothing.
    if (ModalOverlay *overlay = ModalOverlay::of(this))
        overlay->dismiss();
}

} // namespace ovrel

#include "moc_usage_details_surface.cpp"

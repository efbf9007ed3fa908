/*
 * Feeds the usage screens fixed figures and then clicks or scrolls them into the state each
 * picture shows. The render name doubles as the repository's mode, which decides whether the
 * account calls answer with data, with nothing or with an error. The building function must come
 * first, setting the mode and returning the widget, and the preparing function follows with the
 * same name once that widget is shown. Buttons are found by object names that contain a service
 * kind or an attempt id, so those sample values and the lookups have to change together.
 */
#pragma once

// The usage screens for render_page, with a repository that answers at once from sample data.
// Pages: usage-loaded, usage-partial, usage-empty, usage-failed, usage-group-open, usage-end (a group
// open, scrolled to the end), usage-panel, usage-sheet (the last two: the details of a reply with two
// provider attempts over a plain window).

#include "features/usage/usage_details_surface.h"
#include "features/usage/usage_expansion_tile.h"
#include "features/usage/usage_page.h"
#include "features/usage/usage_repository.h"
#include "features/usage/usage_repository_exception.h"
#include "navigation/navigator.h"
#include "widgets/display_preferences.h"
#include "widgets/page_frame.h"

#include <QAbstractButton>
#include <QCoreApplication>
#include <QDateTime>
#include <QScrollBar>
#include <QString>
#include <QWidget>

namespace ovrel::render {

class SampleUsageRepository final : public UsageRepository
{
public:
    // The render name, read when a call is made, so it must be set before a page starts asking. A
    // name that no method tests for gets the ordinary data.
    QString mode;

    // For usage-failed this still succeeds; only the event list fails there.
    QCoro::Task<UsageSummary> getAccountSummary(UsageQuery) override
    {
        if (mode == QLatin1String("usage-empty"))
            co_return UsageSummary{};
        co_return summary();
    }
    QCoro::Task<UsageEventPage> listAccountEvents(UsageEventsRequest request) override
    {
        // Thrown inside a coroutine, so the error reaches the caller when the task is awaited, not
        // at the call itself.
        if (mode == QLatin1String("usage-failed"))
            throw UsageRepositoryException(FailureKind::connectivity,
                                           QStringLiteral("用量服务暂时不可用，请稍后重试。"), 503);
        if (mode == QLatin1String("usage-empty"))
            co_return UsageEventPage{};
        const bool partial = mode == QLatin1String("usage-partial");
        // The cursor is the page index as text. Without one the index is 0 and the next cursor is
        // "1", with the flag true; asking with "1" gives the next cursor "2" and the flag false.
        // For usage-partial the flag stays true on each page.
        const int index = request.cursor ? request.cursor->toInt() : 0;
        co_return UsageEventPage{events(index), QString::number(index + 1), partial || index < 1};
    }
    QCoro::Task<UsageSummary> getConversationSummary(QString) override { co_return summary(); }
    QCoro::Task<UsageGenerationRunDetails> getGenerationRunUsage(QString) override { co_return run(); }

    // Several figures depend on each other and should be changed together: 1,934,220 input and
    // 402,118 output tokens make the total of 2,336,338; 5,412,300 ms over 1284 operations gives
    // the average of 4215; 3 unknown costs among 1311 attempts leave a coverage of 0.9977. The USD
    // entry lacks its first amount, which shows a currency with only the second.
    static UsageSummary summary()
    {
        UsageTotals t;
        t.operationCount = 1284;
        t.attemptCount = 1311;
        t.durationMs = 5'412'300;
        t.averageDurationMs = 4215;
        t.metrics.inputTokens = 1'934'220;
        t.metrics.outputTokens = 402'118;
        t.metrics.totalTokens = 2'336'338;
        t.metrics.reasoningTokens = 88'120;
        t.metrics.cacheReadTokens = 640'002;
        t.metrics.cacheWriteTokens = 12'400;
        t.metrics.imageCount = 36;
        t.tokenMetricsCoverageRatio = 0.982;
        t.cacheInputRatio = 0.3309;
        t.cacheTokenHitRatio = 0.25;
        t.cacheRequestHitRatio = 0.4125;
        t.costs = {{QStringLiteral("CNY"), 18'234'500, 18'900'000, false, false},
                   {QStringLiteral("USD"), std::nullopt, 2'450'000, false, false}};
        t.unknownCostAttempts = 3;
        t.costCoverageRatio = 0.9977;
        return UsageSummary{t};
    }

    // Builds one event from literals. A null model, conversation, title or currency leaves its
    // field unset. The title is read as UTF-8 because it holds Chinese text; the other strings are
    // plain ASCII.
    static UsageEvent event(const char *id, const char *kind, const char *model, const char *conversation,
                            const char *title, qint64 tokens, const char *currency)
    {
        UsageEvent e;
        e.id = QString::fromLatin1(id);
        e.serviceKindValue = QString::fromLatin1(kind);
        e.serviceKind = usageServiceKindFromApi(e.serviceKindValue);
        e.status = QStringLiteral("SUCCEEDED");
        if (model)
            e.providerModelKey = QString::fromLatin1(model);
        if (conversation)
            e.conversationId = QString::fromLatin1(conversation);
        if (title)
            e.conversationTitle = QString::fromUtf8(title);
        // The metrics all follow from one number: 1200 gives 4800 input, 1200 output and 6000 in
        // total, and with a currency an estimated cost of 14,400 micros.
        e.metrics.inputTokens = tokens * 4;
        e.metrics.outputTokens = tokens;
        e.metrics.totalTokens = tokens * 5;
        e.billing.state = currency ? QStringLiteral("ESTIMATED") : QStringLiteral("UNKNOWN");
        if (currency) {
            e.billing.currency = QString::fromLatin1(currency);
            e.billing.estimatedCostMicros = tokens * 12;
        }
        // A fixed UTC time instead of the clock, so the sample is the same on each run.
        e.completedAt = QDateTime(QDate(2026, 3, 5), QTime(1, 2), Qt::UTC);
        e.durationMs = 2300;
        e.attemptCount = 1;
        return e;
    }

    // The first page mixes the cases a row can meet: a conversation without a title (op-2), no
    // conversation and no cost (op-4), no model (op-6). Each later page is the single op-9, whose
    // kind and conversation already occur on the first.
    static QList<UsageEvent> events(int page)
    {
        if (page > 0)
            return {event("op-9", "CHAT", "gpt-4.1-mini", "c-1", "深夜电台", 800, "CNY")};
        return {
            event("op-1", "CHAT", "gpt-4.1-mini", "c-1", "深夜电台", 1200, "CNY"),
            event("op-2", "CHAT", "deepseek-chat", "0f8fad5b-d9cb-469f-a165-70867728950e", nullptr, 900,
                  "CNY"),
            event("op-3", "VISION", "gpt-4o", "c-1", "深夜电台", 300, "USD"),
            event("op-4", "IMAGE_GENERATION", "gpt-image-1", nullptr, nullptr, 0, nullptr),
            event("op-5", "STORY_GENERATION", "deepseek-chat", "c-2", "雾港来信", 2400, "CNY"),
            event("op-6", "BATCH", nullptr, nullptr, nullptr, 50, "USD"),
        };
    }

    // One reply that needed two attempts. Their durations, 412 and 1888 ms, add up to the event's
    // 2300, and the second ends at the event's own completion time.
    static UsageGenerationRunDetails run()
    {
        UsageGenerationRunDetails d;
        d.event = event("0f8fad5b-d9cb-469f-a165-70867728950e", "CHAT", "gpt-4.1-mini", "c-1", "深夜电台",
                        1200, "CNY");
        d.event.providerType = QStringLiteral("OPENAI_COMPATIBLE");
        d.event.metrics.source = QStringLiteral("PROVIDER");
        d.event.metrics.cacheReadTokens = 2048;
        d.event.attemptCount = 2;
        UsageAttempt first;
        first.id = QStringLiteral("att-1");
        first.attemptNumber = 1;
        first.status = QStringLiteral("FAILED");
        first.httpStatus = 429;
        first.errorCode = QStringLiteral("RATE_LIMITED");
        first.retryable = true;
        first.durationMs = 412;
        first.billing.state = QStringLiteral("NOT_BILLED");
        UsageAttempt second;
        second.id = QStringLiteral("att-2");
        second.attemptNumber = 2;
        second.status = QStringLiteral("SUCCEEDED");
        second.httpStatus = 200;
        second.retryable = false;
        second.durationMs = 1888;
        // Copies the event's values, so the source and cache figures must be set on the event
        // before this point.
        second.metrics = d.event.metrics;
        second.billing = d.event.billing;
        second.firstByteAt = QDateTime(QDate(2026, 3, 5), QTime(1, 1, 58), Qt::UTC);
        second.completedAt = QDateTime(QDate(2026, 3, 5), QTime(1, 2), Qt::UTC);
        d.attempts = {first, second};
        return d;
    }
};

// A widget for a usage render, or none when `name` is not one.
inline QWidget *usageRender(const QString &name, Navigator *navigator)
{
    // Static because the page keeps using the pointer after this returns. The mode is set before
    // the page is built, so its first request already sees it.
    static SampleUsageRepository repository;
    repository.mode = name;
    // Tested before the prefix check below, which would match these two names as well and build
    // the full page.
    if (name == QLatin1String("usage-panel") || name == QLatin1String("usage-sheet")) {
        auto *window = new QWidget;
        window->setAttribute(Qt::WA_StyledBackground, true);
        return window;
    }
    if (name.startsWith(QLatin1String("usage")))
        return new UsagePage(&repository, navigator);
    return nullptr;
}

// What happens once the widget is shown.
inline void prepareUsageRender(const QString &name, QWidget *widget)
{
    // A different object from the one in usageRender, and its mode is never set. That does not
    // matter here, since the run details are answered without reading it.
    static SampleUsageRepository repository;
    if (name == QLatin1String("usage-group-open") || name == QLatin1String("usage-end")) {
        if (auto *header = widget->findChild<QAbstractButton *>(QStringLiteral("usage-group-CHAT")))
            header->click();
        if (auto *frame = widget->findChild<PageFrame *>(); frame && name == QLatin1String("usage-end")) {
            // The opened group's layout first, then the range it gives.
            for (int round = 0; round < 3; ++round)
                QCoreApplication::processEvents();
            frame->verticalScrollBar()->setValue(frame->verticalScrollBar()->maximum());
        }
    } else if (name == QLatin1String("usage-panel") || name == QLatin1String("usage-sheet")) {
        static const FixedDisplayPreferences still(1.0, true);
        // Takes effect the first time this branch runs and lasts until the process ends, so it has
        // to be in place before the details open. Statics are destroyed in reverse order, so this
        // one goes before the preferences it was built from.
        static ScopedDisplayPreferences scoped(still);
        // Started without waiting for its result, so the code below can go on to the opened
        // details. The events are processed first, and then the failed first attempt is looked up
        // and clicked.
        fireAndForget(showGenerationRunUsageDetails(widget, QStringLiteral("run-1"), &repository));
        QCoreApplication::processEvents();
        if (auto *attempt = widget->findChild<QAbstractButton *>(QStringLiteral("usage-attempt-att-1")))
            attempt->click();
    }
}

} // namespace ovrel::render

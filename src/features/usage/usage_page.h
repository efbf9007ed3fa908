#pragma once

#include "core/clock.h"
#include "features/usage/usage_grouping.h"
#include "features/usage/usage_models.h"

#include <QCoro/QCoroTask>
#include <QList>
#include <QPointer>
#include <QString>
#include <QWidget>
#include <exception>
#include <memory>
#include <optional>

class QComboBox;
class QVBoxLayout;

namespace ovrel {

class IconButton;
class Navigator;
class UsageRepository;
class UsageSegmentedControl;

// The account's usage and costs for today, 7 or 30 days: the service's totals and the metered
// operations grouped by service, model or conversation. Reads only. Only the newest load is shown.
class UsagePage : public QWidget
{
    Q_OBJECT

public:
    static constexpr int maxPages = 20;
    static constexpr int pageSize = 100;

    // `clock` gives the current time (the system clock when none is given).
    UsagePage(UsageRepository *repository, Navigator *navigator, std::shared_ptr<const Clock> clock = nullptr,
              QWidget *parent = nullptr);

    // The query of a range and service at `now`: from local midnight of now's date, moved back by
    // a fixed 6 or 29 days of 24 hours, to now; both in UTC.
    static UsageQuery queryFor(UsageRangePreset range, std::optional<UsageServiceKind> service,
                               const QDateTime &now);

    struct LoadResult
    {
        UsageSummary summary;
        QList<UsageEvent> events;
        bool partial = false;
    };
    enum class Phase
    {
        idle,
        pending,
        failed,
        loaded
    };

    UsageRangePreset range() const { return m_range; }
    std::optional<UsageServiceKind> serviceKind() const { return m_service; }
    UsageGrouping grouping() const { return m_grouping; }
    Phase phase() const { return m_phase; }
    const std::optional<LoadResult> &result() const { return m_result; }
    const QString &errorMessage() const { return m_error; }

    void setRange(UsageRangePreset range);
    void setServiceKind(std::optional<UsageServiceKind> kind);
    void setGrouping(UsageGrouping grouping);
    // Starts a new load that replaces the one pending, if any.
    void reload();

protected:
    void showEvent(QShowEvent *event) override;

private:
    UsageQuery query() const;
    QCoro::Task<void> load(int generation, UsageQuery query);
    void apply(int generation, std::optional<LoadResult> result, std::exception_ptr failure);
    void showOutcome();
    QWidget *buildContent();
    void showGroups();
    void back();

    UsageRepository *m_repository;
    Navigator *m_navigator;
    std::shared_ptr<const Clock> m_clock;

    UsageRangePreset m_range = UsageRangePreset::today;
    std::optional<UsageServiceKind> m_service;
    UsageGrouping m_grouping = UsageGrouping::service;
    int m_generation = 0;
    bool m_started = false;
    Phase m_phase = Phase::idle;
    std::optional<LoadResult> m_result;
    QString m_error;

    IconButton *m_refresh;
    UsageSegmentedControl *m_rangeControl;
    QComboBox *m_serviceBox;
    QVBoxLayout *m_outcomeLayout;
    QPointer<QWidget> m_outcome;
    QPointer<UsageSegmentedControl> m_groupingControl;
    QPointer<QVBoxLayout> m_groupsLayout;
    QPointer<QWidget> m_groups;
};

} // namespace ovrel

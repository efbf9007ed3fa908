#pragma once

#include "features/usage/usage_models.h"

#include <QList>
#include <QSet>
#include <QString>

namespace ovrel {

// One group of the usage page's detail list.
struct UsageGroup
{
    QString key;
    QString label;
    qint64 operationCount = 0;
    UsageMetrics metrics;   // the ten summed figures; source and image details stay absent
    QList<UsageCost> costs; // one per currency, in the order the currencies first appeared
    qint64 unknownBillingCount = 0;
    QSet<QString> overflowedMetrics; // wire names of the figures whose sum passed 2^53 - 1

    bool operator==(const UsageGroup &) const = default;
};

// The events grouped by service, model or conversation in one pass; groups ordered by operation
// count, largest first, equal counts in the order of their first events. A group takes the label of
// its first event.
QList<UsageGroup> groupUsageEvents(const QList<UsageEvent> &events, UsageGrouping grouping);

} // namespace ovrel

#pragma once

#include "features/usage/usage_models.h"
#include "widgets/box_frame.h"

#include <QFrame>
#include <QList>
#include <QSet>
#include <QString>
#include <QWidget>
#include <functional>
#include <optional>

class QLabel;

namespace ovrel {

class OvrelButton;

// One figure of a section: what the tile shows and, for assistive technology, the exact form.
struct UsageMetricData
{
    QString label;
    QString value;
    std::optional<QString> exactValue; // the value serves when absent

    bool operator==(const UsageMetricData &) const = default;
};

// How a metric section lays out its tiles in `width`: one column from a text scale of 1.7, else
// 3 from 700, 2 from 360, else 1.
int usageMetricColumns(double textScaleFactor, int width);
// The tile widths of one row: together with the 1-pixel gaps they fill `width` exactly (the
// leftover pixels go to the first tiles).
QList<int> usageMetricTileWidths(int columns, int width);

// One tile: the label in small text (two lines at most) over the value, painted as one element
// whose accessible name is "label：exact value".
class UsageMetricTile : public QWidget
{
    Q_OBJECT

public:
    explicit UsageMetricTile(UsageMetricData data, QWidget *parent = nullptr);

    const UsageMetricData &data() const { return m_data; }
    static constexpr int minimumHeight = 74;

    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    UsageMetricData m_data;
};

// A titled section of metric tiles.
class UsageMetricSection : public QWidget
{
    Q_OBJECT

public:
    UsageMetricSection(const QString &title, char32_t icon, const QList<UsageMetricData> &metrics,
                       QWidget *parent = nullptr);

    const QString &title() const { return m_title; }
    QList<UsageMetricTile *> tiles() const { return m_tiles; }
    // The columns of the current width.
    int columns() const;

private:
    QString m_title;
    QList<UsageMetricTile *> m_tiles;
    QWidget *m_grid;
};

// The cost section: per currency a provider-reported and an estimated row, then the count of
// requests of unknown cost and the cost coverage.
class UsageCostView : public UsageMetricSection
{
    Q_OBJECT

public:
    UsageCostView(const QList<UsageCost> &costs, std::optional<qint64> unknownCostCount,
                  std::optional<double> coverageRatio, QWidget *parent = nullptr);

    static QList<UsageMetricData> metrics(const QList<UsageCost> &costs,
                                          std::optional<qint64> unknownCostCount,
                                          std::optional<double> coverageRatio);
};

// "部分汇总超出可显示范围。": a live text, read out when it is shown.
class UsageOverflowNotice : public BoxFrame
{
    Q_OBJECT

public:
    explicit UsageOverflowNotice(QWidget *parent = nullptr);
};

// The summed usage of a scope.
class UsageSummaryView : public QWidget
{
    Q_OBJECT

public:
    explicit UsageSummaryView(const UsageSummary &summary, QWidget *parent = nullptr);
};

// The usage of one metered operation.
class UsageEventView : public QWidget
{
    Q_OBJECT

public:
    explicit UsageEventView(const UsageEvent &event, QWidget *parent = nullptr);
};

// The usage of one generation run with its provider attempts.
class UsageGenerationRunView : public QWidget
{
    Q_OBJECT

public:
    explicit UsageGenerationRunView(const UsageGenerationRunDetails &details, QWidget *parent = nullptr);
};

// A failed load: the message and a "重新加载" button that is always enabled.
class UsageInlineError : public BoxFrame
{
    Q_OBJECT

public:
    UsageInlineError(const QString &message, std::function<void()> retry, QWidget *parent = nullptr);

    QLabel *messageLabel() const { return m_message; }
    OvrelButton *retryButton() const { return m_retry; }

private:
    QLabel *m_message;
    OvrelButton *m_retry;
};

// The token rows: input, output, total, reasoning, audio input and output (each "超出可显示范围"
// when its name is in `overflowed`), and with `includeCache` cache read, write and miss.
QList<UsageMetricData> usageTokenMetrics(const UsageMetrics &metrics, bool includeCache = false,
                                         const QSet<QString> &overflowed = {});
// The rows of the image section: count, size, quality, format.
QList<UsageMetricData> usageImageMetrics(const UsageMetrics &metrics, const QSet<QString> &overflowed);

// A bordered box, the frame of the usage lists and notices.
class UsageBorderedBox : public QWidget
{
    Q_OBJECT

public:
    enum class Edges
    {
        all,       // a rounded outline
        topBottom, // lines above and below
    };
    explicit UsageBorderedBox(Edges edges = Edges::all, QWidget *parent = nullptr);

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    Edges m_edges;
};

// A thin horizontal line in the outline colour.
QWidget *usageDivider();
// An icon in the primary colour beside a title in the large title style.
QWidget *usageSectionHeader(char32_t icon, const QString &title);

} // namespace ovrel

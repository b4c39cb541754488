#pragma once

#include <qcoro/qcorotask.h>
#include <QColor>
#include <QDateTime>
#include <QHash>
#include <QList>
#include <QPointF>
#include <QStringList>
#include <optional>
#include <utility>

#include "core/statistics/statistics_chart_queries.h"
#include "foundation/log.h"
#include "screens/monitor/statistics_page_head.h"
#include "screens/monitor/statistics_run_args.h"
#include "ui/lasy_rendering_state.h"

class CircularProgressIndicator;
class MultiCheckBox;
class QChartView;
class QLabel;
class StatisticsTrendChartView;

// One line of a trend chart.
struct TranfficChartLineItem {
    QColor color;
    QList<QPointF> spots;  // sorted by x
    double maxY = 0;
    bool selected = true;
};

// The page state the four trend charts share: the window and sampling unit, the loading sequence, the
// event marks, the legend, the axes, the tool tip and the options group. The pages supply their lines
// (`buildRuleData`) and read their buckets (`buildSpotDatas`). The store connection is lent by the
// runs screen and never closed here.
class StatisticsRecordsTranfficTrendChartScreenBase : public LasyRenderingState {
    Q_OBJECT
public:
    using LineItems = QList<std::pair<QString, TranfficChartLineItem>>;

    explicit StatisticsRecordsTranfficTrendChartScreenBase(StatisticsRunArgs args);

    bool loading() const { return loading_; }
    DurationUnit durationUnit() const { return durationUnit_; }
    QDateTime queryBeginDate() const { return head_.begin(); }
    QDateTime queryEndDate() const { return head_.end(); }
    QDateTime queryMinDate() const { return head_.minimum(); }
    QDateTime queryMaxDate() const { return head_.maximum(); }
    bool showDirection() const { return showDirection_; }
    const LineItems& lineItems() const { return lineItems_; }
    const QStringList& lineNames() const { return lineNames_; }
    const QHash<QString, QString>& events() const { return events_; }

    double maxX() const;
    double maxY() const;
    // The legend: every line's name (with its direction mark), colour, and the drawn positions.
    QStringList getTexts() const;
    QList<QColor> getColors() const;
    QList<int> getSelectIndexs() const;
    // The units the run is long enough for, as (key, label).
    QList<std::pair<QString, QString>> unitChoices();

    // The label under the chart at x (empty at the unit "day") and beside it at a value.
    QString bottomTitle(double x) const;
    virtual QString rightTitle(double value) const;

    // What the user does: pick a window or a unit (both read again), tick legend boxes, touch the
    // chart at a point of the chart view.
    void pickWindow(const QDateTime& begin, const QDateTime& end);
    void pickUnit(const QString& key);
    void selectLines(const QList<int>& positions);
    void touch(const QPointF& viewPosition);
    void clearTouch();

    struct TooltipEntry {
        QString text;
        QColor color;
    };
    // The entries of the tool tip shown now; empty when none is shown.
    const QList<TooltipEntry>& tooltip() const { return tooltip_; }
    // Where the chart was last touched, in chart view coordinates, while the tool tip shows.
    const std::optional<QPointF>& touchedAt() const { return touched_; }

    QChartView* chartView() const;
    MultiCheckBox* legend() const { return legend_; }

    // The drawn curve of each drawn line, after reduction to the plot's pixel width.
    QList<QList<QPointF>> drawnCurves() const;

protected:
    void setupUi() override;
    void initState() override;
    void render() override;

    // Fills `lineItems_` with the page's lines, without points.
    virtual QCoro::Task<> buildRuleData(StatisticsRecordsQueryFormat format) = 0;
    // Reads the buckets and fills the points and maxima.
    virtual QCoro::Task<> buildSpotDatas(StatisticsRecordsQueryFormat format) = 0;
    virtual QString tooltipValue(double y) const;

    // The common bucket reading: point i of each line is (x of row i, value(line, row i)). A row
    // without a time, or a failed read, ends the points there and logs `warning` and the error.
    template <typename Record, typename Value>
    void setSpots(const StatisticsRecordsResult<Record>& read, const QString& warning, Value value);

    // Still the page the read was for: shown and not reloaded meanwhile.
    bool current(quint64 generation) const { return !disposed() && generation == generation_; }
    quint64 generation() const { return generation_; }
    static TranfficChartLineItem makeLine(const QColor& color);

    StatisticsRunArgs args_;
    bool showDirection_ = true;
    LineItems lineItems_;

private:
    QCoro::Task<> buildData();
    QCoro::Task<> buildEventData(StatisticsRecordsQueryFormat format, quint64 generation);
    QString lineName(qsizetype position) const;
    QString formatTime(const QDateTime& time, const QString& pattern) const;
    void syncChart();

    StatisticsPageHead head_;
    DurationUnit durationUnit_ = DurationUnit::second;
    QHash<QString, QString> events_;
    QStringList lineNames_;
    bool loading_ = true;
    quint64 generation_ = 0;
    // Bumped whenever points or selection change, so a render redraws the curves only then.
    quint64 dataVersion_ = 0;
    quint64 drawnVersion_ = ~quint64(0);
    // Bumped by every reading: the legend then starts again from the new lines' ticks.
    quint64 linesVersion_ = 0;
    quint64 legendVersion_ = ~quint64(0);
    int drawnWidth_ = -1;
    std::optional<QPointF> touched_;
    QList<TooltipEntry> tooltip_;

    QLabel* gap_ = nullptr;
    MultiCheckBox* legend_ = nullptr;
    CircularProgressIndicator* progress_ = nullptr;
    StatisticsTrendChartView* chart_ = nullptr;
};

template <typename Record, typename Value>
inline void StatisticsRecordsTranfficTrendChartScreenBase::setSpots(
    const StatisticsRecordsResult<Record>& read, const QString& warning, Value value)
{
    for (auto& [name, line] : lineItems_) {
        line.spots.clear();
        line.spots.reserve(read.records.size());
    }
    QString error = read.error;
    const StatisticsChartPositions positions(durationUnit(), queryBeginDate());
    for (const Record& row : read.records) {
        if (!row.persist) {
            error = QStringLiteral("a bucket without a time");
            break;
        }
        const double x = double(positions.of(*row.persist));
        for (qsizetype i = 0; i < lineItems_.size(); ++i) {
            TranfficChartLineItem& line = lineItems_[i].second;
            const double y = value(i, row);
            line.spots.append(QPointF(x, y));
            line.maxY = std::max(line.maxY, y);
        }
    }
    if (!error.isEmpty())
        Log::w(warning + error);
}

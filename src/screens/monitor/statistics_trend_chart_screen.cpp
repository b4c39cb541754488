/*
 * Runs the loading, legend, tool tip and drawing that the trend chart pages share. A load, started
 * by initState, pickWindow or pickUnit, goes through buildData, which awaits the lines, the event
 * marks and the points in turn under one generation number and then raises the version counters.
 * render brings the widgets into line with the state, and syncChart rebuilds the curves when the
 * data version or the plot width differs from the last drawing. touch searches the full points,
 * not the reduced curves, for its tool tip. While loading_ is set, picks, touches and drawing are
 * ignored.
 */
#include "screens/monitor/statistics_trend_chart_screen.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLocale>
#include <QPointer>
#include <QVBoxLayout>
#include <QtCharts/QChart>
#include <QtCharts/QLineSeries>
#include <QtCharts/QValueAxis>
#include <algorithm>

#include "foundation/log.h"
#include "i18n/translations.h"
#include "import/profile_download.h"
#include "screens/monitor/statistics_trend_chart_view.h"
#include "settings_kit/group_item_creator.h"
#include "stores/setting_manager.h"
#include "ui/circular_progress_indicator.h"
#include "ui/multi_checkbox.h"
#include "ui/render_utils.h"
#include "ui/themes.h"

namespace {

// Used twice in touch: as the margin beside the plot that still counts as a hit, and as the
// distance within which a point is picked up.
constexpr int kTouchReachPixels = 12;

// These keys link the unit picker to the enum: unitChoices offers the same strings and pickUnit
// compares against them, so a changed key must change in both.
QString durationUnitKey(DurationUnit unit)
{
    switch (unit) {
        case DurationUnit::second:
            return QStringLiteral("second");
        case DurationUnit::minute:
            return QStringLiteral("minute");
        case DurationUnit::hour:
            return QStringLiteral("hour");
        case DurationUnit::day:
            break;
    }
    return QStringLiteral("day");
}

// The point of `spots` (sorted by x) nearest to x.
const QPointF* nearestSpot(const QList<QPointF>& spots, double x)
{
    // The result points into the caller's list and holds only as long as that list is not changed.
    // An empty list gives null.
    if (spots.isEmpty())
        return nullptr;
    auto it = std::lower_bound(spots.begin(), spots.end(), x,
                               [](const QPointF& p, double value) { return p.x() < value; });
    if (it == spots.end())
        return &spots.last();
    // The candidate is the first point at or after x, and its left neighbour wins if it is as near
    // or nearer. With points at 2 and 5, x = 3.5 is 1.5 from both and gives the one at 2.
    if (it != spots.begin() && x - std::prev(it)->x() <= it->x() - x)
        return &*std::prev(it);
    return &*it;
}

}  // namespace

StatisticsRecordsTranfficTrendChartScreenBase::StatisticsRecordsTranfficTrendChartScreenBase(
    StatisticsRunArgs args)
    : args_(std::move(args))
{
}

QChartView* StatisticsRecordsTranfficTrendChartScreenBase::chartView() const
{
    return chart_;
}

TranfficChartLineItem StatisticsRecordsTranfficTrendChartScreenBase::makeLine(const QColor& color)
{
    TranfficChartLineItem line;
    line.color = color;
    return line;
}

void StatisticsRecordsTranfficTrendChartScreenBase::setupUi()
{
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(8);
    head_.setUp(this, layout);
    gap_ = new QLabel(QStringLiteral(" "), this);
    layout->addWidget(gap_);
    auto* legendBox = new QWidget(this);
    auto* legendLayout = new QHBoxLayout(legendBox);
    legendLayout->setContentsMargins(12, 0, 12, 0);
    legend_ = new MultiCheckBox(legendBox);
    legend_->setObjectName(QStringLiteral("legend"));
    legend_->setLines(1, 3);
    // The legend reports positions, which are indexes into lineItems_ because render passes the
    // labels in that order.
    legend_->setOnChanged([this](const QList<int>& positions) { selectLines(positions); });
    legendLayout->addWidget(legend_);
    layout->addWidget(legendBox);
    progress_ = new CircularProgressIndicator(this);
    progress_->setObjectName(QStringLiteral("progressIndicator"));
    // The indicator and the chart take the same stretch; render shows one of the two at a time.
    layout->addWidget(progress_, 1, Qt::AlignCenter);
    chart_ = new StatisticsTrendChartView(this);
    chart_->setMinimumHeight(200);
    // Queued, so the series are replaced from the event loop and not while the view is still
    // handling the change of width.
    connect(chart_, &StatisticsTrendChartView::plotWidthChanged, this,
            &StatisticsRecordsTranfficTrendChartScreenBase::syncChart, Qt::QueuedConnection);
    layout->addWidget(chart_, 1);
}

void StatisticsRecordsTranfficTrendChartScreenBase::initState()
{
    // Must come first, since the window read below is held by head_.
    head_.init(args_);
    // Whole-number division: a window of 3599 seconds gives 0 and stays at seconds, while 3600
    // gives 1 and starts at minutes.
    if (head_.begin().secsTo(head_.end()) / 3600 > 0)
        durationUnit_ = DurationUnit::minute;
    buildData();
}

QCoro::Task<> StatisticsRecordsTranfficTrendChartScreenBase::buildData()
{
    if (disposed())
        co_return;
    QPointer<StatisticsRecordsTranfficTrendChartScreenBase> self(this);
    // Raising the number makes any load still waiting fail its current() test. Such a load returns
    // without clearing loading_, which by then belongs to the newer one.
    const quint64 generation = ++generation_;
    setState([this] {
        loading_ = true;
        touched_.reset();
        tooltip_.clear();
    });
    const StatisticsRecordsQueryFormat format =
        StatisticsRecordsQueryFormat::getByUnit(durationUnit_, head_.begin(), head_.end());
    // The lines have to exist before the points, because buildSpotDatas fills the entries that
    // buildRuleData leaves in lineItems_.
    QCoro::Task<> rules = buildRuleData(format);
    co_await std::move(rules);
    if (!self || !current(generation))
        co_return;
    QCoro::Task<> marks = buildEventData(format, generation);
    co_await std::move(marks);
    if (!self || !current(generation))
        co_return;
    QCoro::Task<> spots = buildSpotDatas(format);
    co_await std::move(spots);
    if (!self || !current(generation))
        co_return;
    // The new data version makes syncChart redraw, and the new lines version makes render start
    // the legend afresh.
    setState([this] {
        loading_ = false;
        ++dataVersion_;
        ++linesVersion_;
    });
}

QCoro::Task<> StatisticsRecordsTranfficTrendChartScreenBase::buildEventData(
    StatisticsRecordsQueryFormat format, quint64 generation)
{
    QPointer<StatisticsRecordsTranfficTrendChartScreenBase> self(this);
    // Cleared before the read, so a failed one leaves no marks of the previous window.
    events_.clear();
    QCoro::Task<StatisticsRecordsResult<StatistcsRecordsTranfficMethod>> reading =
        StatisticsChartQueries::eventRows(args_.database, args_.coreStart, durationUnit_, head_.begin(),
                                          head_.end());
    StatisticsRecordsResult<StatistcsRecordsTranfficMethod> read = co_await std::move(reading);
    if (!self || !current(generation))
        co_return;
    for (const StatistcsRecordsTranfficMethod& row : std::as_const(read.records)) {
        // A row without a time is passed over and the rest are kept, whereas setSpots stops at
        // such a row.
        if (!row.persist)
            continue;
        // The key is the time as the tool tip writes it, which is how touch finds the event again,
        // so both must use the same pattern. Events whose times format alike share a key, and the
        // last one read stays.
        if (!row.method.isEmpty() && row.method != QLatin1String("track:idle"))
            events_.insert(formatTime(*row.persist, format.tooltipFormat), row.method);
    }
    if (!read.error.isEmpty())
        Log::w(QStringLiteral("StatisticsRecordsTranfficTrendChartScreenBase.buildEventData exception: ") +
               read.error);
}

double StatisticsRecordsTranfficTrendChartScreenBase::maxX() const
{
    return double(StatisticsChartAxis::maxX(durationUnit_, head_.begin(), head_.end()));
}

double StatisticsRecordsTranfficTrendChartScreenBase::maxY() const
{
    // Unticked lines do not count, so the value axis rescales with the legend. With nothing ticked
    // the result is 0, which syncChart has to widen.
    double y = 0;
    for (const auto& [name, line] : lineItems_)
        if (line.selected)
            y = std::max(y, line.maxY);
    return y;
}

QString StatisticsRecordsTranfficTrendChartScreenBase::lineName(qsizetype position) const
{
    const QString& name = lineItems_[position].first;
    if (!showDirection_)
        return name;
    // Relies on the pages adding their lines in pairs, download at the even position and upload at
    // the odd one.
    return (position % 2 == 0 ? QStringLiteral("↓ ") : QStringLiteral("↑ ")) + name;
}

QStringList StatisticsRecordsTranfficTrendChartScreenBase::getTexts() const
{
    QStringList texts;
    for (qsizetype i = 0; i < lineItems_.size(); ++i)
        texts << lineName(i);
    return texts;
}

QList<QColor> StatisticsRecordsTranfficTrendChartScreenBase::getColors() const
{
    QList<QColor> colors;
    for (const auto& [name, line] : lineItems_)
        colors << line.color;
    return colors;
}

QList<int> StatisticsRecordsTranfficTrendChartScreenBase::getSelectIndexs() const
{
    // Positions count all lines, unlike those in lineNames_, which holds just the drawn ones.
    QList<int> positions;
    for (qsizetype i = 0; i < lineItems_.size(); ++i)
        if (lineItems_[i].second.selected)
            positions << int(i);
    return positions;
}

QList<std::pair<QString, QString>> StatisticsRecordsTranfficTrendChartScreenBase::unitChoices()
{
    const auto texts = context().texts();
    // Measured over the whole run and not the picked window, so narrowing the window takes no unit
    // away. A run of 5400 seconds offers seconds, minutes and hours.
    const qint64 run = head_.minimum().secsTo(head_.maximum());
    QList<std::pair<QString, QString>> choices{{QStringLiteral("second"), texts->meta.seconds()}};
    if (run >= 60)
        choices.append({QStringLiteral("minute"), texts->meta.minutes()});
    if (run >= 3600)
        choices.append({QStringLiteral("hour"), texts->meta.hours()});
    if (run >= 86400)
        choices.append({QStringLiteral("day"), texts->meta.days()});
    return choices;
}

QString StatisticsRecordsTranfficTrendChartScreenBase::formatTime(const QDateTime& time,
                                                                  const QString& pattern) const
{
    // An empty pattern means no label, as for the axis at the unit "day".
    if (pattern.isEmpty())
        return {};
    return QLocale(SettingManager::getConfig().language_tag).toString(time.toLocalTime(), pattern);
}

QString StatisticsRecordsTranfficTrendChartScreenBase::bottomTitle(double x) const
{
    const auto format = StatisticsRecordsQueryFormat::getByUnit(durationUnit_, head_.begin(), head_.end());
    return formatTime(StatisticsChartAxis::timeAt(durationUnit_, head_.begin(), qint64(x)),
                      format.axisFormat);
}

QString StatisticsRecordsTranfficTrendChartScreenBase::rightTitle(double value) const
{
    return ProxyConfUtils::convertTrafficToStringDouble(value, 2);
}

QString StatisticsRecordsTranfficTrendChartScreenBase::tooltipValue(double y) const
{
    return ProxyConfUtils::convertTrafficToStringDouble(y, 1);
}

void StatisticsRecordsTranfficTrendChartScreenBase::pickWindow(const QDateTime& begin, const QDateTime& end)
{
    // The picker may have been opened before the load began, so the state is tested here as well
    // as in render.
    if (loading_)
        return;
    setState([&] { head_.setWindow(begin, end); });
    buildData();
}

void StatisticsRecordsTranfficTrendChartScreenBase::pickUnit(const QString& key)
{
    if (loading_)
        return;
    static const QList<DurationUnit> units{DurationUnit::second, DurationUnit::minute, DurationUnit::hour,
                                           DurationUnit::day};
    // An unknown key matches nothing and leaves the unit as it was; the data is read again all the
    // same.
    for (DurationUnit unit : units)
        if (durationUnitKey(unit) == key)
            durationUnit_ = unit;
    setState();
    buildData();
}

// Reads nothing again: raising dataVersion_ is enough to redraw the curves. linesVersion_ stays,
// so the legend keeps its ticks. The tool tip goes because it may name a line that is no longer
// drawn.
void StatisticsRecordsTranfficTrendChartScreenBase::selectLines(const QList<int>& positions)
{
    setState([&] {
        for (qsizetype i = 0; i < lineItems_.size(); ++i)
            lineItems_[i].second.selected = positions.contains(int(i));
        ++dataVersion_;
        touched_.reset();
        tooltip_.clear();
    });
}

void StatisticsRecordsTranfficTrendChartScreenBase::clearTouch()
{
    // Without a touch there is nothing to remove, and the early return saves a render.
    if (!touched_)
        return;
    setState([this] {
        touched_.reset();
        tooltip_.clear();
    });
}

void StatisticsRecordsTranfficTrendChartScreenBase::touch(const QPointF& viewPosition)
{
    if (loading_ || !chart_)
        return;
    const QRectF plot = chart_->plotArea();
    const double range = maxX();
    // The plot is widened sideways so that its first and last points can be hit from just outside.
    // The tests for zero come first because range and width are used in the divisions below.
    if (range <= 0 || plot.width() <= 0 ||
        !plot.adjusted(-kTouchReachPixels, 0, kTouchReachPixels, 0).contains(viewPosition)) {
        clearTouch();
        return;
    }
    // With the plot starting at 50, 300 wide and a range of 600, a touch at 200 gives 150 / 300 *
    // 600 = 300.
    const double x = (viewPosition.x() - plot.left()) / plot.width() * range;
    // The pixel reach turned into axis units: 12 * 600 / 300 = 24. The floor of half a unit
    // matters when units lie more than 24 pixels apart, as with a range of 10 over 300 pixels,
    // where 0.4 becomes 0.5.
    const double reach = std::max(0.5, kTouchReachPixels * range / plot.width());
    const auto format = StatisticsRecordsQueryFormat::getByUnit(durationUnit_, head_.begin(), head_.end());
    QList<TooltipEntry> entries;
    qsizetype drawn = 0;
    for (qsizetype i = 0; i < lineItems_.size(); ++i) {
        const TranfficChartLineItem& line = lineItems_[i].second;
        if (!line.selected)
            continue;
        const QPointF* spot = nearestSpot(line.spots, x);
        const qsizetype position = drawn++;
        if (!spot || std::abs(spot->x() - x) > reach)
            continue;
        QString text = lineNames_.value(position) + QLatin1Char(':') + tooltipValue(spot->y());
        // The time and event head the first entry only; they are taken from that entry's point,
        // not from the touched position.
        if (entries.isEmpty()) {
            const QString time =
                formatTime(StatisticsChartAxis::timeAt(durationUnit_, head_.begin(), qint64(spot->x())),
                           format.tooltipFormat);
            QString prefix = time + QLatin1Char('\n');
            const QString event = events_.value(time);
            if (!event.isEmpty())
                prefix += event + QLatin1Char('\n');
            text.prepend(prefix);
        }
        entries.append({text, line.color});
    }
    setState([&] {
        touched_ = viewPosition;
        tooltip_ = std::move(entries);
    });
}

QList<QList<QPointF>> StatisticsRecordsTranfficTrendChartScreenBase::drawnCurves() const
{
    QList<QList<QPointF>> curves;
    if (!chart_)
        return curves;
    for (QAbstractSeries* series : chart_->chart()->series())
        if (auto* line = qobject_cast<QLineSeries*>(series))
            curves.append(line->points());
    return curves;
}

void StatisticsRecordsTranfficTrendChartScreenBase::syncChart()
{
    // Returning before the version is noted leaves the drawing due, so it happens once the load is
    // over.
    if (!chart_ || loading_)
        return;
    QChart* c = chart_->chart();
    // The curves are reduced to this width, so a change of width calls for a new reduction even
    // when the data is the same.
    const int width = int(c->plotArea().width());
    if (drawnVersion_ == dataVersion_ && drawnWidth_ == width)
        return;
    drawnVersion_ = dataVersion_;
    drawnWidth_ = width;
    // Also deletes the old series, so no pointer to one may be kept between drawings.
    c->removeAllSeries();
    lineNames_.clear();
    const double rangeX = maxX();
    for (qsizetype i = 0; i < lineItems_.size(); ++i) {
        const TranfficChartLineItem& line = lineItems_[i].second;
        if (!line.selected)
            continue;
        lineNames_.append(lineName(i));
        auto* series = new QLineSeries(c);
        series->setName(lineNames_.last());
        QPen pen(line.color);
        pen.setWidthF(2);
        series->setPen(pen);
        series->setPointsVisible(false);
        // The width can still be 0 before the view is laid out; at least one pixel is passed on.
        series->replace(reduceChartPoints(line.spots, rangeX, std::max(width, 1)));
        // The series must belong to the chart before an axis can be attached to it.
        c->addSeries(series);
        series->attachAxis(chart_->axisX());
        series->attachAxis(chart_->axisY());
    }
    // A zero range would collapse the plot; the labels still say 0 to 0.
    chart_->axisX()->setRange(0, rangeX > 0 ? rangeX : 1);
    // Stays 0 when no line is ticked or all values are 0.
    const double rangeY = maxY();
    chart_->axisY()->setRange(0, rangeY > 0 ? rangeY : 1);
    chart_->viewport()->update();
}

void StatisticsRecordsTranfficTrendChartScreenBase::render()
{
    const auto texts = context().texts();
    const ThemeData& theme = context().theme();
    GroupItemOptions unit;
    unit.stringPickerOptions = std::make_shared<GroupItemStringPickerOptions>();
    unit.stringPickerOptions->name = texts->meta.samplingUnit();
    unit.stringPickerOptions->tips = texts->meta.seconds() + QLatin1Char(':') +
                                     texts->meta.queryLimit({QStringLiteral("1") + texts->meta.days()}) +
                                     QLatin1Char('\n') + texts->meta.minutes() + QLatin1Char(':') +
                                     texts->meta.queryLimit({QStringLiteral("30") + texts->meta.days()});
    unit.stringPickerOptions->tuples = unitChoices();
    unit.stringPickerOptions->selected = durationUnitKey(durationUnit_);
    unit.stringPickerOptions->textWidthPercent = 0.5;
    // While loading no callback is set; the period row below likewise gets an empty function.
    if (!loading_)
        unit.stringPickerOptions->onPicker =
            GroupCallbacks::now<QString>([this](QString key) { pickUnit(key); });
    head_.render(args_, *texts,
                 loading_ ? std::function<void(QDateTime, QDateTime)>()
                          : [this](QDateTime begin, QDateTime end) { pickWindow(begin, end); },
                 {unit});

    if (legendVersion_ != linesVersion_) {
        // The legend keeps its own ticks for labels it already shows; new lines are all drawn.
        legendVersion_ = linesVersion_;
        legend_->setLabels({}, {}, {});
    }
    // Only the legend's colours are fitted to the theme; syncChart draws the curves in the line's
    // own colour.
    QList<QColor> inks = getColors();
    for (QColor& ink : inks)
        ink = StatisticsTrendChartView::legibleInk(ink, theme.surface, theme.onSurface);
    legend_->setLabels(getTexts(), inks, getSelectIndexs());
    RenderUtils::setVisible(progress_, loading_);
    RenderUtils::setVisible(chart_, !loading_);
    if (loading_)
        return;
    // Set only when the theme colour differs, so an ordinary render leaves the axes alone.
    for (QValueAxis* axis : {chart_->axisX(), chart_->axisY()})
        if (axis->gridLineColor() != theme.surfaceContainerHighest)
            axis->setGridLineColor(theme.surfaceContainerHighest);
    syncChart();
    // syncChart returns early when the curves are unchanged, as after a touch, and the new tool
    // tip state still needs a repaint.
    chart_->viewport()->update();
}

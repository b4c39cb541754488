#include "screens/monitor/statistics_trend_chart_screen.h"

#include <QEasingCurve>
#include <QGraphicsLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLocale>
#include <QMouseEvent>
#include <QPainter>
#include <QPointer>
#include <QVBoxLayout>
#include <QtCharts/QChart>
#include <QtCharts/QChartView>
#include <QtCharts/QLineSeries>
#include <QtCharts/QValueAxis>
#include <algorithm>

#include "foundation/log.h"
#include "i18n/translations.h"
#include "import/profile_download.h"
#include "settings_kit/group_item_creator.h"
#include "stores/setting_manager.h"
#include "ui/circular_progress_indicator.h"
#include "ui/multi_checkbox.h"
#include "ui/page_header.h"
#include "ui/render_utils.h"
#include "ui/themes.h"

namespace {

constexpr int kChartBottomReserve = 40;
constexpr int kChartRightReserve = 65;
constexpr int kChartTicks = 5;
constexpr int kTouchReachPixels = 12;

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
    if (spots.isEmpty())
        return nullptr;
    auto it = std::lower_bound(spots.begin(), spots.end(), x,
                               [](const QPointF& p, double value) { return p.x() < value; });
    if (it == spots.end())
        return &spots.last();
    if (it != spots.begin() && x - std::prev(it)->x() <= it->x() - x)
        return &*std::prev(it);
    return &*it;
}

}  // namespace

// The line chart: Qt Charts draws grid and curves; the axis labels and the tool tip are drawn over it
// so that their texts come from the page (times and byte amounts no axis format can express).
class StatisticsTrendChartView : public QChartView {
public:
    explicit StatisticsTrendChartView(StatisticsRecordsTranfficTrendChartScreenBase* page)
        : QChartView(new QChart, page), page_(page)
    {
        setObjectName(QStringLiteral("chart"));
        setRenderHint(QPainter::Antialiasing);
        setMouseTracking(true);
        setFrameShape(QFrame::NoFrame);
        setBackgroundBrush(Qt::NoBrush);
        QChart* c = chart();
        c->legend()->hide();
        c->setBackgroundVisible(false);
        c->setBackgroundRoundness(0);
        c->layout()->setContentsMargins(0, 0, 0, 0);
        c->setMargins(QMargins(16, 8, kChartRightReserve, kChartBottomReserve));
        c->setAnimationOptions(QChart::SeriesAnimations);
        c->setAnimationDuration(250);
        c->setAnimationEasingCurve(QEasingCurve(QEasingCurve::Linear));
        axisX_ = new QValueAxis(c);
        axisY_ = new QValueAxis(c);
        for (QValueAxis* axis : {axisX_, axisY_}) {
            axis->setLabelsVisible(false);
            axis->setLineVisible(false);
            axis->setTickCount(kChartTicks);
            axis->setMinorGridLineVisible(false);
        }
        c->addAxis(axisX_, Qt::AlignBottom);
        c->addAxis(axisY_, Qt::AlignRight);
        connect(c, &QChart::plotAreaChanged, this, [this](const QRectF& area) {
            if (int(area.width()) != lastPlotWidth_) {
                lastPlotWidth_ = int(area.width());
                QMetaObject::invokeMethod(
                    page_,
                    [page = QPointer(page_)] {
                        if (page)
                            page->syncChart();
                    },
                    Qt::QueuedConnection);
            }
        });
    }

    QValueAxis* axisX() const { return axisX_; }
    QValueAxis* axisY() const { return axisY_; }

    // The plot's x for a chart value and back, in view coordinates.
    QRectF plotArea() const { return mapFromScene(chart()->plotArea()).boundingRect(); }

protected:
    void mousePressEvent(QMouseEvent* event) override { page_->touch(event->position()); }
    void mouseMoveEvent(QMouseEvent* event) override { page_->touch(event->position()); }
    void leaveEvent(QEvent* event) override
    {
        page_->clearTouch();
        QChartView::leaveEvent(event);
    }

    void drawForeground(QPainter* painter, const QRectF& rect) override
    {
        QChartView::drawForeground(painter, rect);
        const ThemeData& theme = page_->context().theme();
        const QRectF plot = chart()->plotArea();
        const double maxX = page_->maxX(), maxY = page_->maxY();
        painter->save();
        // Time runs rightwards and the values stand at the right in every language, and the labels are
        // times and amounts, whose parts a right-to-left base direction would reorder ("KB 1.5").
        painter->setLayoutDirection(Qt::LeftToRight);
        QFont font = painter->font();
        font.setPixelSize(10);
        painter->setFont(font);
        painter->setPen(theme.onSurfaceVariant);
        for (int i = 0; i < kChartTicks; ++i) {
            const double share = double(i) / (kChartTicks - 1);
            if (maxX > 0) {
                const double x = plot.left() + share * plot.width();
                const QString text = page_->bottomTitle(share * maxX);
                // The outer labels stay inside the plot's width, so neither is cut at the edge.
                const Qt::Alignment align = i == 0                 ? Qt::AlignLeft
                                            : i == kChartTicks - 1 ? Qt::AlignRight
                                                                   : Qt::AlignHCenter;
                const QRectF box(i == 0 ? x : (i == kChartTicks - 1 ? x - 80 : x - 40), plot.bottom() + 4, 80,
                                 16);
                painter->drawText(box, align | Qt::AlignTop, text);
            }
            if (maxY > 0) {
                const double y = plot.bottom() - share * plot.height();
                const QRectF box(plot.right() + 4, y - 8, kChartRightReserve - 4, 16);
                painter->drawText(box, Qt::AlignLeft | Qt::AlignVCenter, page_->rightTitle(share * maxY));
            }
        }
        drawTooltip(painter, theme, plot);
        painter->restore();
    }

private:
    void drawTooltip(QPainter* painter, const ThemeData& theme, const QRectF& plot)
    {
        const auto& entries = page_->tooltip();
        if (entries.isEmpty() || !page_->touched_)
            return;
        QFont font = painter->font();
        font.setPixelSize(14);
        font.setBold(true);
        painter->setFont(font);
        const QFontMetricsF metrics(font);
        struct Line {
            QString text;
            QColor color;
            int direction;
        };
        // The time and the event read left to right. A line's name reads in the page's direction, and
        // its amount (after the last ":") stays one left-to-right piece, so that a right-to-left line
        // shows "29.3 KB" rather than "KB 29.3".
        const int valueDirection =
            page_->layoutDirection() == Qt::RightToLeft ? Qt::TextForceRightToLeft : Qt::TextForceLeftToRight;
        QList<Line> lines;
        double width = 0;
        for (const auto& entry : entries) {
            const QStringList parts = entry.text.split(QLatin1Char('\n'));
            for (qsizetype i = 0; i < parts.size(); ++i) {
                QString text = parts[i];
                int direction = Qt::TextForceLeftToRight;
                if (i == parts.size() - 1) {
                    const qsizetype colon = text.lastIndexOf(QLatin1Char(':'));
                    text = text.left(colon + 1) + QChar(0x2066) + text.mid(colon + 1) + QChar(0x2069);
                    direction = valueDirection;
                }
                lines.append({text, entry.color, direction});
                width = std::max(width, metrics.horizontalAdvance(text));
            }
        }
        const double lineHeight = metrics.height();
        QSizeF size(width + 16, lineHeight * lines.size() + 12);
        const QPointF at = mapToScene(page_->touched_->toPoint());
        QPointF topLeft(at.x() - size.width() / 2, at.y() - size.height() - 12);
        topLeft.setX(
            std::clamp(topLeft.x(), plot.left(), std::max(plot.left(), plot.right() - size.width())));
        topLeft.setY(
            std::clamp(topLeft.y(), plot.top(), std::max(plot.top(), plot.bottom() - size.height())));
        const QRectF box(topLeft, size);
        painter->setPen(Qt::NoPen);
        painter->setBrush(theme.sheetBackground);
        painter->drawRoundedRect(box, 6, 6);
        painter->setPen(QPen(theme.onSurfaceVariant, 0.5));
        painter->setBrush(Qt::NoBrush);
        painter->drawRoundedRect(box, 6, 6);
        painter->setPen(theme.onSurfaceVariant);
        painter->drawLine(QPointF(at.x(), plot.top()), QPointF(at.x(), plot.bottom()));
        double y = box.top() + 6;
        for (const Line& line : lines) {
            painter->setPen(line.color);
            painter->drawText(QRectF(box.left(), y, box.width(), lineHeight),
                              Qt::AlignCenter | line.direction, line.text);
            y += lineHeight;
        }
    }

    StatisticsRecordsTranfficTrendChartScreenBase* page_;
    QValueAxis* axisX_ = nullptr;
    QValueAxis* axisY_ = nullptr;
    int lastPlotWidth_ = -1;
};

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
    header_ = new PageHeader(this);
    layout->addWidget(header_);
    span_ = new QLabel(this);
    span_->setObjectName(QStringLiteral("spanLabel"));
    span_->setAlignment(Qt::AlignCenter);
    layout->addWidget(span_);
    options_ = new GroupPageView(this);
    options_->setObjectName(QStringLiteral("options"));
    layout->addWidget(options_);
    gap_ = new QLabel(QStringLiteral(" "), this);
    layout->addWidget(gap_);
    auto* legendBox = new QWidget(this);
    auto* legendLayout = new QHBoxLayout(legendBox);
    legendLayout->setContentsMargins(12, 0, 12, 0);
    legend_ = new MultiCheckBox(legendBox);
    legend_->setObjectName(QStringLiteral("legend"));
    legend_->setLines(1, 3);
    legend_->setOnChanged([this](const QList<int>& positions) { selectLines(positions); });
    legendLayout->addWidget(legend_);
    layout->addWidget(legendBox);
    progress_ = new CircularProgressIndicator(this);
    progress_->setObjectName(QStringLiteral("progressIndicator"));
    layout->addWidget(progress_, 1, Qt::AlignCenter);
    chart_ = new StatisticsTrendChartView(this);
    chart_->setMinimumHeight(200);
    layout->addWidget(chart_, 1);
}

void StatisticsRecordsTranfficTrendChartScreenBase::initState()
{
    queryMinDate_ = statisticsWindowBound(args_.minPersist);
    queryMaxDate_ = statisticsWindowBound(args_.maxPersist);
    queryBeginDate_ = queryMinDate_;
    queryEndDate_ = queryMaxDate_;
    if (queryBeginDate_.secsTo(queryEndDate_) / 3600 > 0)
        durationUnit_ = DurationUnit::minute;
    buildData();
}

QCoro::Task<> StatisticsRecordsTranfficTrendChartScreenBase::buildData()
{
    if (disposed())
        co_return;
    QPointer<StatisticsRecordsTranfficTrendChartScreenBase> self(this);
    const quint64 generation = ++generation_;
    setState([this] {
        loading_ = true;
        touched_.reset();
        tooltip_.clear();
    });
    const StatisticsRecordsQueryFormat format =
        StatisticsRecordsQueryFormat::getByUnit(durationUnit_, queryBeginDate_, queryEndDate_);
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
    events_.clear();
    QCoro::Task<StatisticsRecordsResult<StatistcsRecordsTranfficMethod>> reading =
        StatisticsChartQueries::eventRows(args_.database, args_.coreStart, durationUnit_, queryBeginDate_,
                                          queryEndDate_);
    StatisticsRecordsResult<StatistcsRecordsTranfficMethod> read = co_await std::move(reading);
    if (!self || !current(generation))
        co_return;
    for (const StatistcsRecordsTranfficMethod& row : std::as_const(read.records)) {
        if (!row.persist)
            continue;
        if (!row.method.isEmpty() && row.method != QLatin1String("track:idle"))
            events_.insert(formatTime(*row.persist, format.tooltipFormat), row.method);
    }
    if (!read.error.isEmpty())
        Log::w(QStringLiteral("StatisticsRecordsTranfficTrendChartScreenBase.buildEventData exception: ") +
               read.error);
}

template <typename Record, typename Value>
void StatisticsRecordsTranfficTrendChartScreenBase::setSpots(const StatisticsRecordsResult<Record>& read,
                                                             const QString& warning, Value value)
{
    for (auto& [name, line] : lineItems_) {
        line.spots.clear();
        line.spots.reserve(read.records.size());
    }
    QString error = read.error;
    const StatisticsChartPositions positions(durationUnit_, queryBeginDate_);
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

double StatisticsRecordsTranfficTrendChartScreenBase::maxX() const
{
    return double(StatisticsChartAxis::maxX(durationUnit_, queryBeginDate_, queryEndDate_));
}

double StatisticsRecordsTranfficTrendChartScreenBase::maxY() const
{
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
    QList<int> positions;
    for (qsizetype i = 0; i < lineItems_.size(); ++i)
        if (lineItems_[i].second.selected)
            positions << int(i);
    return positions;
}

QList<std::pair<QString, QString>> StatisticsRecordsTranfficTrendChartScreenBase::unitChoices()
{
    const auto texts = context().texts();
    const qint64 run = queryMinDate_.secsTo(queryMaxDate_);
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
    if (pattern.isEmpty())
        return {};
    return QLocale(SettingManager::getConfig().language_tag).toString(time.toLocalTime(), pattern);
}

QString StatisticsRecordsTranfficTrendChartScreenBase::bottomTitle(double x) const
{
    const auto format =
        StatisticsRecordsQueryFormat::getByUnit(durationUnit_, queryBeginDate_, queryEndDate_);
    return formatTime(StatisticsChartAxis::timeAt(durationUnit_, queryBeginDate_, qint64(x)),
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
    if (loading_)
        return;
    setState([&] {
        queryBeginDate_ = begin;
        queryEndDate_ = end;
    });
    buildData();
}

void StatisticsRecordsTranfficTrendChartScreenBase::pickUnit(const QString& key)
{
    if (loading_)
        return;
    static const QList<DurationUnit> units{DurationUnit::second, DurationUnit::minute, DurationUnit::hour,
                                           DurationUnit::day};
    for (DurationUnit unit : units)
        if (durationUnitKey(unit) == key)
            durationUnit_ = unit;
    setState();
    buildData();
}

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
    if (range <= 0 || plot.width() <= 0 ||
        !plot.adjusted(-kTouchReachPixels, 0, kTouchReachPixels, 0).contains(viewPosition)) {
        clearTouch();
        return;
    }
    const double x = (viewPosition.x() - plot.left()) / plot.width() * range;
    const double reach = std::max(0.5, kTouchReachPixels * range / plot.width());
    const auto format =
        StatisticsRecordsQueryFormat::getByUnit(durationUnit_, queryBeginDate_, queryEndDate_);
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
        if (entries.isEmpty()) {
            const QString time =
                formatTime(StatisticsChartAxis::timeAt(durationUnit_, queryBeginDate_, qint64(spot->x())),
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
    if (!chart_ || loading_)
        return;
    QChart* c = chart_->chart();
    const int width = int(c->plotArea().width());
    if (drawnVersion_ == dataVersion_ && drawnWidth_ == width)
        return;
    drawnVersion_ = dataVersion_;
    drawnWidth_ = width;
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
        series->replace(reduceChartPoints(line.spots, rangeX, std::max(width, 1)));
        c->addSeries(series);
        series->attachAxis(chart_->axisX());
        series->attachAxis(chart_->axisY());
    }
    // A zero range would collapse the plot; the labels still say 0 to 0.
    chart_->axisX()->setRange(0, rangeX > 0 ? rangeX : 1);
    const double rangeY = maxY();
    chart_->axisY()->setRange(0, rangeY > 0 ? rangeY : 1);
    chart_->viewport()->update();
}

void StatisticsRecordsTranfficTrendChartScreenBase::render()
{
    const auto texts = context().texts();
    const ThemeData& theme = context().theme();
    header_->setTitle(args_.title);
    RenderUtils::setText(span_, statisticsSpanText(args_.minPersist, args_.maxPersist));

    GroupItemOptions period = statisticsPeriodRow(
        texts->meta.dateTimePeriod(), queryBeginDate_, queryEndDate_, queryMinDate_, queryMaxDate_,
        loading_ ? std::function<void(QDateTime, QDateTime)>()
                 : [this](QDateTime begin, QDateTime end) { pickWindow(begin, end); });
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
    if (!loading_)
        unit.stringPickerOptions->onPicker =
            GroupCallbacks::now<QString>([this](QString key) { pickUnit(key); });
    options_->setGroups({GroupItem{std::nullopt, 46, {period, unit}}});

    if (legendVersion_ != linesVersion_) {
        // The legend keeps its own ticks for labels it already shows; new lines are all drawn.
        legendVersion_ = linesVersion_;
        legend_->setLabels({}, {}, {});
    }
    legend_->setLabels(getTexts(), getColors(), getSelectIndexs());
    RenderUtils::setVisible(progress_, loading_);
    RenderUtils::setVisible(chart_, !loading_);
    if (loading_)
        return;
    for (QValueAxis* axis : {chart_->axisX(), chart_->axisY()})
        if (axis->gridLineColor() != theme.surfaceContainerHighest)
            axis->setGridLineColor(theme.surfaceContainerHighest);
    syncChart();
    chart_->viewport()->update();
}

// ---- the four pages ----

StatisticsRecordsTranfficTrendChartScreen::StatisticsRecordsTranfficTrendChartScreen(StatisticsRunArgs args)
    : StatisticsRecordsTranfficTrendChartScreenBase(std::move(args))
{
    setObjectName(QStringLiteral("StatisticsRecordsTranfficTrendChartScreen"));
}

QString StatisticsRecordsTranfficTrendChartScreen::getText(TranfficChartLineItemType type,
                                                           const Translations& texts)
{
    switch (type) {
        case TranfficChartLineItemType::totalDownload:
        case TranfficChartLineItemType::totalUpload:
            return texts.meta.trafficTotal();
        case TranfficChartLineItemType::directDownload:
        case TranfficChartLineItemType::directUpload:
            return texts.meta.trafficDirect();
        case TranfficChartLineItemType::proxyDownload:
        case TranfficChartLineItemType::proxyUpload:
            break;
    }
    return texts.meta.trafficProxy();
}

QCoro::Task<> StatisticsRecordsTranfficTrendChartScreen::buildRuleData(StatisticsRecordsQueryFormat)
{
    using T = TranfficChartLineItemType;
    const std::pair<T, QColor> lines[] = {
        {T::totalDownload, ChartPalette::red()},   {T::totalUpload, ChartPalette::purple()},
        {T::directDownload, ChartPalette::blue()}, {T::directUpload, ChartPalette::brown()},
        {T::proxyDownload, ChartPalette::green()}, {T::proxyUpload, ChartPalette::greenAccent()}};
    const auto texts = context().texts();
    lineItems_.clear();
    for (const auto& [type, color] : lines)
        lineItems_.append({getText(type, *texts), makeLine(color)});
    co_return;
}

QCoro::Task<> StatisticsRecordsTranfficTrendChartScreen::buildSpotDatas(StatisticsRecordsQueryFormat)
{
    QPointer<StatisticsRecordsTranfficTrendChartScreen> self(this);
    const quint64 generation = this->generation();
    QCoro::Task<StatisticsRecordsResult<StatistcsRecordsTranffic>> reading =
        StatisticsChartQueries::trafficBuckets(args_.database, args_.coreStart, durationUnit(),
                                               queryBeginDate(), queryEndDate());
    StatisticsRecordsResult<StatistcsRecordsTranffic> read = co_await std::move(reading);
    if (!self || !current(generation))
        co_return;
    setSpots(read, QStringLiteral("StatisticsRecordsTranfficTrendChartScreen.buildSpotDatas exception: "),
             [](qsizetype line, const StatistcsRecordsTranffic& r) {
                 switch (line) {
                     case 0:
                         return r.totalDownload;
                     case 1:
                         return r.totalUpload;
                     case 2:
                         return r.totalDownloadDirect;
                     case 3:
                         return r.totalUploadDirect;
                     case 4:
                         return r.totalDownload - r.totalDownloadDirect;
                     default:
                         return r.totalUpload - r.totalUploadDirect;
                 }
             });
}

StatisticsRecordsTranfficTrendChartDiversionRulesScreen::
    StatisticsRecordsTranfficTrendChartDiversionRulesScreen(StatisticsRunArgs args)
    : StatisticsRecordsTranfficTrendChartScreenBase(std::move(args))
{
    setObjectName(QStringLiteral("StatisticsRecordsTranfficTrendChartDiversionRulesScreen"));
}

std::pair<QColor, QColor> StatisticsRecordsTranfficTrendChartDiversionRulesScreen::ruleColors(
    const QString& rule)
{
    const int hue = ChartPalette::hueOf(rule);
    return {ChartPalette::dark(hue), ChartPalette::lightAccent(hue)};
}

QCoro::Task<> StatisticsRecordsTranfficTrendChartDiversionRulesScreen::buildRuleData(
    StatisticsRecordsQueryFormat format)
{
    QPointer<StatisticsRecordsTranfficTrendChartDiversionRulesScreen> self(this);
    const quint64 generation = this->generation();
    lineItems_.clear();
    if (!args_.database)
        co_return;
    std::shared_ptr<StatisticsDatabase> database = args_.database;
    QCoro::Task<StatisticsRecordsResult<QString>> reading =
        StatisticsChartQueries::ruleList(database, args_.coreStart, format);
    StatisticsRecordsResult<QString> read = co_await std::move(reading);
    if (!self || !current(generation))
        co_return;
    setState([&] {
        for (const QString& rule : std::as_const(read.records)) {
            const auto [down, up] = ruleColors(rule);
            lineItems_.append({rule, makeLine(down)});
            lineItems_.append({rule, makeLine(up)});
        }
    });
    if (!read.error.isEmpty())
        Log::w(QStringLiteral("StatisticsRecordsTranfficTrendChartScreenBase.buildRuleData exception: ") +
               read.error);
}

QCoro::Task<> StatisticsRecordsTranfficTrendChartDiversionRulesScreen::buildSpotDatas(
    StatisticsRecordsQueryFormat format)
{
    QPointer<StatisticsRecordsTranfficTrendChartDiversionRulesScreen> self(this);
    const quint64 generation = this->generation();
    // All rules' buckets in one pass over the finished connections, then each pair of lines.
    QCoro::Task<StatisticsRecordsResult<std::pair<QString, QList<StatistcsRecordsTranfficRule>>>> reading =
        StatisticsChartQueries::ruleBuckets(args_.database, args_.coreStart, format);
    auto read = co_await std::move(reading);
    if (!self || !current(generation))
        co_return;
    QHash<QString, QList<StatistcsRecordsTranfficRule>> byRule;
    for (auto& [rule, buckets] : read.records)
        byRule.insert(rule, std::move(buckets));
    const StatisticsChartPositions positions(durationUnit(), queryBeginDate());
    for (qsizetype k = 0; k + 1 < lineItems_.size(); k += 2) {
        const QString rule = lineItems_[k].first;
        TranfficChartLineItem down = makeLine(lineItems_[k].second.color);
        TranfficChartLineItem up = makeLine(lineItems_[k + 1].second.color);
        double downSum = 0, upSum = 0;
        for (const StatistcsRecordsTranfficRule& row : byRule.value(rule)) {
            const double x = double(positions.of(*row.persist));
            downSum += row.download;
            upSum += row.upload;
            down.spots.append(QPointF(x, downSum));
            up.spots.append(QPointF(x, upSum));
            down.maxY = std::max(down.maxY, downSum);
            up.maxY = std::max(up.maxY, upSum);
        }
        lineItems_[k] = {rule, std::move(down)};
        lineItems_[k + 1] = {rule, std::move(up)};
    }
    if (!read.error.isEmpty())
        Log::w(QStringLiteral("StatisticsRecordsTranfficTrendChartScreenBase.buildSpotDatas exception: ") +
               read.error);
}

StatisticsRecordsTranfficTrendChartGoRoutinesScreen::StatisticsRecordsTranfficTrendChartGoRoutinesScreen(
    StatisticsRunArgs args)
    : StatisticsRecordsTranfficTrendChartScreenBase(std::move(args))
{
    setObjectName(QStringLiteral("StatisticsRecordsTranfficTrendChartGoRoutinesScreen"));
    showDirection_ = false;
}

QString StatisticsRecordsTranfficTrendChartGoRoutinesScreen::rightTitle(double value) const
{
    return QString::number(qint64(value));
}

QString StatisticsRecordsTranfficTrendChartGoRoutinesScreen::tooltipValue(double y) const
{
    return QString::number(qint64(y));
}

QCoro::Task<> StatisticsRecordsTranfficTrendChartGoRoutinesScreen::buildRuleData(StatisticsRecordsQueryFormat)
{
    lineItems_ = {{QStringLiteral("GoRoutines"), makeLine(ChartPalette::blue())}};
    co_return;
}

QCoro::Task<> StatisticsRecordsTranfficTrendChartGoRoutinesScreen::buildSpotDatas(
    StatisticsRecordsQueryFormat)
{
    QPointer<StatisticsRecordsTranfficTrendChartGoRoutinesScreen> self(this);
    const quint64 generation = this->generation();
    QCoro::Task<StatisticsRecordsResult<StatistcsRecordsGoRoutines>> reading =
        StatisticsChartQueries::goroutineBuckets(args_.database, args_.coreStart, durationUnit(),
                                                 queryBeginDate(), queryEndDate());
    StatisticsRecordsResult<StatistcsRecordsGoRoutines> read = co_await std::move(reading);
    if (!self || !current(generation))
        co_return;
    setSpots(read,
             QStringLiteral("StatisticsRecordsTranfficTrendChartGoRoutinesScreen.buildSpotDatas exception: "),
             [](qsizetype, const StatistcsRecordsGoRoutines& r) { return r.goroutines; });
}

StatisticsRecordsTranfficTrendChartMemoryScreen::StatisticsRecordsTranfficTrendChartMemoryScreen(
    StatisticsRunArgs args)
    : StatisticsRecordsTranfficTrendChartScreenBase(std::move(args))
{
    setObjectName(QStringLiteral("StatisticsRecordsTranfficTrendChartMemoryScreen"));
    showDirection_ = false;
}

QCoro::Task<> StatisticsRecordsTranfficTrendChartMemoryScreen::buildRuleData(StatisticsRecordsQueryFormat)
{
    lineItems_ = {{context().texts()->meta.memory(), makeLine(ChartPalette::blue())}};
    co_return;
}

QCoro::Task<> StatisticsRecordsTranfficTrendChartMemoryScreen::buildSpotDatas(StatisticsRecordsQueryFormat)
{
    QPointer<StatisticsRecordsTranfficTrendChartMemoryScreen> self(this);
    const quint64 generation = this->generation();
    QCoro::Task<StatisticsRecordsResult<StatistcsRecordsMemory>> reading =
        StatisticsChartQueries::memoryBuckets(args_.database, args_.coreStart, durationUnit(),
                                              queryBeginDate(), queryEndDate());
    StatisticsRecordsResult<StatistcsRecordsMemory> read = co_await std::move(reading);
    if (!self || !current(generation))
        co_return;
    setSpots(read,
             QStringLiteral("StatisticsRecordsTranfficTrendChartMemoryScreen.buildSpotDatas exception: "),
             [](qsizetype, const StatistcsRecordsMemory& r) { return r.memory; });
}

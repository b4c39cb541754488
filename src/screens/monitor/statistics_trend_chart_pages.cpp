/*
 * Supplies the lines and points of four trend charts, while the shared base class runs the loading
 * and the drawing. On a load the base first awaits buildRuleData, which sets up lineItems_, and
 * later buildSpotDatas, which fills those lines, so the second relies on the order the first left.
 * Three pages hand their buckets to the base's setSpots, which asks for one value per line and
 * bucket; the rules page sums its buckets itself. A read that comes back after the page has gone
 * or begun a newer load is dropped without touching the lines.
 */
#include "screens/monitor/statistics_trend_chart_pages.h"

#include <QPointer>

#include "i18n/translations.h"
#include "ui/themes.h"

StatisticsRecordsTranfficTrendChartScreen::StatisticsRecordsTranfficTrendChartScreen(StatisticsRunArgs args)
    : StatisticsRecordsTranfficTrendChartScreenBase(std::move(args))
{
    setObjectName(QStringLiteral("StatisticsRecordsTranfficTrendChartScreen"));
}

// Both directions of a kind share one name, and the base's lineName puts the arrow in front of it.
// The proxy cases leave the switch for the last return.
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

// Waits for nothing, so unlike buildSpotDatas it needs no check for a deleted page or a newer
// load. The co_return makes it a coroutine, as the Task return type needs.
QCoro::Task<> StatisticsRecordsTranfficTrendChartScreen::buildRuleData(StatisticsRecordsQueryFormat)
{
    using T = TranfficChartLineItemType;
    // The order ties in with two other places: buildSpotDatas picks the value by position, from 0
    // for total download to 5 for proxied upload, and lineName marks even positions as download
    // and odd ones as upload. Moving a line here means changing the switch there.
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
    // Both are taken before the wait, because the page may be deleted during it and a newer load
    // raises the generation.
    QPointer<StatisticsRecordsTranfficTrendChartScreen> self(this);
    const quint64 generation = this->generation();
    QCoro::Task<StatisticsRecordsResult<StatistcsRecordsTranffic>> reading =
        StatisticsChartQueries::trafficBuckets(args_.database, args_.coreStart, durationUnit(),
                                               queryBeginDate(), queryEndDate());
    StatisticsRecordsResult<StatistcsRecordsTranffic> read = co_await std::move(reading);
    // self is tested first, since current() reads members and must not run on a deleted page.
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
                     // Proxied traffic is derived as total minus direct: a bucket with 100 down in
                     // total and 30 direct puts 70 on this line.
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

// Both colours come from one hue taken from the rule's text, so they depend neither on the rule's
// place in the list nor on the window.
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
    // Emptied before the database test, so that without a connection no lines of an earlier load
    // stay behind.
    lineItems_.clear();
    if (!args_.database)
        co_return;
    // This copy lives in the coroutine, so the connection object outlasts the read even if the
    // page and its args_ go first.
    std::shared_ptr<StatisticsDatabase> database = args_.database;
    QCoro::Task<StatisticsRecordsResult<QString>> reading =
        StatisticsChartQueries::ruleList(database, args_.coreStart, format);
    StatisticsRecordsResult<QString> read = co_await std::move(reading);
    if (!self || !current(generation))
        co_return;
    // A rule takes two neighbouring positions, download then upload, so two rules fill 0 to 3. The
    // arrows and the pairwise walk in buildSpotDatas both depend on this.
    setState([&] {
        for (const QString& rule : std::as_const(read.records)) {
            const auto [down, up] = ruleColors(rule);
            lineItems_.append({rule, makeLine(down)});
            lineItems_.append({rule, makeLine(up)});
        }
    });
    // Logged after the lines are added, so rules that arrived along with an error are still shown.
    if (!read.error.isEmpty())
        Log::w(QStringLiteral("StatisticsRecordsTranfficTrendChartScreenBase.buildRuleData exception: ") +
               read.error);
}

// Plots running totals, where the other pages plot the bucket's own value; that is why it does not
// use setSpots.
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
    // Lets each pair of lines find its buckets by rule name. If a name came twice, the later list
    // would replace the earlier one.
    QHash<QString, QList<StatistcsRecordsTranfficRule>> byRule;
    for (auto& [rule, buckets] : read.records)
        byRule.insert(rule, std::move(buckets));
    const StatisticsChartPositions positions(durationUnit(), queryBeginDate());
    for (qsizetype k = 0; k + 1 < lineItems_.size(); k += 2) {
        const QString rule = lineItems_[k].first;
        // A fresh line keeps just the colour, so points and maximum start from nothing and the
        // line is ticked.
        TranfficChartLineItem down = makeLine(lineItems_[k].second.color);
        TranfficChartLineItem up = makeLine(lineItems_[k + 1].second.color);
        double downSum = 0, upSum = 0;
        // Downloads of 5, 3 and 4 give points at 5, 8 and 12 and a maximum of 12. The buckets must
        // come in time order, because the points have to be sorted by x. A rule without buckets
        // gets an empty list and keeps its lines without points.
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
    // The single line has no direction; with the flag on, lineName would put a download arrow
    // before it.
    showDirection_ = false;
}

// Replaces the base's traffic format with a plain count. The cast drops the fraction, so an axis
// value of 12.5 reads "12".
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
    // There is one line, so the position is ignored.
    setSpots(read,
             QStringLiteral("StatisticsRecordsTranfficTrendChartGoRoutinesScreen.buildSpotDatas exception: "),
             [](qsizetype, const StatistcsRecordsGoRoutines& r) { return r.goroutines; });
}

StatisticsRecordsTranfficTrendChartMemoryScreen::StatisticsRecordsTranfficTrendChartMemoryScreen(
    StatisticsRunArgs args)
    : StatisticsRecordsTranfficTrendChartScreenBase(std::move(args))
{
    setObjectName(QStringLiteral("StatisticsRecordsTranfficTrendChartMemoryScreen"));
    // One line without a direction, as on the goroutine page. The value formats are not
    // overridden, so memory is written the way the base writes traffic.
    showDirection_ = false;
}

QCoro::Task<> StatisticsRecordsTranfficTrendChartMemoryScreen::buildRuleData(StatisticsRecordsQueryFormat)
{
    // Assigning the whole list also discards the points and the tick of the previous load.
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

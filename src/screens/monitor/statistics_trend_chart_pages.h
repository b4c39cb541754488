#pragma once

#include "screens/monitor/statistics_trend_chart_screen.h"

class Translations;

// The run's traffic totals: total, direct and proxied, each down and up.
class StatisticsRecordsTranfficTrendChartScreen : public StatisticsRecordsTranfficTrendChartScreenBase {
    Q_OBJECT
public:
    enum class TranfficChartLineItemType {
        totalDownload = 0,
        totalUpload = 1,
        directDownload = 2,
        directUpload = 3,
        proxyDownload = 4,
        proxyUpload = 5
    };
    explicit StatisticsRecordsTranfficTrendChartScreen(StatisticsRunArgs args);
    static QString getText(TranfficChartLineItemType type, const Translations& texts);

protected:
    QCoro::Task<> buildRuleData(StatisticsRecordsQueryFormat format) override;
    QCoro::Task<> buildSpotDatas(StatisticsRecordsQueryFormat format) override;
};

// The traffic of each routing rule's finished connections, accumulated from the window's begin.
class StatisticsRecordsTranfficTrendChartDiversionRulesScreen
    : public StatisticsRecordsTranfficTrendChartScreenBase {
    Q_OBJECT
public:
    explicit StatisticsRecordsTranfficTrendChartDiversionRulesScreen(StatisticsRunArgs args);
    // The download and upload colours of a rule, the same in every run of the program.
    static std::pair<QColor, QColor> ruleColors(const QString& rule);

protected:
    QCoro::Task<> buildRuleData(StatisticsRecordsQueryFormat format) override;
    QCoro::Task<> buildSpotDatas(StatisticsRecordsQueryFormat format) override;
};

// The core's goroutine count.
class StatisticsRecordsTranfficTrendChartGoRoutinesScreen
    : public StatisticsRecordsTranfficTrendChartScreenBase {
    Q_OBJECT
public:
    explicit StatisticsRecordsTranfficTrendChartGoRoutinesScreen(StatisticsRunArgs args);
    QString rightTitle(double value) const override;

protected:
    QCoro::Task<> buildRuleData(StatisticsRecordsQueryFormat format) override;
    QCoro::Task<> buildSpotDatas(StatisticsRecordsQueryFormat format) override;
    QString tooltipValue(double y) const override;
};

// The core's memory in use.
class StatisticsRecordsTranfficTrendChartMemoryScreen : public StatisticsRecordsTranfficTrendChartScreenBase {
    Q_OBJECT
public:
    explicit StatisticsRecordsTranfficTrendChartMemoryScreen(StatisticsRunArgs args);

protected:
    QCoro::Task<> buildRuleData(StatisticsRecordsQueryFormat format) override;
    QCoro::Task<> buildSpotDatas(StatisticsRecordsQueryFormat format) override;
};

#include "screens/monitor/statistics_run_args.h"

QString statisticsShownTime(const QString& stored)
{
    const auto parsed = parseStatisticsDateTime(stored);
    return parsed ? parsed->toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")) : stored;
}

QString statisticsSpanText(const QString& minPersist, const QString& maxPersist)
{
    return statisticsShownTime(minPersist) + QStringLiteral(" ~ ") + statisticsShownTime(maxPersist);
}

QDateTime statisticsWindowBound(const QString& stored)
{
    const auto parsed = parseStatisticsDateTime(stored);
    return parsed ? *parsed : QDateTime::currentDateTime();
}

/*
 * Turns stored statistics times into display text or window bounds, and builds the settings row
 * for picking a period. Text that does not parse never fails: it is shown unchanged, or replaced
 * by the current time where a bound is needed.
 */
#include "screens/monitor/statistics_run_args.h"

QString statisticsShownTime(const QString& stored)
{
    const auto parsed = parseStatisticsDateTime(stored);
    return parsed ? parsed->toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")) : stored;
}

// Each end falls back by itself, so one unreadable time does not affect the other.
QString statisticsSpanText(const QString& minPersist, const QString& maxPersist)
{
    return statisticsShownTime(minPersist) + QStringLiteral(" ~ ") + statisticsShownTime(maxPersist);
}

QDateTime statisticsWindowBound(const QString& stored)
{
    const auto parsed = parseStatisticsDateTime(stored);
    return parsed ? *parsed : QDateTime::currentDateTime();
}

GroupItemOptions statisticsPeriodRow(const QString& name, const QDateTime& begin, const QDateTime& end,
                                     const QDateTime& minimum, const QDateTime& maximum,
                                     std::function<void(QDateTime, QDateTime)> picked)
{
    GroupItemOptions row;
    row.dateTimePeriodPickerOptions = std::make_shared<GroupItemDateTimePeriodPickerOptions>();
    row.dateTimePeriodPickerOptions->name = name;
    row.dateTimePeriodPickerOptions->startDate = begin;
    row.dateTimePeriodPickerOptions->endDate = end;
    row.dateTimePeriodPickerOptions->minimumDate = minimum;
    row.dateTimePeriodPickerOptions->maximumDate = maximum;
    // Without a callback onPicker stays unset, which is how a caller gets a row that reports no
    // picks, for example while data is loading.
    if (picked)
        row.dateTimePeriodPickerOptions->onPicker =
            GroupCallbacks::now<QDateTime, QDateTime>(std::move(picked));
    return row;
}

#pragma once

#include <QMetaType>
#include <QString>
#include <memory>

#include "core/statistics/statistics_database.h"

#include <QDateTime>
#include <functional>

#include "settings_kit/group_item.h"

class QLabel;

// What the runs screen hands the screens it opens for one run. The connection is lent: only the
// runs screen closes it.
struct StatisticsRunArgs {
    std::shared_ptr<StatisticsDatabase> database;
    QString coreStart;
    QString minPersist;
    QString maxPersist;
    QString title;
};
Q_DECLARE_METATYPE(StatisticsRunArgs)

// A stored time as the statistics screens show it, local "yyyy-MM-dd HH:mm:ss"; a text that does not
// parse is shown as stored.
QString statisticsShownTime(const QString& stored);
// The run's span line: its first and last record times joined by " ~ ".
QString statisticsSpanText(const QString& minPersist, const QString& maxPersist);
// The window bounds of a run; an unparsable bound falls back to now, so the picker still opens.
QDateTime statisticsWindowBound(const QString& stored);

// The time-period row of a run's screens; without `picked` the row cannot be used (while loading).
GroupItemOptions statisticsPeriodRow(const QString& name, const QDateTime& begin, const QDateTime& end,
                                     const QDateTime& minimum, const QDateTime& maximum,
                                     std::function<void(QDateTime, QDateTime)> picked);

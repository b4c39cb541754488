#pragma once

#include "core/statistics/statistics_database.h"

#include <qcoro/qcorotask.h>
#include <QList>
#include <QString>
#include <memory>

// What the runs screen holds after opening a store: the connection (absent after the empty-store
// cleanup or when the store could not be opened) and the runs, newest first.
struct StatisticsRunsOpened {
    std::shared_ptr<StatisticsDatabase> database;
    QList<StatistcsRecords> runs;
    // The failures met on the way, as logged; the screen shows the runs it has.
    QStringList failures;
    bool removedEmptyStore = false;
};

// The opening and upkeep of a statistics store for the runs screen.
class StatisticsRuns {
public:
    // Opens `path`; on the default store runs the retention delete of `cacheDays` days, and removes
    // the store's files when it holds no run and the core is stopped. A store that could not be
    // opened or read for any reason but a missing table is never removed: it may hold runs.
    static QCoro::Task<StatisticsRunsOpened> open(QString path, bool isDefaultPath, int cacheDays,
                                                  bool coreRunning);
};

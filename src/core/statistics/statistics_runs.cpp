#include "core/statistics/statistics_runs.h"

#include "foundation/file_utils.h"
#include "foundation/log.h"
#include "foundation/path_utils.h"

namespace {

// A store the core has not written yet has no tables: nothing failed.
bool missingTable(const QString& error)
{
    return error.contains(QLatin1String("no such table"));
}

void logRunsFailure(StatisticsRunsOpened& opened, const QString& error)
{
    if (missingTable(error))
        return;
    Log::w(QStringLiteral("StatisticsRecordsScreen._buildData exception: ") + error);
    opened.failures.append(error);
}

}  // namespace

QCoro::Task<StatisticsRunsOpened> StatisticsRuns::open(QString path, bool isDefaultPath, int cacheDays,
                                                       bool coreRunning)
{
    StatisticsRunsOpened opened;
    QString error;
    // Only the core's own store is kept up; any other file is the user's to read, never to change.
    QCoro::Task<std::shared_ptr<StatisticsDatabase>> opening =
        StatisticsDatabase::open(path, &error, !isDefaultPath);
    opened.database = co_await std::move(opening);
    if (!opened.database) {
        logRunsFailure(opened, error);
        co_return opened;
    }
    bool intact = true;
    if (isDefaultPath) {
        QCoro::Task<QString> retention = opened.database->retentionDelete(cacheDays);
        const QString failed = co_await std::move(retention);
        if (!failed.isEmpty())
            logRunsFailure(opened, failed);
    }
    QCoro::Task<StatisticsRecordsResult<StatistcsRecords>> listing = opened.database->runList();
    StatisticsRecordsResult<StatistcsRecords> runs = co_await std::move(listing);
    opened.runs = std::move(runs.records);
    if (!runs.error.isEmpty()) {
        logRunsFailure(opened, runs.error);
        // A new file has no table yet; any other failure leaves the file alone.
        intact = missingTable(runs.error);
    }
    if (isDefaultPath && !coreRunning && opened.runs.isEmpty() && intact) {
        QCoro::Task<> closing = opened.database->closeAndWait();
        co_await std::move(closing);
        opened.database.reset();
        for (const QString& file : PathUtils::statisticsDFilePaths())
            FileUtils::deletePath(file);
        opened.removedEmptyStore = true;
    }
    co_return opened;
}

/*
 * Runs statistics reads and deletes on a SQLite store away from the calling thread. A public read
 * builds a statement and its bound values, queues them on a pool of one thread and resumes with
 * typed records; the free functions at the top do the work on that thread, where they find the
 * connection by its name. Work whose statements must agree with one another, the sums and the run
 * deletions, is queued as a single job inside one transaction. Failures travel as error text,
 * where empty means success. A store comes from `open`; after `close`, new calls get an error
 * while jobs queued earlier still finish.
 */
#include "core/statistics/statistics_database.h"

#include "core/controller/net_connections_model.h"

#include <qcoro/qcorofuture.h>
#include <QAtomicInt>
#include <QFileInfo>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QThreadPool>
#include <QtConcurrent/QtConcurrentRun>

namespace {

// Qt keeps connection names in one registry for the whole process, and adding a name twice
// replaces the earlier connection. Counting up gives two stores open at once, even on the same
// path, different names.
QAtomicInt statisticsConnectionCounter;

// Callers test for failure by an empty string, so an error whose text is blank must still yield
// some words, or the failure would pass for success.
QString sqlErrorText(const QSqlError& error)
{
    const QString text = error.text().trimmed();
    return text.isEmpty() ? QStringLiteral("unknown database error") : text;
}

// Runs on the worker thread, which alone uses the connection.
StatisticsReadResult runStatement(const QString& name, const QString& statement, const QVariantList& values,
                                  bool wantRows)
{
    StatisticsReadResult result;
    // The `false` keeps Qt from reopening a closed connection by itself, so a statement that runs
    // after the close is reported as an error.
    QSqlDatabase db = QSqlDatabase::database(name, false);
    if (!db.isValid() || !db.isOpen()) {
        result.error = QStringLiteral("the statistics database is closed");
        return result;
    }
    QSqlQuery query(db);
    // Rows are read once, front to back, so the driver need not keep the rows already passed.
    // `record()` copies the values out, which is why they outlive the query.
    query.setForwardOnly(true);
    if (!query.prepare(statement)) {
        result.error = sqlErrorText(query.lastError());
        return result;
    }
    // Values are bound by position: their order in the list must be the order of the question
    // marks in the statement.
    for (const QVariant& value : values)
        query.addBindValue(value);
    if (!query.exec()) {
        result.error = sqlErrorText(query.lastError());
        return result;
    }
    // Without `wantRows` the result rows are never fetched, and an empty error is the only sign of
    // success.
    if (wantRows) {
        while (query.next())
            result.rows.append(query.record());
        // `next()` returns false both at the end and on a failure, so only the error tells a
        // complete read from one that broke off. Rows read before a failure stay in the result
        // beside the error.
        if (query.lastError().isValid())
            result.error = sqlErrorText(query.lastError());
    }
    return result;
}

// Returns an empty string once the store is ready, else the reason. It must run on the worker,
// since Qt allows a connection to be used only on the thread that created it. A failure after
// `addDatabase` leaves the name registered; `closeOnWorker` clears that up.
QString openOnWorker(const QString& name, const QString& path, bool readOnly)
{
    // Without SQLite's create flag a mistyped path must not become an empty database: say so instead.
    if (readOnly && !QFileInfo(path).isFile())
        return QStringLiteral("no statistics database at ") + path;
    QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name);
    // Path and options only take effect at the next `open()`, so both are set before it. The
    // timeout is in milliseconds: a statement waits up to 30 seconds for a lock before it fails.
    db.setDatabaseName(path);
    // The core writes the file meanwhile: wait for its locks rather than fail.
    db.setConnectOptions(readOnly ? QStringLiteral("QSQLITE_OPEN_READONLY;QSQLITE_BUSY_TIMEOUT=30000")
                                  : QStringLiteral("QSQLITE_BUSY_TIMEOUT=30000"));
    if (!db.open())
        return sqlErrorText(db.lastError());
    // The first statement that reads the file tells a damaged one apart. Another program's file is
    // only read: its journal mode stays what that program chose.
    const QList<QLatin1String> statements =
        readOnly ? QList<QLatin1String>{QLatin1String("SELECT count(*) FROM sqlite_master")}
                 : QList<QLatin1String>{QLatin1String("PRAGMA journal_mode=WAL"),
                                        QLatin1String("PRAGMA journal_size_limit=6291456"),
                                        QLatin1String("PRAGMA synchronous=NORMAL")};
    for (const QLatin1String& statement : statements) {
        StatisticsReadResult r = runStatement(name, statement, {}, false);
        if (!r.error.isEmpty())
            return r.error;
    }
    return {};
}

// Also serves an opening that failed: a name that was never added gives an invalid handle, and
// closing is then skipped.
void closeOnWorker(const QString& name)
{
    {
        // The handle must be gone before `removeDatabase`, which warns that the connection is
        // still in use while a copy of it exists. The inner block ends its life in time.
        QSqlDatabase db = QSqlDatabase::database(name, false);
        if (db.isValid())
            db.close();
    }
    QSqlDatabase::removeDatabase(name);
}

// The filterable columns; a name from elsewhere never reaches the statement text.
bool isDistinctColumn(const QString& column)
{
    static const QStringList columns = {
        QStringLiteral("destination_ip"), QStringLiteral("host"),    QStringLiteral("destination_port"),
        QStringLiteral("process"),        QStringLiteral("package"), QStringLiteral("chain1"),
        QStringLiteral("rule0")};
    // An exact, case-sensitive match. Column names cannot be bound as values, so this list is what
    // allows `distinctValues` to paste one into its statement.
    return columns.contains(column);
}

// The sums read a covering index by run and label: the time condition must not steer the planner to
// the index by time, which would visit every record of the window.
QString sumsTimeCondition(const StatisticsRecordsQueryFormat& format)
{
    // In SQLite a unary plus leaves the value as it is but makes the term unusable for an index. A
    // condition `persist >= ?` becomes `+persist >= ?`: the same records match, found by another
    // road. The replacement hits each occurrence of the word, so a condition may use it only as
    // the column name.
    return QString(format.whereClause.sql).replace(QLatin1String("persist"), QLatin1String("+persist"));
}

// Rows are converted only when the read succeeded, so a broken read yields its error and no
// records. A conversion problem is reported through the same error field.
template <typename T>
StatisticsRecordsResult<T> recordsOf(const StatisticsReadResult& result)
{
    StatisticsRecordsResult<T> out;
    out.error = result.error;
    if (out.error.isEmpty())
        statisticsRecordsFromRows(result.rows, &out.records, &out.error);
    return out;
}

// The tables in which the core keeps each run's totals beside its records; a store written by an
// older core has none of them, and a run it wrote has no row in them.
const QStringList& totalsTableNames()
{
    static const QStringList names = {QStringLiteral("run_totals"), QStringLiteral("process_totals"),
                                      QStringLiteral("destination_totals")};
    return names;
}

// The names present, in the order of `totalsTableNames` and not that of the query. A failed lookup
// gives an empty list, which sends the sums to the records.
QStringList presentTotalsTables(const QString& name)
{
    StatisticsReadResult result = runStatement(
        name,
        QStringLiteral("SELECT name FROM sqlite_master WHERE type = 'table' AND name IN ('run_totals', "
                       "'process_totals', 'destination_totals')"),
        {}, true);
    QStringList present;
    for (const QString& table : totalsTableNames())
        for (const QSqlRecord& row : std::as_const(result.rows))
            if (row.value(0).toString() == table)
                present.append(table);
    return present;
}

// Beyond this many records outside the window, summing the window's records is the quicker road.
constexpr int kOutsideRecordsLimit = 100000;

// Everything `sumsOnWorker` needs, built beforehand on the calling side so that the job holds its
// own copies. `kept` and `records` answer the same question in two ways. An empty `outsideCount`
// means that the format gave no conditions for the time outside the window, which rules out the
// kept totals.
struct StatisticsSumsStatements {
    QString labelTable;
    QString coreStart;
    QString outsideCount;
    QVariantList outsideCountValues;
    QString kept;
    QVariantList keptValues;
    QString records;
    QVariantList recordsValues;
};

// A run whose totals the core keeps is summed as its totals less its finished records outside the
// window, while those are few (the records written since the window's end, on a running core);
// otherwise from the window's records. One read transaction, so the totals and the records agree
// while the core goes on writing.
StatisticsReadResult sumsOnWorker(const QString& name, const StatisticsSumsStatements& s)
{
    // A plain BEGIN takes no lock yet; the first read fixes the state that the later reads of this
    // transaction see. The count, the totals and the records subtracted from them thus belong to
    // the same moment.
    StatisticsReadResult begun = runStatement(name, QStringLiteral("BEGIN"), {}, false);
    if (!begun.error.isEmpty())
        return begun;
    bool useKept = false;
    const QStringList present = presentTotalsTables(name);
    if (present.contains(QLatin1String("run_totals")) && present.contains(s.labelTable) &&
        !s.outsideCount.isEmpty()) {
        // The tables may exist while this run has no row in them, as with a run of an older core.
        // Its totals would then read as empty rather than as missing, so the row is checked first.
        const StatisticsReadResult kept = runStatement(
            name, QStringLiteral("SELECT 1 FROM run_totals WHERE core_start = ?"), {s.coreStart}, true);
        if (kept.error.isEmpty() && !kept.rows.isEmpty()) {
            // The count is the sum of the two sides. With 60000 finished or unfinished records
            // before the window and 30000 after it, 90000 is below the limit and the totals are
            // used; with 40000 after it, 100000 is not, and the window's records are summed.
            const StatisticsReadResult outside =
                runStatement(name, s.outsideCount, s.outsideCountValues, true);
            useKept = outside.error.isEmpty() && !outside.rows.isEmpty() &&
                      outside.rows.first().value(0).toLongLong() < kOutsideRecordsLimit;
        }
    }
    // Both roads end at the COMMIT below, whatever their outcome. Returning early would leave the
    // transaction open and make the next BEGIN on this connection fail.
    StatisticsReadResult result;
    if (useKept)
        result = runStatement(name, s.kept, s.keptValues, true);
    // Totals that cannot be read are no reason to fail: the records hold the same sums.
    if (!useKept || !result.error.isEmpty())
        result = runStatement(name, s.records, s.recordsValues, true);
    // Nothing was written: the end of the read cannot lose anything.
    runStatement(name, QStringLiteral("COMMIT"), {}, false);
    return result;
}

// Deletes the runs `condition` names from the records, from the kept totals and from the kept
// minute rows in one write transaction, so nothing kept outlives its records or counts records that
// are gone.
QString deleteRunsOnWorker(const QString& name, const QString& condition, const QVariantList& values,
                           bool dropOrphans)
{
    // IMMEDIATE takes the write lock at the start, waiting for the core if need be. The look at
    // which tables exist and the deletes that follow then run under one lock, with no other writer
    // in between.
    StatisticsReadResult begun = runStatement(name, QStringLiteral("BEGIN IMMEDIATE"), {}, false);
    if (!begun.error.isEmpty())
        return begun.error;
    // `condition` is pasted into a DELETE for several tables, so it may name only a column they
    // share, as both callers do with `core_start`. The same values are bound for each of these
    // statements, so its placeholders must match `values`.
    QList<std::pair<QString, QVariantList>> statements{
        {QStringLiteral("DELETE FROM records WHERE ") + condition, values}};
    const QStringList present = presentTotalsTables(name);
    for (const QString& table : present)
        statements.append({QStringLiteral("DELETE FROM %1 WHERE ").arg(table) + condition, values});
    // Totals left behind by a program that deleted runs without knowing them.
    if (dropOrphans && present.size() == totalsTableNames().size()) {
        // Needs the three tables, because the two deletes after it look up `run_totals`. It also
        // has to come before them: they keep a row only if its run is still in `run_totals`, so
        // orphaned runs must have left that table first.
        statements.append({QStringLiteral("DELETE FROM run_totals WHERE NOT EXISTS (SELECT 1 FROM records r "
                                          "WHERE r.core_start = run_totals.core_start)"),
                           {}});
        for (const char* table : {"process_totals", "destination_totals"})
            statements.append(
                {QStringLiteral("DELETE FROM %1 WHERE core_start NOT IN (SELECT core_start FROM run_totals)")
                     .arg(QLatin1String(table)),
                 {}});
    }
    // The minute rows the core keeps for the charts go with their runs too.
    const StatisticsReadResult minutes = runStatement(
        name, QStringLiteral("SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = 'minute_samples'"),
        {}, true);
    if (!minutes.rows.isEmpty()) {
        // The orphan delete below steps through the runs with a recursive query: it starts at the
        // smallest `core_start` and asks for the next larger one until none is left. For runs a, b
        // and c it yields a, b, c and a final null, which the outer condition drops. Runs that
        // still have a record are spared.
        statements.append({QStringLiteral("DELETE FROM minute_samples WHERE ") + condition, values});
        // Rows left behind by a program that deleted runs without knowing them; one probe per run.
        if (dropOrphans)
            statements.append(
                {QStringLiteral("DELETE FROM minute_samples WHERE core_start IN (WITH RECURSIVE m(run) AS "
                                "(SELECT min(core_start) FROM minute_samples UNION ALL SELECT (SELECT "
                                "min(core_start) FROM minute_samples WHERE core_start > m.run) FROM m WHERE "
                                "m.run IS NOT NULL) SELECT run FROM m WHERE run IS NOT NULL AND NOT EXISTS "
                                "(SELECT 1 FROM records WHERE core_start = m.run))"),
                 {}});
    }
    // The first failing statement undoes those before it, so a run is removed from all the tables
    // or from none. The error is taken from the statement, not from the rollback.
    for (const auto& [statement, bound] : std::as_const(statements)) {
        const StatisticsReadResult done = runStatement(name, statement, bound, false);
        if (!done.error.isEmpty()) {
            runStatement(name, QStringLiteral("ROLLBACK"), {}, false);
            return done.error;
        }
    }
    const StatisticsReadResult committed = runStatement(name, QStringLiteral("COMMIT"), {}, false);
    // A COMMIT that fails, on a lock for instance, can leave the transaction open. The rollback
    // ends it, so the next BEGIN on this connection does not fail.
    if (!committed.error.isEmpty()) {
        runStatement(name, QStringLiteral("ROLLBACK"), {}, false);
        return committed.error;
    }
    return {};
}

// A bucketed statement: the key column, the run and the format's time condition, then `rest`.
QString bucketStatement(const QString& columns, const StatisticsRecordsQueryFormat& format,
                        const QString& rest, const QString& tail)
{
    // The four texts go in with a single `arg` call, so a percent sign inside one of them is not
    // taken for a placeholder. In the WHERE clause `persist` still means the stored column, not
    // the bucket key of that name. That is also why callers group by position 1: `GROUP BY
    // persist` would group by the raw time.
    return QStringLiteral(
               "SELECT strftime(?, persist, 'localtime') AS persist, %1 FROM records "
               "WHERE core_start = ? AND %2%3 %4")
        .arg(columns, format.whereClause.sql, rest, tail);
}

// The order follows `bucketStatement`: the key's format stands in the select list and so comes
// first, then the run, then the time condition. A placeholder in `rest` needs its value appended
// after these.
QVariantList bucketValues(const StatisticsRecordsQueryFormat& format, const QString& coreStart)
{
    QVariantList values{format.sqlFormat, coreStart};
    values += format.whereClause.values;
    return values;
}

}  // namespace

// Only prepares the name and the worker; the file is not touched before `open` queues the first
// job. With one thread, jobs run in the order they were queued, which closing relies on.
StatisticsDatabase::StatisticsDatabase(QString path)
    : path_(std::move(path)),
      connectionName_(QStringLiteral("statistics-%1").arg(statisticsConnectionCounter.fetchAndAddRelaxed(1))),
      worker_(std::make_unique<QThreadPool>())
{
    // One thread that never expires: the connection stays on the thread that opened it.
    worker_->setMaxThreadCount(1);
    worker_->setExpiryTimeout(-1);
}

// Blocks the calling thread until the queued jobs and the close have run, so a long statement
// holds it up. Awaiting `closeAndWait` first leaves next to nothing to wait for.
StatisticsDatabase::~StatisticsDatabase()
{
    close();
    worker_->waitForDone();
}

// Gives a ready store, or a null pointer with the reason in `*error`. On success `*error` is left
// untouched. The pointer is used after the wait, without a null check, so it must be valid and
// outlive the task.
QCoro::Task<std::shared_ptr<StatisticsDatabase>> StatisticsDatabase::open(QString path, QString* error,
                                                                          bool readOnly)
{
    std::shared_ptr<StatisticsDatabase> db(new StatisticsDatabase(path));
    auto job = [name = db->connectionName_, path, readOnly] { return openOnWorker(name, path, readOnly); };
    QFuture<QString> opened = QtConcurrent::run(db->worker_.get(), std::move(job));
    QString failure = co_await opened;
    if (!failure.isEmpty()) {
        // A failed opening may already have registered its connection, so the name is closed and
        // removed here too.
        db->close();
        *error = failure;
        co_return std::shared_ptr<StatisticsDatabase>();
    }
    co_return db;
}

// The job takes its own copies of the connection name, the statement and the values, and uses no
// member of the object while it runs on the worker. `closed_` is tested when the call starts: a
// read queued before `close` still gets its rows.
QCoro::Task<StatisticsReadResult> StatisticsDatabase::read(QString statement, QVariantList values)
{
    if (closed_)
        co_return StatisticsReadResult{{}, QStringLiteral("the statistics database is closed")};
    auto job = [name = connectionName_, statement = std::move(statement), values = std::move(values)] {
        return runStatement(name, statement, values, true);
    };
    QFuture<StatisticsReadResult> done = QtConcurrent::run(worker_.get(), std::move(job));
    co_return co_await done;
}

// For statements whose rows are of no interest; returns the error text, empty on success. Changes
// that must stand or fall together belong in one `executeOnWorker` job instead.
QCoro::Task<QString> StatisticsDatabase::execute(QString statement, QVariantList values)
{
    if (closed_)
        co_return QStringLiteral("the statistics database is closed");
    auto job = [name = connectionName_, statement = std::move(statement), values = std::move(values)] {
        return runStatement(name, statement, values, false).error;
    };
    QFuture<QString> done = QtConcurrent::run(worker_.get(), std::move(job));
    co_return co_await done;
}

// Returns at once; the connection is closed behind the jobs already queued. A second call does
// nothing, which lets the destructor call it regardless.
void StatisticsDatabase::close()
{
    if (closed_)
        return;
    // Set before the job is queued, so that no later call puts a statement behind the close.
    closed_ = true;
    QThreadPool* pool = worker_.get();
    QFuture<void> closing = QtConcurrent::run(pool, [name = connectionName_] { closeOnWorker(name); });
    Q_UNUSED(closing);
}

// Resumes once the connection is gone. It waits even when `close` was called earlier, since its
// empty job still has to queue behind that one.
QCoro::Task<> StatisticsDatabase::closeAndWait()
{
    close();
    // The worker runs in order: this job ends after the close.
    QFuture<void> drained = QtConcurrent::run(worker_.get(), [] {});
    co_await drained;
}

// Runs a whole sequence of statements as one job. The worker has a single thread, so no other
// call's statement can land between the job's BEGIN and COMMIT, as could happen with separate
// `read` calls. The job gets the connection name and must not keep it for use on another thread.
QCoro::Task<StatisticsReadResult> StatisticsDatabase::readOnWorker(
    std::function<StatisticsReadResult(const QString&)> job)
{
    if (closed_)
        co_return StatisticsReadResult{{}, QStringLiteral("the statistics database is closed")};
    QFuture<StatisticsReadResult> done = QtConcurrent::run(
        worker_.get(), [name = connectionName_, job = std::move(job)] { return job(name); });
    co_return co_await done;
}

// The writing counterpart of `readOnWorker`: the job returns an error text, empty on success, and
// is itself responsible for ending the transaction it starts.
QCoro::Task<QString> StatisticsDatabase::executeOnWorker(std::function<QString(const QString&)> job)
{
    if (closed_)
        co_return QStringLiteral("the statistics database is closed");
    QFuture<QString> done = QtConcurrent::run(
        worker_.get(), [name = connectionName_, job = std::move(job)] { return job(name); });
    co_return co_await done;
}

// The rows cross back from the worker and are turned into `T` here, after the wait. `T` alone
// decides the conversion, so the statement has to select the columns that type reads.
template <typename T>
QCoro::Task<StatisticsRecordsResult<T>> StatisticsDatabase::readRecords(QString statement,
                                                                        QVariantList values)
{
    QCoro::Task<StatisticsReadResult> task = read(std::move(statement), std::move(values));
    StatisticsReadResult result = co_await std::move(task);
    co_return recordsOf<T>(result);
}

// A run is judged by its start alone and goes as a whole: with 7 days kept, a run started 8 days
// ago is deleted even if its last record is 2 days old. The number becomes the modifier `-7 days`,
// bound as a value. Leftover totals and minute rows are cleared in the same transaction.
QCoro::Task<QString> StatisticsDatabase::retentionDelete(int cacheDays)
{
    // Runs started before the store's own UTC time less the kept days.
    QVariantList values{QStringLiteral("-%1 days").arg(cacheDays)};
    QCoro::Task<QString> task = executeOnWorker([values](const QString& name) {
        return deleteRunsOnWorker(name, QStringLiteral("core_start < datetime('now', ?)"), values, true);
    });
    co_return co_await std::move(task);
}

// Newest first. Only a run with a `core:start` record is listed, however many other records it
// has. The inner DISTINCT keeps a run with several such records from showing up twice.
QCoro::Task<StatisticsRecordsResult<StatistcsRecords>> StatisticsDatabase::runList()
{
    QCoro::Task<StatisticsRecordsResult<StatistcsRecords>> task = readRecords<StatistcsRecords>(
        QStringLiteral(
            // Each bound is one index probe, not a pass over the run's records.
            "SELECT s.core_start AS core_start, "
            "(SELECT MIN(persist) FROM records r WHERE r.core_start = s.core_start) AS min_persist, "
            "(SELECT MAX(persist) FROM records r WHERE r.core_start = s.core_start) AS max_persist "
            "FROM (SELECT DISTINCT core_start FROM records WHERE method = 'core:start') s "
            "ORDER BY s.core_start DESC"),
        {});
    co_return co_await std::move(task);
}

// Removes exactly the named run with its totals and minute rows; leftovers of other runs are not
// searched for here, but by `retentionDelete`.
QCoro::Task<QString> StatisticsDatabase::deleteRun(QString coreStart)
{
    QCoro::Task<QString> task = executeOnWorker([coreStart](const QString& name) {
        return deleteRunsOnWorker(name, QStringLiteral("core_start = ?"), {coreStart}, false);
    });
    co_return co_await std::move(task);
}

QCoro::Task<StatisticsRecordsResult<QString>> StatisticsDatabase::distinctValues(QString coreStart,
                                                                                 QString column)
{
    StatisticsRecordsResult<QString> out;
    // Checked before the name is pasted into the statement; an unlisted column returns an error
    // and nothing is queued.
    if (!isDistinctColumn(column)) {
        out.error = QStringLiteral("not a filter column: ") + column;
        co_return out;
    }
    // `!= ''` also drops nulls, because comparing null with anything is not true in SQL. The list
    // therefore has neither blank nor missing values.
    QCoro::Task<StatisticsReadResult> task =
        read(QStringLiteral("SELECT DISTINCT %1 FROM records WHERE core_start = ? AND %1 != '' ORDER BY %1")
                 .arg(column),
             {coreStart});
    StatisticsReadResult result = co_await std::move(task);
    out.error = result.error;
    // The port is read as a number and turned into text, the other columns are read as text, so
    // the caller gets strings in both cases.
    const bool port = column == QLatin1String("destination_port");
    for (const QSqlRecord& row : std::as_const(result.rows)) {
        StatisticsRowReader reader(row);
        const QByteArray name = column.toLatin1();
        QString value =
            port ? QString::number(reader.integer(name.constData())) : reader.text(name.constData());
        // The first unreadable row ends the list. The values before it stay in the result, so a
        // caller has to look at the error and not just at whether records came back.
        if (reader.failed()) {
            out.error = reader.error();
            break;
        }
        out.records.append(std::move(value));
    }
    co_return out;
}

// Builds one page of the request list as text plus values, kept in step as the conditions are
// added. Besides the run and the window, whose two ends both count, a record must carry an event
// other than the idle mark or be a finished connection. `end` is quoted because it is an SQL
// keyword.
StatisticsWhereClause StatisticsDatabase::requestPageStatement(const QString& coreStart,
                                                               const QDateTime& begin, const QDateTime& end,
                                                               const NetConnectionFilter& filter, int page)
{
    StatisticsWhereClause s;
    s.sql = QStringLiteral(
        "SELECT * FROM records WHERE core_start = ? "
        "AND ((method != '' AND method != 'track:idle') OR \"end\" IS NOT NULL) AND persist >= ? AND persist "
        "<= ?");
    s.values = {coreStart, statisticsBoundTime(begin), statisticsBoundTime(end)};
    QStringList conditions;
    // Adds one condition per chosen value, and the value as often as the condition has question
    // marks. Network tcp with hosts a and b gives three conditions and the values tcp, a, a, b, b.
    // A wrong `binds` would shift each value after it.
    auto add = [&](const OrderedTextSet& set, const QString& condition, int binds) {
        for (const QString& v : set.values()) {
            conditions.append(condition);
            for (int i = 0; i < binds; ++i)
                s.values.append(v);
        }
    };
    add(filter.network, QStringLiteral("network = ?"), 1);
    add(filter.host, QStringLiteral("(host = ? OR destination_ip = ?)"), 2);
    add(filter.port, QStringLiteral("destination_port = ?"), 1);
    add(filter.app, QStringLiteral("(process = ? OR package = ?)"), 2);
    add(filter.chain, QStringLiteral("chain1 = ?"), 1);
    add(filter.rule, QStringLiteral("rule0 = ?"), 1);
    // The choices widen the result: a record matching any one of them is shown, also across
    // different kinds of filter. The brackets are needed since AND binds tighter than OR; without
    // them a match would let in records of other runs and times. With no choice the clause is left
    // out, as empty brackets are not valid SQL.
    if (!conditions.isEmpty())
        s.sql += QStringLiteral(" AND (") + conditions.join(QStringLiteral(" OR ")) + QLatin1Char(')');
    s.sql += QStringLiteral(" ORDER BY persist LIMIT ? OFFSET ?");
    s.values.append(qint64(kRequestPageSize));
    // Pages count from 1: page 3 skips two pages, and 0 or a negative number reads the first. The
    // cast comes before the multiplication, so a large page number is multiplied in 64 bits.
    s.values.append(qint64(std::max(page - 1, 0)) * kRequestPageSize);
    return s;
}

QCoro::Task<StatisticsRecordsResult<StatistcsRecordsRequestIn>> StatisticsDatabase::requestPage(
    QString coreStart, QDateTime begin, QDateTime end, NetConnectionFilter filter, int page)
{
    // A page past the last record comes back empty and without an error.
    StatisticsWhereClause s = requestPageStatement(coreStart, begin, end, filter, page);
    QCoro::Task<StatisticsRecordsResult<StatistcsRecordsRequestIn>> task =
        readRecords<StatistcsRecordsRequestIn>(std::move(s.sql), std::move(s.values));
    co_return co_await std::move(task);
}

// Prepares both ways of summing and lets the worker choose within one transaction. `keptStatement`
// has places for the conditions before and after the window, `recordsStatement` one for the window
// itself. If a label's kept upload is 500, with 120 before the window and 30 after it, the first
// way gives 350, which the second finds by adding up the window's records.
QCoro::Task<StatisticsRecordsResult<StatistcsRecordsRequestInBy>> StatisticsDatabase::sums(
    QString labelTable, QString keptStatement, QString recordsStatement, QString coreStart,
    StatisticsRecordsQueryFormat format)
{
    const StatisticsWhereClause& before = format.beforeClause;
    const StatisticsWhereClause& after = format.afterClause;
    StatisticsSumsStatements s;
    s.labelTable = std::move(labelTable);
    s.coreStart = coreStart;
    // Both sides are required: subtracting only one would leave the other side's traffic in the
    // sum. Otherwise the statements stay empty and the worker goes to the records.
    if (!before.sql.isEmpty() && !after.sql.isEmpty()) {
        const QVariantList limit{kOutsideRecordsLimit};
        // The LIMIT inside each half stops counting at the threshold, so a run with millions of
        // records outside the window costs no full count just to be turned down.
        s.outsideCount =
            QStringLiteral(
                "SELECT (SELECT COUNT(*) FROM (SELECT 1 FROM records WHERE core_start = ? AND %1 "
                "LIMIT ?)) + (SELECT COUNT(*) FROM (SELECT 1 FROM records WHERE core_start = ? AND "
                "%2 LIMIT ?))")
                .arg(before.sql, after.sql);
        s.outsideCountValues =
            QVariantList{coreStart} + before.values + limit + QVariantList{coreStart} + after.values + limit;
        s.kept = keptStatement.arg(before.sql, after.sql);
        // The run is bound three times: for the records before the window, for those after it, and
        // last for the totals table itself.
        s.keptValues = QVariantList{coreStart} + before.values + QVariantList{coreStart} + after.values +
                       QVariantList{coreStart};
    }
    // Only this statement gets the altered time condition. The kept one uses the before and after
    // conditions unchanged, so that an index range on `persist` can serve them.
    s.records = recordsStatement.arg(sumsTimeCondition(format));
    s.recordsValues = QVariantList{coreStart} + format.whereClause.values;
    QCoro::Task<StatisticsReadResult> task =
        readOnWorker([s = std::move(s)](const QString& name) { return sumsOnWorker(name, s); });
    StatisticsReadResult result = co_await std::move(task);
    co_return recordsOf<StatistcsRecordsRequestInBy>(result);
}

// The left join keeps a process with nothing outside the window, whose missing sums then count as
// 0. Comparing record counts drops one that lies wholly outside: 10 kept and 10 outside gives no
// row, just as the records would, while 10 and 4 stays. Testing the traffic instead would lose a
// process whose connections in the window moved no bytes.
QCoro::Task<StatisticsRecordsResult<StatistcsRecordsRequestInBy>> StatisticsDatabase::processSums(
    QString coreStart, StatisticsRecordsQueryFormat format)
{
    QCoro::Task<StatisticsRecordsResult<StatistcsRecordsRequestInBy>> task =
        sums(QStringLiteral("process_totals"),
             // The finished records before and after the window, in two index ranges, off the kept totals.
             QStringLiteral(
                 "SELECT t.process AS process, t.upload - coalesce(o.upload, 0) AS upload, "
                 "t.download - coalesce(o.download, 0) AS download FROM process_totals t LEFT JOIN "
                 "(SELECT process, SUM(upload) AS upload, SUM(download) AS download, COUNT(*) AS n FROM "
                 "(SELECT process, upload, download FROM records WHERE core_start = ? AND %1 AND \"end\" IS "
                 "NOT NULL "
                 "AND process != '' UNION ALL SELECT process, upload, download FROM records WHERE core_start "
                 "= ? AND "
                 "%2 AND \"end\" IS NOT NULL AND process != '') GROUP BY process) o ON o.process = t.process "
                 "WHERE t.core_start = ? AND t.process != '' AND t.records > coalesce(o.n, 0)"),
             QStringLiteral(
                 "SELECT process, SUM(upload) AS upload, SUM(download) AS download FROM records "
                 "WHERE core_start = ? AND %1 AND \"end\" IS NOT NULL AND process != '' GROUP BY process"),
             std::move(coreStart), std::move(format));
    co_return co_await std::move(task);
}

// Works like `processSums`, but the label is the pair of host and address: one host reached at two
// addresses gives two rows. The join must therefore compare both columns, or one address's traffic
// would be taken off the other. A record needs only one of the two to count.
QCoro::Task<StatisticsRecordsResult<StatistcsRecordsRequestInBy>> StatisticsDatabase::destinationSums(
    QString coreStart, StatisticsRecordsQueryFormat format)
{
    QCoro::Task<StatisticsRecordsResult<StatistcsRecordsRequestInBy>> task = sums(
        QStringLiteral("destination_totals"),
        QStringLiteral(
            "SELECT t.host AS host, t.destination_ip AS destination_ip, t.upload - coalesce(o.upload, 0) AS "
            "upload, t.download - coalesce(o.download, 0) AS download FROM destination_totals t LEFT JOIN "
            "(SELECT host, destination_ip, SUM(upload) AS upload, SUM(download) AS download, COUNT(*) AS n "
            "FROM (SELECT host, destination_ip, upload, download FROM records WHERE core_start = ? AND %1 "
            "AND "
            "\"end\" IS NOT NULL AND (host != '' OR destination_ip != '') UNION ALL SELECT host, "
            "destination_ip, "
            "upload, download FROM records WHERE core_start = ? AND %2 AND \"end\" IS NOT NULL AND (host != "
            "'' "
            "OR destination_ip != '')) GROUP BY host, destination_ip) o ON o.host = t.host AND "
            "o.destination_ip = t.destination_ip WHERE t.core_start = ? AND (t.host != '' OR "
            "t.destination_ip "
            "!= '') AND t.records > coalesce(o.n, 0)"),
        QStringLiteral(
            "SELECT host, destination_ip, SUM(upload) AS upload, SUM(download) AS download FROM records "
            "WHERE core_start = ? AND %1 AND \"end\" IS NOT NULL AND (host != '' OR destination_ip != '') "
            "GROUP BY host, destination_ip"),
        std::move(coreStart), std::move(format));
    co_return co_await std::move(task);
}

// The statement has no ORDER BY, so a caller that wants the rules sorted has to sort them. As in
// `distinctValues`, an unreadable row ends the list with an error.
QCoro::Task<StatisticsRecordsResult<QString>> StatisticsDatabase::ruleList(
    QString coreStart, StatisticsRecordsQueryFormat format)
{
    QVariantList values{coreStart};
    values += format.whereClause.values;
    QCoro::Task<StatisticsReadResult> task =
        read(QStringLiteral("SELECT DISTINCT rule0 FROM records WHERE core_start = ? AND %1 AND rule0 != ''")
                 .arg(format.whereClause.sql),
             std::move(values));
    StatisticsReadResult result = co_await std::move(task);
    StatisticsRecordsResult<QString> out;
    out.error = result.error;
    for (const QSqlRecord& row : std::as_const(result.rows)) {
        StatisticsRowReader reader(row);
        QString rule = reader.text("rule0");
        if (reader.failed()) {
            out.error = reader.error();
            break;
        }
        out.records.append(std::move(rule));
    }
    co_return out;
}

// Sums the finished connections of one rule per bucket. A bucket in which none finished has no
// row, rather than a row of zeros.
QCoro::Task<StatisticsRecordsResult<StatistcsRecordsTranfficRule>> StatisticsDatabase::ruleBuckets(
    QString coreStart, StatisticsRecordsQueryFormat format, QString rule)
{
    QVariantList values = bucketValues(format, coreStart);
    // The rule's placeholder stands in the `rest` text, behind the time condition, so its value
    // goes last.
    values.append(rule);
    QCoro::Task<StatisticsRecordsResult<StatistcsRecordsTranfficRule>> task =
        readRecords<StatistcsRecordsTranfficRule>(
            bucketStatement(QStringLiteral("SUM(upload) AS upload, SUM(download) AS download"), format,
                            QStringLiteral(" AND rule0 != '' AND \"end\" IS NOT NULL AND rule0 = ?"),
                            QStringLiteral("GROUP BY 1")),
            std::move(values));
    co_return co_await std::move(task);
}

// The four columns are selected without an aggregate beside the GROUP BY, so SQLite fills them
// from a single record of the bucket; they are not added up.
QCoro::Task<StatisticsRecordsResult<StatistcsRecordsTranffic>> StatisticsDatabase::trafficBuckets(
    QString coreStart, StatisticsRecordsQueryFormat format)
{
    QCoro::Task<StatisticsRecordsResult<StatistcsRecordsTranffic>> task =
        readRecords<StatistcsRecordsTranffic>(
            bucketStatement(
                QStringLiteral("total_upload, total_download, total_upload_direct, total_download_direct"),
                format, {}, QStringLiteral("GROUP BY 1")),
            bucketValues(format, coreStart));
    co_return co_await std::move(task);
}

// There is no grouping here: each event keeps its own row, and events of the same bucket share the
// same key in `persist`. Idle marks are included, since only an empty or null method is left out.
QCoro::Task<StatisticsRecordsResult<StatistcsRecordsTranfficMethod>> StatisticsDatabase::eventRows(
    QString coreStart, StatisticsRecordsQueryFormat format)
{
    QCoro::Task<StatisticsRecordsResult<StatistcsRecordsTranfficMethod>> task =
        readRecords<StatistcsRecordsTranfficMethod>(
            bucketStatement(QStringLiteral("\"begin\", method"), format, QStringLiteral(" AND method != ''"),
                            {}),
            bucketValues(format, coreStart));
    co_return co_await std::move(task);
}

// One row per bucket, with the value of a single record in it, as in `trafficBuckets`; it is
// neither a mean nor a peak.
QCoro::Task<StatisticsRecordsResult<StatistcsRecordsGoRoutines>> StatisticsDatabase::goroutineBuckets(
    QString coreStart, StatisticsRecordsQueryFormat format)
{
    QCoro::Task<StatisticsRecordsResult<StatistcsRecordsGoRoutines>> task =
        readRecords<StatistcsRecordsGoRoutines>(
            bucketStatement(QStringLiteral("goroutines"), format, {}, QStringLiteral("GROUP BY 1")),
            bucketValues(format, coreStart));
    co_return co_await std::move(task);
}

// Takes its value per bucket the same way as `goroutineBuckets`, so a short rise in memory within
// a bucket may not show.
QCoro::Task<StatisticsRecordsResult<StatistcsRecordsMemory>> StatisticsDatabase::memoryBuckets(
    QString coreStart, StatisticsRecordsQueryFormat format)
{
    QCoro::Task<StatisticsRecordsResult<StatistcsRecordsMemory>> task = readRecords<StatistcsRecordsMemory>(
        bucketStatement(QStringLiteral("memory"), format, {}, QStringLiteral("GROUP BY 1")),
        bucketValues(format, coreStart));
    co_return co_await std::move(task);
}

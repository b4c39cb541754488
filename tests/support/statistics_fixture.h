#pragma once

#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QString>
#include <QVariantMap>

namespace test {

// The table the core service creates (service/statistics.go), for stores the tests write themselves.
inline const char* statisticsSchema()
{
    return "CREATE TABLE IF NOT EXISTS records (id INTEGER PRIMARY KEY AUTOINCREMENT, core_start TEXT NOT "
           "NULL, "
           "persist TEXT NOT NULL, \"begin\" TEXT, \"end\" TEXT, method TEXT NOT NULL DEFAULT '', "
           "network TEXT NOT NULL DEFAULT '', protocol TEXT NOT NULL DEFAULT '', process TEXT NOT NULL "
           "DEFAULT '', "
           "package TEXT NOT NULL DEFAULT '', source_ip TEXT NOT NULL DEFAULT '', source_port INTEGER, "
           "host TEXT NOT NULL DEFAULT '', destination_ip TEXT NOT NULL DEFAULT '', destination_port "
           "INTEGER, "
           "upload INTEGER NOT NULL DEFAULT 0, download INTEGER NOT NULL DEFAULT 0, "
           "upload_speed INTEGER NOT NULL DEFAULT 0, download_speed INTEGER NOT NULL DEFAULT 0, "
           "rule0 TEXT NOT NULL DEFAULT '', chain0 TEXT NOT NULL DEFAULT '', chain1 TEXT NOT NULL DEFAULT "
           "'', "
           "total_upload INTEGER NOT NULL DEFAULT 0, total_download INTEGER NOT NULL DEFAULT 0, "
           "total_upload_direct INTEGER NOT NULL DEFAULT 0, total_download_direct INTEGER NOT NULL DEFAULT "
           "0, "
           "goroutines INTEGER NOT NULL DEFAULT 0, memory INTEGER NOT NULL DEFAULT 0)";
}

// The indexes the core service creates beside the table.
inline QList<const char*> statisticsIndexes()
{
    return {
        "CREATE INDEX IF NOT EXISTS records_run ON records (core_start, persist)",
        "CREATE INDEX IF NOT EXISTS records_method ON records (method)",
        "CREATE INDEX IF NOT EXISTS records_rules ON records (core_start, rule0, persist)",
        "CREATE INDEX IF NOT EXISTS records_process_sums ON records (core_start, process, persist, "
        "upload, download) WHERE \"end\" IS NOT NULL",
        "CREATE INDEX IF NOT EXISTS records_destination_sums ON records (core_start, host, "
        "destination_ip, persist, upload, download) WHERE \"end\" IS NOT NULL",
        "CREATE INDEX IF NOT EXISTS records_rule_sums ON records (core_start, rule0, substr(persist, 1, 16), "
        "persist, upload, download) WHERE \"end\" IS NOT NULL"};
}

// The first record of each minute of a run, which the core keeps beside the records.
inline const char* statisticsMinuteSamplesSchema()
{
    return "CREATE TABLE IF NOT EXISTS minute_samples (core_start TEXT NOT NULL, minute TEXT NOT NULL, "
           "persist TEXT NOT NULL, total_upload INTEGER NOT NULL DEFAULT 0, total_download INTEGER NOT NULL "
           "DEFAULT 0, total_upload_direct INTEGER NOT NULL DEFAULT 0, total_download_direct INTEGER NOT "
           "NULL "
           "DEFAULT 0, goroutines INTEGER NOT NULL DEFAULT 0, memory INTEGER NOT NULL DEFAULT 0, "
           "PRIMARY KEY (core_start, minute)) WITHOUT ROWID";
}

// Keeps the minute rows of the run `coreStart` as the core does, from its records written so far:
// each minute's first record by time, then by id (the table made on first use; a run kept again
// starts over).
inline bool keepMinuteSamples(QSqlDatabase db, const QString& coreStart)
{
    bool ok = QSqlQuery(db).exec(QLatin1String(statisticsMinuteSamplesSchema()));
    QSqlQuery drop(db);
    drop.prepare(QStringLiteral("DELETE FROM minute_samples WHERE core_start = ?"));
    drop.addBindValue(coreStart);
    ok = drop.exec() && ok;
    QSqlQuery q(db);
    q.prepare(QStringLiteral(
        "INSERT INTO minute_samples SELECT core_start, substr(persist, 1, 16), persist, total_upload, "
        "total_download, total_upload_direct, total_download_direct, goroutines, memory FROM records r "
        "WHERE core_start = ? AND id = (SELECT id FROM records WHERE core_start = r.core_start AND persist "
        ">= "
        "substr(r.persist, 1, 16) AND persist < substr(r.persist, 1, 16) || '~' ORDER BY persist, id LIMIT "
        "1)"));
    q.addBindValue(coreStart);
    return q.exec() && ok;
}

// The totals the core service keeps beside the records, one row per run, process and destination.
inline QList<const char*> statisticsTotalsSchema()
{
    return {
        "CREATE TABLE IF NOT EXISTS run_totals (core_start TEXT PRIMARY KEY) WITHOUT ROWID",
        "CREATE TABLE IF NOT EXISTS process_totals (core_start TEXT NOT NULL, process TEXT NOT NULL, "
        "upload INTEGER NOT NULL DEFAULT 0, download INTEGER NOT NULL DEFAULT 0, records INTEGER NOT NULL "
        "DEFAULT 0, PRIMARY KEY (core_start, process)) WITHOUT ROWID",
        "CREATE TABLE IF NOT EXISTS destination_totals (core_start TEXT NOT NULL, host TEXT NOT NULL, "
        "destination_ip TEXT NOT NULL, upload INTEGER NOT NULL DEFAULT 0, download INTEGER NOT NULL "
        "DEFAULT 0, records INTEGER NOT NULL DEFAULT 0, PRIMARY KEY (core_start, host, destination_ip)) "
        "WITHOUT ROWID"};
}

// A writer on the main thread standing in for the core: opens `path`, creates the table.
class StatisticsWriter {
public:
    explicit StatisticsWriter(const QString& path, const QString& name = QStringLiteral("statistics-writer"))
        : name_(name)
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name_);
        db.setDatabaseName(path);
        db.open();
        QSqlQuery(db).exec(QStringLiteral("PRAGMA journal_mode=WAL"));
        QSqlQuery(db).exec(QLatin1String(statisticsSchema()));
        for (const char* index : statisticsIndexes())
            QSqlQuery(db).exec(QLatin1String(index));
    }
    ~StatisticsWriter()
    {
        QSqlDatabase::database(name_, false).close();
        QSqlDatabase::removeDatabase(name_);
    }
    QSqlDatabase db() const { return QSqlDatabase::database(name_, false); }

    // Inserts one record; columns not named take their defaults.
    bool insert(const QVariantMap& columns)
    {
        QStringList names, marks;
        for (auto it = columns.begin(); it != columns.end(); ++it) {
            names << QLatin1Char('"') + it.key() + QLatin1Char('"');
            marks << QStringLiteral("?");
        }
        QSqlQuery q(db());
        q.prepare(QStringLiteral("INSERT INTO records (%1) VALUES (%2)")
                      .arg(names.join(QLatin1Char(',')), marks.join(QLatin1Char(','))));
        for (const QVariant& v : columns)
            q.addBindValue(v);
        return q.exec();
    }
    bool keepMinuteSamples(const QString& coreStart) { return test::keepMinuteSamples(db(), coreStart); }
    // Keeps the totals of the run `coreStart` as the core does, from its records written so far
    // (the tables made on first use; a run kept again starts over).
    bool keepTotals(const QString& coreStart)
    {
        bool ok = true;
        for (const char* table : statisticsTotalsSchema())
            ok = QSqlQuery(db()).exec(QLatin1String(table)) && ok;
        const char* const statements[] = {
            "DELETE FROM run_totals WHERE core_start = ?",
            "DELETE FROM process_totals WHERE core_start = ?",
            "DELETE FROM destination_totals WHERE core_start = ?",
            "INSERT INTO run_totals VALUES (?)",
            "INSERT INTO process_totals SELECT core_start, process, SUM(upload), SUM(download), COUNT(*) "
            "FROM "
            "records WHERE core_start = ? AND \"end\" IS NOT NULL AND process != '' GROUP BY process",
            "INSERT INTO destination_totals SELECT core_start, host, destination_ip, SUM(upload), "
            "SUM(download), COUNT(*) FROM records WHERE core_start = ? AND \"end\" IS NOT NULL AND (host != "
            "'' "
            "OR destination_ip != '') GROUP BY host, destination_ip"};
        for (const char* statement : statements) {
            QSqlQuery q(db());
            q.prepare(QLatin1String(statement));
            for (qsizetype i = QByteArray(statement).count('?'); i > 0; --i)
                q.addBindValue(coreStart);
            ok = q.exec() && ok;
        }
        return ok;
    }
    void begin() { db().transaction(); }
    void commit() { db().commit(); }

private:
    QString name_;
};

}  // namespace test

#pragma once

#include <qcoro/qcorotask.h>
#include <QDateTime>

#include "screens/monitor/statistics_page_head.h"
#include "screens/monitor/statistics_run_args.h"
#include "ui/lasy_rendering_state.h"
#include "ui/row_table.h"

class CircularProgressIndicator;

// The finished connections of one run summed per program or per destination within a window (read
// at the unit "second", so never past 24 hours after its begin), with their shares of the totals.
class StatisticsRecordsRequestsTableScreen : public LasyRenderingState {
    Q_OBJECT
public:
    enum class By { process, destination };
    StatisticsRecordsRequestsTableScreen(StatisticsRunArgs args, By by);

    bool loading() const { return loading_; }
    int sortColumn() const { return sortColumn_; }
    bool top100() const { return top100_; }
    const QList<StatistcsRecordsRequestInBy>& rows() const { return rows_; }
    double totalUpload() const { return totalUpload_; }
    double totalDownload() const { return totalDownload_; }
    RowTableView* table() const { return table_; }
    using TableModel = KeyedRowTable<StatistcsRecordsRequestInBy>;
    TableModel* tableModel() const { return model_; }

    void setSortColumn(int column);
    void setTop100(bool on);
    void setWindow(const QDateTime& begin, const QDateTime& end);

    // "0.00%" of nothing, else the share with two decimals.
    static QString share(double value, double total);

protected:
    void setupUi() override;
    void initState() override;
    void render() override;

private:
    QCoro::Task<> buildData();
    QString label(const StatistcsRecordsRequestInBy& row) const;

    StatisticsRunArgs args_;
    By by_;
    QList<StatistcsRecordsRequestInBy> rows_;
    double totalUpload_ = 0;
    double totalDownload_ = 0;
    int sortColumn_ = 1;
    bool top100_ = true;
    bool loading_ = true;
    quint64 generation_ = 0;
    // Bumped by every reading, so a render hands the table new rows only then.
    quint64 rowsVersion_ = 0;
    quint64 shownRows_ = ~quint64(0);

    StatisticsPageHead head_;
    CircularProgressIndicator* progress_ = nullptr;
    RowTableView* table_ = nullptr;
    TableModel* model_ = nullptr;
};

class StatistcsRecordsRequestsOutProcessScreen : public StatisticsRecordsRequestsTableScreen {
    Q_OBJECT
public:
    explicit StatistcsRecordsRequestsOutProcessScreen(StatisticsRunArgs args);
};

class StatistcsRecordsRequestsOutDestinationScreen : public StatisticsRecordsRequestsTableScreen {
    Q_OBJECT
public:
    explicit StatistcsRecordsRequestsOutDestinationScreen(StatisticsRunArgs args);
};

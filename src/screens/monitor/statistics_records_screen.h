#pragma once

#include <qcoro/qcorotask.h>
#include <QMetaType>
#include <memory>

#include "core/statistics/statistics_database.h"
#include "screens/monitor/statistics_run_args.h"
// The statistics page declares what it opens this screen with.
#include "screens/options/net_share_pages.h"
#include "ui/lasy_rendering_state.h"
#include "ui/row_list.h"

class PageHeader;
class QLabel;
class QTimer;
class CircularProgressIndicator;

struct StatisticsRunRow {
    QString key;
    int number = 0;
    QString start;
    QString span;
    bool removable = true;
    bool operator==(const StatisticsRunRow&) const = default;
};

class StatisticsRunRowDelegate : public RowDelegate {
    Q_OBJECT
public:
    static constexpr int kRowHeight = 56;
    static constexpr int kRemovePart = 1;
    StatisticsRunRowDelegate() : RowDelegate(kRowHeight) {}
    QList<int> parts(const QModelIndex& index) const override;
    QRect partRect(const QStyleOptionViewItem& option, const QModelIndex& index, int part) const override;
    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override;
};

// The core runs a statistics store holds, newest first; the entry to a run's requests, tables and
// charts. It owns the store connection and lends it to every screen it opens.
class StatisticsRecordsScreen : public LasyRenderingState {
    Q_OBJECT
public:
    explicit StatisticsRecordsScreen(StatisticsRecordsScreenArgs args);

    bool loading() const { return loading_; }
    const QList<StatistcsRecords>& runs() const { return runs_; }
    RowListView* list() const { return list_; }
    const std::shared_ptr<StatisticsDatabase>& database() const { return database_; }

    QCoro::Task<> onTapRun(int index);
    QCoro::Task<> onTapDelete(int index);

protected:
    void setupUi() override;
    void initState() override;
    void render() override;
    void dispose() override;

private:
    QCoro::Task<> buildData();
    // While the core records into an empty default store: the list is read again until the run's
    // first row is there.
    QCoro::Task<> lookForRun();
    StatisticsRunArgs argsFor(const StatistcsRecords& run) const;

    StatisticsRecordsScreenArgs args_;
    bool loading_ = true;
    bool coreRunning_ = false;
    // When the screen found the core recording and no run yet ("HH:mm"); empty otherwise.
    QString recordingSince_;
    QTimer* look_ = nullptr;
    QLabel* recording_ = nullptr;
    QList<StatistcsRecords> runs_;
    std::shared_ptr<StatisticsDatabase> database_;
    KeyedRowModel<StatisticsRunRow> rows_;

    PageHeader* header_ = nullptr;
    CircularProgressIndicator* progress_ = nullptr;
    RowListView* list_ = nullptr;
};

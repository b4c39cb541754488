#pragma once

#include <qcoro/qcorotask.h>
#include <QDateTime>
#include <memory>

#include "core/controller/net_connections_model.h"
#include "screens/monitor/statistics_page_head.h"
#include "screens/monitor/statistics_run_args.h"
#include "ui/lasy_rendering_state.h"
#include "ui/row_list.h"

class GlyphButton;
class QLabel;
class Translations;

// One shown record: an event (two lines) or a connection (up to nine).
struct StatisticsRequestRow {
    QString key;
    int number = 0;
    bool event = false;
    bool ended = false;  // the record written when the connection ended: its times are blue
    bool self = false;   // the program's own traffic takes no tap
    QStringList lines;
    QString speed;  // green, after the traffic line
    bool operator==(const StatisticsRequestRow&) const = default;
};

class StatisticsRequestRowDelegate : public RowDelegate {
    Q_OBJECT
public:
    static constexpr int kLineHeight = 20;
    StatisticsRequestRowDelegate() : RowDelegate(kLineHeight * 2 + 12) {}
    int rowHeight(const QModelIndex& index) const override;
    bool rowTaps(const QModelIndex& index) const override;
    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override;
};

// The records of one run, page by page in time order, narrowed to a window and to the values picked
// in the connection filter (any picked value of any facet keeps a record).
class StatistcsRecordsRequestsOutTableScreen : public LasyRenderingState {
    Q_OBJECT
public:
    explicit StatistcsRecordsRequestsOutTableScreen(StatisticsRunArgs args);

    bool optionsLoading() const { return optionsLoading_; }
    const NetConnectionFilter& filterOptions() const { return options_; }
    const NetConnectionFilter& selection() const { return *selection_; }
    KeyedRowModel<StatisticsRequestRow>& rows() { return rows_; }
    RowListView* list() const { return list_; }
    int pagesRead() const { return lastPage_; }
    bool lastPageEmpty() const { return ended_; }

    void setWindow(const QDateTime& begin, const QDateTime& end);
    QCoro::Task<> onTapMore();
    QCoro::Task<> onTapFilter();
    // Reads the next page when there is one and none is being read.
    void fetchNextPage();

    static QString getChain(const StatistcsRecordsRequestIn& record, const Translations& texts);
    static bool isSelf(const StatistcsRecordsRequestIn& record);
    static StatisticsRequestRow createRow(const StatistcsRecordsRequestIn& record, int number,
                                          const Translations& texts);

protected:
    void setupUi() override;
    void initState() override;
    void render() override;

private:
    QCoro::Task<> preBuildData();
    QCoro::Task<> getData(int page, quint64 generation);
    void reset();
    void maybeFetch();

    StatisticsRunArgs args_;
    NetConnectionFilter options_;
    std::shared_ptr<NetConnectionFilter> selection_ = std::make_shared<NetConnectionFilter>();
    bool optionsLoading_ = true;
    int lastPage_ = 0;
    bool ended_ = false;
    bool fetching_ = false;
    quint64 generation_ = 0;
    QList<StatisticsRequestRow> shown_;
    KeyedRowModel<StatisticsRequestRow> rows_;

    StatisticsPageHead head_;
    GlyphButton* more_ = nullptr;
    QLabel* status_ = nullptr;
    RowListView* list_ = nullptr;
};

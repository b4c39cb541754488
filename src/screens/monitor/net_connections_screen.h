#pragma once

#include <qcoro/qcorotask.h>
#include <QMetaType>
#include <memory>
#include <optional>

#include "screens/monitor/net_connections_rows.h"
#include "ui/lasy_rendering_state.h"

class PageHeader;
class Websocket;

// What the live connections screen is opened with: the controller's feed address (none: the one of
// the configured controller port), and whether to open it only while the core runs.
struct NetConnectionsScreenArgs {
    QString url;
    bool checkStarted = true;
};
Q_DECLARE_METATYPE(NetConnectionsScreenArgs)

// The live view of the core's connections: one feed, folded into groups (inbound) or listed as they
// are (outbound), with pause, filter, orders and a copy of every group as CSV.
class NetConnectionsScreen : public LasyRenderingState {
    Q_OBJECT
public:
    explicit NetConnectionsScreen(NetConnectionsScreenArgs args);
    ~NetConnectionsScreen() override;

    NetConnectionsModel& connections() { return model_; }
    KeyedRowModel<NetConnectionRow>& rows() { return rows_; }
    RowListView* list() const { return list_; }
    NetConnectionFilter& filter() { return *filter_; }
    ConnectionsSortType sortType() const { return sortType_; }
    bool showInbound() const { return showInbound_; }

    // One feed message, as the feed hands it over. It is decoded off the user-interface thread; while
    // one is being decoded only the newest of the messages that arrive meanwhile waits (each is a
    // whole snapshot, so the ones between add nothing).
    void onMessage(const QString& text);
    // Whether every message handed over has been folded.
    bool idle() const { return !decoding_ && !pending_; }

    QCoro::Task<> onTapMore();
    void onTapPause();
    void setSortType(ConnectionsSortType sort);
    void toggleInbound();
    QCoro::Task<> onTapFilter();
    QCoro::Task<> onTapCopy();
    QCoro::Task<> onTapItem(int shownRow);

protected:
    void setupUi() override;
    void initState() override;
    void render() override;
    void dispose() override;

private:
    QCoro::Task<> connectToService();
    void disconnectFromService();
    void loadRows();
    QCoro::Task<> decode(QString text);

    NetConnectionsScreenArgs args_;
    NetConnectionsModel model_;
    std::shared_ptr<NetConnectionFilter> filter_ = std::make_shared<NetConnectionFilter>();
    ConnectionsSortType sortType_ = ConnectionsSortType::none;
    bool showInbound_ = true;
    std::unique_ptr<Websocket> websocket_;
    bool decoding_ = false;
    std::optional<QString> pending_;
    QList<const NetConnectionStateIn*> shownStates_;
    KeyedRowModel<NetConnectionRow> rows_;
    NetConnectionInboundRows inboundRows_;

    PageHeader* header_ = nullptr;
    RowListView* list_ = nullptr;
};

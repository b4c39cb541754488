#pragma once

#include <QDateTime>
#include <QFontMetrics>
#include <QHash>
#include <QList>
#include <memory>
#include <optional>

#include "core/controller/net_connections_model.h"
#include "stores/remote_config.h"
#include "ui/row_list.h"

// What a row shows that its group (or outbound connection) never changes, made once and shared by the
// rows it shows in from one redraw to the next.
struct NetConnectionRowTexts {
    QString head;  // the first line, before the age
    // Inbound: how much of `head` is the host, whole: the painter cuts it in the middle only as far as
    // the row's width asks (the filter's short form of the host cuts at a fixed length).
    qsizetype hostLength = 0;
    QStringList middle;  // inbound: source, process, package; outbound: every line after the first
    QString network;     // inbound: where the traffic line starts
    QStringList tail;    // inbound: rule and chain, after the traffic line
};

// One painted row of either list: a connection group (inbound) or an outbound connection. Thousands of
// rows are made for every feed message, so a row keeps its numbers and shared texts only; the lines are
// put together when the row is painted or read.
struct NetConnectionRow {
    QString key;
    bool inbound = true;
    int number = 0;
    bool active = false;
    bool isSelf = false;
    bool manyOpen = false;  // over 100 open connections: the counts in red
    int height = 60;
    std::shared_ptr<const NetConnectionRowTexts> texts;
    std::optional<qint64> age;  // seconds, after the first line
    int activeCount = 0;
    int closedCount = 0;
    JsonNumber upload = qint64(0);
    JsonNumber download = qint64(0);
    std::optional<double> uploadSpeed;  // per second, shown for an active group whose count moved
    std::optional<double> downloadSpeed;

    // Top to bottom; the traffic line holds the totals only.
    QStringList lines() const;
    // The first of `lines()` as it fits in `width`: a host too long is cut in its middle.
    QString firstLine(const QString& line, const QFontMetrics& metrics, int width) const;
    // Which line holds the totals, or -1. An active group shows its speeds on a line of their own under it.
    int trafficLine() const;
    // The green "↑ …/s ↓ …/s" under the totals of an active group, or nothing.
    QString speeds() const;
    // The row of an outbound connection at position `number` (from 1).
    static NetConnectionRow outbound(const NetConnectionStateOut& connection, int number,
                                     const QDateTime& now);
    bool operator==(const NetConnectionRow&) const = default;
};

// The rows of the inbound list, redraw after redraw: a quiet group keeps the row it showed.
class NetConnectionInboundRows {
public:
    // The rows for `shown`, numbered from 1.
    QList<NetConnectionRow> rows(const NetConnectionsModel& model,
                                 const QList<const NetConnectionStateIn*>& shown, const QDateTime& now);
    // The row the inbound list shows for `group` at position `number` (from 1); `before`, the row the
    // same group showed last, lends the texts a group never changes.
    static NetConnectionRow row(const NetConnectionsModel& model, const NetConnectionStateIn& group,
                                int number, const QDateTime& now, const NetConnectionRow* before = nullptr);
    // The program's own connections: its site, the crash-report host, its executable, DNS.
    static bool isSelf(const NetConnectionStateIn& group);

private:
    // The rows of the latest redraw, the fold that had last changed each one's group, and where each
    // group's row stands.
    QList<NetConnectionRow> rows_;
    QList<quint64> changedIn_;
    QHash<quint64, qsizetype> at_;  // group serial -> row
    RemoteConfigHosts hosts_;       // the hosts the rows were told the program's own by
};

class NetConnectionRowDelegate : public RowDelegate {
    Q_OBJECT
public:
    using RowDelegate::RowDelegate;
    int rowHeight(const QModelIndex& index) const override;
    bool rowTaps(const QModelIndex& index) const override;
    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override;
};

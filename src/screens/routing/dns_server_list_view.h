#pragma once

#include <QString>

#include "screens/routing/dns_latency_tests.h"
#include "ui/row_list.h"

// One DNS server as the server list and the auto setup show it: its label and address, its two
// latencies (direct and through the current server) with their test state, and, on the server list,
// its checkbox and remove control.
struct DnsServerRow {
    QString key;
    QString isp;
    QString url;
    QString directLatency;
    QString currentLatency;
    bool directPending = false;
    bool directRunning = false;
    bool currentPending = false;
    bool currentRunning = false;
    bool selectable = false;  // the row has a checkbox
    bool checked = false;
    bool disabled = false;  // grey, and its checkbox ignores taps
    bool removable = false;

    bool operator==(const DnsServerRow&) const = default;
};

using DnsServerRowModel = KeyedRowModel<DnsServerRow>;

// Paints the rows: the texts, the two latency cells, then the checkbox and the remove control.
class DnsServerRowDelegate : public RowDelegate {
    Q_OBJECT
public:
    enum Part { directPart = 1, currentPart, checkPart, removePart };
    static constexpr int kRowHeight = 58;

    explicit DnsServerRowDelegate(const DnsServerRowModel* model, QObject* parent = nullptr);

    QList<int> parts(const QModelIndex& index) const override;
    QRect partRect(const QStyleOptionViewItem& option, const QModelIndex& index, int part) const override;
    bool rowTaps(const QModelIndex& index) const override;
    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override;
    // Over a latency cell: which of the two ways it measured, with its delay or error text.
    bool helpEvent(QHelpEvent* event, QAbstractItemView* view, const QStyleOptionViewItem& option,
                   const QModelIndex& index) override;
    QString toolTipOf(int row, int part) const;

private:
    const DnsServerRowModel* model_;
};

// The scrolling list of server rows over its own model.
class DnsServerListView : public RowListView {
    Q_OBJECT
public:
    explicit DnsServerListView(QWidget* parent = nullptr);
    DnsServerRowModel& rows() { return model_; }
    const DnsServerRowModel& rows() const { return model_; }
    // The row of the `index`th entry with its measurements and test state in `queue`; no checkbox.
    static DnsServerRow rowFor(int index, const DnsServerEntry& entry, DnsLatencyTests::Queue queue);
    // Where a user's click on a part of the row for `url` lands, in viewport coordinates.
    QPoint pointOf(const QString& url, int part) const;

private:
    DnsServerRowModel model_;
};

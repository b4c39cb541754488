#pragma once

#include <qcoro/qcorotask.h>

#include "foundation/network_utils.h"
#include "ui/lasy_rendering_state.h"
#include "ui/row_list.h"

class PageHeader;

struct NetInterfaceRow {
    QString key;
    int number = 0;
    QString name;
    QString address;
    bool operator==(const NetInterfaceRow&) const = default;
};

class NetInterfaceRowDelegate : public RowDelegate {
    Q_OBJECT
public:
    static constexpr int kRowHeight = 50;
    NetInterfaceRowDelegate() : RowDelegate(kRowHeight) {}
    bool rowTaps(const QModelIndex&) const override { return false; }
    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override;
};

// The machine's interface addresses, asked anew on every draw: IPv4 without virtual and tunnel
// adapters, or everything in developer mode.
class NetInterfacesScreen : public LasyRenderingState {
    Q_OBJECT
public:
    NetInterfacesScreen();

    KeyedRowModel<NetInterfaceRow>& rows() { return rows_; }
    // The rows for an answer of the interface probe.
    static QList<NetInterfaceRow> rowsOf(const QList<NetInterfacesInfo>& interfaces);

protected:
    void setupUi() override;
    void render() override;

private:
    QCoro::Task<> load();

    quint64 generation_ = 0;
    KeyedRowModel<NetInterfaceRow> rows_;
    PageHeader* header_ = nullptr;
    RowListView* list_ = nullptr;
};

#pragma once

#include <QVariant>
#include <functional>
#include <memory>
#include <optional>

#include "ui/row_list.h"

// How one kind of row of a multi-part list looks: a part's header, a server, a check item. The list
// asks it for a row's height and has it paint the row; no widget exists per row, so a list of tens of
// thousands of entries scrolls and filters as fast as a short one.
class ListViewMultiPartsRow {
public:
    virtual ~ListViewMultiPartsRow() = default;
    // `index` is the row's position in the list as shown; `number` what the item carries.
    virtual int height(const QVariant& data, int index, std::optional<int> number) const = 0;
    virtual void paint(QPainter* painter, const QStyleOptionViewItem& option, const QVariant& data, int index,
                       std::optional<int> number) const = 0;
};

// One row: callers set `number` to the 1-based position of an item within its part and leave it empty
// for headers. A row without a builder is an empty row (only the dividers around it show). `key` names
// the row for the list's updates; rows given none are named by their place in the list.
struct ListViewMultiPartsItem {
    std::optional<int> number;
    QVariant data;
    std::shared_ptr<const ListViewMultiPartsRow> builder;
    QString key;

    bool operator==(const ListViewMultiPartsItem&) const = default;
};

class ListViewMultiPartsModel : public KeyedRowModel<ListViewMultiPartsItem> {
public:
    using Filter = KeyedRowModel::Filter;
    enum Role { NumberRole = KeyRole + 1 };

    explicit ListViewMultiPartsModel(QObject* parent = nullptr);

    // Replaces the rows; the current filter applies to them.
    void setItems(QList<ListViewMultiPartsItem> items);
    // Keeps the rows the filter accepts, in their order; none keeps all. One pass.
    void setFilter(Filter filter);

    const ListViewMultiPartsItem& shownItem(int row) const { return this->row(row); }
    // A shown row's height, its divider included.
    int shownHeight(int row) const { return heights_[row]; }
    // Whether every shown row has the same height, so the view may skip measuring each.
    bool uniformHeights() const { return uniform_; }

    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;

private:
    void measure();

    QList<int> heights_;
    bool uniform_ = true;
};

class ListViewMultiPartsDelegate : public RowDelegate {
    Q_OBJECT
public:
    explicit ListViewMultiPartsDelegate(const ListViewMultiPartsModel* model, QObject* parent = nullptr);
    int rowHeight(const QModelIndex& index) const override;
    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override;

private:
    const ListViewMultiPartsModel* model_;
};

// The scrolling list of a multi-part list, with a divider between every two rows.
class ListViewMultiPartsView : public RowListView {
    Q_OBJECT
public:
    explicit ListViewMultiPartsView(QWidget* parent = nullptr);
    ListViewMultiPartsModel& parts() { return model_; }
    void setItems(QList<ListViewMultiPartsItem> items);
    void setFilter(ListViewMultiPartsModel::Filter filter);

Q_SIGNALS:
    // A row was tapped or activated from the keyboard; its item is parts().shownItem(row).
    void rowTapped(int row);

private:
    void followHeights();

    ListViewMultiPartsModel model_;
};

struct ListViewMultiPartsBuilder {
    static ListViewMultiPartsView* build(QList<ListViewMultiPartsItem> items, QWidget* parent = nullptr);
};

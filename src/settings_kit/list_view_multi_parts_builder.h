#pragma once

#include <QAbstractListModel>
#include <QListView>
#include <QStyledItemDelegate>
#include <QVariant>
#include <functional>
#include <memory>
#include <optional>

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
// for headers. A row without a builder is an empty row (only the dividers around it show).
struct ListViewMultiPartsItem {
    std::optional<int> number;
    QVariant data;
    std::shared_ptr<const ListViewMultiPartsRow> builder;
};

class ListViewMultiPartsModel : public QAbstractListModel {
    Q_OBJECT
public:
    using Filter = std::function<bool(const ListViewMultiPartsItem& item)>;
    enum Role { NumberRole = Qt::UserRole + 1 };

    using QAbstractListModel::QAbstractListModel;

    // Replaces the rows, one reset; the current filter applies to them.
    void setItems(QList<ListViewMultiPartsItem> items);
    // Keeps the rows the filter accepts, in their order; none keeps all. One pass, one reset.
    void setFilter(Filter filter);

    int totalCount() const { return int(items_.size()); }
    const ListViewMultiPartsItem& shownItem(int row) const { return items_[shown_[row]]; }
    // A shown row's height, its divider included.
    int shownHeight(int row) const { return heights_[row]; }
    // Whether every shown row has the same height, so the view may skip measuring each.
    bool uniformHeights() const { return uniform_; }

    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;

private:
    void rebuildShown();

    QList<ListViewMultiPartsItem> items_;
    QList<int> shown_;
    QList<int> heights_;
    Filter filter_;
    bool uniform_ = true;
};

class ListViewMultiPartsDelegate : public QStyledItemDelegate {
    Q_OBJECT
public:
    explicit ListViewMultiPartsDelegate(const ListViewMultiPartsModel* model, QObject* parent = nullptr);
    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;

private:
    const ListViewMultiPartsModel* model_;
};

// The scrolling list of a multi-part list, with a divider between every two rows.
class ListViewMultiPartsView : public QListView {
    Q_OBJECT
public:
    explicit ListViewMultiPartsView(QWidget* parent = nullptr);
    ListViewMultiPartsModel& parts() { return model_; }
    void setItems(QList<ListViewMultiPartsItem> items);
    void setFilter(ListViewMultiPartsModel::Filter filter);

Q_SIGNALS:
    // A row was tapped or activated from the keyboard; its item is parts().shownItem(row).
    void rowTapped(int row);

protected:
    void keyPressEvent(QKeyEvent* event) override;

private:
    void followHeights();

    ListViewMultiPartsModel model_;
};

struct ListViewMultiPartsBuilder {
    static ListViewMultiPartsView* build(QList<ListViewMultiPartsItem> items, QWidget* parent = nullptr);
};

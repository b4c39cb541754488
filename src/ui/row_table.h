#pragma once

// The kit's table: rows of the keyed model shown in columns under a header the user clicks to sort.
// The rows are values like a list's; a column says what a cell shows, its tool tip and alignment, and
// how it orders the rows. Sorting and a limit on the rows shown go through the keyed model, so a new
// order or a longer table tells the view only what moved (never a reset) and a scrolled table stays.
#include <QStringList>
#include <QTableView>
#include <algorithm>
#include <optional>

#include "ui/row_list.h"

// The sort column's header is drawn in the theme's link colour.
QVariant rowTableHeaderColor();

template <class Row>
class KeyedRowTable : public KeyedRowModel<Row> {
public:
    using Base = KeyedRowModel<Row>;
    struct Column {
        std::function<QString(const Row&)> text;
        // The cell's tool tip; none shows no tip.
        std::function<QString(const Row&)> toolTip = {};
        Qt::Alignment alignment = Qt::AlignLeft | Qt::AlignVCenter;
        // Whether `a` goes before `b` when the table is sorted by this column; none leaves the order.
        std::function<bool(const Row&, const Row&)> before = {};
    };

    KeyedRowTable(typename Base::KeyFn key, QList<Column> columns, QObject* parent = nullptr)
        : Base(std::move(key), {}, parent), columns_(std::move(columns))
    {
    }

    // Replaces the rows; the sort and the limit apply.
    void setTableRows(QList<Row> rows)
    {
        source_ = std::move(rows);
        arrange();
    }
    // Sorts by `column` (stable, so rows that compare equal keep their order).
    void setSortColumn(int column)
    {
        column = std::clamp(column, 0, int(columns_.size()) - 1);
        if (column == sortColumn_)
            return;
        const int before = sortColumn_;
        sortColumn_ = column;
        arrange();
        Q_EMIT this->headerDataChanged(Qt::Horizontal, std::min(before, column), std::max(before, column));
    }
    int sortColumn() const { return sortColumn_; }
    // Shows only the first `count` rows of the sorted table; none shows all.
    void setLimit(std::optional<qsizetype> count)
    {
        if (count == limit_)
            return;
        limit_ = count;
        arrange();
    }
    void setHeaders(const QStringList& headers)
    {
        if (headers == headers_)
            return;
        headers_ = headers;
        if (!headers_.isEmpty())
            Q_EMIT this->headerDataChanged(Qt::Horizontal, 0, int(columns_.size()) - 1);
    }

    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override
    {
        if (!index.isValid() || index.row() >= this->rowCount() || index.column() >= columns_.size())
            return {};
        const Row& row = this->row(index.row());
        const Column& column = columns_[index.column()];
        switch (role) {
            case Qt::DisplayRole:
            case Qt::AccessibleTextRole:
                return column.text(row);
            case Qt::ToolTipRole:
                return column.toolTip ? QVariant(column.toolTip(row)) : QVariant();
            case Qt::TextAlignmentRole:
                return QVariant::fromValue(column.alignment);
            default:
                return Base::data(index, role);
        }
    }
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override
    {
        if (orientation != Qt::Horizontal || section < 0 || section >= headers_.size())
            return {};
        if (role == Qt::DisplayRole || role == Qt::ToolTipRole)
            return headers_[section];
        if (role == Qt::ForegroundRole && section == sortColumn_)
            return rowTableHeaderColor();
        return {};
    }

protected:
    int columns() const override { return int(columns_.size()); }

private:
    void arrange()
    {
        QList<Row> rows = source_;
        if (sortColumn_ >= 0 && sortColumn_ < columns_.size() && columns_[sortColumn_].before)
            std::stable_sort(rows.begin(), rows.end(), columns_[sortColumn_].before);
        if (limit_ && rows.size() > *limit_)
            rows.resize(*limit_);
        Base::setRows(std::move(rows));
    }

    QList<Column> columns_;
    QStringList headers_;
    QList<Row> source_;
    int sortColumn_ = 0;
    std::optional<qsizetype> limit_;
};

// The view of a kit table: cells are read only and not selected, the columns share the width, and a
// click on a column's header asks to sort by it.
class RowTableView : public QTableView {
    Q_OBJECT
public:
    explicit RowTableView(QWidget* parent = nullptr);

Q_SIGNALS:
    void sortAsked(int column);
};

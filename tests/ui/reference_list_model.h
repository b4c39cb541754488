#pragma once

// The reference for a long list, on the row kit (ui/row_list.h): plain rows keyed by id, searched in
// one pass, with one column that changes while the list is shown (a latency, as polls and latency
// tests deliver it).
//
// Copy its shape:
//  - rows are plain values kept by the model; the view asks only for the rows it shows, so 50,000 rows
//    cost nothing to draw and no widget exists per row;
//  - a search is the model's filter: one pass, and the view hears only of the rows that left or came;
//  - a live value is written by key; only a shown row whose value really changed tells the view, so a
//    poll never resets the list, its scroll position or its selection.
#include <QList>
#include <QString>

#include "ui/row_list.h"

struct ReferenceRow {
    int id = 0;
    QString name;
    QString address;
    int latencyMs = 0;  // 0: not measured yet

    bool operator==(const ReferenceRow&) const = default;
};

class ReferenceListModel : public KeyedRowModel<ReferenceRow> {
public:
    enum Role { IdRole = KeyRole + 1, NameRole, AddressRole, LatencyRole };

    explicit ReferenceListModel(QObject* parent = nullptr);

    // Replaces every row (ids are unique) and applies the current search to them.
    using KeyedRowModel::setRows;
    // Keeps the rows whose name or address contains `text`, ignoring case; empty keeps all.
    void setSearch(const QString& text);
    QString search() const { return search_; }
    // The live column. Answers whether the row exists; the view hears of it only when the row is
    // shown and the value changed.
    bool setLatency(int id, int latencyMs);

    // The row behind a shown position.
    const ReferenceRow& shownRow(int row) const { return this->row(row); }
    const ReferenceRow* rowById(int id) const { return rowByKey(QString::number(id)); }

    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QHash<int, QByteArray> roleNames() const override;

    // `count` rows with distinct names ("Node 1" ...) and addresses, as a profile import would give.
    static QList<ReferenceRow> sampleRows(int count);

private:
    QString search_;
};

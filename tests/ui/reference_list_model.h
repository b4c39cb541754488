#pragma once

// The reference for a long list: a model over plain rows, searched in one pass, with one column that
// changes while the list is shown (a latency, as polls and latency tests deliver it).
//
// Copy its shape:
//  - rows are plain values kept by the model; the view asks only for the rows it shows, so 50,000 rows
//    cost nothing to draw and no widget exists per row;
//  - a search builds the list of matching rows in one pass and resets the model once;
//  - a live value is written by key; only a shown row whose value really changed tells the view, and
//    only for its own cell, so a poll never resets the list, its scroll position or its selection.
#include <QAbstractListModel>
#include <QHash>
#include <QList>
#include <QString>

struct ReferenceRow {
    int id = 0;
    QString name;
    QString address;
    int latencyMs = 0;  // 0: not measured yet
};

class ReferenceListModel : public QAbstractListModel {
    Q_OBJECT
public:
    enum Role { IdRole = Qt::UserRole + 1, NameRole, AddressRole, LatencyRole };

    using QAbstractListModel::QAbstractListModel;

    // Replaces every row (ids are unique) and applies the current search to them.
    void setRows(QList<ReferenceRow> rows);
    // Keeps the rows whose name or address contains `text`, ignoring case; empty keeps all.
    void setSearch(const QString& text);
    QString search() const { return search_; }
    // The live column. Answers whether the row exists; the view hears of it only when the row is
    // shown and the value changed.
    bool setLatency(int id, int latencyMs);

    int totalCount() const { return int(rows_.size()); }
    // The row behind a shown position.
    const ReferenceRow& shownRow(int row) const { return rows_[shown_[row]]; }
    const ReferenceRow* rowById(int id) const;

    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QHash<int, QByteArray> roleNames() const override;

    // `count` rows with distinct names ("Node 1" ...) and addresses, as a profile import would give.
    static QList<ReferenceRow> sampleRows(int count);

private:
    void rebuildShown();

    QList<ReferenceRow> rows_;
    QHash<int, int> indexById_;  // id -> index in rows_
    QList<int> shown_;           // shown position -> index in rows_
    QList<int> shownAt_;         // index in rows_ -> shown position, -1 when filtered out
    QString search_;
};

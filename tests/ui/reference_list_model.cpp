#include "reference_list_model.h"

void ReferenceListModel::setRows(QList<ReferenceRow> rows)
{
    beginResetModel();
    rows_ = std::move(rows);
    indexById_.clear();
    indexById_.reserve(rows_.size());
    for (int i = 0; i < rows_.size(); ++i)
        indexById_.insert(rows_[i].id, i);
    rebuildShown();
    endResetModel();
}

void ReferenceListModel::setSearch(const QString& text)
{
    if (text == search_)
        return;
    beginResetModel();
    search_ = text;
    rebuildShown();
    endResetModel();
}

void ReferenceListModel::rebuildShown()
{
    shown_.clear();
    shownAt_.fill(-1, rows_.size());
    for (int i = 0; i < rows_.size(); ++i) {
        const ReferenceRow& row = rows_[i];
        if (search_.isEmpty() || row.name.contains(search_, Qt::CaseInsensitive) ||
            row.address.contains(search_, Qt::CaseInsensitive)) {
            shownAt_[i] = int(shown_.size());
            shown_.append(i);
        }
    }
}

bool ReferenceListModel::setLatency(int id, int latencyMs)
{
    const auto it = indexById_.constFind(id);
    if (it == indexById_.constEnd())
        return false;
    ReferenceRow& row = rows_[*it];
    if (row.latencyMs == latencyMs)
        return true;
    row.latencyMs = latencyMs;
    if (const int at = shownAt_[*it]; at >= 0) {
        const QModelIndex cell = index(at);
        Q_EMIT dataChanged(cell, cell, {LatencyRole});
    }
    return true;
}

const ReferenceRow* ReferenceListModel::rowById(int id) const
{
    const auto it = indexById_.constFind(id);
    return it == indexById_.constEnd() ? nullptr : &rows_[*it];
}

int ReferenceListModel::rowCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : int(shown_.size());
}

QVariant ReferenceListModel::data(const QModelIndex& index, int role) const
{
    if (!index.isValid() || index.row() >= shown_.size())
        return {};
    const ReferenceRow& row = shownRow(index.row());
    switch (role) {
        case Qt::DisplayRole:
        case NameRole:
            return row.name;
        case IdRole:
            return row.id;
        case AddressRole:
            return row.address;
        case LatencyRole:
            return row.latencyMs;
        default:
            return {};
    }
}

QHash<int, QByteArray> ReferenceListModel::roleNames() const
{
    return {{IdRole, "id"}, {NameRole, "name"}, {AddressRole, "address"}, {LatencyRole, "latency"}};
}

QList<ReferenceRow> ReferenceListModel::sampleRows(int count)
{
    QList<ReferenceRow> rows;
    rows.reserve(count);
    for (int i = 1; i <= count; ++i) {
        rows.append(ReferenceRow{i, QStringLiteral("Node %1").arg(i),
                                 QStringLiteral("srv%1.example.net:%2").arg(i).arg(443 + i % 1000), 0});
    }
    return rows;
}

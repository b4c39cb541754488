/*
 * Serves the rows of a searchable list to a view and takes two kinds of change. A search text
 * becomes the filter that decides which rows are shown, and a latency is written into the one row
 * with the given id. Keys are the decimal text of the id, so lookups and updates must turn the
 * number into text just as the constructor's key function does.
 */
#include "reference_list_model.h"

ReferenceListModel::ReferenceListModel(QObject* parent)
    : KeyedRowModel([](const ReferenceRow& row) { return QString::number(row.id); },
                    [](const ReferenceRow& row) { return row.name; }, parent)
{
}

void ReferenceListModel::setSearch(const QString& text)
{
    if (text == search_)
        return;
    search_ = text;
    if (text.isEmpty()) {
        setFilter({});
        return;
    }
    // The closure keeps its own copy of the text because the filter outlives this call and runs
    // again on rows set later.
    setFilter([text](const ReferenceRow& row) {
        return row.name.contains(text, Qt::CaseInsensitive) ||
               row.address.contains(text, Qt::CaseInsensitive);
    });
}

bool ReferenceListModel::setLatency(int id, int latencyMs)
{
    // Rows hidden by the search are found too, so false means an unknown id, not a row out of
    // sight.
    const ReferenceRow* row = rowById(id);
    if (!row)
        return false;
    if (row->latencyMs != latencyMs)
        update(QString::number(id), [latencyMs](ReferenceRow& r) { r.latencyMs = latencyMs; });
    return true;
}

QVariant ReferenceListModel::data(const QModelIndex& index, int role) const
{
    if (!index.isValid() || index.row() >= rowCount())
        return {};
    const ReferenceRow& row = shownRow(index.row());
    switch (role) {
        case NameRole:
            return row.name;
        case IdRole:
            return row.id;
        case AddressRole:
            return row.address;
        case LatencyRole:
            return row.latencyMs;
        default:
            return KeyedRowModel::data(index, role);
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
    // Ids start at 1, so without a search id 3 stands at position 2. The port runs from 443 to
    // 1442: row 1 gets 444, row 1000 gets 443 again.
    for (int i = 1; i <= count; ++i) {
        rows.append(ReferenceRow{i, QStringLiteral("Node %1").arg(i),
                                 QStringLiteral("srv%1.example.net:%2").arg(i).arg(443 + i % 1000), 0});
    }
    return rows;
}

#pragma once

#include <QHash>
#include <QString>
#include <QVarLengthArray>
#include <utility>

#include "core/controller/connections.h"

// The traffic counters of one connection in the two latest messages that held it.
struct NetConnectionTranffic {
    JsonNumber download = qint64(0);
    JsonNumber upload = qint64(0);
    JsonNumber lastDownload = qint64(0);
    JsonNumber lastUpload = qint64(0);
    quint64 seenIn = 0;  // the latest fold whose message held the connection
};

// The open connections of one group by id. Most groups hold one connection, so the first is kept
// inline and a few more are searched in a row; only a group of many connections keeps a hash index.
// Ids are not kept in any order.
class NetConnectionSamples {
public:
    qsizetype size() const { return entries_.size(); }
    bool isEmpty() const { return entries_.isEmpty(); }
    NetConnectionTranffic* find(const QString& id);
    // `id` must not be held yet.
    void insert(const QString& id, const NetConnectionTranffic& sample);
    // Removes every entry `gone(id, sample)` answers true for, after handing it to `gone`.
    template <class Gone>
    void removeIf(Gone gone);
    template <class Visit>
    void forEach(Visit visit) const
    {
        for (const Entry& e : entries_)
            visit(e.sample);
    }

private:
    // Up to this many ids are compared one by one; beyond it a hash finds them.
    static constexpr qsizetype kLinear = 8;
    struct Entry {
        QString id;
        NetConnectionTranffic sample;
    };
    QVarLengthArray<Entry, 1> entries_;
    QHash<QString, qsizetype> index_;  // id -> position in entries_, only beyond kLinear entries
};

template <class Gone>
void NetConnectionSamples::removeIf(Gone gone)
{
    for (qsizetype i = 0; i < entries_.size();) {
        if (!gone(std::as_const(entries_[i].id), std::as_const(entries_[i].sample))) {
            ++i;
            continue;
        }
        // The last entry takes the freed place: nothing reads the ids in order.
        const qsizetype last = entries_.size() - 1;
        if (!index_.isEmpty()) {
            index_.remove(entries_[i].id);
            if (i != last)
                index_[entries_[last].id] = i;
        }
        if (i != last)
            entries_[i] = std::move(entries_[last]);
        entries_.removeLast();
    }
    if (entries_.size() <= kLinear && !index_.isEmpty())
        index_.clear();
}

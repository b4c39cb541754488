/*
 * Looks up and adds samples by id, first by comparing entries in a row and, once there are many,
 * through a hash of their positions.
 */
#include "core/controller/net_connection_samples.h"

NetConnectionTranffic* NetConnectionSamples::find(const QString& id)
{
    if (!index_.isEmpty()) {
        const auto at = index_.constFind(id);
        return at == index_.cend() ? nullptr : &entries_[at.value()].sample;
    }
    for (Entry& e : entries_)
        if (e.id == id)
            return &e.sample;
    return nullptr;
}

void NetConnectionSamples::insert(const QString& id, const NetConnectionTranffic& sample)
{
    entries_.append({id, sample});
    if (!index_.isEmpty()) {
        index_.insert(id, entries_.size() - 1);
    } else if (entries_.size() > kLinear) {
        // With kLinear at 8, the ninth insert indexes all nine entries at once, because find
        // relies on a non-empty index alone.
        index_.reserve(entries_.size() * 2);
        for (qsizetype i = 0; i < entries_.size(); ++i)
            index_.insert(entries_[i].id, i);
    }
}

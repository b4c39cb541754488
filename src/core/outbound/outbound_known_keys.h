#pragma once

#include <QList>
#include <initializer_list>
#include <string>

#include "foundation/json_utils.h"

// The keys the outbound records read and write, object by object, so that writing a record back over
// the map it was read from can keep what the records do not know: keys of newer cores, of other
// programs, and the store's own bookkeeping.
class OutboundKnownKeys {
public:
    struct Entry {
        std::string key;
        // The keys inside the value when it is an object, or inside each object of a list value; none
        // when the records take the value as a whole.
        const OutboundKnownKeys* nested = nullptr;
    };

    OutboundKnownKeys() = default;
    OutboundKnownKeys(std::initializer_list<Entry> entries);

    // Adds the entries of `other` that are not here yet.
    void add(const OutboundKnownKeys& other);
    void add(Entry entry);
    const Entry* find(const std::string& key) const;
    const QList<Entry>& entries() const { return entries_; }

    // The flat outbound map: root and dialer keys and those of every protocol.
    static const OutboundKnownKeys& outbound();

    // `written` with every key of `stored` that `keys` does not name put back. Keys present in both
    // keep their place in `stored`; keys that only `written` holds follow in its order; known keys that
    // `written` left out stay out. Objects (and objects in lists, by position) under known keys are
    // merged the same way with their nested keys.
    // `untouched` is what the model writes for `stored` itself: a switched-off value (an object without
    // "enabled" true, or false) that the writing rules leave out of both is kept as stored, with the
    // keys the model does not know.
    static Json overlay(const Json& stored, const Json& written, const OutboundKnownKeys& keys,
                        const Json* untouched = nullptr);

private:
    QList<Entry> entries_;
};

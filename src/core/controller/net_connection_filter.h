#pragma once

#include <QString>

#include "stores/diversion_group_config.h"

class NetConnectionStateIn;

// Which values a connection list shows, facet by facet; an empty set restricts nothing. The same type
// carries the candidates a filter screen offers.
struct NetConnectionFilter {
    OrderedTextSet network;
    OrderedTextSet host;
    OrderedTextSet port;
    OrderedTextSet app;
    OrderedTextSet chain;
    OrderedTextSet rule;

    bool isEmpty() const;
    void clear();
    bool operator==(const NetConnectionFilter&) const = default;

    // The candidates that contain `text` (both lower-cased) or that `text`, read as a case-blind
    // regular expression when it is one, matches; an empty text keeps everything.
    static NetConnectionFilter search(const NetConnectionFilter& options, const QString& text);

    // Whether a group shows under this filter.
    bool admits(const NetConnectionStateIn& group) const;
    // Adds what a group offers to the filter screen to these candidates.
    void offer(const NetConnectionStateIn& group);
};

#pragma once

#include <QList>
#include <QString>

#include "foundation/json_utils.h"

// One named DNS server: a label and an address in the core's DNS address form.
struct DnsServerEntry {
    QString isp;
    QString url;

    Json toJson() const;
    bool operator==(const DnsServerEntry&) const = default;
};

// The public DNS servers that the DNS pages offer; built-in entries are never stored in the user's
// own list and cannot be removed.
class BuiltinDnsServers {
public:
    static const QList<DnsServerEntry>& all();
    static bool contains(const QString& url);
};

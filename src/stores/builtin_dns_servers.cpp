/*
 * Supplies the fixed table of DNS servers and answers whether an address is in it. The table is
 * built on the first call of all() and shared by every later caller, and contains() searches that
 * same table, so an entry added to the list is recognised at once without a second place to
 * update. An entry is identified by its address; the label repeats across a provider's entries and
 * serves only to name them.
 */
#include "stores/builtin_dns_servers.h"

#include "foundation/json_record.h"

namespace {

// Ties each JSON key to the member it is written from. A member added to the struct needs its own
// line here as well, and changing a key changes the written form even if the member keeps its
// name.
const auto kEntryFields = JsonRecord::table<DnsServerEntry>(JsonRecord::field("isp", &DnsServerEntry::isp),
                                                            JsonRecord::field("url", &DnsServerEntry::url));

}  // namespace

// Only writing is set up: the struct declares toJson and no counterpart for reading.
JSON_RECORD_WRITE(DnsServerEntry, kEntryFields)

const QList<DnsServerEntry>& BuiltinDnsServers::all()
{
    // A function-local static is initialised once, even when threads make the first call together,
    // and lives until the program ends, so callers may hold on to the returned reference. The
    // lambda is called on the spot, which lets the list be const and still be put together from
    // local names.
    static const QList<DnsServerEntry> servers = [] {
        // Each label is spelled once and reused, so the entries of one provider cannot drift apart
        // in spelling.
        const QString ali = QStringLiteral("AliDNS");
        const QString pod = QStringLiteral("DNSPod DNS");
        const QString cf = QStringLiteral("Cloudflare DNS");
        const QString google = QStringLiteral("Google DNS");
        const QString open = QStringLiteral("OpenDNS");
        const QString adguard = QStringLiteral("AdGuard DNS");
        const QString yandex = QStringLiteral("Yandex DNS");
        const QString comodo = QStringLiteral("Comodo DNS");
        const QString traffic = QStringLiteral("TrafficRoute DNS");
        // The order here is the order callers get: the two entries that name no provider come
        // first, then each provider's entries stand together. One host reached over several
        // protocols has an entry for each, since the scheme is part of the address.
        return QList<DnsServerEntry>{
            {QStringLiteral("Local"), QStringLiteral("local")},
            {QStringLiteral("DHCP"), QStringLiteral("dhcp://auto")},

            {ali, QStringLiteral("udp://223.5.5.5")},
            {ali, QStringLiteral("udp://223.6.6.6")},
            {ali, QStringLiteral("tls://223.5.5.5")},
            {ali, QStringLiteral("tls://223.6.6.6")},
            {ali, QStringLiteral("tls://dns.alidns.com")},
            {ali, QStringLiteral("https://223.5.5.5/dns-query")},
            {ali, QStringLiteral("https://223.6.6.6/dns-query")},
            {ali, QStringLiteral("https://dns.alidns.com/dns-query")},
            {ali, QStringLiteral("udp://[2400:3200::1]")},

            {pod, QStringLiteral("tls://dot.pub")},
            {pod, QStringLiteral("tls://dns.pub")},
            {pod, QStringLiteral("https://1.12.12.12/dns-query")},
            {pod, QStringLiteral("https://120.53.53.53/dns-query")},
            {pod, QStringLiteral("https://doh.pub/dns-query")},
            {pod, QStringLiteral("udp://[2402:4e00::]")},

            {cf, QStringLiteral("udp://1.0.0.1")},
            {cf, QStringLiteral("udp://1.1.1.1")},
            {cf, QStringLiteral("tls://1.0.0.1")},
            {cf, QStringLiteral("tls://1.1.1.1")},
            {cf, QStringLiteral("https://1.0.0.1/dns-query")},
            {cf, QStringLiteral("https://1.1.1.1/dns-query")},
            {cf, QStringLiteral("https://cloudflare-dns.com/dns-query")},
            {cf, QStringLiteral("udp://[2606:4700:4700::1111]")},
            {cf, QStringLiteral("udp://[2606:4700:4700::1001]")},
            {cf, QStringLiteral("tls://[2606:4700:4700::1111]")},
            {cf, QStringLiteral("tls://[2606:4700:4700::1001]")},

            {google, QStringLiteral("udp://8.8.8.8")},
            {google, QStringLiteral("udp://8.8.4.4")},
            {google, QStringLiteral("tls://8.8.8.8")},
            {google, QStringLiteral("tls://8.8.4.4")},
            {google, QStringLiteral("https://8.8.8.8/dns-query")},
            {google, QStringLiteral("https://8.8.4.4/dns-query")},
            {google, QStringLiteral("https://dns.google/dns-query")},
            {google, QStringLiteral("h3://8.8.4.4/dns-query")},
            {google, QStringLiteral("h3://8.8.8.8/dns-query")},
            {google, QStringLiteral("udp://[2001:4860:4860::8888]")},

            {google, QStringLiteral("udp://[2001:4860:4860::8844]")},
            {google, QStringLiteral("tls://[2001:4860:4860::8888]")},
            {google, QStringLiteral("tls://[2001:4860:4860::8844]")},
            {open, QStringLiteral("udp://208.67.222.222")},
            {open, QStringLiteral("udp://208.67.220.220")},
            {adguard, QStringLiteral("udp://94.140.14.14")},
            {adguard, QStringLiteral("udp://94.140.15.15")},
            {adguard, QStringLiteral("udp://[2a10:50c0::ad1:ff]")},
            {adguard, QStringLiteral("udp://[2a10:50c0::ad2:ff]")},
            {adguard, QStringLiteral("quic://dns.adguard-dns.com")},
            {yandex, QStringLiteral("udp://77.88.8.8")},
            {yandex, QStringLiteral("udp://77.88.8.1")},
            // These two have always been stored without brackets; users' lists refer to them so.
            {yandex, QStringLiteral("udp://2a02:6b8::feed:0ff")},
            {yandex, QStringLiteral("udp://2a02:6b8:0:1::feed:0ff")},
            {yandex, QStringLiteral("udp://common.dot.dns.yandex.net")},
            {comodo, QStringLiteral("udp://8.26.56.26")},
            {comodo, QStringLiteral("udp://8.20.247.20")},
            {traffic, QStringLiteral("udp://180.184.1.1")},
            {traffic, QStringLiteral("udp://180.184.2.2")},
        };
    }();
    return servers;
}

bool BuiltinDnsServers::contains(const QString& url)
{
    // Compares the whole string exactly, with no normalising of case, scheme or port. "local" is
    // found because it is an address in the table, while "Local" is not, being only that entry's
    // label. A host given without its scheme is not found either.
    for (const DnsServerEntry& e : all())
        if (e.url == url)
            return true;
    return false;
}

#pragma once

#include <QList>
#include <QString>
#include <QStringList>
#include <memory>
#include <optional>

#include <nlohmann/json.hpp>

#include "foundation/json_utils.h"
#include "foundation/return_result.h"
#include "stores/setting_config_item_dns.h"

// Tags the configuration gives its own DNS servers; any other server is tagged by its address text.
namespace SingboxDNSTags {
inline constexpr QLatin1String kOutbound{"dns_outbound_out"};
inline constexpr QLatin1String kDirect{"dns_direct_out"};
inline constexpr QLatin1String kProxy{"dns_proxy_out"};
inline constexpr QLatin1String kResolver{"dns_resolver_out"};
inline constexpr QLatin1String kHosts{"dns_hosts_out"};
inline constexpr QLatin1String kBlock{"dns_block_out"};
inline constexpr QLatin1String kFakeip{"dns_fakeip_out"};
inline constexpr QLatin1String kLatencyTest{"dns_latency_test_tag"};
inline constexpr QLatin1String kLatencyTestResolver{"dns_latency_test_resolver_tag"};
// A proxied copy of a server is tagged with this prefix before its address text.
inline constexpr QLatin1String kDetourPrefix{"detour:"};
}  // namespace SingboxDNSTags

// The "domain_resolver" object: which DNS server resolves the host name of a server or outbound.
class SingboxDNSDomainResolver {
public:
    QString server;
    std::optional<QString> client_subnet;
    std::optional<qint64> rewrite_ttl;
    std::optional<QString> strategy;

    Json toJson() const;
};

// ---- DNS servers ----------------------------------------------------------------------------------

class SingboxDNSServerBaseOptions {
public:
    virtual ~SingboxDNSServerBaseOptions() = default;

    QString tag;

    virtual QString type() const = 0;
    // "tag", "type", then the keys of the member class.
    Json toJson() const;

protected:
    virtual void writeFields(Json& json) const = 0;
};

using SingboxDNSServerPtr = std::shared_ptr<SingboxDNSServerBaseOptions>;

class SingboxDNSServerConnectOptions : public SingboxDNSServerBaseOptions {
public:
    QString server;
    int server_port = 0;
    QString detour;
    std::optional<SingboxDNSDomainResolver> domain_resolver;

protected:
    void writeFields(Json& json) const override;
};

class SingboxDNSServerUDPOptions : public SingboxDNSServerConnectOptions {
public:
    QString type() const override { return QStringLiteral("udp"); }
};

class SingboxDNSServerTCPOptions : public SingboxDNSServerConnectOptions {
public:
    QString type() const override { return QStringLiteral("tcp"); }
};

class SingboxDNSServerTLSOptions : public SingboxDNSServerConnectOptions {
public:
    QString type() const override { return QStringLiteral("tls"); }
};

class SingboxDNSServerQuicOptions : public SingboxDNSServerConnectOptions {
public:
    QString type() const override { return QStringLiteral("quic"); }
};

class SingboxDNSServerHttpsOptions : public SingboxDNSServerConnectOptions {
public:
    QString path;

    QString type() const override { return QStringLiteral("https"); }

protected:
    void writeFields(Json& json) const override;
};

class SingboxDNSServerHttp3Options : public SingboxDNSServerHttpsOptions {
public:
    QString type() const override { return QStringLiteral("h3"); }
};

class SingboxDNSServerLocalOptions : public SingboxDNSServerBaseOptions {
public:
    std::optional<SingboxDNSDomainResolver> domain_resolver;

    QString type() const override { return QStringLiteral("local"); }

protected:
    void writeFields(Json& json) const override;
};

class SingboxDNSServerDHCPOptions : public SingboxDNSServerBaseOptions {
public:
    std::optional<SingboxDNSDomainResolver> domain_resolver;

    QString type() const override { return QStringLiteral("dhcp"); }

protected:
    void writeFields(Json& json) const override;
};

class SingboxDNSServerFakeipOptions : public SingboxDNSServerBaseOptions {
public:
    static constexpr QLatin1String kInet4Range{"198.20.0.0/15"};

    QString inet6_range;

    QString type() const override { return QStringLiteral("fakeip"); }

protected:
    void writeFields(Json& json) const override;
};

class SingboxDNSServerHostsOptions : public SingboxDNSServerBaseOptions {
public:
    // Host name to addresses, in table order.
    SettingConfigItemDNS::StaticIps predefined;

    QString type() const override { return QStringLiteral("hosts"); }

protected:
    void writeFields(Json& json) const override;
};

class SingboxDNSServerPredefinedOptions : public SingboxDNSServerBaseOptions {
public:
    static constexpr QLatin1String kRcode{"NOERROR"};

    QString type() const override { return QStringLiteral("predefined"); }

protected:
    void writeFields(Json& json) const override;
};

class SingboxDNSServerBatchOptions : public SingboxDNSServerBaseOptions {
public:
    // Tags of the member servers.
    QStringList servers;

    QString type() const override { return QStringLiteral("batch"); }

protected:
    void writeFields(Json& json) const override;
};

// ---- the "dns" section ----------------------------------------------------------------------------

class SingboxDNSClientOptions {
public:
    QString strategy = QStringLiteral("prefer_ipv4");
    std::optional<bool> independent_cache;
    std::optional<qint64> cache_capacity;

    Json toJson() const;

protected:
    void writeClientFields(Json& json) const;
};

class SingboxDNSOptions : public SingboxDNSClientOptions {
public:
    QString final;
    QList<SingboxDNSServerPtr> servers;
    // DNS rule objects, in match order.
    Json rules = Json::array();

    // "final", "servers", "rules", then the client options.
    Json toJson() const;
};

// Cleaning of the user's static address table before it becomes the "hosts" server.
class SingboxDNSStaticIps {
public:
    // Host names under the program's own web service never get a fixed answer.
    static constexpr QLatin1String kOwnServiceDomain{"zelvin.app"};

    // Drops every address text that is neither an IPv4 nor an IPv6 address.
    static void filterAddresses(SettingConfigItemDNS::StaticIps& table);
    // Drops entries without addresses and entries whose lower-cased host ends with `serviceDomain`.
    static void filterEntries(SettingConfigItemDNS::StaticIps& table,
                              const QString& serviceDomain = kOwnServiceDomain);
    // Both filters, in that order.
    static void clean(SettingConfigItemDNS::StaticIps& table);
};

// ---- DNS server addresses ---------------------------------------------------------------------------

// One address text ("udp://223.5.5.5", "tls://1.1.1.1:853", "https://1.1.1.1/dns-query", "dhcp://auto",
// "local", ...) as a server object; none when the text is not a DNS server address. An empty `detour`
// counts as none.
SingboxDNSServerPtr SingboxDNSTryParse(const QString& text, const std::optional<QString>& detour,
                                       const std::optional<SingboxDNSDomainResolver>& resolver);

// Every text in order, or the error "invalid dns server: " + the first text that is not an address.
ReturnResult<QList<SingboxDNSServerPtr>> SingboxDNSTryParseList(
    const QStringList& texts, const std::optional<QString>& detour,
    const std::optional<SingboxDNSDomainResolver>& resolver);

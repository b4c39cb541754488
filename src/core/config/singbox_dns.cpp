/*
 * Covers the DNS part of the configuration in both directions: address texts are parsed into typed
 * server objects, and those objects are written out as the "dns" section. Parsing picks a class by
 * URI scheme and fills in the default port, and the list form stops at the first text it cannot
 * use. Writing starts in the shared base, which adds the tag and type and then lets the concrete
 * class append its keys through writeFields. The static address table is filtered by separate
 * helpers, which edit it in place.
 */
#include "core/config/singbox_dns.h"

#include <nlohmann/json.hpp>

#include "foundation/network_utils.h"
#include "foundation/uri.h"

namespace {

// An unset resolver is written as null, so "domain_resolver" is present for each server class that
// has one.
Json resolverJson(const std::optional<SingboxDNSDomainResolver>& resolver)
{
    return resolver ? resolver->toJson() : Json(nullptr);
}

}  // namespace

Json SingboxDNSDomainResolver::toJson() const
{
    Json json = Json::object();
    json["server"] = server;
    if (client_subnet)
        json["client_subnet"] = *client_subnet;
    if (rewrite_ttl)
        json["rewrite_ttl"] = *rewrite_ttl;
    // Unlike the two optional keys above, "strategy" is written even when unset, as null.
    json["strategy"] = strategy ? Json(*strategy) : Json(nullptr);
    return json;
}

// Not virtual itself: the class-specific parts come from type() and writeFields(), so a new server
// class supplies those two and gets "tag" and "type" from here.
Json SingboxDNSServerBaseOptions::toJson() const
{
    Json json = Json::object();
    json["tag"] = tag;
    json["type"] = type();
    writeFields(json);
    return json;
}

void SingboxDNSServerConnectOptions::writeFields(Json& json) const
{
    json["server"] = server;
    json["server_port"] = server_port;
    if (!detour.isEmpty())
        json["detour"] = detour;
    json["domain_resolver"] = resolverJson(domain_resolver);
}

// The base call is needed because this override replaces the connection fields' writer; without it
// the server, port, detour and resolver would be lost. The HTTP/3 class inherits this version.
void SingboxDNSServerHttpsOptions::writeFields(Json& json) const
{
    SingboxDNSServerConnectOptions::writeFields(json);
    if (!path.isEmpty())
        json["path"] = path;
}

void SingboxDNSServerLocalOptions::writeFields(Json& json) const
{
    json["domain_resolver"] = resolverJson(domain_resolver);
}

void SingboxDNSServerDHCPOptions::writeFields(Json& json) const
{
    json["domain_resolver"] = resolverJson(domain_resolver);
}

void SingboxDNSServerFakeipOptions::writeFields(Json& json) const
{
    json["inet4_range"] = QString(kInet4Range);
    if (!inet6_range.isEmpty())
        json["inet6_range"] = inet6_range;
}

void SingboxDNSServerHostsOptions::writeFields(Json& json) const
{
    // An empty table leaves the "predefined" key out altogether rather than writing an empty
    // object.
    if (predefined.isEmpty())
        return;
    Json table = Json::object();
    for (const auto& [host, addresses] : predefined)
        table[JsonUtils::toStd(host)] = addresses;
    json["predefined"] = std::move(table);
}

void SingboxDNSServerPredefinedOptions::writeFields(Json& json) const
{
    json["rcode"] = QString(kRcode);
}

void SingboxDNSServerBatchOptions::writeFields(Json& json) const
{
    json["servers"] = servers;
}

void SingboxDNSClientOptions::writeClientFields(Json& json) const
{
    json["strategy"] = strategy;
    if (independent_cache)
        json["independent_cache"] = *independent_cache;
    if (cache_capacity)
        json["cache_capacity"] = *cache_capacity;
}

Json SingboxDNSClientOptions::toJson() const
{
    Json json = Json::object();
    writeClientFields(json);
    return json;
}

// Hides the base toJson rather than overriding it, so a call through a SingboxDNSClientOptions
// reference would write the client keys alone.
Json SingboxDNSOptions::toJson() const
{
    Json json = Json::object();
    json["final"] = final;
    Json list = Json::array();
    // Null pointers in the list are skipped, so they leave no null entry in "servers".
    for (const SingboxDNSServerPtr& server : servers)
        if (server)
            list.push_back(server->toJson());
    json["servers"] = std::move(list);
    // Anything but an array, such as a null value, is replaced by an empty array, so "rules" is
    // always a list.
    json["rules"] = rules.is_array() ? rules : Json::array();
    writeClientFields(json);
    return json;
}

// Edits the address lists only; a host whose addresses are all dropped stays in the table with an
// empty list.
void SingboxDNSStaticIps::filterAddresses(SettingConfigItemDNS::StaticIps& table)
{
    for (auto& entry : table)
        entry.second.removeIf(
            [](const QString& a) { return !NetworkUtils::isIpv4(a) && !NetworkUtils::isIpv6(a); });
}

void SingboxDNSStaticIps::filterEntries(SettingConfigItemDNS::StaticIps& table, const QString& serviceDomain)
{
    // The check for an empty domain matters because every string ends with the empty string:
    // without it, passing none would drop the whole table. Both sides are lower-cased, so
    // "API.Zelvin.App" matches the default domain.
    table.removeIf([&](const auto& entry) {
        return entry.second.isEmpty() ||
               (!serviceDomain.isEmpty() && entry.first.toLower().endsWith(serviceDomain.toLower()));
    });
}

void SingboxDNSStaticIps::clean(SettingConfigItemDNS::StaticIps& table)
{
    // The order counts: a host whose only address is "abc" has an empty list after the first step,
    // and the second step then removes it.
    filterAddresses(table);
    filterEntries(table);
}

namespace {

// Fills the fields common to all servers reached over the network. An IP literal is taken as it
// is, and a name whose escapes cannot be decoded falls back to its raw spelling.
template <typename T>
std::shared_ptr<T> connectServer(const QString& tag, const Uri& uri, int defaultPort, const QString& detour,
                                 const std::optional<SingboxDNSDomainResolver>& resolver)
{
    auto server = std::make_shared<T>();
    server->tag = tag;
    // The host as the text spells it: escapes written in a name are undone for the core.
    server->server = uri.hostIsIpLiteral() ? uri.host() : Uri::decode(uri.host()).value_or(uri.host());
    server->server_port = uri.portOrZero() != 0 ? uri.portOrZero() : defaultPort;
    server->detour = detour;
    server->domain_resolver = resolver;
    return server;
}

template <typename T>
std::shared_ptr<T> httpServer(const QString& tag, const Uri& uri, const QString& detour,
                              const std::optional<SingboxDNSDomainResolver>& resolver)
{
    auto server = connectServer<T>(tag, uri, 443, detour, resolver);
    server->path = uri.path();
    return server;
}

}  // namespace

SingboxDNSServerPtr SingboxDNSTryParse(const QString& text, const std::optional<QString>& detour,
                                       const std::optional<SingboxDNSDomainResolver>& resolver)
{
    // Matched before URI parsing, since this is a keyword and not an address. The detour plays no
    // part here, and the tag stays the plain text.
    if (text == QLatin1String("local")) {
        auto local = std::make_shared<SingboxDNSServerLocalOptions>();
        local->tag = text;
        local->domain_resolver = resolver;
        return local;
    }
    auto parsed = Uri::parse(text);
    if (!parsed)
        return nullptr;
    const QString detourTag = detour.value_or(QString());
    const QString tag = detourTag.isEmpty() ? text : SingboxDNSTags::kDetourPrefix + text;
    const QString scheme = parsed->scheme();

    // Handled ahead of the host check below, so a DHCP text is accepted whatever its host part.
    // Like "local", it ignores the detour.
    if (scheme == QLatin1String("dhcp")) {
        auto dhcp = std::make_shared<SingboxDNSServerDHCPOptions>();
        dhcp->tag = text;
        dhcp->domain_resolver = resolver;
        return dhcp;
    }
    // A bare IPv4 address is a plain UDP server, as people write one in a resolver list.
    if (scheme.isEmpty() && !parsed->hasAuthority() && NetworkUtils::isIpv4(text))
        parsed = Uri::parse(QLatin1String("//") + text);
    // Without a host the core would only refuse the whole configuration later.
    if (!parsed || parsed->host().isEmpty())
        return nullptr;
    const Uri& uri = *parsed;

    // The scheme is still empty for a bare address, which therefore ends up here as UDP on port
    // 53.
    if (scheme.isEmpty() || scheme == QLatin1String("udp"))
        return connectServer<SingboxDNSServerUDPOptions>(tag, uri, 53, detourTag, resolver);
    if (scheme == QLatin1String("tcp"))
        return connectServer<SingboxDNSServerTCPOptions>(tag, uri, 53, detourTag, resolver);
    if (scheme == QLatin1String("tls"))
        return connectServer<SingboxDNSServerTLSOptions>(tag, uri, 853, detourTag, resolver);
    if (scheme == QLatin1String("quic"))
        return connectServer<SingboxDNSServerQuicOptions>(tag, uri, 853, detourTag, resolver);
    if (scheme == QLatin1String("https"))
        return httpServer<SingboxDNSServerHttpsOptions>(tag, uri, detourTag, resolver);
    if (scheme == QLatin1String("h3"))
        return httpServer<SingboxDNSServerHttp3Options>(tag, uri, detourTag, resolver);
    // A scheme that matches none of the above is reported like any other unusable text, as a null
    // pointer.
    return nullptr;
}

ReturnResult<QList<SingboxDNSServerPtr>> SingboxDNSTryParseList(
    const QStringList& texts, const std::optional<QString>& detour,
    const std::optional<SingboxDNSDomainResolver>& resolver)
{
    QList<SingboxDNSServerPtr> servers;
    servers.reserve(texts.size());
    for (const QString& text : texts) {
        SingboxDNSServerPtr server = SingboxDNSTryParse(text, detour, resolver);
        // All or nothing: one bad text discards the servers parsed so far. An empty input list
        // succeeds with an empty result.
        if (!server)
            return ReturnResult<QList<SingboxDNSServerPtr>>::failure(QStringLiteral("invalid dns server: ") +
                                                                     text);
        servers.append(std::move(server));
    }
    return ReturnResult<QList<SingboxDNSServerPtr>>::success(std::move(servers));
}

/*
 * Builds the array of local entry points for the core from the saved settings: an optional TUN
 * device, then proxy ports on the loopback address, then ports open to the local network. Settings
 * are first turned into option objects, whose toJson() writes their own keys and then lets
 * writeListenFields() add the shared ones. The TUN step also keeps state between builds: the
 * addresses last found valid stay in two statics and stand in when a later setting cannot be used.
 * Nothing here locks those statics, so builds must not run at the same time.
 */
#include "core/config/builder_inbounds.h"

#include <nlohmann/json.hpp>

#include <chrono>

#include "foundation/conversions.h"
#include "foundation/log.h"
#include "foundation/network_utils.h"
#include "platform/tun_interface.h"
#include "stores/setting_manager.h"

namespace {

Json optionalList(const std::optional<QStringList>& list)
{
    return list ? Json(*list) : Json(nullptr);
}

// A TUN address setting: a plain address, or an address with "/" and a prefix length. A valid address
// becomes the current one; an empty or invalid setting keeps the current one with the default prefix.
QString tunAddress(const QString& setting, QString& current, bool (*isAddress)(const QString&),
                   int defaultPrefix, int minPrefix, int maxPrefix)
{
    int prefix = defaultPrefix;
    const QStringList parts = setting.split(QLatin1Char('/'));
    if (parts.size() == 1 && isAddress(setting)) {
        current = setting;
    } else if (parts.size() == 2 && isAddress(parts[0])) {
        current = parts[0];
        bool ok = false;
        const int parsed = parts[1].toInt(&ok);
        prefix = ok ? std::clamp(parsed, minPrefix, maxPrefix) : defaultPrefix;
    }
    return current + QLatin1Char('/') + QString::number(prefix);
}

SingboxInboundTunOptions tunInbound(SettingConfig& settings)
{
    const SettingConfigItemTUN& tun = settings.tun;
    SingboxInboundTunOptions options;
    options.interface_name = TunInterface::nameForProgram();
    const QString udpTimeout = DurationExtension::formatLikeDHMS(std::chrono::seconds(tun.udp_timeout));
    // The core refuses an empty duration; no value means its own default.
    if (!udpTimeout.isEmpty())
        options.udp_timeout = udpTimeout;

    static const QStringList stacks{QStringLiteral("mixed"), QStringLiteral("system"),
                                    QStringLiteral("gvisor")};
    // Novice mode and any stack name outside the list end up with "gvisor". The class's own
    // default "mixed" is therefore used only when the settings ask for it.
    options.stack = !settings.novice && stacks.contains(tun.stack) ? tun.stack : QStringLiteral("gvisor");

    // In novice mode these keep the class defaults: auto_route on, strict_route off, an empty
    // loopback address and no excluded routes, whatever the stored settings hold.
    if (!settings.novice) {
        options.auto_route = tun.auto_route;
        options.strict_route = tun.strict_route;
        options.loopback_address = tun.loopback_address;
        if (!tun.route_exclude_address.isEmpty())
            options.route_exclude_address = tun.route_exclude_address;
    }

    options.address.append(tunAddress(tun.ipv4_address, SingboxInboundTunOptions::ipv4Address,
                                      &NetworkUtils::isIpv4, 30, 24, 30));
    // The IPv6 address is second in the list and left out entirely for the IPv4-only strategy; the
    // remembered IPv6 address is then not updated either.
    if (settings.ip_strategy != IPStrategy::ipv4Only)
        options.address.append(tunAddress(tun.ipv6_address, SingboxInboundTunOptions::ipv6Address,
                                          &NetworkUtils::isIpv6, 126, 64, 126));

    // An MTU of 0 means "not set" and keeps kDefaultMtu. A negative one is copied here, but
    // toJson() replaces it with the same default.
    if (tun.mtu != 0)
        options.mtu = tun.mtu;
    return options;
}

std::optional<QList<SingboxInboundMixedUserOptions>> mixedUsers(const QString& username,
                                                                const QString& password)
{
    // An account needs both parts: a username with an empty password counts as no account, and the
    // inbound's "users" is then written as null.
    if (username.isEmpty() || password.isEmpty())
        return std::nullopt;
    return QList<SingboxInboundMixedUserOptions>{{username, password}};
}

Json mixedInbound(QLatin1String tag, const QString& listen, int port,
                  const std::optional<QList<SingboxInboundMixedUserOptions>>& users)
{
    // set_system_proxy keeps its default of false, and udp_timeout stays unset, so that key is
    // missing from the mixed inbounds.
    SingboxInboundMixedOptions options;
    options.tag = tag;
    options.listen = listen;
    options.listen_port = port;
    options.users = users;
    return options.toJson();
}

}  // namespace

// ---- option classes ---------------------------------------------------------------------------------

Json SingboxInboundOptions::toJson() const
{
    return Json::object();
}

void SingboxInboundListenOptions::writeListenFields(Json& json) const
{
    if (listen)
        json["listen"] = *listen;
    if (listen_port)
        json["listen_port"] = *listen_port;
    if (udp_timeout)
        json["udp_timeout"] = *udp_timeout;
    // The qualified call runs the base version and not the caller's override, which would call
    // back into this method without end. The base adds no keys at present; update() would
    // overwrite keys of the same name.
    json.update(SingboxInboundOptions::toJson());
}

Json SingboxInboundListenOptions::toJson() const
{
    Json json = Json::object();
    writeListenFields(json);
    return json;
}

// These initialisers can call the list functions because each list is a static local, built on its
// first call, so it does not matter that the functions are defined further down.
QString SingboxInboundTunOptions::ipv4Address = SingboxInboundTunOptions::privatev4Address().first();
QString SingboxInboundTunOptions::ipv6Address = SingboxInboundTunOptions::privatev6Address().first();

const QStringList& SingboxInboundTunOptions::privatev4Address()
{
    static const QStringList addresses{QStringLiteral("10.20.0.1"),  QStringLiteral("10.21.0.1"),
                                       QStringLiteral("10.22.0.1"),  QStringLiteral("172.20.0.1"),
                                       QStringLiteral("172.21.0.1"), QStringLiteral("172.22.0.1")};
    return addresses;
}

const QStringList& SingboxInboundTunOptions::privatev6Address()
{
    static const QStringList addresses{QStringLiteral("fdfe:dcba:9876::1"),
                                       QStringLiteral("fdfe:dcbb:9876::1"),
                                       QStringLiteral("fdfe:dcbc:9876::1")};
    return addresses;
}

void SingboxInboundTunOptions::resetAddressesForTest()
{
    ipv4Address = privatev4Address().first();
    ipv6Address = privatev6Address().first();
}

Json SingboxInboundTunOptions::toJson() const
{
    Json json = Json::object();
    json["type"] = "tun";
    json["tag"] = QString(SingboxInboundTags::kTun);
    json["interface_name"] = interface_name;
    json["address"] = address;
    // An unset list is written as null and its key stays, unlike the listen fields, whose keys are
    // left out when unset.
    json["route_exclude_address"] = optionalList(route_exclude_address);
    json["mtu"] = mtu > 0 ? mtu : kDefaultMtu;
    json["auto_route"] = auto_route;
    json["strict_route"] = strict_route;
    json["loopback_address"] = loopback_address;
    json["stack"] = stack;
    json["platform"] = platform ? *platform : Json(nullptr);
    json["include_package"] = optionalList(include_package);
    json["exclude_package"] = optionalList(exclude_package);
    writeListenFields(json);
    return json;
}

Json SingboxInboundMixedUserOptions::toJson() const
{
    Json json = Json::object();
    json["username"] = username;
    json["password"] = password;
    return json;
}

Json SingboxInboundMixedOptions::toJson() const
{
    Json json = Json::object();
    json["type"] = "mixed";
    json["tag"] = tag;
    json["set_system_proxy"] = set_system_proxy;
    if (users) {
        Json list = Json::array();
        for (const SingboxInboundMixedUserOptions& user : *users)
            list.push_back(user.toJson());
        json["users"] = std::move(list);
    } else {
        json["users"] = nullptr;
    }
    writeListenFields(json);
    return json;
}

// ---- the section --------------------------------------------------------------------------------------

Json SingboxConfigBuilder::inbounds(bool tunMode, SingboxExportType /*target*/)
{
    SettingConfig& settings = SettingManager::getConfig();
    const SettingConfigItemProxy& proxy = settings.proxy;
    Json list = Json::array();
    // The TUN inbound goes first. Building it is also what updates the remembered addresses, so a
    // build without TUN mode leaves them as they were.
    if (tunMode)
        list.push_back(tunInbound(settings).toJson());

    const QString loopback = QStringLiteral("127.0.0.1");
    const auto localUsers = mixedUsers(proxy.socks_local_username, proxy.socks_local_password);
    list.push_back(
        mixedInbound(SingboxInboundTags::kMixedDirect, loopback, proxy.mixed_direct_port, localUsers));
    list.push_back(
        mixedInbound(SingboxInboundTags::kMixedProxy, loopback, proxy.mixed_forword_port, localUsers));
    list.push_back(mixedInbound(SingboxInboundTags::kMixedRule, loopback, proxy.mixed_port, localUsers));

    // Shared with the whole network only behind its account: a password the locked keyring keeps back
    // would open it to everyone.
    if (proxy.getAllowAllInbounds() && SettingManager::sharePasswordUnavailable()) {
        // Only the two shared inbounds are dropped; the build goes on and returns the TUN and
        // loopback ones already in the list.
        Log::w(
            QStringLiteral("SingboxConfigBuilder.inbounds: the LAN share stays off while the keyring "
                           "holding its password is locked"));
    } else if (proxy.getAllowAllInbounds()) {
        const QString all = QStringLiteral("0.0.0.0");
        // The shared ports have their own account, separate from the loopback one. Only the
        // forwarding and rule ports have a shared twin; the direct port stays on loopback.
        const auto shareUsers = mixedUsers(proxy.socks_username, proxy.socks_password);
        list.push_back(mixedInbound(SingboxInboundTags::kMixedProxyNetShare, all,
                                    proxy.mixed_forword_net_share_port, shareUsers));
        list.push_back(mixedInbound(SingboxInboundTags::kMixedRuleNetShare, all, proxy.mixed_net_share_port,
                                    shareUsers));
    }
    return list;
}

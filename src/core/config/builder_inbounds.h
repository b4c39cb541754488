#pragma once

#include <QString>
#include <QStringList>
#include <optional>

#include <nlohmann/json.hpp>

#include "core/config/singbox_config.h"

#include "foundation/json_utils.h"

// Tags of the inbounds the rest of the program finds by name: the route rules, the system proxy (the
// rule port), the HTTP layer (the direct and forwarding ports) and the cluster server.
namespace SingboxInboundTags {
inline constexpr QLatin1String kTun{"tun_in"};
inline constexpr QLatin1String kMixedDirect{"mixed_in_direct"};
inline constexpr QLatin1String kMixedProxy{"mixed_in_proxy"};
inline constexpr QLatin1String kMixedRule{"mixed_in_rule"};
inline constexpr QLatin1String kMixedProxyNetShare{"mixed_in_proxy:netshare"};
inline constexpr QLatin1String kMixedRuleNetShare{"mixed_in_rule:netshare"};
}  // namespace SingboxInboundTags

class SingboxInboundOptions {
public:
    virtual ~SingboxInboundOptions() = default;
    virtual Json toJson() const;
};

class SingboxInboundListenOptions : public SingboxInboundOptions {
public:
    std::optional<QString> listen;
    std::optional<int> listen_port;
    // Duration text ("5m").
    std::optional<QString> udp_timeout;

    Json toJson() const override;

protected:
    // Each key only when set, then the base's keys.
    void writeListenFields(Json& json) const;
};

class SingboxInboundTunOptions : public SingboxInboundListenOptions {
public:
    static constexpr int kDefaultMtu = 4064;

    // The choices the TUN settings page offers.
    static const QStringList& privatev4Address();
    static const QStringList& privatev6Address();
    // The TUN addresses in use: the first private choice until a build finds a valid setting, then
    // the last valid one (a later invalid setting falls back to it).
    static QString ipv4Address;
    static QString ipv6Address;
    // Back to the first private choices.
    static void resetAddressesForTest();

    // The platform's rule (TunInterface), chosen by the build.
    QString interface_name;
    QStringList address;
    int mtu = kDefaultMtu;
    bool auto_route = true;
    bool strict_route = false;
    QString loopback_address;
    std::optional<QStringList> route_exclude_address;
    QString stack = QStringLiteral("mixed");
    std::optional<QStringList> include_package;
    std::optional<QStringList> exclude_package;
    std::optional<Json> platform;

    Json toJson() const override;
};

class SingboxInboundMixedUserOptions {
public:
    QString username;
    QString password;

    Json toJson() const;
};

class SingboxInboundMixedOptions : public SingboxInboundListenOptions {
public:
    QString tag;
    bool set_system_proxy = false;
    std::optional<QList<SingboxInboundMixedUserOptions>> users;

    Json toJson() const override;
};

namespace SingboxConfigBuilder {

// The "inbounds" array: "tun_in" in TUN mode, the three loopback mixed ports, and the two shared ones
// while the proxy is shared with the local network. Updates the TUN address statics.
Json inbounds(bool tunMode, SingboxExportType target);

}  // namespace SingboxConfigBuilder

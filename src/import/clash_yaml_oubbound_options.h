#pragma once

// The intermediate model every importer but the sing-box one describes a proxy server in, shaped like
// one map of a Clash profile's "proxies". An entry lives only while one proxy is converted.

#include <QString>
#include <nlohmann/json_fwd.hpp>
#include <optional>

#include "core/outbound/outbound_slot.h"
#include "foundation/json_utils.h"
#include "import/clash_yaml_protocols.h"

class YamlNode;

class ClashYamlOubboundOptions {
public:
    // Every creator starts these five as empty texts.
    QString name;
    // A short note the outbound carries for the server lists; no YAML key fills it.
    QString attach;
    QString type;
    QString server;
    QString port;
    // The profile's top-level value, copied into every entry by the Clash importer.
    std::optional<QString> globalClientFingerprint;
    // The tag of another outbound to dial through; no YAML key fills it.
    std::optional<QString> detour;

    // At most one is set: the one matching the final `type` (none for "snell" or an unknown type).
    OutboundSlot<ClashYamlOutboundHttpOptions> http;
    OutboundSlot<ClashYamlOutboundSocksOptions> socks;
    OutboundSlot<ClashYamlOutboundShadowsocksOptions> ss;
    OutboundSlot<ClashYamlOutboundShadowsocksROptions> ssr;
    OutboundSlot<ClashYamlOutboundVmessOptions> vmess;
    OutboundSlot<ClashYamlOutboundVlessOptions> vless;
    OutboundSlot<ClashYamlOutboundTrojanOptions> trojan;
    OutboundSlot<ClashYamlOutboundHysteriaOptions> hysteria;
    OutboundSlot<ClashYamlOutboundHysteria2Options> hysteria2;
    OutboundSlot<ClashYamlOutboundTuicOptions> tuic;
    OutboundSlot<ClashYamlOutboundWireguardOptions> wireguard;
    OutboundSlot<ClashYamlOutboundSSHOptions> ssh;
    OutboundSlot<ClashYamlOutboundAnyTlsOptions> anytls;
    OutboundSlot<ClashYamlOutboundMieruOptions> mieru;
    OutboundSlot<ClashYamlOutboundNaiveptions> naive;

    // Fills the entry from one proxy map; a missing or null map leaves it untouched. The aliases
    // "socks5", "hy", "hy2" and "wg" become "socks", "hysteria", "hysteria2" and "wireguard"; types are
    // compared exactly. Throws `TypeError` (key and kinds, never the value) at a value of a refused
    // kind; the caller drops the whole entry.
    void fromYaml(const YamlNode& map);

    // Emoji codes turned back into emoji, trimmed, and percent-decoded once when it holds a "%" (a text
    // that does not decode stays as it is).
    static QString emojiName(const QString& name);
};

// The short JSON reply a subscription server sends instead of a profile.
class ClashYamlError {
public:
    std::optional<qint64> ret;
    std::optional<QString> msg;

    // Null leaves both absent. Throws `TypeError` when "ret" is no integer or "msg" no text.
    void fromJson(const Json& mapOrNull);
    // Exactly "ret" and "msg", in that order, null when absent.
    Json toJson() const;
};

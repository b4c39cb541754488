#pragma once

#include <QString>
#include <QStringList>
#include <optional>

#include "core/outbound/outbound_slot.h"
#include "core/outbound/singbox_outbound_other_protocols.h"
#include "core/outbound/singbox_outbound_server_options.h"
#include "core/outbound/singbox_outbound_stream_protocols.h"

// The supported protocols; each value's name is its "type" text. The order is the one in which types
// are compared.
enum class SingboxOutboundType {
    shadowsocks,
    shadowsocksr,
    shadowtls,
    vmess,
    vless,
    trojan,
    socks,
    http,
    hysteria,
    hysteria2,
    wireguard,
    tuic,
    tor,
    ssh,
    anytls,
    mieru,
    naive,
};

QString toText(SingboxOutboundType type);
SingboxOutboundType fromText(const QString& text, SingboxOutboundType fallback);

namespace SingboxOutboundTypes {
// Exact match, case included.
std::optional<SingboxOutboundType> fromText(const QString& text);
// The seventeen type texts in enumeration order.
QStringList getNames();
}  // namespace SingboxOutboundTypes

// One outbound of the core's configuration in its flat JSON form: the root keys, the dialer keys and
// the keys of the one protocol slot that matches "type".
//
// `fromJson` throws `TypeError` at the first key whose value has the wrong JSON type; fields read
// before it keep their values. The caller that owns the read (the server editor) catches it.
class SingboxOutboundOptions {
public:
    QString tag;
    QString type;
    QString server;
    qint64 serverPort = 0;
    // Shown beside the server in lists; removed by the configuration builder before the core sees it.
    QString attach;
    std::optional<SingboxOutboundDialerOptions> dialer;

    OutboundSlot<SingboxOutboundSocksOptions> socks;
    OutboundSlot<SingboxOutboundHTTPOptions> http;
    OutboundSlot<SingboxOutboundShadowsocksOptions> shadowsocks;
    OutboundSlot<SingboxOutboundShadowsocksROptions> shadowsocksr;
    OutboundSlot<SingboxOutboundShadowTLSOptions> shadowtls;
    OutboundSlot<SingboxOutboundHysteriaOptions> hysteria;
    OutboundSlot<SingboxOutboundHysteria2Options> hysteria2;
    OutboundSlot<SingboxOutboundTrojanOptions> trojan;
    OutboundSlot<SingboxOutboundVLESSOptions> vless;
    OutboundSlot<SingboxOutboundVMessOptions> vmess;
    OutboundSlot<SingboxOutboundWireGuardOptions> wireguard;
    OutboundSlot<SingboxOutboundTUICOptions> tuic;
    OutboundSlot<SingboxOutboundTorOptions> tor;
    OutboundSlot<SingboxOutboundSSHOptions> ssh;
    OutboundSlot<SingboxOutboundAnyTlsOptions> anytls;
    OutboundSlot<SingboxOutboundMieruOptions> mieru;
    OutboundSlot<SingboxOutboundNaiveOptions> naive;

    // Null leaves the record unchanged; a value that is not a map fails.
    void fromJson(const Json& mapOrNull);
    // Also mirrors the protocol object's server and port into `server` and `serverPort`.
    Json toJson();
    // What `toJson` gives, printed compact into `out` without making the map; mirrors the same way.
    void printJson(CompactObject& out);
    // The map to store in place of `stored`, the map this record was read from (and then edited): the
    // record's keys as `toJson` writes them, and every key of `stored` that the records do not know
    // kept with its value and in its place, inside nested objects too.
    Json toJsonOver(const Json& stored);
    // The key of the first value the core cannot take: a port outside 1 to 65535, a negative number,
    // size or interval. None when every value may reach the core.
    std::optional<QString> firstValueOutOfRange() const;
    // True when the type is one of the seventeen type texts.
    bool isValid() const;
};

#include "core/outbound/singbox_outbound_options.h"

#include "foundation/enum_table.h"

#include <nlohmann/json.hpp>

using namespace OutboundJson;

namespace {

using Type = SingboxOutboundType;
constexpr auto kTypeNames = enumTable<Type>({
    {Type::shadowsocks, "shadowsocks"},
    {Type::shadowsocksr, "shadowsocksr"},
    {Type::shadowtls, "shadowtls"},
    {Type::vmess, "vmess"},
    {Type::vless, "vless"},
    {Type::trojan, "trojan"},
    {Type::socks, "socks"},
    {Type::http, "http"},
    {Type::hysteria, "hysteria"},
    {Type::hysteria2, "hysteria2"},
    {Type::wireguard, "wireguard"},
    {Type::tuic, "tuic"},
    {Type::tor, "tor"},
    {Type::ssh, "ssh"},
    {Type::anytls, "anytls"},
    {Type::mieru, "mieru"},
    {Type::naive, "naive"},
});

template <typename T>
void mergeSlot(Json& out, const OutboundSlot<T>& slot, QString& server, qint64& serverPort)
{
    if (!slot)
        return;
    merge(out, slot->toJson());
    server = slot->server.value_or(QString());
    serverPort = slot->serverPort.value_or(0);
}

}  // namespace

QString toText(SingboxOutboundType type)
{
    return kTypeNames.toText(type);
}

SingboxOutboundType fromText(const QString& text, SingboxOutboundType fallback)
{
    return kTypeNames.fromText(text, fallback);
}

std::optional<SingboxOutboundType> SingboxOutboundTypes::fromText(const QString& text)
{
    return kTypeNames.find(text);
}

QStringList SingboxOutboundTypes::getNames()
{
    return kTypeNames.texts();
}

void SingboxOutboundOptions::fromJson(const Json& mapOrNull)
{
    if (mapOrNull.is_null())
        return;
    if (!mapOrNull.is_object())
        throw TypeError::at(QString(), QStringLiteral("a map"), mapOrNull);
    const Json& map = mapOrNull;
    readTextOrEmpty(map, "server", server);
    std::optional<qint64> port;
    readInt(map, "server_port", port);
    serverPort = port.value_or(0);
    readTextOrEmpty(map, "tag", tag);
    readTextOrEmpty(map, "type", type);
    readTextOrEmpty(map, "attach", attach);
    dialer = SingboxOutboundDialerOptions::fromJsonStatic(map);

    const auto kind = SingboxOutboundTypes::fromText(type);
    if (!kind)
        return;
    switch (*kind) {
        case SingboxOutboundType::shadowsocks:
            shadowsocks = SingboxOutboundShadowsocksOptions::fromJsonStatic(map);
            break;
        case SingboxOutboundType::shadowsocksr:
            shadowsocksr = SingboxOutboundShadowsocksROptions::fromJsonStatic(map);
            break;
        case SingboxOutboundType::shadowtls:
            shadowtls = SingboxOutboundShadowTLSOptions::fromJsonStatic(map);
            break;
        case SingboxOutboundType::vmess:
            vmess = SingboxOutboundVMessOptions::fromJsonStatic(map);
            break;
        case SingboxOutboundType::vless:
            vless = SingboxOutboundVLESSOptions::fromJsonStatic(map);
            break;
        case SingboxOutboundType::trojan:
            trojan = SingboxOutboundTrojanOptions::fromJsonStatic(map);
            break;
        case SingboxOutboundType::socks:
            socks = SingboxOutboundSocksOptions::fromJsonStatic(map);
            break;
        case SingboxOutboundType::http:
            http = SingboxOutboundHTTPOptions::fromJsonStatic(map);
            break;
        case SingboxOutboundType::hysteria:
            hysteria = SingboxOutboundHysteriaOptions::fromJsonStatic(map);
            break;
        case SingboxOutboundType::hysteria2:
            hysteria2 = SingboxOutboundHysteria2Options::fromJsonStatic(map);
            break;
        case SingboxOutboundType::wireguard:
            wireguard = SingboxOutboundWireGuardOptions::fromJsonStatic(map);
            break;
        case SingboxOutboundType::tuic:
            tuic = SingboxOutboundTUICOptions::fromJsonStatic(map);
            break;
        case SingboxOutboundType::tor:
            tor = SingboxOutboundTorOptions::fromJsonStatic(map);
            break;
        case SingboxOutboundType::ssh:
            ssh = SingboxOutboundSSHOptions::fromJsonStatic(map);
            break;
        case SingboxOutboundType::anytls:
            anytls = SingboxOutboundAnyTlsOptions::fromJsonStatic(map);
            break;
        case SingboxOutboundType::mieru:
            mieru = SingboxOutboundMieruOptions::fromJsonStatic(map);
            break;
        case SingboxOutboundType::naive:
            naive = SingboxOutboundNaiveOptions::fromJsonStatic(map);
            break;
    }
}

Json SingboxOutboundOptions::toJson()
{
    Json out = Json::object();
    writeAlways(out, "server", server);
    out["server_port"] = serverPort;
    writeAlways(out, "tag", tag);
    writeAlways(out, "type", type);
    writeAlways(out, "attach", attach);
    if (dialer)
        merge(out, dialer->toJson());
    mergeSlot(out, socks, server, serverPort);
    mergeSlot(out, http, server, serverPort);
    mergeSlot(out, shadowsocks, server, serverPort);
    mergeSlot(out, shadowsocksr, server, serverPort);
    mergeSlot(out, shadowtls, server, serverPort);
    mergeSlot(out, hysteria, server, serverPort);
    mergeSlot(out, hysteria2, server, serverPort);
    mergeSlot(out, trojan, server, serverPort);
    mergeSlot(out, vless, server, serverPort);
    mergeSlot(out, vmess, server, serverPort);
    mergeSlot(out, wireguard, server, serverPort);
    mergeSlot(out, tuic, server, serverPort);
    mergeSlot(out, tor, server, serverPort);
    mergeSlot(out, ssh, server, serverPort);
    mergeSlot(out, anytls, server, serverPort);
    mergeSlot(out, mieru, server, serverPort);
    mergeSlot(out, naive, server, serverPort);
    return out;
}

bool SingboxOutboundOptions::isValid() const
{
    return SingboxOutboundTypes::fromText(type).has_value();
}

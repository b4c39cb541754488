#include "stores/proxy_config.h"

#include "stores/store_json_reader.h"

#include <QHash>
#include <nlohmann/json.hpp>

std::optional<QString> ProxyConfig::fromJson(Json map)
{
    using namespace StoreJsonReader;
    ProxyConfig read;
    auto error = guarded([&] {
        if (!map.is_null() && !map.is_object())
            fail("server", "a map", map);
        read.type_ = text(map, "type");
        read.tag_ = text(map, "tag");
        read.server_ = text(map, "server");
        read.server_port_ = integer(map, "server_port");
        read.groupid_ = text(map, "groupid");
        read.attach_ = text(map, "attach");
        read.latency_ = text(map, "latency");
        read.outlet_ip_ = text(map, "outlet_ip");
        read.outlet_region_ = text(map, "outlet_region");
    });
    if (error)
        return error;
    if (map.is_null())
        return std::nullopt;
    read.index_ = index_;
    read.raw_ = std::make_shared<Json>(std::move(map));
    *this = std::move(read);
    return std::nullopt;
}

Json ProxyConfig::toJson() const
{
    Json out = Json::object();
    out["groupid"] = groupid_;
    out["attach"] = attach_;
    out["latency"] = latency_;
    out["outlet_ip"] = outlet_ip_;
    out["outlet_region"] = outlet_region_;
    if (!raw_) {
        out["type"] = type_;
        out["tag"] = tag_;
        return out;
    }
    // An ordered map keeps a replaced key at its first position, so the own keys stay in front.
    for (auto it = raw_->begin(); it != raw_->end(); ++it)
        out[it.key()] = it.value();
    return out;
}

std::shared_ptr<ProxyConfig> ProxyConfig::clone() const
{
    return std::make_shared<ProxyConfig>(*this);
}

bool ProxyConfig::isSame(const ProxyConfig& other) const
{
    return groupid_ == other.groupid_ && type_ == other.type_ && tag_ == other.tag_ &&
           server_ == other.server_ && server_port_ == other.server_port_;
}

quint64 ProxyConfig::hashCode() const
{
    quint64 h = 17;
    h = h * 37 + quint64(qHash(groupid_));
    h = h * 37 + quint64(qHash(type_));
    h = h * 37 + quint64(qHash(tag_));
    h = h * 37 + quint64(qHash(server_));
    h = h * 37 + quint64(server_port_);
    return h;
}

QString ProxyConfig::getShowType() const
{
    static const QHash<QString, QString> labels = {
        {QStringLiteral("shadowsocks"), QStringLiteral("ss")},
        {QStringLiteral("shadowsocksr"), QStringLiteral("ssr")},
        {QStringLiteral("shadowtls"), QStringLiteral("s-tls")},
        {QStringLiteral("wireguard"), QStringLiteral("wg")},
        {QStringLiteral("hysteria"), QStringLiteral("hy")},
        {QStringLiteral("hysteria2"), QStringLiteral("hy2")},
    };
    return labels.value(type_, type_);
}

void ProxyConfig::setRawKey(const char* key, const Json& value)
{
    if (raw_)
        (*raw_)[key] = value;
}

void ProxyConfig::setType(const QString& value)
{
    type_ = value;
    setRawKey("type", value);
}

void ProxyConfig::setTag(const QString& value)
{
    tag_ = value;
    setRawKey("tag", value);
}

void ProxyConfig::setServer(const QString& value)
{
    server_ = value;
    setRawKey("server", value);
}

void ProxyConfig::setServerPort(qint64 value)
{
    server_port_ = value;
    setRawKey("server_port", value);
}

void ProxyConfig::setGroupid(const QString& value)
{
    groupid_ = value;
    setRawKey("groupid", value);
}

void ProxyConfig::setAttach(const QString& value)
{
    attach_ = value;
    setRawKey("attach", value);
}

void ProxyConfig::setLatency(const QString& value)
{
    latency_ = value;
    setRawKey("latency", value);
}

void ProxyConfig::setOutletIp(const QString& value)
{
    outlet_ip_ = value;
    setRawKey("outlet_ip", value);
}

void ProxyConfig::setOutletRegion(const QString& value)
{
    outlet_region_ = value;
    setRawKey("outlet_region", value);
}

size_t qHash(const ProxyConfig& config, size_t seed)
{
    return size_t(config.hashCode()) ^ seed;
}

#include "stores/proxy_config.h"

#include "foundation/json_record.h"
#include "foundation/json_whole_number.h"

#include <QHash>

// The own keys come first when written; "type" and "tag" only for a record without a raw map, whose
// keys (server and port among them) follow in their order.
struct ProxyConfigFields {
    using P = ProxyConfig;

    static void writeWithoutRaw(Json& out, const char* key, const P& r, const QString& value)
    {
        if (!r.raw_)
            out[key] = JsonRecord::fromText(value);
    }

    static const auto& fields()
    {
        using namespace JsonRecord;
        static const auto t = table<P>(
            field("groupid", &P::groupid_), field("attach", &P::attach_), field("latency", &P::latency_),
            field("outlet_ip", &P::outlet_ip_), field("outlet_region", &P::outlet_region_),
            custom<P>("type", readValue<&P::type_, Absent::clear>,
                      [](Json& out, const char* key, const P& r) { writeWithoutRaw(out, key, r, r.type_); }),
            custom<P>("tag", readValue<&P::tag_, Absent::clear>,
                      [](Json& out, const char* key, const P& r) { writeWithoutRaw(out, key, r, r.tag_); }),
            field("server", &P::server_, Write::never),
            // Outbounds converted by other programs may carry the port as 443.0, the same whole number.
            custom<P>(
                "server_port",
                [](const Json* v, const char* key, P& r) { r.server_port_ = v ? wholeInteger(*v, key) : 0; },
                nullptr));
        return t;
    }
};

void ProxyConfig::fromJson(const Json& map)
{
    fromJson(Json(map));
}

void ProxyConfig::fromJson(Json&& map)
{
    if (map.is_null())
        return;
    JsonRecord::object(map, "server");
    ProxyConfig read;
    JsonRecord::read(map, read, ProxyConfigFields::fields());
    read.index_ = index_;
    read.raw_ = std::make_shared<Json>(std::move(map));
    *this = std::move(read);
}

Json ProxyConfig::toJson() const
{
    Json out = JsonRecord::write(*this, ProxyConfigFields::fields());
    if (!raw_)
        return out;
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

void ProxyConfig::setOptionalRawKey(const char* key, const Json& value, bool empty)
{
    if (raw_ && (!empty || raw_->contains(key)))
        (*raw_)[key] = value;
}

void ProxyConfig::setServer(const QString& value)
{
    server_ = value;
    setOptionalRawKey("server", value, value.isEmpty());
}

void ProxyConfig::setServerPort(qint64 value)
{
    server_port_ = value;
    setOptionalRawKey("server_port", value, value == 0);
}

void ProxyConfig::convertLoaded(const QString& type, const QString& groupid, const QString& tag)
{
    type_ = type;
    groupid_ = groupid;
    tag_ = tag;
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

#include "import/wireguard_conf_utils.h"

#include <nlohmann/json.hpp>
#include <optional>

#include "foundation/fnv1a.h"
#include "foundation/network_utils.h"
#include "foundation/type_error.h"
#include "import/clash_to_singbox.h"
#include "import/clash_to_singbox_import.h"
#include "stores/server_config.h"

namespace {

QString wgValue(const ConfParser::Section& section, const char* key)
{
    return section.value(QString::fromLatin1(key));
}

ReturnResult<bool> wgAnswer(bool formatMatched, const std::optional<QString>& error)
{
    ReturnResult<bool> result;
    result.formatMatched = formatMatched;
    if (error)
        result.error = ReturnResultError{*error};
    else
        result.data = true;
    return result;
}

// An endpoint may bracket an IPv6 address to set it off from the port; the server is the address.
QString wgEndpointHost(const QString& host)
{
    if (host.size() > 2 && host.startsWith(QLatin1Char('[')) && host.endsWith(QLatin1Char(']')))
        return host.mid(1, host.size() - 2);
    return host;
}

ClashYamlOubboundOptions wgEntry(const QString& content, const ConfParser::Section& iface,
                                 const ConfParser::Section& peer, const QString& endpoint, qsizetype colon)
{
    ClashYamlOubboundOptions entry;
    entry.type = QStringLiteral("wireguard");
    entry.name = WireguardConfUtils::serverName(content);
    entry.server = wgEndpointHost(endpoint.left(colon).trimmed());
    entry.port = endpoint.mid(colon + 1).trimmed();

    ClashYamlOutboundWireguardOptions& wg = entry.wireguard.emplace();
    wg.privateKey = wgValue(iface, "PrivateKey").trimmed();
    wg.publicKey = wgValue(peer, "PublicKey").trimmed();
    wg.preSharedKey = wgValue(peer, "PresharedKey").trimmed();
    for (const QString& piece : wgValue(iface, "Address").split(QLatin1Char(','))) {
        const QString address = piece.trimmed();
        if (!wg.ip && NetworkUtils::isIpv4WithMask(address))
            wg.ip = address;
        else if (!wg.ipv6 && NetworkUtils::isIpv6WithMask(address))
            wg.ipv6 = address;
    }
    const auto mtu = iface.constFind(QStringLiteral("MTU"));
    if (mtu != iface.constEnd()) {
        bool parsed = false;
        const qint64 value = mtu->toLongLong(&parsed, 10);
        if (parsed)
            wg.mtu = value;
    }
    return entry;
}

}  // namespace

ConfParser::Sections ConfParser::parse(const QString& text)
{
    Sections sections;
    std::optional<QString> openName;
    Section open;
    auto store = [&] {
        if (openName && !openName->isEmpty())
            sections.insert(*openName, open);
    };
    for (const QString& raw : text.split(QLatin1Char('\n'))) {
        const QString line = raw.trimmed();
        if (line.isEmpty() || line.startsWith(QLatin1Char('#')))
            continue;
        if (line.size() >= 2 && line.startsWith(QLatin1Char('[')) && line.endsWith(QLatin1Char(']'))) {
            store();
            openName = line.mid(1, line.size() - 2);
            open.clear();
            continue;
        }
        const qsizetype eq = line.indexOf(QLatin1Char('='));
        if (eq <= 0 || !openName)
            continue;
        open.insert(line.left(eq).trimmed(), line.mid(eq + 1).trimmed());
    }
    store();
    return sections;
}

QString WireguardConfUtils::serverName(const QString& content)
{
    return QStringLiteral("wireguard:") + QString::number(Fnv1a::hash64(content.toUtf8()));
}

ReturnResult<bool> WireguardConfUtils::tryConvert(const QString& content, ServerConfigGroupItem& group,
                                                  TransExceptionAndUnsupport& problems)
{
    TagGen tags = ClashToSingboxImport::tagGenOf(group);
    const ConfParser::Sections sections = ConfParser::parse(content);
    const auto iface = sections.constFind(QStringLiteral("Interface"));
    const auto peer = sections.constFind(QStringLiteral("Peer"));
    if (iface == sections.constEnd() || peer == sections.constEnd())
        return wgAnswer(false, QStringLiteral("wg: unknown format"));

    const QString endpoint = wgValue(*peer, "Endpoint");
    if (wgValue(*iface, "PrivateKey").isEmpty() || wgValue(*iface, "Address").isEmpty() ||
        endpoint.isEmpty() || wgValue(*peer, "PublicKey").isEmpty())
        return wgAnswer(true, QStringLiteral("wg: invalid format"));
    const qsizetype colon = endpoint.lastIndexOf(QLatin1Char(':'));
    if (colon <= 0)
        return wgAnswer(true, QStringLiteral("wg: invalid Endpoint format"));

    ClashYamlOubboundOptions entry = wgEntry(content, *iface, *peer, endpoint, colon);
    SingboxOutboundOptions outbound;
    if (auto error = ClashToSingbox::convert(entry, outbound)) {
        problems.addUnsupport(content, error->message);
        return wgAnswer(true, error->message);
    }
    try {
        ClashToSingboxImport::appendServer(group, tags, outbound);
    } catch (const TypeError& e) {
        problems.addException(content, e.text());
        return wgAnswer(true, e.text());
    }
    return wgAnswer(true, std::nullopt);
}

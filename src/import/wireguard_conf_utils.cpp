#include "import/wireguard_conf_utils.h"

#include <algorithm>
#include <nlohmann/json.hpp>
#include <optional>

#include <QFileInfo>
#include <QRegularExpression>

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

// The whole number a value begins with, as the tunnel tools read one: "25" of "25 # seconds" or of a
// value a drawn frame is glued to; nothing when it begins otherwise.
std::optional<qint64> wgLeadingNumber(const QString& value)
{
    qsizetype digits = 0;
    while (digits < value.size() && digits < 10 && value.at(digits) >= QLatin1Char('0') &&
           value.at(digits) <= QLatin1Char('9'))
        ++digits;
    if (digits == 0)
        return std::nullopt;
    return value.left(digits).toLongLong();
}

// A number of 1 to 65535 (seconds of "PersistentKeepalive", a "ListenPort"); "off", 0 and anything
// else leave it unset.
std::optional<qint64> wgShort(const ConfParser::Section& section, const char* key)
{
    const std::optional<qint64> number = wgLeadingNumber(wgValue(section, key));
    if (!number || *number < 1 || *number > 65535)
        return std::nullopt;
    return number;
}

// "AllowedIPs": the prefixes the library can read; an address without its length is a host. A piece
// of another form is left out rather than failing the whole core at its start.
std::optional<QStringList> wgAllowedIps(const ConfParser::Section& peer)
{
    QStringList prefixes;
    for (const QString& piece : wgValue(peer, "AllowedIPs").split(QLatin1Char(','))) {
        const QString prefix = piece.trimmed();
        if (NetworkUtils::isIpv4WithMask(prefix))
            prefixes << (prefix.contains(QLatin1Char('/')) ? prefix : prefix + QStringLiteral("/32"));
        else if (NetworkUtils::isIpv6WithMask(prefix))
            prefixes << (prefix.contains(QLatin1Char('/')) ? prefix : prefix + QStringLiteral("/128"));
    }
    if (prefixes.isEmpty())
        return std::nullopt;
    return prefixes;
}

ClashYamlOubboundOptions wgEntry(const QString& name, const ConfParser::Section& iface,
                                 const ConfParser::Section& peer, const QString& endpoint, qsizetype colon)
{
    ClashYamlOubboundOptions entry;
    entry.type = QStringLiteral("wireguard");
    entry.name = name;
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
    wg.persistentKeepalive = wgShort(peer, "PersistentKeepalive");
    wg.listenPort = wgShort(iface, "ListenPort");
    wg.allowedIps = wgAllowedIps(peer);
    return entry;
}

}  // namespace

ConfParser::Sections ConfParser::parse(const QString& text)
{
    Sections sections;
    for (auto& [name, section] : parseInOrder(text))
        sections.insert(name, section);
    return sections;
}

QList<std::pair<QString, ConfParser::Section>> ConfParser::parseInOrder(const QString& text)
{
    QList<std::pair<QString, Section>> sections;
    std::optional<QString> openName;
    Section open;
    auto store = [&] {
        if (openName && !openName->isEmpty())
            sections.append({*openName, open});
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

QString WireguardConfUtils::serverName(const QString& sourceName, const QString& peerComment,
                                       const QString& endpoint, qsizetype peerCount)
{
    // A file of one tunnel is named as the user named the file; several peers need their own names.
    const QString file = QFileInfo(sourceName).completeBaseName().trimmed();
    if (peerCount == 1 && !file.isEmpty())
        return file;
    if (!peerComment.isEmpty())
        return peerComment;
    const qsizetype colon = endpoint.lastIndexOf(QLatin1Char(':'));
    if (colon <= 0)
        return endpoint.trimmed();
    return endpoint.left(colon).trimmed() + QLatin1Char(':') + endpoint.mid(colon + 1).trimmed();
}

QStringList WireguardConfUtils::peerComments(const QString& text)
{
    static const QRegularExpression labelled(
        QStringLiteral("^(?:name|friendly ?name|peer|client|device)\\s*[=:]\\s*(.+)$"),
        QRegularExpression::CaseInsensitiveOption);
    const auto commentText = [](const QString& line) {
        QString text = line;
        while (text.startsWith(QLatin1Char('#')))
            text.remove(0, 1);
        text = text.trimmed();
        if (const QRegularExpressionMatch m = labelled.match(text); m.hasMatch())
            text = m.captured(1).trimmed();
        // A name, not a paragraph.
        return text.left(64).trimmed();
    };
    QStringList comments;
    QString above;
    bool inPeer = false;
    bool peerNamed = false;
    for (const QString& raw : text.split(QLatin1Char('\n'))) {
        const QString line = raw.trimmed();
        if (line.startsWith(QLatin1Char('#'))) {
            const QString comment = commentText(line);
            if (inPeer && !peerNamed && !comment.isEmpty()) {
                comments.last() = comment;
                peerNamed = true;
            }
            if (!inPeer || peerNamed)
                above = comment;
            continue;
        }
        if (line.size() >= 2 && line.startsWith(QLatin1Char('[')) && line.endsWith(QLatin1Char(']'))) {
            inPeer = line == QLatin1String("[Peer]");
            peerNamed = false;
            if (inPeer)
                comments.append(above);
            above.clear();
            continue;
        }
        if (!line.isEmpty()) {
            // A comment names the section after it only when nothing stands between them.
            above.clear();
            if (inPeer)
                peerNamed = true;
        }
    }
    return comments;
}

namespace {

struct WgConfiguration {
    ConfParser::Section iface;
    QList<ConfParser::Section> peers;
};

// The server of one peer, appended to the profile; the reason when the peer gives none.
std::optional<QString> wgAppendPeer(const QString& name, const ConfParser::Section& iface,
                                    const ConfParser::Section& peer, ServerConfigGroupItem& group,
                                    TagGen& tags, TransExceptionAndUnsupport& problems, const QString& item)
{
    const QString endpoint = wgValue(peer, "Endpoint");
    if (wgValue(iface, "PrivateKey").isEmpty() || wgValue(iface, "Address").isEmpty() || endpoint.isEmpty() ||
        wgValue(peer, "PublicKey").isEmpty())
        return QStringLiteral("wg: invalid format");
    const qsizetype colon = endpoint.lastIndexOf(QLatin1Char(':'));
    if (colon <= 0)
        return QStringLiteral("wg: invalid Endpoint format");

    ClashYamlOubboundOptions entry = wgEntry(name, iface, peer, endpoint, colon);
    SingboxOutboundOptions outbound;
    if (auto error = ClashToSingbox::convertForImport(entry, outbound)) {
        problems.addUnsupport(item, error->message, name);
        return error->message;
    }
    try {
        ClashToSingboxImport::appendServer(group, tags, outbound);
    } catch (const TypeError& e) {
        problems.addException(item, e.text(), name);
        return e.text();
    }
    return std::nullopt;
}

}  // namespace

ReturnResult<bool> WireguardConfUtils::tryConvert(const QString& content, ServerConfigGroupItem& group,
                                                  TransExceptionAndUnsupport& problems,
                                                  const QString& sourceName)
{
    TagGen tags = ClashToSingboxImport::tagGenOf(group);
    // Each "Interface" opens a configuration; the "Peer" sections after it are its peers, and those
    // written before the first one belong to that first one.
    QList<WgConfiguration> configurations;
    QList<ConfParser::Section> leading;
    qsizetype peerCount = 0;
    for (const auto& [name, section] : ConfParser::parseInOrder(content)) {
        if (name == QLatin1String("Interface")) {
            configurations.append(
                {section, configurations.isEmpty() ? leading : QList<ConfParser::Section>()});
        } else if (name == QLatin1String("Peer")) {
            (configurations.isEmpty() ? leading : configurations.last().peers).append(section);
            ++peerCount;
        }
    }
    // A tunnel of its own (its private key) without any peer is still this format: it is left out by
    // name below rather than passed on to the other formats, which would not say why nothing came.
    const bool ownTunnel = std::any_of(configurations.cbegin(), configurations.cend(), [](const auto& c) {
        return !wgValue(c.iface, "PrivateKey").trimmed().isEmpty();
    });
    if (configurations.isEmpty() || (peerCount == 0 && !ownTunnel))
        return wgAnswer(false, QStringLiteral("wg: unknown format"));

    std::optional<QString> firstError;
    qsizetype added = 0;
    // The peers in the order of the text, as the comments are; the leading ones went first.
    const QStringList comments = peerComments(content);
    qsizetype peerIndex = 0;
    for (const WgConfiguration& configuration : configurations) {
        // A tunnel with nowhere to go is left out by name (its address), never without a word.
        if (configuration.peers.isEmpty()) {
            const QString address = wgValue(configuration.iface, "Address").trimmed();
            const QString reason = QStringLiteral("a WireGuard server without a peer");
            problems.addUnsupport(QStringLiteral("[Interface] Address = ") + address, reason,
                                  address.isEmpty() ? QStringLiteral("[Interface]") : address);
            if (!firstError)
                firstError = reason;
            continue;
        }
        for (const ConfParser::Section& peer : configuration.peers) {
            const QString name =
                serverName(sourceName, comments.value(peerIndex++), wgValue(peer, "Endpoint"), peerCount);
            // With several peers, a problem entry names the peer it is about.
            const QString item =
                peerCount == 1 ? content : QStringLiteral("[Peer] Endpoint = ") + wgValue(peer, "Endpoint");
            const qsizetype before = problems.unsupports.size() + problems.exceptions.size();
            const std::optional<QString> error =
                wgAppendPeer(name, configuration.iface, peer, group, tags, problems, item);
            if (!error) {
                ++added;
                continue;
            }
            if (!firstError)
                firstError = error;
            if (peerCount > 1 && problems.unsupports.size() + problems.exceptions.size() == before)
                problems.addUnsupport(item, *error, name);
        }
    }
    return wgAnswer(true, added > 0 ? std::nullopt : firstError);
}

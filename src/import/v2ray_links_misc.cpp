// SOCKS, SSH, AnyTLS and Naive links, and Trojan-Go links, which become plain Trojan servers.

#include <nlohmann/json.hpp>

#include "import/v2ray_links_reading.h"
#include "import/v2ray_txt_utils.h"

namespace {

namespace LinkRead = V2RayLinkReading;

// The "hk=" list of host keys: a JSON list between the first "[" and "]" after it.
bool v2raySshHostKeys(const V2RayLink& link, ClashYamlOutboundSSHOptions& ssh,
                      TransExceptionAndUnsupport& problems)
{
    // The line's text is searched rather than the parsed query. A link without "hk=" is valid and
    // leaves the host keys unset.
    const qsizetype at = link.item.indexOf(QLatin1String("hk="));
    if (at < 0)
        return true;
    const qsizetype open = link.item.indexOf(QLatin1Char('['), at);
    const qsizetype close = link.item.indexOf(QLatin1Char(']'), at);
    // Both brackets are sought from "hk=" on, so `open >= close` catches a "]" standing before the
    // first "[". A key without a complete list refuses the link.
    if (open < 0 || close < 0 || open >= close)
        return LinkRead::failWithUnsupport(link, problems, QStringLiteral("hk: bad pos"));
    const std::string text = link.item.mid(open, close - open + 1).toStdString();
    // With exceptions turned off, malformed text yields a discarded value instead of a throw, so
    // the failure can be filed as a problem of this one link.
    const Json list = Json::parse(text, nullptr, false);
    if (list.is_discarded())
        return LinkRead::failWithException(link, problems,
                                           QStringLiteral("hk: the host key list is not JSON"));
    if (list.is_array())
        ssh.hostKey = ConvertUtils::convertList(list);
    return true;
}

// The ordinary form, with a readable host and the credentials in the user part and query. A false
// return can leave `entry` and `ssh` partly filled, since the key and the host keys are checked
// after the server has been written.
bool v2raySshUriForm(const V2RayLink& link, ClashYamlOubboundOptions& entry, ClashYamlOutboundSSHOptions& ssh,
                     TransExceptionAndUnsupport& problems)
{
    if (!LinkRead::hostPortName(link, entry, QStringLiteral("443"), problems))
        return false;
    LinkRead::splitUserPart(link.uri->userInfo(), ssh.username, ssh.password);
    ssh.clientVersion = V2RayTxtUtils::queryValue(link.uri, QStringLiteral("cv"));
    // The private key travels as base64 text. Leaving it out is fine, but a key that does not
    // decode refuses the link rather than giving a server without its key.
    if (const auto key = V2RayTxtUtils::queryValue(link.uri, QStringLiteral("pk"))) {
        const auto decoded = V2RayTxtUtils::base64Text(*key);
        if (!decoded)
            return LinkRead::failWithUnsupport(link, problems, QStringLiteral("base64 decode exception"));
        ssh.privateKey = QStringList{*decoded};
    }
    return v2raySshHostKeys(link, ssh, problems);
}

// "user:password:key:keyPath:server:port" as base64 in the place of the host.
bool v2raySshBase64Form(const V2RayLink& link, ClashYamlOubboundOptions& entry,
                        ClashYamlOutboundSSHOptions& ssh, TransExceptionAndUnsupport& problems)
{
    const QString host = link.uri->host();
    // The position is found in a lower-cased copy, but the text is cut from the line itself:
    // base64 is case-sensitive, so decoding a lower-cased host would give other bytes.
    const qsizetype at = link.item.toLower().indexOf(host);
    if (at < 0 || host.isEmpty())
        return LinkRead::failWithUnsupport(link, problems, QStringLiteral("host not found"));
    const auto decoded = V2RayTxtUtils::base64Text(link.item.mid(at, host.size()));
    if (!decoded)
        return LinkRead::failWithUnsupport(link, problems, QStringLiteral("base64 decode exception"));
    const QStringList pieces = decoded->split(QLatin1Char(':'));
    // Empty pieces count, so "u::::h:22" still has six: user "u", no password, key or key path,
    // server "h", port "22". A colon inside a piece, as in an IPv6 server, makes more than six and
    // the link is refused.
    if (pieces.size() != 6)
        return LinkRead::failWithUnsupport(link, problems, QStringLiteral("length != 6"));
    ssh.username = pieces.at(0);
    ssh.password = pieces.at(1);
    ssh.privateKey = QStringList{pieces.at(2)};
    ssh.privateKeyPath = pieces.at(3);
    entry.server = QString(pieces.at(4)).remove(QLatin1Char('@'));
    entry.port = pieces.at(5);
    entry.name = LinkRead::nameOr(*link.uri, entry.port);
    return true;
}

// Header lines "Name:value", one per line; a value keeps a blank after the ":".
TextListMap v2rayNaiveHeaders(QString text)
{
    TextListMap headers;
    text.replace(QLatin1String("\r\n"), QLatin1String("\n"));
    for (const QString& line : text.split(QLatin1Char('\n'))) {
        const QStringList pieces = line.trimmed().split(QLatin1Char(':'));
        // Only a line with exactly one colon is a header: "A:b" gives name "A" and value "b".
        // Blank lines and lines with a second colon are passed over without a problem being filed.
        if (pieces.size() != 2)
            continue;
        auto same = std::find_if(headers.begin(), headers.end(),
                                 [&](const auto& header) { return header.first == pieces.at(0); });
        // A repeated name keeps its first place in the list and takes the last value. Names are
        // compared with case, so "Host" and "host" stay two headers.
        if (same != headers.end())
            same->second = QStringList{pieces.at(1)};
        else
            headers.append({pieces.at(0), QStringList{pieces.at(1)}});
    }
    return headers;
}

}  // namespace

// Takes the link's text apart from the right: name, then port, then server and credentials.
// "dTpw@host:1080#home" gives name "home", port "1080" and server "host", and the base64 decodes
// to user "u" with password "p". Past the check below, the parsed URI is not used; the pieces come
// from `link.rest`.
QCoro::Task<bool> V2RayTxtUtils::_parseSocks(V2RayLink link, ClashYamlOubboundOptions& entry,
                                             TransExceptionAndUnsupport& problems)
{
    if (!link.uri)
        co_return LinkRead::failWithUnsupport(link, problems, QStringLiteral("parse uri failed"));
    entry.type = QStringLiteral("socks");
    ClashYamlOutboundSocksOptions& socks = entry.socks.emplace();
    QString rest = link.rest;
    // The name goes first, because a ":" or "@" in it would otherwise be taken for the port's or
    // the user part's separator. A separator at position 0 does not count, here or in the steps
    // below, so nothing is cut down to an empty text.
    if (const qsizetype hash = LinkRead::lastSeparator(rest, QStringLiteral("#")); hash > 0) {
        entry.name = LinkRead::decodedName(rest.mid(hash + 1));
        rest.truncate(hash);
    }
    if (const qsizetype colon = LinkRead::lastSeparator(rest, QStringLiteral(":")); colon > 0) {
        entry.port = rest.mid(colon + 1);
        rest.truncate(colon);
    }
    QString user;
    if (const qsizetype at = LinkRead::lastSeparator(rest, QStringLiteral("@")); at > 0) {
        entry.server = rest.mid(at + 1);
        // A user part that is not base64 is used as written, so a plain "user:password@" works as
        // well.
        user = base64Text(rest.left(at)).value_or(rest.left(at));
    } else {
        // Without "@" the text is the server; only base64 of "user:password" carries credentials
        // (an IPv6 server's colons are none).
        entry.server = rest;
        user = base64Text(rest).value_or(QString());
    }
    // Text without a colon, or with nothing before it, leaves both user name and password unset;
    // the link is still accepted.
    if (const qsizetype colon = LinkRead::lastSeparator(user, QStringLiteral(":")); colon > 0) {
        socks.username = user.left(colon);
        socks.password = user.mid(colon + 1);
    }
    co_return true;
}

QCoro::Task<bool> V2RayTxtUtils::_parseSSH(V2RayLink link, ClashYamlOubboundOptions& entry,
                                           TransExceptionAndUnsupport& problems)
{
    if (!link.uri)
        co_return LinkRead::failWithUnsupport(link, problems, QStringLiteral("parse uri failed"));
    entry.type = QStringLiteral("ssh");
    ClashYamlOutboundSSHOptions& ssh = entry.ssh.emplace();
    // The base64 alphabet has no ".", so a dot in the host proves that it is not the packed form.
    // A host without a dot is read as base64 and refused if it does not decode to the six pieces.
    const bool uriForm = link.uri->host().contains(QLatin1Char('.'));
    const bool ok = uriForm ? v2raySshUriForm(link, entry, ssh, problems)
                            : v2raySshBase64Form(link, entry, ssh, problems);
    co_return ok;
}

QCoro::Task<bool> V2RayTxtUtils::_parseAnyTls(V2RayLink link, ClashYamlOubboundOptions& entry,
                                              TransExceptionAndUnsupport& problems)
{
    if (!link.uri)
        co_return LinkRead::failWithUnsupport(link, problems, QStringLiteral("parse uri failed"));
    entry.type = QStringLiteral("anytls");
    // `emplace` returns a reference into `entry`, so everything set through `anytls` and `tls`
    // lands there directly. Emplacing again later would discard these values.
    ClashYamlOutboundAnyTlsOptions& anytls = entry.anytls.emplace();
    if (!LinkRead::hostPortName(link, entry, QStringLiteral("443"), problems))
        co_return false;
    ClashYamlOutboundTlsOptions& tls = anytls.tlsOptions;
    tls.skipCertVerify = flag(rawParam(link.uri, QStringLiteral("insecure")));
    tls.sni = decodeAgain(queryValue(link.uri, QStringLiteral("sni")));
    tls.alpn = alpnList(link.uri);
    tls.clientFingerprint = ConvertUtils::stringParse(V2RayQuery(link.uri).firstRaw({"fingerprint", "fp"}));
    anytls.password = link.uri->userInfo();
    // The hyphen and underscore spellings of these keys are both accepted. The two durations stay
    // text, while the minimum of idle sessions is read as a whole number.
    anytls.idleSessionCheckInterval = ConvertUtils::stringParse(
        V2RayQuery(link.uri).firstRaw({"idle_session_check_interval", "idle-session-check-interval"}));
    anytls.idleSessionTimeout = ConvertUtils::stringParse(
        V2RayQuery(link.uri).firstRaw({"idle-session-timeout", "idle_session_timeout"}));
    anytls.minIdleSession =
        wholeNumber(V2RayQuery(link.uri).firstRaw({"min-idle-session", "min_idle_session"}));
    co_return true;
}

QCoro::Task<bool> V2RayTxtUtils::_parseNaive(V2RayLink link, ClashYamlOubboundOptions& entry,
                                             TransExceptionAndUnsupport& problems)
{
    if (!link.uri)
        co_return LinkRead::failWithUnsupport(link, problems, QStringLiteral("parse uri failed"));
    entry.type = QStringLiteral("naive");
    ClashYamlOutboundNaiveptions& naive = entry.naive.emplace();
    if (!LinkRead::hostPortName(link, entry, QStringLiteral("0"), problems))
        co_return false;
    LinkRead::splitUserPart(link.uri->userInfo(), naive.username, naive.password);
    naive.tlsOptions.sni = queryValue(link.uri, QStringLiteral("sni"));
    naive.udpOverTcp = flag(rawParam(link.uri, QStringLiteral("uot")));
    naive.insecureConcurrency =
        wholeNumber(V2RayQuery(link.uri).firstRaw({"insecure-concurrency", "insecure_concurrency"}));
    // The scheme alone decides this: "naive+quic" turns QUIC on, and no query key is consulted.
    // The congestion control below is read either way.
    naive.quic = link.scheme == QLatin1String("naive+quic");
    naive.quicCongestionControl = ConvertUtils::stringParse(
        V2RayQuery(link.uri).firstRaw({"quic-congestion-control", "quic_congestion_control"}));
    if (const auto headers = V2RayQuery(link.uri).firstRaw({"header", "extra-headers", "extra_headers"}))
        naive.extraHeaders = v2rayNaiveHeaders(*headers);
    co_return true;
}

// Fills a plain Trojan entry, so nothing later can tell from its type that it came from a
// Trojan-Go link. Server, password and TLS come first, then the transport, whose options are
// created only for "ws" and "grpc".
QCoro::Task<bool> V2RayTxtUtils::_parseTrojanGo(V2RayLink link, ClashYamlOubboundOptions& entry,
                                                TransExceptionAndUnsupport& problems)
{
    if (!link.uri)
        co_return LinkRead::failWithUnsupport(link, problems, QStringLiteral("parse uri failed"));
    entry.type = QStringLiteral("trojan");
    ClashYamlOutboundTrojanOptions& trojan = entry.trojan.emplace();
    if (!LinkRead::hostPortName(link, entry, QStringLiteral("443"), problems))
        co_return false;
    const auto password = Uri::decode(link.uri->userInfo(), false);
    // A broken percent sequence refuses the link, as a password kept half decoded could not log
    // in.
    if (!password)
        co_return LinkRead::failWithException(link, problems,
                                              QStringLiteral("the user part does not percent-decode"));
    trojan.password = *password;
    // Only the exact value "none" switches TLS off; with another value or no key at all the option
    // keeps its default. The TLS options below are filled in both cases.
    if (rawParam(link.uri, QStringLiteral("security")) == QLatin1String("none"))
        trojan.tls = false;

    ClashYamlOutboundTlsOptions& tls = trojan.tlsOptions;
    tls.skipCertVerify = flag(rawParam(link.uri, QStringLiteral("allowInsecure")));
    tls.clientFingerprint =
        ConvertUtils::stringParse(V2RayQuery(link.uri).firstRaw({"client-fingerprint", "fingerprint", "fp"}));
    tls.sni = decodeAgain(queryValue(link.uri, QStringLiteral("sni")));
    tls.alpn = alpnList(link.uri);

    trojan.network = decodeAgain(queryValue(link.uri, QStringLiteral("type")));
    // Path, host and service name are read whatever the transport, but each is used only in its
    // own branch. Another network type is kept in `network` without options of its own.
    const auto path = linkWsPath(queryValue(link.uri, QStringLiteral("path")));
    const auto host = decodeAgain(queryValue(link.uri, QStringLiteral("host")));
    const auto service = decodeAgain(queryValue(link.uri, QStringLiteral("serviceName")));
    if (trojan.network == QLatin1String("ws")) {
        // The options exist even when the link gives neither path nor host, so a bare "type=ws"
        // still yields a WebSocket entry.
        ClashYamlWSOptions& ws = trojan.wsOpts.emplace();
        if (path) {
            // One path text can carry early-data settings too, so it is split into the path
            // proper, the early-data limit and the header name.
            const V2RayWsPath early = wsPath(*path, true);
            ws.path = early.path;
            ws.maxEarlyData = early.maxEarlyData;
            ws.earlyDataHeaderName = early.earlyDataHeaderName;
        }
        if (host)
            ws.headers = TextMap{{QStringLiteral("Host"), *host}};
    } else if (trojan.network == QLatin1String("grpc")) {
        // A missing service name is passed on as absent; the gRPC options are created all the
        // same.
        trojan.grpcOpts.emplace().grpcServiceName = service;
    }
    co_return true;
}

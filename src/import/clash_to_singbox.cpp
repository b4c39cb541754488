/*
 * Looks up an entry's type word in a table and fills the outbound in fixed steps: the common
 * fields (tag, type, server, port, detour), then the port check, then the converter from the table
 * row, then a last check of server address and id. The first refusal ends the run, so an outbound
 * that came with an error may be half filled. The remaining functions build single parts of an
 * outbound (TLS, transport, multiplexing) or turn rate, port and interval texts into the core's
 * form. No state is kept between calls beyond constant tables and one compiled pattern. The entry
 * itself may change, because choosing a transport can add an empty option object to it.
 */
#include "import/clash_to_singbox.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <limits>

#include <QRegularExpression>

#include "foundation/log.h"
#include "import/clash_to_singbox_parts.h"

using ClashToSingboxParts::isNonEmpty;
using ClashToSingboxParts::orEmpty;

namespace {

using Converter = std::optional<ReturnResultError> (*)(ClashYamlOubboundOptions&, SingboxOutboundOptions&);

// Ties the type word of an entry to the type name written to the outbound and to the function that
// fills in the rest. The two names can differ: "ss" is written as "shadowsocks" and "ssr" as
// "shadowsocksr".
struct ConvertTypeRow {
    QLatin1String entryType;
    // A literal's text: every outbound of a large list shares it without counting references.
    QString outboundType;
    // Called by `convert` once the common fields are filled and the port is accepted, so it may
    // rely on both.
    Converter convert;
};

// The only entry types the core can take, in the order they are looked up.
const std::array<ConvertTypeRow, 15> kConvertTypeRows = {{
    {QLatin1String("ss"), QStringLiteral("shadowsocks"), &ClashToSingbox::convertShadowsocks},
    {QLatin1String("ssr"), QStringLiteral("shadowsocksr"), &ClashToSingbox::convertShadowsocksr},
    {QLatin1String("vmess"), QStringLiteral("vmess"), &ClashToSingbox::convertVmess},
    {QLatin1String("vless"), QStringLiteral("vless"), &ClashToSingbox::convertVless},
    {QLatin1String("trojan"), QStringLiteral("trojan"), &ClashToSingbox::convertTrojan},
    {QLatin1String("socks"), QStringLiteral("socks"), &ClashToSingbox::convertSocks},
    {QLatin1String("http"), QStringLiteral("http"), &ClashToSingbox::convertHttp},
    {QLatin1String("hysteria"), QStringLiteral("hysteria"), &ClashToSingbox::convertHysteria},
    {QLatin1String("hysteria2"), QStringLiteral("hysteria2"), &ClashToSingbox::convertHysteria2},
    {QLatin1String("wireguard"), QStringLiteral("wireguard"), &ClashToSingbox::convertWireguard},
    {QLatin1String("tuic"), QStringLiteral("tuic"), &ClashToSingbox::convertTuic},
    {QLatin1String("ssh"), QStringLiteral("ssh"), &ClashToSingbox::convertSSH},
    {QLatin1String("anytls"), QStringLiteral("anytls"), &ClashToSingbox::convertAnyTls},
    {QLatin1String("mieru"), QStringLiteral("mieru"), &ClashToSingbox::convertMieru},
    {QLatin1String("naive"), QStringLiteral("naive"), &ClashToSingbox::convertNaive},
}};

// Matches exactly, case included: "SS" finds nothing. The pointer leads into the constant table
// and stays valid for the whole run; null means the type is not convertible.
const ConvertTypeRow* findConvertType(const QString& type)
{
    for (const ConvertTypeRow& row : kConvertTypeRows)
        if (type == row.entryType)
            return &row;
    return nullptr;
}

bool isHostHeaderName(const QString& name)
{
    return name.compare(QLatin1String("host"), Qt::CaseInsensitive) == 0;
}

// Every header as a one-element list; a later header of the same name replaces the earlier one, so
// "host" and "HOST" give one "Host".
TextListMap headerLists(const std::optional<TextMap>& headers, bool canonicalHost)
{
    TextListMap out;
    if (!headers)
        return out;
    for (const auto& [name, value] : *headers) {
        // Only with `canonicalHost` do spellings of the host header fall together. Without it
        // names are compared as written, so "host" and "HOST" stay two headers.
        const QString key = canonicalHost && isHostHeaderName(name) ? QStringLiteral("Host") : name;
        auto it = std::find_if(out.begin(), out.end(), [&](const auto& h) { return h.first == key; });
        // A replaced header keeps the place of the earlier one: "host: a", "X: b", "HOST: c" gives
        // "Host: c" and then "X: b".
        if (it != out.end())
            it->second = QStringList{value};
        else
            out.append({key, QStringList{value}});
    }
    return out;
}

// Compares with the exact spelling "Host", so it is reliable only on a list made by `headerLists`
// with `canonicalHost` set.
bool hasHostHeader(const TextListMap& headers)
{
    return std::any_of(headers.begin(), headers.end(),
                       [](const auto& h) { return h.first == QLatin1String("Host"); });
}

// The scale of a rate unit's first letter, in megabits.
struct RateUnit {
    QChar letter;
    qint64 multiplier;
    qint64 divisor;
};

// The multiplier is applied before the divisor, and each row uses at most one of them. The steps
// are 1024, not 1000, so T is 1024 * 1024 = 1048576.
constexpr std::array<RateUnit, 5> kRateUnits = {{
    {u'K', 1, 1024},
    {u'M', 1, 1},
    {u'G', 1024, 1},
    {u'T', 1048576, 1},
    {u'P', 1073741824, 1},
}};

// The forms the core's UUID reader takes: 8-4-4-4-12 hexadecimal digits, the 32 digits alone, either
// in braces, or behind "urn:uuid:".
bool isUuidText(const QString& text)
{
    // Static, so the pattern is compiled once and not for each entry of a large list. Each dash
    // and each brace is optional on its own here, which accepts too much; the checks below narrow
    // it down.
    static const QRegularExpression form(
        QStringLiteral("^(urn:uuid:)?\\{?([0-9a-fA-F]{8}-?[0-9a-fA-F]{4}-?[0-9a-fA-F]{4}-?[0-9a-fA-F]{4}-?[0-"
                       "9a-fA-F]{12})\\}?$"));
    const QRegularExpressionMatch match = form.match(text);
    if (!match.hasMatch())
        return false;
    // Group 2 is the digits with their dashes, without prefix or braces, so the dash count below
    // sees nothing else.
    const QString digits = match.captured(2);
    // The pattern also lets a lone opening or closing brace through, so both must be there or
    // neither. Braces together with the "urn:uuid:" prefix are refused; the first group has length
    // 0 when that prefix is absent.
    const bool braced = text.contains(u'{');
    if (braced != text.endsWith(u'}') || (braced && match.capturedLength(1) > 0))
        return false;
    // Dashes all or none.
    return digits.count(u'-') == 0 || digits.count(u'-') == 4;
}

// Every server goes into one configuration, so one the core refuses at start stops the whole
// connection, and one that cannot reach any server is no server: such an entry becomes a problem
// entry instead. VLESS and VMess ids that are no UUID are fine, the core derives a UUID from the
// text; TUIC takes only a UUID. The id is never quoted: it is the credential.
std::optional<ReturnResultError> refuseUnstartable(const ClashYamlOubboundOptions& entry)
{
    // A WireGuard entry may name its servers in the peer list, so an empty address is accepted
    // there as long as the list has at least one peer.
    const bool peersGiveServers =
        entry.wireguard && entry.wireguard->peers && !entry.wireguard->peers->isEmpty();
    // Trimmed, so an address made of blanks counts as empty too.
    if (entry.server.trimmed().isEmpty() && !peersGiveServers)
        return makeError(QStringLiteral("server address is empty"));
    std::optional<QString> uuid;
    // Goes by which option part is filled, not by the type word. An entry with none of the three
    // has no id to check and passes here.
    if (entry.vless)
        uuid = entry.vless->uuid;
    else if (entry.vmess)
        uuid = entry.vmess->uuid;
    else if (entry.tuic)
        uuid = entry.tuic->uuid;
    else
        return std::nullopt;
    if (!uuid || uuid->isEmpty())
        return makeError(QStringLiteral("uuid is empty"));
    if (entry.tuic && !isUuidText(*uuid))
        return makeError(QStringLiteral("uuid is not a UUID"));
    return std::nullopt;
}

}  // namespace

namespace ClashToSingboxParts {

// Values are compared exactly, case included. A key that is not in the list allows no value at
// all, and of two entries with the same key only the first counts.
bool isAllowed(const TextListMap& attributes, const char* key, const QString& value)
{
    for (const auto& [name, values] : attributes)
        if (name == QLatin1String(key))
            return values.contains(value);
    return false;
}

// Gives texts such as "unsupported type [foo]". The value ends up readable in the message, so a
// credential must not be passed here; the id checks use `makeError` with a fixed text for that
// reason.
std::optional<ReturnResultError> refuse(const char* what, const QString& value)
{
    return makeError(QString::fromUtf8(what) + QStringLiteral(" [") + value + QLatin1Char(']'));
}

void applyFastOpen(SingboxOutboundOptions& outbound, const std::optional<bool>& tfo)
{
    // Comparing the optional with true makes an absent setting act like false: neither creates a
    // dialer.
    if (tfo == true && !outbound.dialer) {
        outbound.dialer.emplace();
        outbound.dialer->tcpFastOpen = true;
    }
}

std::optional<SingboxOutboundTurnRelayOptions> makeTurnRelay(
    const std::optional<HiddifyTurnRelayOptions>& relay)
{
    if (!relay)
        return std::nullopt;
    SingboxOutboundTurnRelayOptions out;
    out.server = relay->server;
    out.serverPort = relay->port;
    out.username = relay->username;
    out.password = relay->password;
    out.realm = relay->realm;
    return out;
}

// The order of the tests is the priority: ws, grpc, h2, xhttp, http, quic, and the first match
// wins. A filled option object counts as much as the `network` word, so an entry with network
// "grpc" and a non-empty ws path becomes ws. Moving a test changes the result for entries that
// carry several option objects.
std::optional<SingboxOutboundTransportOptions> selectTransport(const ClashYamlOubboundOptions& entry,
                                                               const TransportSources& from,
                                                               TransportChain chain)
{
    const QString network = orEmpty(from.network);
    const bool full = chain != TransportChain::trojan;
    // A rule that matches on `network` alone gets an empty option object placed in the entry.
    auto ensure = [](auto* slot) -> auto&
    {
        // `slot` points to an optional inside the entry, so this changes the entry. Existing
        // options are kept; only an absent object is created, which makes the dereference below
        // valid.
        if (!*slot)
            slot->emplace();
        return **slot;
    };

    if ((*from.ws && isNonEmpty((*from.ws)->path)) || network == QLatin1String("ws")) {
        ensure(from.ws);
        return ClashToSingbox::makeWsOpts(*from.ws, entry.server, from.fallbackServerName, *from.tls);
    }
    if ((*from.grpc && isNonEmpty((*from.grpc)->grpcServiceName)) || network == QLatin1String("grpc")) {
        ensure(from.grpc);
        return ClashToSingbox::makeGrpcOpts(*from.grpc);
    }
    // The Trojan chain skips these three, so for it the network words "h2", "xhttp" and "http" end
    // without a transport.
    if (full) {
        // The h2 options are written out as the transport type "httpupgrade".
        if ((*from.h2 && isNonEmpty((*from.h2)->path)) || network == QLatin1String("h2")) {
            ensure(from.h2);
            return ClashToSingbox::makeHttpupgradeOpts(*from.h2);
        }
        if ((*from.xhttp && isNonEmpty((*from.xhttp)->path)) || network == QLatin1String("xhttp"))
            return ClashToSingbox::makeXHttpOpts(entry, ensure(from.xhttp));
        // For VLESS the mere presence of http options is enough; the other full chain needs a
        // non-empty method in them. Either way the network word "http" also selects it.
        const bool httpGiven = chain == TransportChain::vless
                                   ? from.http->has_value()
                                   : (*from.http && isNonEmpty((*from.http)->method));
        if (httpGiven || network == QLatin1String("http"))
            return ClashToSingbox::makeHttpOpts(ensure(from.http), from.fallbackServerName, entry.server);
    }
    // QUIC has no options that could give it away, so only the network word selects it, in each
    // chain.
    if (network == QLatin1String("quic"))
        return ClashToSingbox::makeQuicOpts();
    // No transport is a normal result, not an error: network "tcp" with no filled options ends
    // here.
    return std::nullopt;
}

}  // namespace ClashToSingboxParts

std::optional<ReturnResultError> ClashToSingbox::convert(ClashYamlOubboundOptions& entry,
                                                         SingboxOutboundOptions& outbound)
{
    // Looked up before anything is written, so an entry of unknown type leaves the outbound
    // untouched.
    const ConvertTypeRow* row = findConvertType(entry.type);
    if (!row)
        return ClashToSingboxParts::refuse("unsupported type", entry.type);

    outbound.tag = entry.name;
    outbound.type = row->outboundType;
    outbound.attach = entry.attach;
    outbound.server = entry.server;
    bool parsed = false;
    // Text that is no decimal number, or one too large for 64 bits, gives port 0 and is judged by
    // the check below.
    const qint64 port = entry.port.toLongLong(&parsed, 10);
    outbound.serverPort = parsed ? port : 0;

    if (isNonEmpty(entry.detour)) {
        if (!outbound.dialer)
            outbound.dialer.emplace();
        outbound.dialer->detour = entry.detour;
    } else if (outbound.dialer) {
        // A dialer that is already there keeps its other settings and loses only the detour, so no
        // old detour outlives an entry without one.
        outbound.dialer->detour.reset();
    }

    // Port 0 passes for mieru alone. "443" passes, while "0" and "65536" are refused for the other
    // types.
    const bool portAccepted = (outbound.serverPort >= 1 && outbound.serverPort <= 65535) ||
                              (outbound.serverPort == 0 && entry.type == QLatin1String("mieru"));
    // Quotes the entry's own text, not the parsed number: "abc" is reported as "invalid port
    // [abc]" and not as 0.
    if (!portAccepted)
        return ClashToSingboxParts::refuse("invalid port", entry.port);

    if (auto error = row->convert(entry, outbound))
        return error;
    // Runs last, so an error from the type's own converter is reported ahead of an empty address
    // or id.
    return refuseUnstartable(entry);
}

std::optional<ReturnResultError> ClashToSingbox::convertForImport(ClashYamlOubboundOptions& entry,
                                                                  SingboxOutboundOptions& outbound)
{
    // Must come first: it sets `outbound.type`, which the next check reads. That check goes by the
    // outbound name "shadowsocksr", not by the entry's "ssr".
    if (auto error = convert(entry, outbound))
        return error;
    if (auto lacking = unsupportedByCore(outbound.type))
        return makeError(*lacking);
    return std::nullopt;
}

std::optional<QString> ClashToSingbox::unsupportedByCore(const QString& type)
{
    // The core removed ShadowsocksR; it refuses a whole configuration that holds one.
    if (type == QLatin1String("shadowsocksr"))
        return QStringLiteral("ShadowsocksR is not supported by the core");
    return std::nullopt;
}

std::optional<QString> ClashToSingbox::keyFileLeftOut(const ClashYamlOubboundOptions& entry)
{
    if (!entry.ssh || !isNonEmpty(entry.ssh->privateKeyPath))
        return std::nullopt;
    return QStringLiteral("private key file left out: set the key file in the server editor");
}

SingboxOutboundTLSOptions ClashToSingbox::makeTls(const ClashYamlOubboundOptions& entry,
                                                  const ClashYamlOutboundTlsOptions& tls, bool utls,
                                                  const std::optional<QString>& fallbackServerName)
{
    SingboxOutboundTLSOptions out;
    out.enabled = true;
    out.disableSni = tls.disableSni;
    if (isNonEmpty(tls.sni))
        out.serverName = tls.sni;
    else if (isNonEmpty(fallbackServerName))
        out.serverName = fallbackServerName;
    else
        out.serverName = entry.server;

    // The entry's own fingerprint wins over the global one. With neither given, the uTLS part is
    // still enabled, just without a fingerprint.
    if (utls) {
        SingboxOutboundUtlsOptions u;
        u.enabled = true;
        if (isNonEmpty(tls.clientFingerprint))
            u.fingerprint = tls.clientFingerprint;
        else if (isNonEmpty(entry.globalClientFingerprint))
            u.fingerprint = entry.globalClientFingerprint;
        out.utls = u;
    }
    out.insecure = tls.skipCertVerify;
    if (tls.alpn)
        out.alpn = TextOrTexts(*tls.alpn);

    const HiddifyTLSTricksOptions& tricks = tls.tlsTricks;
    // The tricks are written only when all four fields are present and at least one of them does
    // something. With `mixedcaseSni` false and three empty texts the part is left out, as it is
    // when one field is missing.
    const bool allGiven =
        tricks.mixedcaseSni && tricks.paddingMode && tricks.paddingSize && tricks.paddingSni;
    if (allGiven && (*tricks.mixedcaseSni || !tricks.paddingMode->isEmpty() ||
                     !tricks.paddingSize->isEmpty() || !tricks.paddingSni->isEmpty())) {
        SingboxOutboundTLSTricksOptions t;
        t.mixedcaseSni = tricks.mixedcaseSni;
        t.paddingMode = tricks.paddingMode;
        t.paddingSize = tricks.paddingSize;
        t.paddingSni = tricks.paddingSni;
        out.tlsTricks = t;
    }
    return out;
}

// Only the uTLS fingerprint can be refused here; a missing TLS or uTLS part passes. It reads the
// finished TLS part, so it has to run after `makeTls`.
std::optional<ReturnResultError> ClashToSingbox::checkTls(const std::optional<SingboxOutboundTLSOptions>& tls)
{
    if (!tls || !tls->utls)
        return std::nullopt;
    const QString fingerprint = orEmpty(tls->utls->fingerprint);
    if (!ClashToSingboxParts::isAllowed<&SingboxOutboundUtlsOptions::getAttributes>("fingerprint",
                                                                                    fingerprint))
        return ClashToSingboxParts::refuse("unsupported fingerprint", fingerprint);
    return std::nullopt;
}

SingboxOutboundTransportOptions ClashToSingbox::makeWsOpts(const std::optional<ClashYamlWSOptions>& ws,
                                                           const QString& server,
                                                           const std::optional<QString>& fallbackServerName,
                                                           const ClashYamlOutboundTlsOptions& tls)
{
    SingboxOutboundTransportWSOptions opts;
    TextListMap headers;
    if (ws) {
        opts.path = ws->path;
        opts.maxEarlyData = ws->maxEarlyData;
        opts.earlyDataHeaderName = ws->earlyDataHeaderName;
        headers = headerLists(ws->headers, true);
    }
    // A host header from the entry wins in whatever case it was written, since `headerLists` was
    // asked to rename it to "Host".
    if (!hasHostHeader(headers)) {
        // The same order in which `makeTls` picks its server name, so with the same inputs the
        // Host header and the TLS name agree.
        const QString host = isNonEmpty(tls.sni)              ? *tls.sni
                             : isNonEmpty(fallbackServerName) ? *fallbackServerName
                                                              : server;
        headers.append({QStringLiteral("Host"), QStringList{host}});
    }
    opts.headers = headers;

    SingboxOutboundTransportOptions out;
    out.type = QStringLiteral("ws");
    out.ws = opts;
    return out;
}

SingboxOutboundTransportOptions ClashToSingbox::makeHttpOpts(const ClashYamlHTTPOptions& http,
                                                             const std::optional<QString>& fallbackServerName,
                                                             const QString& server)
{
    SingboxOutboundTransportHTTPOptions opts;
    if (http.host && !http.host->isEmpty())
        opts.host = TextOrTexts(*http.host);
    opts.method = http.method;
    // The entry holds a list of paths but the outbound takes one, so the paths after the first are
    // dropped. The check for an empty list must stay: `first` may not be called on one.
    if (http.path && !http.path->isEmpty())
        opts.path = http.path->first();
    TextListMap headers = headerLists(http.headers, true);
    // A Host header is made up only if neither the headers nor the host list names one. The
    // fallback name comes before the server address.
    if (!hasHostHeader(headers) && !opts.host)
        headers.append({QStringLiteral("Host"),
                        QStringList{isNonEmpty(fallbackServerName) ? *fallbackServerName : server}});
    opts.headers = headers;

    SingboxOutboundTransportOptions out;
    out.type = QStringLiteral("http");
    out.http = opts;
    return out;
}

SingboxOutboundTransportOptions ClashToSingbox::makeHttpupgradeOpts(
    const std::optional<ClashYamlHttpupgradeOptions>& h2)
{
    SingboxOutboundTransportHttpUpgradeOptions opts;
    if (h2) {
        // As with the path in `makeHttpOpts`, only the first of several hosts is used.
        if (h2->host && !h2->host->isEmpty())
            opts.host = h2->host->first();
        opts.path = h2->path;
        // Header names stay as written here and no Host header is added, unlike for ws and http.
        if (h2->headers && !h2->headers->isEmpty())
            opts.headers = headerLists(h2->headers, false);
    }
    SingboxOutboundTransportOptions out;
    out.type = QStringLiteral("httpupgrade");
    out.httpupgrade = opts;
    return out;
}

SingboxOutboundTransportOptions ClashToSingbox::makeGrpcOpts(const std::optional<ClashYamlGRPCOptions>& grpc)
{
    SingboxOutboundTransportGRPCOptions opts;
    if (grpc)
        opts.serviceName = grpc->grpcServiceName;
    SingboxOutboundTransportOptions out;
    out.type = QStringLiteral("grpc");
    out.grpc = opts;
    return out;
}

// The entry is needed only for the TLS part of the download half. Most fields are copied as they
// are, absent ones included; `xmux` and `download` appear only when the entry has them.
SingboxOutboundTransportOptions ClashToSingbox::makeXHttpOpts(const ClashYamlOubboundOptions& entry,
                                                              const ClashYamlXHttpOptions& xhttp)
{
    SingboxOutboundTransportXHttpOptions opts;
    opts.host = xhttp.host;
    opts.mode = xhttp.mode;
    opts.path = xhttp.path;
    opts.headers = xhttp.headers;
    opts.domainStrategy = xhttp.domainStrategy;
    opts.xPaddingBytes = xhttp.xPaddingBytes;
    opts.noGrpcHeader = xhttp.noGrpcHeader;
    opts.noSseHeader = xhttp.noSseHeader;
    opts.scMaxEachPostBytes = xhttp.scMaxEachPostBytes;
    opts.scMinPostsIntervalMs = xhttp.scMinPostsIntervalMs;
    opts.scMaxBufferedPosts = xhttp.scMaxBufferedPosts;
    opts.scStreamUpServerSecs = xhttp.scStreamUpServerSecs;
    if (xhttp.xmux) {
        SingboxOutboundTransportXHttpOptionsXmux xmux;
        xmux.maxConcurrency = xhttp.xmux->maxConcurrency;
        xmux.maxConnections = xhttp.xmux->maxConnections;
        xmux.cMaxReuseTimes = xhttp.xmux->cMaxReuseTimes;
        xmux.hMaxRequestTimes = xhttp.xmux->hMaxRequestTimes;
        xmux.hMaxReusableSecs = xhttp.xmux->hMaxReusableSecs;
        xmux.hKeepAlivePeriod = xhttp.xmux->hKeepAlivePeriod;
        opts.xmux = xmux;
    }
    if (xhttp.download) {
        SingboxOutboundTransportXHttpDownloadOptions download;
        download.server = xhttp.download->server;
        download.serverPort = xhttp.download->serverPort;
        download.detour = xhttp.download->detour;
        // Built without a uTLS part, so neither the global fingerprint nor the half's own is
        // written here.
        download.tls = makeTls(entry, xhttp.download->tlsOptions, false);
        // The download half may run on another host under its own path; what it leaves out is the
        // upload half's.
        const ClashYamlXHttpDownloadOptions& own = *xhttp.download;
        // An empty text counts as left out: a download path "" with upload path "/up" gives "/up".
        download.mode = isNonEmpty(own.mode) ? own.mode : xhttp.mode;
        download.path = isNonEmpty(own.path) ? own.path : xhttp.path;
        // Unlike mode and path, a missing host is left unset here and not filled from the upload
        // half.
        if (isNonEmpty(own.host))
            download.host = own.host;
        opts.download = download;
    }
    SingboxOutboundTransportOptions out;
    out.type = QStringLiteral("xhttp");
    out.xhttp = opts;
    return out;
}

SingboxOutboundTransportOptions ClashToSingbox::makeQuicOpts()
{
    SingboxOutboundTransportOptions out;
    out.type = QStringLiteral("quic");
    out.quic = SingboxOutboundTransportQuicOptions{};
    return out;
}

std::optional<SingboxOutboundMultiplexOptions> ClashToSingbox::makeMux(
    const std::optional<ClashYamlMuxOptions>& mux)
{
    // An absent `enabled` counts as off, so multiplexing has to be switched on explicitly.
    if (!mux || mux->enabled != true)
        return std::nullopt;
    SingboxOutboundMultiplexOptions out;
    out.enabled = true;
    out.protocol = mux->protocol;
    out.maxStreams = mux->maxStreams;
    out.padding = mux->padding;
    // The core refuses a zero stream limit without stream and connection floors.
    if (mux->maxStreams == 0) {
        // Raises small or missing values to 4 and keeps larger ones: absent or 2 gives 4, 8 stays
        // 8. Both fields are written only in this case.
        out.minStreams = std::max<qint64>(mux->minStreams.value_or(0), 4);
        out.maxConnections = std::max<qint64>(mux->maxConnections.value_or(0), 4);
    }
    return out;
}

// "100 Mbps" gives 100 and "2 Gbps" gives 2 * 1024 = 2048. A plain "100" is one part and "100
// Mbps" with two blanks is three, so both give none, without a log line.
std::optional<qint64> ClashToSingbox::convertToMbps(const std::optional<QString>& text)
{
    if (!text)
        return std::nullopt;
    const QStringList parts = text->split(QLatin1Char(' '));
    if (parts.size() != 2)
        return std::nullopt;
    bool parsed = false;
    const qint64 amount = parts[0].toLongLong(&parsed, 10);
    if (!parsed)
        return std::nullopt;
    // Not the value itself in the log: it comes from the profile, and the reason is enough to tell.
    if (parts[1].isEmpty()) {
        Log::w(QStringLiteral("bandwidth without a unit left out"));
        return std::nullopt;
    }
    // Only the first letter is looked at, so "M", "Mbps" and "MB" scale alike, while a lower-case
    // "m" is unknown.
    const QChar letter = parts[1].front();
    for (const RateUnit& unit : kRateUnits) {
        if (unit.letter != letter)
            continue;
        qint64 scaled = 0;
        // Checked because the amount comes from the profile and signed overflow is undefined in
        // C++. With P the first amount too large is 8589934592, as 2^33 * 2^30 is 2^63.
        if (__builtin_mul_overflow(amount, unit.multiplier, &scaled)) {
            Log::w(QStringLiteral("bandwidth out of range left out"));
            return std::nullopt;
        }
        // Whole megabits, with the remainder dropped: 1536 K gives 1 and 512 K gives 0.
        return scaled / unit.divisor;
    }
    Log::w(QStringLiteral("bandwidth with an unknown unit left out"));
    return std::nullopt;
}

std::optional<QStringList> SingboxOutboundHysteriaHopConvertHelper::convertPorts(
    const std::optional<QString>& ports, const QString& replaceSplitWith)
{
    if (!ports)
        return std::nullopt;
    QString joined = *ports;
    // Replaced before splitting, because the loop tells a range from a single port by looking for
    // the new separator. A single port becomes a range of itself.
    joined.replace(QLatin1Char('-'), replaceSplitWith);
    QStringList out;
    for (const QString& part : joined.split(QLatin1Char(',')))
        out.append(part.contains(replaceSplitWith) ? part : part + replaceSplitWith + part);
    return out;
}

std::optional<QString> SingboxOutboundHysteriaHopConvertHelper::convertInterval(
    const std::optional<qint64>& seconds)
{
    if (!seconds)
        return std::nullopt;
    // Beyond this the count of microseconds would overflow; no hop interval is anywhere near it.
    constexpr qint64 kLongestInterval = std::numeric_limits<qint64>::max() / 1000000;
    // The limit is 9223372036854 seconds in either direction, and a value exactly on it still
    // passes.
    if (*seconds > kLongestInterval || *seconds < -kLongestInterval) {
        Log::w(QStringLiteral("hop interval out of range left out"));
        return std::nullopt;
    }
    return DurationExtension::formatLikeDHMS(std::chrono::seconds(*seconds));
}

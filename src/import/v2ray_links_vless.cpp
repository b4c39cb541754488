// VLESS links: "vless://uuid@host:port?query#name", also with the whole authority as base64 text, and
// with the XHTTP settings as a JSON object in the query value "extra".
#include <nlohmann/json.hpp>

#include "foundation/json_record.h"
#include "import/v2ray_txt_utils.h"

namespace {

// ---- the "extra" JSON object of an XHTTP link

// The value of the first key that is present and not null.
const Json* vlessExtraFind(const Json& map, const char* key, const char* alternative = nullptr)
{
    const Json* value = JsonRecord::find(map, key);
    // A null under the first key counts as absent, so {"max_concurrency": null, "maxConcurrency":
    // "8"} gives "8". When both keys hold a value, the first one wins.
    if (!value && alternative)
        value = JsonRecord::find(map, alternative);
    return value;
}

std::optional<QString> vlessExtraText(const Json& map, const char* key, const char* alternative = nullptr)
{
    const Json* value = vlessExtraFind(map, key, alternative);
    if (!value)
        return std::nullopt;
    // The pointer comparison finds out which spelling matched, so a fault names the key the link
    // really used. Without an alternative the value can only have come from `key`, so a null name
    // is not passed on.
    return JsonRecord::text(*value, value == JsonRecord::find(map, key) ? key : alternative);
}

std::optional<bool> vlessExtraFlag(const Json& map, const char* key, const char* alternative = nullptr)
{
    const Json* value = vlessExtraFind(map, key, alternative);
    if (!value)
        return std::nullopt;
    return JsonRecord::flag(*value, value == JsonRecord::find(map, key) ? key : alternative);
}

// Both spellings are required here, unlike in the text and flag readers, where the second is
// optional.
std::optional<JsonNumber> vlessExtraNumber(const Json& map, const char* key, const char* alternative)
{
    const Json* value = vlessExtraFind(map, key, alternative);
    if (!value)
        return std::nullopt;
    return JsonRecord::number(*value, value == JsonRecord::find(map, key) ? key : alternative);
}

// Gives a pointer for the caller to read through at once; null stands for an absent or null key,
// which vlessExtraNested takes as "skip".
const Json* vlessExtraObject(const Json& map, const char* key)
{
    const Json* value = JsonRecord::find(map, key);
    if (!value)
        return nullptr;
    return &JsonRecord::object(*value, key);
}

// Runs a nested record's reading so a fault names the key it sits under.
template <typename Read>
void vlessExtraNested(const Json* map, const char* key, Read&& read)
{
    // With a null map the callback never runs. Callers rely on this: they call emplace() inside
    // the callback, so an optional record stays empty unless its key held an object.
    if (map)
        JsonRecord::nested(key, [&] { read(*map); });
}

// The extra's XHTTP keys have the same meaning as the model's XHTTP options, so they are read straight
// into them.
void vlessReadXmux(const Json& map, ClashYamlXHttpOptionsXmux& xmux)
{
    // Every field is assigned, so an absent key clears whatever the field held before. Only the
    // keep-alive period is read as a number; the limits above it are texts.
    xmux.maxConcurrency = vlessExtraText(map, "max_concurrency", "maxConcurrency");
    xmux.maxConnections = vlessExtraText(map, "max_connections", "maxConnections");
    xmux.cMaxReuseTimes = vlessExtraText(map, "c_max_reuse_times", "cMaxReuseTimes");
    xmux.hMaxRequestTimes = vlessExtraText(map, "h_max_request_times", "hMaxRequestTimes");
    xmux.hMaxReusableSecs = vlessExtraText(map, "h_max_reusable_secs", "hMaxReusableSecs");
    xmux.hKeepAlivePeriod = vlessExtraNumber(map, "h_keep_alive_period", "hKeepAlivePeriod");
}

// Serves both the top level of "extra" and "xhttpSettings" inside "downloadSettings". Headers and
// xmux are written only when present, so `out` should be freshly made or older values of those two
// would remain.
void vlessReadXHttp(const Json& map, ClashYamlXHttpBaseOptions& out)
{
    out.mode = vlessExtraText(map, "mode");
    out.host = vlessExtraText(map, "host");
    out.path = vlessExtraText(map, "path");
    if (const Json* value = vlessExtraObject(map, "headers"))
        out.headers = ConvertUtils::convertMap(*value);
    out.domainStrategy = vlessExtraText(map, "domain_strategy", "domainStrategy");
    out.xPaddingBytes = vlessExtraText(map, "x_padding_bytes", "xPaddingBytes");
    out.noGrpcHeader = vlessExtraFlag(map, "no_grpc_header", "noGrpcHeader");
    out.noSseHeader = vlessExtraFlag(map, "no_sse_header", "noSseHeader");
    out.scMaxEachPostBytes = vlessExtraText(map, "sc_max_each_post_bytes", "scMaxEachPostBytes");
    out.scMinPostsIntervalMs = vlessExtraText(map, "sc_min_posts_interval_ms", "scMinPostsIntervalMs");
    out.scMaxBufferedPosts = vlessExtraNumber(map, "sc_max_buffered_posts", "scMaxBufferedPosts");
    out.scStreamUpServerSecs = vlessExtraText(map, "sc_stream_up_server_secs", "scStreamUpServerSecs");
    // An empty object "xmux": {} still creates the record, with all its fields absent, while a
    // missing key creates none.
    vlessExtraNested(vlessExtraObject(map, "xmux"), "xmux",
                     [&](const Json& xmux) { vlessReadXmux(xmux, out.xmux.emplace()); });
}

// A separate connection for the download direction.
struct V2RayVlessExtraDownloadSettings {
    QString address;
    // Stays 0 when the key is absent, and vlessApplyExtra passes that 0 on as the server port.
    qint64 port = 0;
    std::optional<QString> serverName;
    std::optional<bool> allowInsecure;
    // Records that the object was there, even if it held neither key; the optionals above can't
    // tell an empty "tlsSettings" from a missing one.
    bool hasTlsSettings = false;
    std::optional<ClashYamlXHttpBaseOptions> xhttpSettings;

    void fromJson(const Json& map)
    {
        if (const Json* value = JsonRecord::find(map, "address"))
            address = JsonRecord::text(*value, "address");
        if (const Json* value = JsonRecord::find(map, "port"))
            port = JsonRecord::integer(*value, "port");
        // The text is dropped; the call is made only so that a "network" of another kind fails the
        // whole extra.
        if (const Json* value = JsonRecord::find(map, "network"))
            JsonRecord::text(*value, "network");
        // Read and not used, but a download connection without it is refused.
        const auto security = map.find("security");
        // A missing key is turned into a JSON null so that it meets the same refusal as an
        // explicit null. JsonRecord::find would hide both cases behind a null pointer.
        JsonRecord::text(security == map.end() ? Json() : *security, "security");
        vlessExtraNested(vlessExtraObject(map, "tlsSettings"), "tlsSettings", [&](const Json& tls) {
            hasTlsSettings = true;
            serverName = vlessExtraText(tls, "serverName");
            allowInsecure = vlessExtraFlag(tls, "allowInsecure");
        });
        vlessExtraNested(vlessExtraObject(map, "xhttpSettings"), "xhttpSettings",
                         [&](const Json& x) { vlessReadXHttp(x, xhttpSettings.emplace()); });
    }
};

// Reads the whole "extra" value before touching the options, so a value that fails leaves the query's
// own mode, path and host in place.
void vlessApplyExtra(ClashYamlXHttpOptions& xhttp, const QString& text)
{
    const std::optional<Json> value = JsonUtils::parse(text);
    if (!value)
        throw std::runtime_error("the value is not JSON");
    // A literal null is accepted and acts like an empty object: no values are read, yet the
    // replacement below still takes place.
    if (!value->is_null() && !value->is_object())
        throw TypeError::at(QStringLiteral("extra"), QStringLiteral("object"), *value);
    ClashYamlXHttpBaseOptions extra;
    std::optional<V2RayVlessExtraDownloadSettings> download;
    if (value->is_object()) {
        vlessReadXHttp(*value, extra);
        vlessExtraNested(vlessExtraObject(*value, "downloadSettings"), "downloadSettings",
                         [&](const Json& d) { download.emplace().fromJson(d); });
    }

    // The extra's values replace the query's, except that the query's host and path stay when the
    // extra has none.
    if (!extra.host)
        extra.host = xhttp.host;
    if (!extra.path)
        extra.path = xhttp.path;
    // The cast limits the assignment to the base part, leaving members that ClashYamlXHttpOptions
    // adds itself untouched. The host and path fallbacks must come first, since this overwrites
    // them. Mode has no such fallback: with mode=a in the query and {} as the extra, mode ends up
    // absent.
    static_cast<ClashYamlXHttpBaseOptions&>(xhttp) = std::move(extra);
    if (!download)
        return;
    ClashYamlXHttpDownloadOptions& options = xhttp.download.emplace();
    // The main connection borrows mode, host and path from the download settings only where it
    // still has none. With path=/q in the query, and "/d" and mode "m" only in the download's
    // xhttpSettings, the main path stays "/q", the main mode becomes "m", and the download gets
    // "/d" and "m".
    if (const auto& x = download->xhttpSettings) {
        if (!xhttp.mode)
            xhttp.mode = x->mode;
        if (!xhttp.host)
            xhttp.host = x->host;
        if (!xhttp.path)
            xhttp.path = x->path;
        options.mode = x->mode;
        options.host = x->host;
        options.path = x->path;
    }
    // An address that was not given arrives as an empty text, not as an absent value.
    options.server = download->address;
    options.serverPort = download->port;
    if (download->hasTlsSettings) {
        options.tlsOptions.sni = download->serverName;
        options.tlsOptions.skipCertVerify = download->allowInsecure;
    }
}

// ---- the link

// "vless://" + base64("cipher:uuid@server:port") + "?query": the decoded authority takes the place of
// the base64 text. A host with a dot or "::" is a real host and is left alone.
void vlessReadBase64Authority(V2RayLink& link)
{
    // Any early return leaves both the item and the URI as they were, so the caller goes on with
    // the link as first parsed.
    if (!link.uri)
        return;
    const QString host = link.uri->host();
    if (host.isEmpty() || host.contains(u'.') || host.contains(QLatin1String("::")))
        return;
    // The search needs a lower-cased copy to match a lower-case host, but the slice is cut from
    // the item itself, because base64 is case-sensitive and a lower-cased text would decode to
    // something else.
    const qsizetype at = link.item.toLower().indexOf(host);
    if (at < 0)
        return;
    const std::optional<QString> decoded = V2RayTxtUtils::base64Text(link.item.mid(at, host.size()));
    if (!decoded)
        return;
    // Works on a copy and stores it only once the new line parses, so `link.item` and `link.uri`
    // keep describing the same link. Everything around the host, such as "?type=ws", is carried
    // over.
    QString line = link.item;
    line.replace(at, host.size(), *decoded);
    std::optional<Uri> uri = UriUtils::parseUrlFixIPV6(line);
    if (!uri)
        return;
    link.item = std::move(line);
    link.uri = std::move(uri);
}

QString vlessPortText(const Uri& uri)
{
    // A port of 0 means none was given, and 443 takes its place; an explicit ":0" ends the same
    // way.
    const int port = uri.portOrZero();
    return V2RayTxtUtils::portDecimal(port == 0 ? 443 : port);
}

TextMap vlessHostHeader(const QString& host)
{
    return TextMap{{QStringLiteral("Host"), host}};
}

void vlessSetWsPath(ClashYamlWSOptions& ws, const std::optional<QString>& path)
{
    if (path)
        V2RayTxtUtils::setWsPath(ws, *path, true);
}

// obfsParam is a JSON object whose "Host" names the WebSocket host; anything else is ignored.
void vlessReadObfsHost(ClashYamlWSOptions& ws, ClashYamlOutboundVlessOptions& vless, const QString& param)
{
    // Set before parsing, so an unreadable parameter leaves an empty header map, not an absent
    // one. The key match is case-sensitive: {"host": "a"} adds nothing.
    ws.headers = TextMap();
    const std::optional<Json> value = JsonUtils::parse(param);
    if (!value || !value->is_object())
        return;
    const auto host = value->find("Host");
    if (host == value->end() || !host->is_string())
        return;
    const QString text = JsonUtils::fromStd(host->get_ref<const std::string&>());
    ws.headers = vlessHostHeader(text);
    // Fills only a gap; a server name that is already set is kept.
    if (!vless.servername)
        vless.servername = text;
}

}  // namespace

// `link` is taken by value, so rewriting it below does not reach the caller, while `entry` and
// `problems` are references and must outlive the task. On false, `entry` has not been touched.
QCoro::Task<bool> V2RayTxtUtils::_parseVLess(V2RayLink link, ClashYamlOubboundOptions& entry,
                                             TransExceptionAndUnsupport& problems)
{
    // Has to run before the URI check and the query, since it may replace `link.uri`, which `uri`
    // below refers into.
    vlessReadBase64Authority(link);
    if (!link.uri) {
        problems.addUnsupport(link.item, QStringLiteral("parse uri failed"));
        co_return false;
    }
    const Uri& uri = *link.uri;
    const V2RayQuery query(link.uri);

    entry.type = link.scheme;
    ClashYamlOutboundVlessOptions& vless = entry.vless.emplace();
    ClashYamlOutboundTlsOptions& tls = vless.tlsOptions;
    entry.server = uri.host();
    entry.port = vlessPortText(uri);

    // Only a first answer: a `security` of "reality", "tls" or "none" overrides it further down,
    // and other values leave it standing.
    vless.tls = flag(query.raw(QStringLiteral("tls")), QStringLiteral("tls"));
    tls.skipCertVerify = flag(query.raw(QStringLiteral("allowInsecure")));

    const auto remarks = query.value(QStringLiteral("remarks"));
    if (const auto flow = query.value(QStringLiteral("flow"))) {
        // The word "none" becomes an empty text, so a flow that was given stays distinct from one
        // that was not.
        vless.flow = decodeAgain(*flow);
        if (*vless.flow == QLatin1String("none"))
            vless.flow = QString();
    }
    const auto security = query.value(QStringLiteral("security"));
    if (const auto sni = query.raw(QStringLiteral("sni")))
        tls.sni = decodeAgain(*sni);
    if (auto alpn = query.alpn())
        tls.alpn = std::move(alpn);
    const auto serviceName = decodeAgain(query.value(QStringLiteral("serviceName")));
    // `type` keeps the query's value while the network gets the further decoded one; the transport
    // choice below tests both.
    const auto type = query.value(QStringLiteral("type"));
    if (type)
        vless.network = decodeAgain(*type);
    const auto headerType = query.raw(QStringLiteral("headerType"));
    tls.clientFingerprint = ConvertUtils::stringParse(query.firstRaw({"fingerprint", "fp"}));
    tls.tlsTricks = parseTLSTricks(query);
    const auto sid = query.value(QStringLiteral("sid"));
    const auto pbk = query.value(QStringLiteral("pbk"));
    const auto mode = query.value(QStringLiteral("mode"));
    const auto path = decodeAgain(query.value(QStringLiteral("path")));
    // The same parameter is read twice: this form is for the WebSocket options, `path` for the
    // other transports.
    const auto webSocketPath = linkWsPath(query.value(QStringLiteral("path")));
    const auto host = decodeAgain(query.value(QStringLiteral("host")));
    const auto method = query.value(QStringLiteral("method"));
    const auto obfs = query.value(QStringLiteral("obfs"));
    const auto obfsParam = query.value(QStringLiteral("obfsParam"));
    const auto extra = query.value(QStringLiteral("extra"));

    const QString user = uri.userInfo();
    const qsizetype colon = user.indexOf(u':');
    // Drops a leading cipher, as the base64 form carries one: "auto:1234" gives "1234", and "1234"
    // stays whole. Only the first colon splits.
    vless.uuid = colon < 0 ? user : user.mid(colon + 1);

    // The fragment wins over `remarks`. The last resort uses `entry.port`, so it must be set by
    // now: host "h" without a port is named "h:443".
    if (!uri.fragment().isEmpty())
        entry.name = nameFromFragment(uri);
    else if (remarks)
        entry.name = *remarks;
    else
        entry.name = uri.host() + u':' + entry.port;

    if (security) {
        if (*security == QLatin1String("reality") || *security == QLatin1String("tls"))
            vless.tls = true;
        else if (*security == QLatin1String("none"))
            vless.tls = false;
        // A `pbk` brings Reality options even with security=tls, but it counts only when a
        // `security` parameter is present.
        if (*security == QLatin1String("reality") || pbk) {
            ClashYamlRealityOptions& reality = vless.realityOpts.emplace();
            reality.publicKey = pbk;
            reality.shortId = sid;
        }
    }

    const auto is = [](const std::optional<QString>& value, const char* word) {
        return value && *value == QLatin1String(word);
    };
    const std::optional<QString>& network = vless.network;
    // The first match wins, so type=ws with headerType=http gets no HTTP options. With type=tcp
    // and headerType=http it does, and the network stays "tcp".
    if (is(type, "udp")) {
        vless.udp = true;
    } else if (is(type, "ws")) {
        // The WebSocket options are made below, by the network.
    } else if (is(type, "http") || is(headerType, "http")) {
        ClashYamlHTTPOptions& http = vless.httpOpts.emplace();
        if (path)
            http.path = QStringList{*path};
        http.method = method;
        if (host)
            http.headers = vlessHostHeader(*host);
    } else if (is(type, "h2") || is(network, "httpupgrade")) {
        ClashYamlHttpupgradeOptions& h2 = vless.h2Opts.emplace();
        h2.path = path;
        if (host)
            h2.host = QStringList{*host};
    } else if (is(network, "xhttp") || is(headerType, "xhttp")) {
        ClashYamlXHttpOptions& xhttp = vless.xhttpOpts.emplace();
        // The query's values go in first because vlessApplyExtra falls back to the host and path
        // it finds here.
        xhttp.mode = mode;
        xhttp.path = path;
        xhttp.host = host;
        if (extra) {
            try {
                vlessApplyExtra(xhttp, *extra);
            } catch (const std::exception& e) {
                // A bad extra is reported, but the link is still imported with the query's
                // settings.
                problems.addUnsupport(link.item,
                                      QStringLiteral("parse extra failed:") + QString::fromUtf8(e.what()));
            }
        }
    }

    // Tested apart from the chain above, so it applies whatever the type is.
    if (is(obfs, "websocket")) {
        ClashYamlWSOptions& ws = vless.wsOpts.emplace();
        vlessSetWsPath(ws, webSocketPath);
        if (obfsParam)
            vlessReadObfsHost(ws, vless, *obfsParam);
    }

    if (is(network, "ws")) {
        // The WebSocket handshake is an HTTP/1.1 upgrade, which a connection negotiated as h2
        // doesn't offer. "h2,http/1.1" becomes "http/1.1"; a list of h2 alone becomes empty but
        // stays present.
        if (tls.alpn)
            tls.alpn->removeAll(QStringLiteral("h2"));
        // Starts afresh, discarding the path and headers of the obfs block, though a server name
        // set there stays and takes precedence over `host`.
        ClashYamlWSOptions& ws = vless.wsOpts.emplace();
        vlessSetWsPath(ws, webSocketPath);
        if (host) {
            ws.headers = vlessHostHeader(*host);
            if (!vless.servername)
                vless.servername = host;
        }
    } else if (is(network, "grpc")) {
        // The options are made even when the link names no service.
        vless.grpcOpts.emplace().grpcServiceName = serviceName;
    }
    co_return true;
}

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
    if (!value && alternative)
        value = JsonRecord::find(map, alternative);
    return value;
}

std::optional<QString> vlessExtraText(const Json& map, const char* key, const char* alternative = nullptr)
{
    const Json* value = vlessExtraFind(map, key, alternative);
    if (!value)
        return std::nullopt;
    return JsonRecord::text(*value, value == JsonRecord::find(map, key) ? key : alternative);
}

std::optional<bool> vlessExtraFlag(const Json& map, const char* key, const char* alternative = nullptr)
{
    const Json* value = vlessExtraFind(map, key, alternative);
    if (!value)
        return std::nullopt;
    return JsonRecord::flag(*value, value == JsonRecord::find(map, key) ? key : alternative);
}

std::optional<JsonNumber> vlessExtraNumber(const Json& map, const char* key, const char* alternative)
{
    const Json* value = vlessExtraFind(map, key, alternative);
    if (!value)
        return std::nullopt;
    return JsonRecord::number(*value, value == JsonRecord::find(map, key) ? key : alternative);
}

const Json* vlessExtraObject(const Json& map, const char* key)
{
    const Json* value = JsonRecord::find(map, key);
    if (!value)
        return nullptr;
    return &JsonRecord::object(*value, key);
}

struct V2RayVlessExtraDownloadSettingsXHttpXMux {
    std::optional<QString> maxConcurrency;
    std::optional<QString> maxConnections;
    std::optional<QString> cMaxReuseTimes;
    std::optional<QString> hMaxRequestTimes;
    std::optional<QString> hMaxReusableSecs;
    std::optional<JsonNumber> hKeepAlivePeriod;

    void fromJson(const Json& map)
    {
        maxConcurrency = vlessExtraText(map, "max_concurrency", "maxConcurrency");
        maxConnections = vlessExtraText(map, "max_connections", "maxConnections");
        cMaxReuseTimes = vlessExtraText(map, "c_max_reuse_times", "cMaxReuseTimes");
        hMaxRequestTimes = vlessExtraText(map, "h_max_request_times", "hMaxRequestTimes");
        hMaxReusableSecs = vlessExtraText(map, "h_max_reusable_secs", "hMaxReusableSecs");
        hKeepAlivePeriod = vlessExtraNumber(map, "h_keep_alive_period", "hKeepAlivePeriod");
    }

    static std::optional<V2RayVlessExtraDownloadSettingsXHttpXMux> fromJsonStatic(const Json* map)
    {
        if (!map)
            return std::nullopt;
        V2RayVlessExtraDownloadSettingsXHttpXMux out;
        JsonRecord::nested("xmux", [&] { out.fromJson(*map); });
        return out;
    }
};

struct V2RayVlessExtraDownloadSettingsXHttp {
    std::optional<QString> mode;
    std::optional<QString> host;
    std::optional<QString> path;
    std::optional<TextMap> headers;
    std::optional<QString> domainStrategy;
    std::optional<QString> xPaddingBytes;
    std::optional<bool> noGrpcHeader;
    std::optional<bool> noSseHeader;
    std::optional<QString> scMaxEachPostBytes;
    std::optional<QString> scMinPostsIntervalMs;
    std::optional<JsonNumber> scMaxBufferedPosts;
    std::optional<QString> scStreamUpServerSecs;
    std::optional<V2RayVlessExtraDownloadSettingsXHttpXMux> xmux;

    void fromJson(const Json& map)
    {
        mode = vlessExtraText(map, "mode");
        host = vlessExtraText(map, "host");
        path = vlessExtraText(map, "path");
        if (const Json* value = vlessExtraObject(map, "headers"))
            headers = ConvertUtils::convertMap(*value);
        domainStrategy = vlessExtraText(map, "domain_strategy", "domainStrategy");
        xPaddingBytes = vlessExtraText(map, "x_padding_bytes", "xPaddingBytes");
        noGrpcHeader = vlessExtraFlag(map, "no_grpc_header", "noGrpcHeader");
        noSseHeader = vlessExtraFlag(map, "no_sse_header", "noSseHeader");
        scMaxEachPostBytes = vlessExtraText(map, "sc_max_each_post_bytes", "scMaxEachPostBytes");
        scMinPostsIntervalMs = vlessExtraText(map, "sc_min_posts_interval_ms", "scMinPostsIntervalMs");
        scMaxBufferedPosts = vlessExtraNumber(map, "sc_max_buffered_posts", "scMaxBufferedPosts");
        scStreamUpServerSecs = vlessExtraText(map, "sc_stream_up_server_secs", "scStreamUpServerSecs");
        xmux = V2RayVlessExtraDownloadSettingsXHttpXMux::fromJsonStatic(vlessExtraObject(map, "xmux"));
    }

    static std::optional<V2RayVlessExtraDownloadSettingsXHttp> fromJsonStatic(const Json* map)
    {
        if (!map)
            return std::nullopt;
        V2RayVlessExtraDownloadSettingsXHttp out;
        JsonRecord::nested("xhttpSettings", [&] { out.fromJson(*map); });
        return out;
    }
};

struct V2RayVlessExtraDownloadSettingsTLS {
    std::optional<QString> serverName;
    std::optional<bool> allowInsecure;

    static std::optional<V2RayVlessExtraDownloadSettingsTLS> fromJsonStatic(const Json* map)
    {
        if (!map)
            return std::nullopt;
        V2RayVlessExtraDownloadSettingsTLS out;
        JsonRecord::nested("tlsSettings", [&] {
            out.serverName = vlessExtraText(*map, "serverName");
            out.allowInsecure = vlessExtraFlag(*map, "allowInsecure");
        });
        return out;
    }
};

struct V2RayVlessExtraDownloadSettings {
    QString address;
    qint64 port = 0;
    std::optional<V2RayVlessExtraDownloadSettingsTLS> tlsSettings;
    std::optional<V2RayVlessExtraDownloadSettingsXHttp> xhttpSettings;

    static std::optional<V2RayVlessExtraDownloadSettings> fromJsonStatic(const Json* map)
    {
        if (!map)
            return std::nullopt;
        V2RayVlessExtraDownloadSettings out;
        JsonRecord::nested("downloadSettings", [&] {
            if (const Json* value = JsonRecord::find(*map, "address"))
                out.address = JsonRecord::text(*value, "address");
            if (const Json* value = JsonRecord::find(*map, "port"))
                out.port = JsonRecord::integer(*value, "port");
            if (const Json* value = JsonRecord::find(*map, "network"))
                JsonRecord::text(*value, "network");
            // Read and not used, but a download connection without it is refused.
            const auto security = map->find("security");
            JsonRecord::text(security == map->end() ? Json() : *security, "security");
            out.tlsSettings =
                V2RayVlessExtraDownloadSettingsTLS::fromJsonStatic(vlessExtraObject(*map, "tlsSettings"));
            out.xhttpSettings =
                V2RayVlessExtraDownloadSettingsXHttp::fromJsonStatic(vlessExtraObject(*map, "xhttpSettings"));
        });
        return out;
    }
};

struct V2RayVlessExtra : V2RayVlessExtraDownloadSettingsXHttp {
    std::optional<V2RayVlessExtraDownloadSettings> downloadSettings;

    void fromJson(const Json* map)
    {
        if (!map)
            return;
        V2RayVlessExtraDownloadSettingsXHttp::fromJson(*map);
        downloadSettings =
            V2RayVlessExtraDownloadSettings::fromJsonStatic(vlessExtraObject(*map, "downloadSettings"));
    }
};

// Reads the whole "extra" value before touching the options, so a value that fails leaves the query's
// own mode, path and host in place.
void vlessApplyExtra(ClashYamlXHttpOptions& xhttp, const QString& text)
{
    const std::optional<Json> value = JsonUtils::parse(text);
    if (!value)
        throw std::runtime_error("the value is not JSON");
    if (!value->is_null() && !value->is_object())
        throw TypeError::at(QStringLiteral("extra"), QStringLiteral("object"), *value);
    V2RayVlessExtra extra;
    extra.fromJson(value->is_null() ? nullptr : &*value);

    xhttp.mode = extra.mode;
    if (extra.host)
        xhttp.host = extra.host;
    if (extra.path)
        xhttp.path = extra.path;
    xhttp.headers = extra.headers;
    xhttp.domainStrategy = extra.domainStrategy;
    xhttp.xPaddingBytes = extra.xPaddingBytes;
    xhttp.noGrpcHeader = extra.noGrpcHeader;
    xhttp.noSseHeader = extra.noSseHeader;
    xhttp.scMaxEachPostBytes = extra.scMaxEachPostBytes;
    xhttp.scMinPostsIntervalMs = extra.scMinPostsIntervalMs;
    xhttp.scMaxBufferedPosts = extra.scMaxBufferedPosts;
    xhttp.scStreamUpServerSecs = extra.scStreamUpServerSecs;
    if (extra.xmux) {
        ClashYamlXHttpOptionsXmux& xmux = xhttp.xmux.emplace();
        xmux.maxConcurrency = extra.xmux->maxConcurrency;
        xmux.maxConnections = extra.xmux->maxConnections;
        xmux.cMaxReuseTimes = extra.xmux->cMaxReuseTimes;
        xmux.hMaxRequestTimes = extra.xmux->hMaxRequestTimes;
        xmux.hMaxReusableSecs = extra.xmux->hMaxReusableSecs;
        xmux.hKeepAlivePeriod = extra.xmux->hKeepAlivePeriod;
    }
    if (!extra.downloadSettings)
        return;
    const V2RayVlessExtraDownloadSettings& settings = *extra.downloadSettings;
    ClashYamlXHttpDownloadOptions& download = xhttp.download.emplace();
    if (const auto& x = settings.xhttpSettings) {
        if (!xhttp.mode)
            xhttp.mode = x->mode;
        if (!xhttp.host)
            xhttp.host = x->host;
        if (!xhttp.path)
            xhttp.path = x->path;
        download.mode = x->mode;
        download.host = x->host;
        download.path = x->path;
    }
    download.server = settings.address;
    download.serverPort = settings.port;
    if (settings.tlsSettings) {
        download.tlsOptions = ClashYamlOutboundTlsOptions();
        download.tlsOptions.sni = settings.tlsSettings->serverName;
        download.tlsOptions.skipCertVerify = settings.tlsSettings->allowInsecure;
    }
}

// ---- the link

// "vless://" + base64("cipher:uuid@server:port") + "?query": the decoded authority takes the place of
// the base64 text. A host with a dot or "::" is a real host and is left alone.
void vlessReadBase64Authority(V2RayLink& link)
{
    if (!link.uri)
        return;
    const QString host = link.uri->host();
    if (host.isEmpty() || host.contains(u'.') || host.contains(QLatin1String("::")))
        return;
    const qsizetype at = link.item.toLower().indexOf(host);
    if (at < 0)
        return;
    const std::optional<QString> decoded = V2RayTxtUtils::base64Text(link.item.mid(at, host.size()));
    if (!decoded)
        return;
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
    const int port = uri.portOrZero();
    return port == 0 ? QStringLiteral("443") : QString::number(port);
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
    ws.headers = TextMap();
    const std::optional<Json> value = JsonUtils::parse(param);
    if (!value || !value->is_object())
        return;
    const auto host = value->find("Host");
    if (host == value->end() || !host->is_string())
        return;
    const QString text = JsonUtils::fromStd(host->get_ref<const std::string&>());
    ws.headers = vlessHostHeader(text);
    if (!vless.servername)
        vless.servername = text;
}

}  // namespace

QCoro::Task<bool> V2RayTxtUtils::_parseVLess(V2RayLink link, ClashYamlOubboundOptions& entry,
                                             TransExceptionAndUnsupport& problems)
{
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

    vless.tls = flag(query.raw(QStringLiteral("tls")), QStringLiteral("tls"));
    tls.skipCertVerify = flag(query.raw(QStringLiteral("allowInsecure")));

    const auto remarks = query.value(QStringLiteral("remarks"));
    if (const auto flow = query.value(QStringLiteral("flow"))) {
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
    vless.servername = serviceName;
    const auto type = query.value(QStringLiteral("type"));
    if (type)
        vless.network = decodeAgain(*type);
    const auto headerType = query.raw(QStringLiteral("headerType"));
    auto fingerprint = query.raw(QStringLiteral("fingerprint"));
    if (!fingerprint)
        fingerprint = query.raw(QStringLiteral("fp"));
    tls.clientFingerprint = ConvertUtils::stringParse(fingerprint);
    tls.tlsTricks = parseTLSTricks(query);
    const auto sid = query.value(QStringLiteral("sid"));
    const auto pbk = query.value(QStringLiteral("pbk"));
    const auto mode = query.value(QStringLiteral("mode"));
    const auto path = decodeAgain(query.value(QStringLiteral("path")));
    const auto host = decodeAgain(query.value(QStringLiteral("host")));
    const auto method = query.value(QStringLiteral("method"));
    const auto obfs = query.value(QStringLiteral("obfs"));
    const auto obfsParam = query.value(QStringLiteral("obfsParam"));
    const auto extra = query.value(QStringLiteral("extra"));

    const QString user = uri.userInfo();
    const qsizetype colon = user.indexOf(u':');
    vless.uuid = colon < 0 ? user : user.mid(colon + 1);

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
        xhttp.mode = mode;
        xhttp.path = path;
        xhttp.host = host;
        if (extra) {
            try {
                ClashYamlXHttpOptions read = xhttp;
                vlessApplyExtra(read, *extra);
                xhttp = std::move(read);
            } catch (const std::exception& e) {
                problems.addUnsupport(link.item,
                                      QStringLiteral("parse extra failed:") + QString::fromUtf8(e.what()));
            }
        }
    }

    if (is(obfs, "websocket")) {
        ClashYamlWSOptions& ws = vless.wsOpts.emplace();
        vlessSetWsPath(ws, path);
        if (obfsParam)
            vlessReadObfsHost(ws, vless, *obfsParam);
    }

    if (is(network, "ws")) {
        if (tls.alpn)
            tls.alpn->removeAll(QStringLiteral("h2"));
        ClashYamlWSOptions& ws = vless.wsOpts.emplace();
        vlessSetWsPath(ws, path);
        if (host) {
            ws.headers = vlessHostHeader(*host);
            if (!vless.servername)
                vless.servername = host;
        }
    } else if (is(network, "grpc")) {
        vless.grpcOpts.emplace().grpcServiceName = serviceName;
    }
    co_return true;
}

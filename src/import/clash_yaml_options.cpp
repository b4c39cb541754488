/*
 * Turns the option maps nested in a Clash proxy into plain option objects. A `YamlFieldReader` is
 * put over the map and its typed reads fill the optional members; a value of a refused kind throws
 * out of `fromYaml`, up through whichever object was asking. Objects with a key of their own are
 * built through `fromYamlStatic`, while the TLS, tricks, fragment and xhttp base readers get their
 * owner's map and pick their keys from beside the owner's. A read whose result is dropped is there
 * for its type check.
 */
#include "import/clash_yaml_options.h"

#include <nlohmann/json.hpp>

#include "foundation/uri.h"
#include "import/clash_yaml_static.h"
#include "import/yaml_field_reader.h"

// The types with a `fromYamlStatic` in the header get it here. The TLS group and the xhttp base
// declare none, since their owner fills them in place; a new type declaring one needs its line
// too.
CLASH_YAML_NESTED_STATIC(ClashYamlMuxOptions)
CLASH_YAML_NESTED_STATIC(ClashYamlWSOptions)
CLASH_YAML_NESTED_STATIC(ClashYamlHTTPOptions)
CLASH_YAML_NESTED_STATIC(ClashYamlHttpupgradeOptions)
CLASH_YAML_NESTED_STATIC(ClashYamlGRPCOptions)
CLASH_YAML_NESTED_STATIC(ClashYamlXHttpOptionsXmux)
CLASH_YAML_NESTED_STATIC(ClashYamlXHttpDownloadOptions)
CLASH_YAML_NESTED_STATIC(ClashYamlXHttpOptions)
CLASH_YAML_NESTED_STATIC(ClashYamlRealityOptions)
CLASH_YAML_NESTED_STATIC(ClashYamlPluginV2rayOptions)
CLASH_YAML_NESTED_STATIC(ClashYamlPluginObfsOptions)
CLASH_YAML_NESTED_STATIC(ClashYamlPluginShadowTlsOptions)

void HiddifyTLSFragmentOptions::fromYaml(const YamlNode& map)
{
    // No fragment setting reaches the outbound; the keys are still checked.
    const YamlFieldReader r(map);
    r.strictFlag("fragment-enabled", "fragment_enabled");
    r.text("fragment-size", "fragment_size");
    r.text("fragment-sleep", "fragment_sleep");
}

void HiddifyTLSTricksOptions::fromYaml(const YamlNode& map)
{
    const YamlFieldReader r(map);
    mixedcaseSni = r.strictFlag("mixedcase-sni", "mixedcase_sni");
    paddingMode = r.text("padding-mode", "padding_mode");
    paddingSize = r.text("padding-size", "padding_size");
    paddingSni = r.text("padding-sni", "padding_sni");
}

void ClashYamlOutboundTlsOptions::fromYaml(const YamlNode& map)
{
    const YamlFieldReader r(map);
    clientFingerprint = r.text("client-fingerprint");
    skipCertVerify = r.flag("skip-cert-verify");
    alpn = r.textList("alpn");
    sni = r.text("sni");
    disableSni = r.flag("disable-sni");
    r.text("fingerprint");
    // Both get the same map, so "fragment-size" or "padding-mode" stand next to "sni" in the YAML,
    // with no map of their own.
    tlsFragment.fromYaml(map);
    tlsTricks.fromYaml(map);
}

void ClashYamlMuxOptions::fromYaml(const YamlNode& map)
{
    const YamlFieldReader r(map);
    enabled = r.flag("enabled");
    maxConnections = r.number("max-connections");
    maxStreams = r.number("max-streams");
    minStreams = r.number("min-streams");
    padding = r.flag("padding");
    protocol = r.text("protocol");
}

std::optional<ClashYamlMuxOptions> ClashYamlMuxOptions::fromOwner(const YamlNode& ownerMap)
{
    const YamlFieldReader r(ownerMap);
    // The order is the priority: a "smux" map wins over a "yamux" one even when its "enabled" is
    // false, and the later keys are then neither looked at nor checked.
    for (const YamlKey& key : {YamlKey("smux"), YamlKey("yamux"), YamlKey("h2mux")})
        if (auto mux = r.object<ClashYamlMuxOptions>(key))
            return mux;
    return std::nullopt;
}

void ClashYamlWSOptions::fromYaml(const YamlNode& map)
{
    const YamlFieldReader r(map);
    path = ConvertUtils::stringParse(r.text("path"));
    headers = r.textMap("headers");
    maxEarlyData = r.number("max-early-data");
    earlyDataHeaderName = r.text("early-data-header-name");

    // Early data written into the path ("/ws?ed=2048"), as links carry it.
    if (!path || maxEarlyData || earlyDataHeaderName)
        return;
    // The value is a path with perhaps a query, not a full URL, so a made-up scheme and host go in
    // front to let the parser split it; neither reaches the result.
    const std::optional<Uri> url = Uri::parse(QStringLiteral("https://placeholder.invalid:8080") + *path);
    if (!url || url->queryItems().isEmpty())
        return;
    const std::optional<QString> ed = url->queryValue(QStringLiteral("ed"));
    if (!ed)
        return;
    // An "ed" that is no decimal integer leaves the path as written, query included. For
    // "/ws?ed=2048" the three assignments below give path "/ws", 2048 bytes of early data and the
    // header name; they come after every check, so the fields change together or not at all.
    bool ok = false;
    const qint64 bytes = ed->toLongLong(&ok, 10);
    if (!ok)
        return;
    path = url->path();
    maxEarlyData = bytes;
    earlyDataHeaderName = QStringLiteral("Sec-WebSocket-Protocol");
}

void ClashYamlHTTPOptions::fromYaml(const YamlNode& map)
{
    const YamlFieldReader r(map);
    method = r.text("method");
    path = r.textList("path");
    headers = r.textMap("headers");
}

void ClashYamlHttpupgradeOptions::fromYaml(const YamlNode& map)
{
    const YamlFieldReader r(map);
    host = r.textList("host");
    path = r.text("path");
    headers = r.textMap("headers");
}

void ClashYamlGRPCOptions::fromYaml(const YamlNode& map)
{
    const YamlFieldReader r(map);
    grpcServiceName = r.textWhenPresent("grpc-service-name");
}

void ClashYamlXHttpOptionsXmux::fromYaml(const YamlNode& map)
{
    const YamlFieldReader r(map);
    maxConcurrency = r.text("max-concurrency", "max_concurrency");
    maxConnections = r.text("max-connections", "max_connections");
    cMaxReuseTimes = r.text("c-max-reuse-times", "c_max_reuse_times");
    hMaxRequestTimes = r.text("h-max-request-times", "h_max_request_times");
    hMaxReusableSecs = r.text("h-max-reusable-secs", "h_max_reusable_secs");
    hKeepAlivePeriod = r.strictReal("h-keep-alive-period", "h_keep_alive_period");
}

void ClashYamlXHttpBaseOptions::fromYaml(const YamlNode& map)
{
    const YamlFieldReader r(map);
    mode = r.text("mode");
    host = r.text("host");
    path = r.text("path");
    headers = r.textMap("headers");
    domainStrategy = r.text("domain_strategy");
    xPaddingBytes = r.text("x-padding-bytes", "x_padding_bytes");
    noGrpcHeader = r.strictFlag("no-grpc-header", "no_grpc_header");
    noSseHeader = r.strictFlag("no-sse-header", "no_sse_header");
    scMaxEachPostBytes = r.text("sc-max-each-post-bytes", "sc_max_each_post_bytes");
    scMinPostsIntervalMs = r.text("sc-min-posts-interval-ms", "sc_min_posts_interval_ms");
    scMaxBufferedPosts = r.strictReal("sc-max-buffered-posts", "sc_max_buffered_posts");
    scStreamUpServerSecs = r.text("sc-stream-up-server-secs", "sc_stream_up_server_secs");
    xmux = r.object<ClashYamlXHttpOptionsXmux>("xmux");
}

void ClashYamlXHttpDownloadOptions::fromYaml(const YamlNode& map)
{
    // The base reads the same map, so the shared transport keys and the server, detour and TLS
    // keys lie side by side in "download".
    ClashYamlXHttpBaseOptions::fromYaml(map);
    const YamlFieldReader r(map);
    server = r.text("server");
    serverPort = r.strictNumber("server_port");
    detour = r.text("detour");
    tlsOptions.fromYaml(map);
}

void ClashYamlXHttpOptions::fromYaml(const YamlNode& map)
{
    ClashYamlXHttpBaseOptions::fromYaml(map);
    // The download type reads no "download" key itself, so the nesting ends after one level.
    download = YamlFieldReader(map).object<ClashYamlXHttpDownloadOptions>("download");
}

void ClashYamlRealityOptions::fromYaml(const YamlNode& map)
{
    const YamlFieldReader r(map);
    publicKey = r.text("public-key");
    shortId = r.text("short-id");
}

void ClashYamlPluginV2rayOptions::fromYaml(const YamlNode& map)
{
    const YamlFieldReader r(map);
    mode = r.text("mode");
    tls = r.flagOrTls("tls");
    host = r.text("host");
    path = r.text("path");
    peer = r.text("peer");
    const YamlNode muxValue = r.find("mux");
    if (muxValue.isDefined()) {
        // A false reaches neither assignment, so `mux` stays unset just as for a missing key.
        if (muxValue.value() != YamlNode::Value::boolean)
            mux = ConvertUtils::textForm(muxValue);
        else if (muxValue.flag())
            mux = QStringLiteral("1");
    }
    r.text("fingerprint");
    skipCertVerify = r.flag("skip-cert-verify");
    r.textMap("headers");
}

void ClashYamlPluginObfsOptions::fromYaml(const YamlNode& map)
{
    const YamlFieldReader r(map);
    host = r.text("host");
    mode = r.text("mode");
}

void ClashYamlPluginShadowTlsOptions::fromYaml(const YamlNode& map)
{
    const YamlFieldReader r(map);
    host = r.text("host");
    // Unlike `host`, this is set even when the key is missing, then to an empty text.
    password = r.textOrEmpty("password");
    version = r.number("version");
}

// Trojan links: "trojan://password@host:port?query#name". TLS is on unless the security is "none".
#include <stdexcept>

#include "import/v2ray_txt_utils.h"

namespace {

// Throws instead of filing a problem. In _parseTrojan the exception is held by the coroutine's
// task and comes out where the task is awaited, with the entry partly filled. The second argument
// only names the part for the message.
QString trojanDecoded(const QString& text, const char* what)
{
    const std::optional<QString> decoded = Uri::decode(text);
    if (!decoded)
        throw std::runtime_error(std::string("trojan: the ") + what + " is not valid percent-encoded UTF-8");
    return *decoded;
}

}  // namespace

QCoro::Task<bool> V2RayTxtUtils::_parseTrojan(V2RayLink link, ClashYamlOubboundOptions& entry,
                                              TransExceptionAndUnsupport& problems)
{
    if (!link.uri) {
        problems.addUnsupport(link.item, QStringLiteral("parse uri failed"));
        co_return false;
    }
    const Uri& uri = *link.uri;
    const V2RayQuery query(link.uri);

    entry.type = link.scheme;
    ClashYamlOutboundTrojanOptions& trojan = entry.trojan.emplace();
    ClashYamlOutboundTlsOptions& tls = trojan.tlsOptions;
    entry.server = trojanDecoded(uri.host(), "host");
    // A missing port and a port of 0 both become 443. The name on the next line uses this text, so
    // the port has to be set first: "h.example" without a fragment is named "h.example:443".
    entry.port = portDecimal(uri.portOrZero() == 0 ? 443 : uri.portOrZero());
    entry.name = uri.fragment().isEmpty() ? uri.host() + u':' + entry.port : nameFromFragment(uri);
    trojan.password = trojanDecoded(uri.userInfo(), "password");

    // Only the exact word "none" changes the field; with another value or no parameter it keeps
    // the default of the options type.
    if (query.value(QStringLiteral("security")) == QLatin1String("none"))
        trojan.tls = false;
    tls.skipCertVerify = flag(query.raw(QStringLiteral("allowInsecure")));
    tls.clientFingerprint =
        ConvertUtils::stringParse(query.firstRaw({"client-fingerprint", "fingerprint", "fp"}));
    tls.sni = query.value(QStringLiteral("sni"));
    // Assigned only when the query has a list, so an absent one does not overwrite what the
    // options hold.
    if (auto alpn = query.alpn())
        tls.alpn = std::move(alpn);
    tls.tlsTricks = parseTLSTricks(query);

    const auto type = query.value(QStringLiteral("type"));
    const auto path = decodeAgain(query.value(QStringLiteral("path")));
    const auto host = decodeAgain(query.value(QStringLiteral("host")));
    const auto serviceName = decodeAgain(query.value(QStringLiteral("serviceName")));
    // Without "type" the network keeps its default, and the branches below test that default.
    if (type)
        trojan.network = decodeAgain(*type);

    if (trojan.network == QLatin1String("ws")) {
        ClashYamlWSOptions& ws = trojan.wsOpts.emplace();
        // Trojan servers take an early-data path as the link writes it, escapes and all.
        if (path)
            setWsPath(ws, *path, false);
        // An absent or empty host sets no header.
        if (host && !host->isEmpty())
            ws.headers = TextMap{{QStringLiteral("Host"), *host}};
    } else if (trojan.network == QLatin1String("grpc")) {
        // The gRPC options exist for this network even when the link names no service.
        trojan.grpcOpts.emplace().grpcServiceName = serviceName;
    }
    co_return true;
}

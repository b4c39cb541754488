// Hysteria and Hysteria2 links: host, port, name and TLS alike; the protocol keys differ. A port list
// after the port has been moved into "ports" by the list reader before a line gets here.

#include "import/base64_text_utils.h"
#include "import/v2ray_links_reading.h"
#include "import/v2ray_txt_utils.h"

namespace {

namespace LinkRead = V2RayLinkReading;

// Server, port, name and TLS of both kinds; false when the host does not decode (filed already).
template <typename Options>
bool v2rayHysteriaCommon(const V2RayLink& link, ClashYamlOubboundOptions& entry, Options& options,
                         TransExceptionAndUnsupport& problems)
{
    if (!LinkRead::hostPortName(link, entry, QStringLiteral("443"), problems))
        return false;
    options.tlsOptions.skipCertVerify =
        V2RayTxtUtils::flag(V2RayTxtUtils::rawParam(link.uri, QStringLiteral("insecure")));
    options.tlsOptions.sni = V2RayTxtUtils::queryValue(link.uri, QStringLiteral("sni"));
    options.tlsOptions.alpn = V2RayTxtUtils::alpnList(link.uri);
    return true;
}

// The TURN relay and port hopping, read last by both kinds.
template <typename Options>
bool v2rayHysteriaRelayAndHops(const V2RayLink& link, Options& options, TransExceptionAndUnsupport& problems)
{
    if (!LinkRead::readRelay(link, options, problems))
        return false;
    options.ports = ConvertUtils::stringParse(V2RayQuery(link.uri).firstRaw({"mport", "ports"}));
    options.hopInterval =
        V2RayTxtUtils::wholeNumber(V2RayTxtUtils::rawParam(link.uri, QStringLiteral("hop_interval")));
    return true;
}

}  // namespace

QCoro::Task<bool> V2RayTxtUtils::_parseHysteria(V2RayLink link, ClashYamlOubboundOptions& entry,
                                                TransExceptionAndUnsupport& problems)
{
    if (!link.uri)
        co_return LinkRead::failWithUnsupport(link, problems, QStringLiteral("parse uri failed"));
    entry.type = QStringLiteral("hysteria");
    ClashYamlOutboundHysteriaOptions& hy = entry.hysteria.emplace();
    if (!v2rayHysteriaCommon(link, entry, hy, problems))
        co_return false;

    // Base64 credentials are carried as such; anything else is a plain text password.
    if (const auto auth = queryValue(link.uri, QStringLiteral("auth")); auth && !auth->isEmpty()) {
        if (Base64TextUtils::decodeBytes(*auth))
            hy.auth = auth;
        else
            hy.authStr = auth;
    }
    hy.obfs = queryValue(link.uri, QStringLiteral("obfs"));
    hy.protocol = queryValue(link.uri, QStringLiteral("protocol"));
    hy.up = queryValue(link.uri, QStringLiteral("upmbps"));
    hy.down = queryValue(link.uri, QStringLiteral("downmbps"));
    hy.recvWindowConn = wholeNumber(rawParam(link.uri, QStringLiteral("recvwindowconn")));
    hy.recvWindow = wholeNumber(rawParam(link.uri, QStringLiteral("recvwindow")));
    hy.ca = queryValue(link.uri, QStringLiteral("ca"));
    hy.disableMtuDiscovery = flag(rawParam(link.uri, QStringLiteral("disablemtudiscovery")));
    co_return v2rayHysteriaRelayAndHops(link, hy, problems);
}

QCoro::Task<bool> V2RayTxtUtils::_parseHysteria2(V2RayLink link, ClashYamlOubboundOptions& entry,
                                                 TransExceptionAndUnsupport& problems)
{
    if (!link.uri)
        co_return LinkRead::failWithUnsupport(link, problems, QStringLiteral("parse uri failed"));
    entry.type = QStringLiteral("hysteria2");
    ClashYamlOutboundHysteria2Options& hy2 = entry.hysteria2.emplace();
    if (!v2rayHysteriaCommon(link, entry, hy2, problems))
        co_return false;

    hy2.up = queryValue(link.uri, QStringLiteral("up"));
    hy2.down = queryValue(link.uri, QStringLiteral("down"));
    const auto password = Uri::decode(link.uri->userInfo(), false);
    if (!password)
        co_return LinkRead::failWithException(link, problems,
                                              QStringLiteral("the user part does not percent-decode"));
    hy2.password = ConvertUtils::stringParse(*password);
    hy2.obfs = queryValue(link.uri, QStringLiteral("obfs"));
    hy2.obfsPassword = queryValue(link.uri, QStringLiteral("obfs-password"));
    co_return v2rayHysteriaRelayAndHops(link, hy2, problems);
}

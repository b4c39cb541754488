// TUIC and WireGuard links, and WARP links, which carry no keys: each registers a new free WARP device
// and becomes a WireGuard server of it.

#include <QByteArray>
#include <chrono>

#include "foundation/network_utils.h"
#include "import/profile_download.h"
#include "import/trans_exception_and_unsupport.h"
#include "import/v2ray_links_reading.h"
#include "import/v2ray_links_warp.h"
#include "import/v2ray_txt_utils.h"
#include "online/warp_utils.h"

namespace {

namespace LinkRead = V2RayLinkReading;

// A key as it arrives in a query: a "+" of the base64 text was read as a blank.
std::optional<QString> v2rayWgKey(const V2RayLink& link, std::initializer_list<const char*> keys)
{
    // Base64 has no blank in its alphabet, so putting "+" back cannot harm a real key: "ab c"
    // becomes "ab+c".
    auto value = ConvertUtils::stringParse(V2RayQuery(link.uri).firstRaw(keys));
    if (value)
        value->replace(QLatin1Char(' '), QLatin1Char('+'));
    return value;
}

// "uuid:password", either escaped as a whole or piece by piece.
QStringList v2rayTuicUserPieces(const QString& userInfo)
{
    // The split comes before the decoding, so an escaped colon stays inside its piece: "u:p%3Aq"
    // gives "u" and "p:q". Without a plain colon the whole text is decoded first, so "u%3Ap" gives
    // "u" and "p".
    QStringList pieces = userInfo.split(QLatin1Char(':'));
    if (pieces.size() == 1) {
        const auto decoded = Uri::decode(userInfo, false);
        return decoded ? decoded->split(QLatin1Char(':')) : pieces;
    }
    for (QString& piece : pieces) {
        const auto decoded = Uri::decode(piece, false);
        // The first piece that does not decode ends the loop; it and the later ones stay as
        // written, while earlier ones are already decoded.
        if (!decoded)
            break;
        piece = *decoded;
    }
    return pieces;
}

// The match is exact and case-sensitive. Besides words from the link, it catches the "auto" that
// _parseWarp puts in place of an endpoint that did not answer.
bool v2rayIsWarpWord(const QString& host)
{
    return host == QLatin1String("auto") || host == QLatin1String("default") ||
           host == QLatin1String("random");
}

}  // namespace

QCoro::Task<bool> V2RayTxtUtils::_parseTuic(V2RayLink link, ClashYamlOubboundOptions& entry,
                                            TransExceptionAndUnsupport& problems)
{
    if (!link.uri)
        co_return LinkRead::failWithUnsupport(link, problems, QStringLiteral("parse uri failed"));
    const Uri& uri = *link.uri;
    entry.type = QStringLiteral("tuic");
    ClashYamlOutboundTuicOptions& tuic = entry.tuic.emplace();
    // The helper has already filed the exception entry, so filing another here would report the
    // line twice.
    if (!LinkRead::hostPortName(link, entry, QStringLiteral("443"), problems))
        co_return false;

    tuic.tlsOptions.skipCertVerify = flag(V2RayQuery(link.uri).firstRaw({"allow_insecure", "insecure"}));
    tuic.tlsOptions.sni = decodeAgain(queryValue(link.uri, QStringLiteral("sni")));
    tuic.tlsOptions.alpn = alpnList(link.uri);

    const QStringList pieces = v2rayTuicUserPieces(uri.userInfo());
    // One piece, or three and more, leave the uuid unset, and the check below then turns the line
    // down.
    if (pieces.size() == 2) {
        tuic.uuid = pieces.at(0);
        tuic.password = pieces.at(1);
    }
    if (!tuic.uuid)
        co_return LinkRead::failWithUnsupport(link, problems, QStringLiteral("invalid uuid"));

    tuic.heartbeatInterval = wholeNumber(rawParam(link.uri, QStringLiteral("heartbeat_interval")));
    tuic.reduceRtt = flag(rawParam(link.uri, QStringLiteral("reduce_rtt")));
    tuic.udpRelayMode = queryValue(link.uri, QStringLiteral("udp_relay_mode"));
    tuic.congestionController = queryValue(link.uri, QStringLiteral("congestion_control"));
    // The relay decides the result, so a bad one gives false although the fields above are already
    // filled.
    co_return LinkRead::readRelay(link, tuic, problems);
}

QCoro::Task<bool> V2RayTxtUtils::_parseWireguard(V2RayLink link, ClashYamlOubboundOptions& entry,
                                                 TransExceptionAndUnsupport& problems)
{
    if (!link.uri)
        co_return LinkRead::failWithUnsupport(link, problems, QStringLiteral("parse uri failed"));
    const Uri& uri = *link.uri;
    entry.type = QStringLiteral("wireguard");
    ClashYamlOutboundWireguardOptions& wg = entry.wireguard.emplace();
    if (!LinkRead::hostPortName(link, entry, QStringLiteral("443"), problems))
        co_return false;

    wg.ip = queryValue(link.uri, QStringLiteral("ip"));
    wg.ipv6 = queryValue(link.uri, QStringLiteral("ipv6"));
    const auto address = queryValue(link.uri, QStringLiteral("address"));
    if (!wg.ip && !wg.ipv6 && address) {
        for (const QString& item : address->split(QLatin1Char(','))) {
            if (NetworkUtils::isIpv4WithMask(item))
                wg.ip = item;
            else if (NetworkUtils::isIpv6WithMask(item))
                wg.ipv6 = item;
        }
    }
    wg.publicKey = v2rayWgKey(link, {"publicKey", "publickey"});
    wg.privateKey = v2rayWgKey(link, {"privateKey", "privatekey"});
    // The query's key goes before the user part. With neither, the key is an empty text rather
    // than absent.
    if (!wg.privateKey) {
        const QString user = uri.userInfo();
        if (user.isEmpty()) {
            wg.privateKey = QString();
        } else {
            // Yields base64 text in the standard alphabet with padding, not the key's bytes; a
            // user part that is not base64 turns the line down.
            auto normalised = LinkRead::normalisedBase64(user);
            if (!normalised)
                co_return LinkRead::failWithUnsupport(link, problems,
                                                      QStringLiteral("base64 decode exception"));
            wg.privateKey = normalised->replace(QLatin1Char(' '), QLatin1Char('+'));
        }
    }
    wg.preSharedKey = v2rayWgKey(link, {"preSharedKey", "presharedkey"});
    wg.udp = flag(rawParam(link.uri, QStringLiteral("udp")));
    wg.mtu = wholeNumber(rawParam(link.uri, QStringLiteral("mtu")));
    // All or nothing: "1,2,3" gives the three numbers, while one item that is not a number leaves
    // the field unset and the link is still accepted.
    if (const auto reserved = queryValue(link.uri, QStringLiteral("reserved"))) {
        QList<qint64> numbers;
        bool all = true;
        for (const QString& item : reserved->split(QLatin1Char(','))) {
            const auto number = wholeNumber(item);
            if (!number) {
                all = false;
                break;
            }
            numbers.append(*number);
        }
        if (all)
            wg.reserved = numbers;
    }
    co_return LinkRead::readRelay(link, wg, problems);
}

// ---- WARP

namespace {

// One limit for the whole program, created at the first call. It is returned by reference so that
// resetForTest can write through it.
int& v2rayWarpLimit()
{
    static int limit = WarpImportBudget::kDefaultLimit;
    return limit;
}

}  // namespace

// The count lives in the import's own problem object, so each such object has its own budget. With
// a limit of 2 the calls give true, true, false, and the count stays at 2. Nothing gives a turn
// back, so a registration that fails later still uses one up.
bool WarpImportBudget::take(TransExceptionAndUnsupport& import)
{
    if (import.warpRegistrations >= v2rayWarpLimit())
        return false;
    ++import.warpRegistrations;
    return true;
}

int WarpImportBudget::limit()
{
    return v2rayWarpLimit();
}

// Changes only the limit, which holds until the next call; counts already kept in problem objects
// stay.
void WarpImportBudget::resetForTest(int limit)
{
    v2rayWarpLimit() = limit;
}

// The checks that cost nothing come first, then the budget, then the registration. The entry is
// not touched until the registration has succeeded, so a false result leaves it as it came in.
QCoro::Task<bool> V2RayTxtUtils::_parseWarp(V2RayLink link, ClashYamlOubboundOptions& entry,
                                            TransExceptionAndUnsupport& problems)
{
    if (!link.uri)
        co_return LinkRead::failWithUnsupport(link, problems, QStringLiteral("parse uri failed"));
    // Each line registers a device with an outside service in the user's name: only for links the user
    // entered, and only a few per import.
    if (!link.userEntered)
        co_return LinkRead::failWithUnsupport(
            link, problems,
            QStringLiteral("unsupport scheme: warp (only a link you enter registers a device)"));
    const Uri uri = *link.uri;
    const auto host = LinkRead::decodedHost(uri);
    // Checked before the budget, so a host that does not decode uses up no registration.
    if (!host)
        co_return LinkRead::failWithException(link, problems,
                                              QStringLiteral("the host does not percent-decode"));
    // Counted before the first co_await: checking and counting happen without a suspension between
    // them, so another line's coroutine on the same thread cannot slip in and pass the same limit.
    if (!WarpImportBudget::take(problems))
        co_return LinkRead::failWithUnsupport(
            link, problems,
            QStringLiteral("genFreeWarpConfig failed:at most %1 devices are registered per import")
                .arg(WarpImportBudget::limit()));

    // The user entered this link, so a stored WARP+ licence serves when the link names none.
    const QString license = uri.userInfo();
    const ReturnResult<WarpRegistration> registration =
        co_await CloudflareWarpUtils::genFreeWarpConfig(license, true);
    // Both are tested because the data is read right below; a result with neither error nor data
    // gets a message of its own.
    if (registration.error || !registration.data)
        co_return LinkRead::failWithUnsupport(
            link, problems,
            QStringLiteral("genFreeWarpConfig failed:") +
                (registration.error ? registration.error->message : QStringLiteral("no registration")));
    const WireGuardConfig config = registration.data->first;
    const WarpAccount account = registration.data->second;

    entry.type = QStringLiteral("wireguard");
    ClashYamlOutboundWireguardOptions& wg = entry.wireguard.emplace();
    QString server = *host;
    int port = uri.portOrZero();
    // Only endpoints of the provider's own table are probed: a link cannot make the program knock on
    // arbitrary addresses. Another address is used as the link gives it.
    if (NetworkUtils::isIpv4(server) && CloudflareWarpUtils::isTableEndpoint(server, port)) {
        const std::chrono::milliseconds limit = std::chrono::seconds(3);
        const ReturnResult<int> probe = co_await NetworkUtils::testConnectLatency(server, port, limit);
        // A failed probe does not fail the link: the server becomes "auto", and the next test then
        // picks another endpoint. That test must therefore stay after this block and not become
        // its else branch.
        if (probe.error)
            server = QStringLiteral("auto");
    }
    // Replaces server and port together, so a port written next to such a word is not used.
    if (v2rayIsWarpWord(server)) {
        const std::pair<QString, int> endpoint = co_await CloudflareWarpUtils::generateRandomWithTestAlive();
        server = endpoint.first;
        port = endpoint.second;
    }
    entry.server = server;
    entry.port = QString::number(port);
    // Needs the final port. The fallback name takes the host from the link and not the chosen
    // server, so a link to "auto" is named "auto:" and the port that was picked.
    entry.name = LinkRead::nameOr(uri, entry.port);

    // The variant's value is brought to one integer type whichever alternative it holds; zero
    // leaves the attachment unset.
    const qint64 premium = std::visit([](auto v) { return qint64(v); }, account.premium_data);
    if (premium != 0)
        entry.attach = ProxyConfUtils::convertTrafficToString(premium);

    wg.publicKey = config.peer_public_key;
    wg.privateKey = config.private_key;
    wg.ip = config.ipv4;
    // An empty address is left out, so the field stays absent instead of holding an empty text.
    if (!config.ipv6.isEmpty())
        wg.ipv6 = config.ipv6;
    wg.mtu = CloudflareWarpUtils::kMtu;
    wg.fakePackets = queryValue(link.uri, QStringLiteral("ifp"));
    wg.fakePacketsSize = queryValue(link.uri, QStringLiteral("ifps"));
    wg.fakePacketsDelay = queryValue(link.uri, QStringLiteral("ifpd"));
    wg.fakePacketsMode = queryValue(link.uri, QStringLiteral("ifpm"));
    entry.detour = queryValue(link.uri, QStringLiteral("detour"));
    if (!config.reserved.isEmpty()) {
        const QByteArray bytes = QByteArray::fromBase64(config.reserved.toLatin1());
        QList<qint64> reserved;
        // Each decoded byte becomes a number from 0 to 255: "AQL/" gives 1, 2, 255. The cast to
        // quint8 is needed because char may be signed, and 255 would then come out as -1.
        for (const char byte : bytes)
            reserved.append(qint64(quint8(byte)));
        wg.reserved = reserved;
    }
    co_return true;
}

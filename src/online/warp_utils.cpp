#include "online/warp_utils.h"

#include <QRandomGenerator>
#include <chrono>

#include "foundation/json_record.h"
#include "foundation/log.h"
#include "foundation/network_utils.h"
#include "stores/setting_manager.h"

namespace {

using WarpWgConfig = WireGuardConfig;
const auto kWireGuardConfigFields = JsonRecord::table<WarpWgConfig>(
    JsonRecord::field("server", &WarpWgConfig::server),
    JsonRecord::field("server_port", &WarpWgConfig::server_port),
    JsonRecord::field("ipv4", &WarpWgConfig::ipv4), JsonRecord::field("ipv6", &WarpWgConfig::ipv6),
    JsonRecord::field("private_key", &WarpWgConfig::private_key),
    JsonRecord::field("peer_public_key", &WarpWgConfig::peer_public_key),
    JsonRecord::field("mtu", &WarpWgConfig::mtu), JsonRecord::field("reserved", &WarpWgConfig::reserved));

WarpEndpointTable defaultWarpEndpointTable()
{
    WarpEndpointTable table;
    table.prefixes = {
        QStringLiteral("162.159.192.0"), QStringLiteral("162.159.193.0"), QStringLiteral("162.159.195.0"),
        QStringLiteral("162.159.204.0"), QStringLiteral("188.114.96.0"),  QStringLiteral("188.114.97.0"),
        QStringLiteral("188.114.98.0"),  QStringLiteral("188.114.99.0"),
    };
    table.ports = {854,  859,  864,  878,  880,  890,  891,  894,  903,  908,  928,  934,  939,
                   942,  943,  945,  946,  955,  968,  987,  988,  1002, 1010, 1014, 1018, 1070,
                   1074, 1180, 1387, 1843, 2371, 2506, 3138, 3476, 3581, 3854, 4177, 4198, 4233,
                   5279, 5956, 7103, 7152, 7156, 7281, 7559, 8319, 8742, 8854, 8886};
    return table;
}

std::function<quint32(quint32)>& warpRandomDraw()
{
    static std::function<quint32(quint32)> draw;
    return draw;
}

quint32 warpDraw(quint32 bound)
{
    if (bound == 0)
        return 0;
    if (const auto& draw = warpRandomDraw())
        return draw(bound) % bound;
    return QRandomGenerator::global()->bounded(bound);
}

// "a.b.c" of a prefix "a.b.c.0".
QString warpPrefixNetwork(const QString& prefix)
{
    return prefix.section(QLatin1Char('.'), 0, 2);
}

}  // namespace

JSON_RECORD_WRITE(WireGuardConfig, kWireGuardConfigFields)

WarpEndpointTable& CloudflareWarpUtils::endpointTable()
{
    static WarpEndpointTable table = defaultWarpEndpointTable();
    return table;
}

void CloudflareWarpUtils::setRandomForTest(std::function<quint32(quint32)> draw)
{
    warpRandomDraw() = std::move(draw);
}

void CloudflareWarpUtils::resetForTest()
{
    endpointTable() = defaultWarpEndpointTable();
    warpRandomDraw() = nullptr;
}

QStringList CloudflareWarpUtils::getIPRang()
{
    return endpointTable().prefixes;
}

QString CloudflareWarpUtils::getRandomIP()
{
    const QStringList prefixes = getIPRang();
    if (prefixes.isEmpty())
        return QString();
    const QString& prefix = prefixes.at(int(warpDraw(quint32(prefixes.size()))));
    // 255 values: the last part is never 255.
    return warpPrefixNetwork(prefix) + QLatin1Char('.') + QString::number(warpDraw(255));
}

int CloudflareWarpUtils::generateRandomPort()
{
    const QList<int>& ports = endpointTable().ports;
    if (ports.isEmpty())
        return 0;
    return ports.at(int(warpDraw(quint32(ports.size()))));
}

bool CloudflareWarpUtils::isTableEndpoint(const QString& address, int port)
{
    if (!NetworkUtils::isIpv4(address) || !endpointTable().ports.contains(port))
        return false;
    const QString network = address.section(QLatin1Char('.'), 0, 2);
    const int last = address.section(QLatin1Char('.'), 3, 3).toInt();
    if (last > 254)
        return false;
    for (const QString& prefix : getIPRang())
        if (warpPrefixNetwork(prefix) == network)
            return true;
    return false;
}

QCoro::Task<std::pair<QString, int>> CloudflareWarpUtils::generateRandomWithTestAlive()
{
    for (int attempt = 0; attempt < 6; ++attempt) {
        const QString address = getRandomIP();
        const int port = generateRandomPort();
        const std::chrono::milliseconds limit = std::chrono::seconds(1);
        const ReturnResult<int> probe = co_await NetworkUtils::testConnectLatency(address, port, limit);
        if (!probe.error)
            co_return std::pair<QString, int>(address, port);
    }
    const QString address = getRandomIP();
    const int port = generateRandomPort();
    co_return std::pair<QString, int>(address, port);
}

ReturnResult<WireGuardConfig> CloudflareWarpUtils::convertTo(const WarpRegisterAccountResponse& response,
                                                             const QString& privateKey)
{
    if (response.config.peers.isEmpty())
        return ReturnResult<WireGuardConfig>::failure(QStringLiteral("the registration names no peer"));
    const WarpPeer& peer = response.config.peers.first();
    WireGuardConfig config;
    config.server = peer.endpoint.v4.section(QLatin1Char(':'), 0, 0);
    bool ok = false;
    const qint64 port = peer.endpoint.host.section(QLatin1Char(':'), 1, 1).toLongLong(&ok, 10);
    // A number that is no port reads like a missing one.
    config.server_port = ok && port >= 0 && port <= 65535 ? port : 0;
    config.ipv4 = response.config.interface_.addresses.v4;
    config.ipv6 = response.config.interface_.addresses.v6;
    config.private_key = privateKey;
    config.peer_public_key = peer.public_key;
    config.mtu = kMtu;
    config.reserved = response.config.client_id;
    return ReturnResult<WireGuardConfig>::success(std::move(config));
}

QCoro::Task<ReturnResult<WarpRegistration>> CloudflareWarpUtils::genFreeWarpConfig(QString license,
                                                                                   bool useStoredLicense)
{
    const QString installId = CloudflareWarpApi::getNewInstallId();
    const std::pair<QString, QString> keys = CloudflareWarpApi::getNewKeyPair();
    const QString privateKey = keys.first;
    const QString publicKey = keys.second;
    if (privateKey.isEmpty())
        co_return ReturnResult<WarpRegistration>::failure(QStringLiteral("registerAccount:no key pair"));
    const ReturnResult<WarpRegisterAccountResponse> registered =
        co_await CloudflareWarpApi::registerAccount(installId, publicKey);
    if (registered.error || !registered.data)
        co_return ReturnResult<WarpRegistration>::failure(
            QStringLiteral("registerAccount:") +
            (registered.error ? registered.error->message : QStringLiteral("no reply")));
    const WarpRegisterAccountResponse& response = *registered.data;
    WarpAccount account = response.account;

    if (license.size() != kLicenseLength && useStoredLicense)
        license = SettingManager::getConfig().warp.license;
    if (license.size() == kLicenseLength) {
        const QString id = response.id;
        const QString token = response.token;
        const std::optional<ReturnResultError> bound =
            co_await CloudflareWarpApi::setAccountLicense(id, token, license);
        if (bound) {
            Log::w(QStringLiteral("warp: bind license failed(make sure the license is valid): ") +
                   bound->message);
        } else {
            const ReturnResult<WarpAccount> reread = co_await CloudflareWarpApi::getAccount(id, token);
            if (reread.error || !reread.data)
                Log::w(QStringLiteral("warp: getAccount failed(make sure the license is valid): ") +
                       (reread.error ? reread.error->message : QString()));
            else
                account = *reread.data;
        }
    }

    ReturnResult<WireGuardConfig> config = convertTo(response, privateKey);
    if (config.error)
        co_return ReturnResult<WarpRegistration>::failure(QStringLiteral("registerAccount:") +
                                                          config.error->message);
    co_return ReturnResult<WarpRegistration>::success(WarpRegistration(std::move(*config.data), account));
}

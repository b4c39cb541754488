/*
 * Lists local interface addresses, finds free loopback ports, resolves host names, times TCP
 * connects and learns the address the outside world sees. Gathering is kept apart from deciding:
 * getInterfaces collects rows for interfacesFrom to filter, and getOutletIp hands web replies to
 * outletIpFrom to judge. Both port functions use findFreePort and differ in who holds the
 * listening sockets afterwards. The name lookup and the connect test each turn Qt callbacks into
 * one awaitable outcome through a local Race. The editable list of outlet services is the only
 * state kept between calls.
 */
#include <QElapsedTimer>
#include <QHostInfo>
#include <QNetworkInterface>
#include <QNetworkProxy>
#include <QTcpServer>
#include <QTcpSocket>
#include <algorithm>
#include <nlohmann/json.hpp>

#include "foundation/http_utils.h"
#include "foundation/json_utils.h"
#include "foundation/network_utils.h"
#include "foundation/race.h"

using namespace std::chrono_literals;

namespace {

// Lower-casing first makes the match ignore case: "vEthernet (LAN)" becomes "vethernet (lan)" and
// hits a prefix. The prefixes match only at the start of the name, and " tun " needs a space on
// both sides.
bool isVirtualAdapter(const QString& name)
{
    const QString n = name.toLower();
    for (const char* prefix : {"pdp_", "ipsec", "vmware", "vethernet", "utun", "tun"}) {
        if (n.startsWith(QLatin1String(prefix)))
            return true;
    }
    return n.contains(QLatin1String("wintun")) || n.contains(QLatin1String(" tun "));
}

bool isValidAddress(const QString& text)
{
    return NetworkUtils::isIpv4(text) || NetworkUtils::isIpv6(text);
}

// The order of the rows is the order in which getOutletIp asks the services.
QList<OutletIpService> defaultOutletIpServices()
{
    return {
        {"https://ipwho.is", "", {"ip", "country_code", "city"}, "ip", "country_code", true},
        {"https://ipapi.co", "/json", {"ip", "country_code", "city", "org"}, "ip", "country_code", false},
        {"https://ident.me", "/json", {"ip", "cc", "city", "aso"}, "ip", "cc", false},
        {"https://api.ip.sb", "/geoip", {"ip", "country_code", "isp"}, "ip", "country_code", false},
        {"https://ipinfo.io", "/json", {"ip", "country", "city", "org"}, "ip", "country", false},
        {"https://api.myip.com", "", {"ip", "cc"}, "ip", "cc", false},
        {"http://ip-api.com",
         "/json",
         {"query", "countryCode", "city", "isp"},
         "query",
         "countryCode",
         false},
    };
}

}  // namespace

QList<NetInterfacesInfo> NetworkUtils::interfacesFrom(
    const QList<std::pair<QString, QHostAddress>>& rows,
    std::optional<QAbstractSocket::NetworkLayerProtocol> addressType, bool filter)
{
    QList<NetInterfacesInfo> list;
    for (const auto& [name, address] : rows) {
        if (address.isLoopback() || address.isLinkLocal())
            continue;
        // An empty addressType lets both address families through.
        if (addressType && address.protocol() != *addressType)
            continue;
        if (filter && isVirtualAdapter(name))
            continue;
        // Works on a copy because the row is const; dropping the scope turns "fd00::1%eth0" into
        // "fd00::1".
        QHostAddress plain = address;
        plain.setScopeId({});
        list.append({address.protocol(), name, plain.toString()});
    }
    // A stable sort keeps the addresses of one adapter in the order the system gave them.
    std::stable_sort(list.begin(), list.end(), [](const auto& a, const auto& b) { return a.name < b.name; });
    return list;
}

QCoro::Task<QList<NetInterfacesInfo>> NetworkUtils::getInterfaces(
    std::optional<QAbstractSocket::NetworkLayerProtocol> addressType, bool filter)
{
    QList<std::pair<QString, QHostAddress>> rows;
    for (const QNetworkInterface& iface : QNetworkInterface::allInterfaces()) {
        if (iface.flags().testFlag(QNetworkInterface::IsLoopBack))
            continue;
        // An adapter with several addresses yields one row per address, all under the same name.
        for (const QNetworkAddressEntry& entry : iface.addressEntries())
            rows.append({iface.humanReadableName(), entry.ip()});
    }
    co_return interfacesFrom(rows, addressType, filter);
}

namespace {

// Binds listening sockets on 127.0.0.1 with a system-chosen port until one is not excluded; every socket
// stays bound until the caller lets go, so one call never sees a port twice.
int findFreePort(const QList<int>& excluded, std::vector<std::unique_ptr<QTcpServer>>& bound)
{
    // Ports held in this call are distinct, so at most excluded.size() binds can land on an
    // excluded port. With 3 excluded there are 7 attempts, which leaves at least 4 for binds that
    // fail.
    const qsizetype attempts = excluded.size() + 4;
    for (qsizetype i = 0; i < attempts; ++i) {
        auto server = std::make_unique<QTcpServer>();
        server->setMaxPendingConnections(1);
        if (!server->listen(QHostAddress(QHostAddress::LocalHost), 0))
            continue;
        const int port = server->serverPort();
        // Stored before the exclusion check so that a rejected port stays bound and the system
        // cannot offer it again.
        bound.push_back(std::move(server));
        if (!excluded.contains(port))
            return port;
    }
    // 0 tells the caller that no port was found.
    return 0;
}

}  // namespace

// Closes every socket before returning, so the caller can bind the port itself; nothing reserves
// it in the meantime.
QCoro::Task<int> NetworkUtils::getAvaliablePort(QList<int> excluded)
{
    std::vector<std::unique_ptr<QTcpServer>> bound;
    const int port = findFreePort(excluded, bound);
    for (auto& server : bound)
        server->close();
    co_return port;
}

// Leaves the sockets listening in the caller's vector, which keeps the port reserved until its
// entry is closed or destroyed. Rejected ports are held there too; on success the returned port
// belongs to the last entry.
QCoro::Task<int> NetworkUtils::getAvaliablePortNotCloseSocket(
    QList<int> excluded, std::vector<std::unique_ptr<QTcpServer>>& sockets)
{
    co_return findFreePort(excluded, sockets);
}

QCoro::Task<QStringList> NetworkUtils::dnsLookup(QString host, bool ipv6)
{
    Race race;
    QHostInfo info;
    // With the race as context object, Qt drops the answer once the race is gone, so the captured
    // references are not used after this coroutine ends. The answer is stored before the race is
    // decided because the code after the wait reads it.
    QHostInfo::lookupHost(host, &race, [&race, &info](const QHostInfo& answer) {
        info = answer;
        race.decide(0);
    });
    co_await race.wait();
    QStringList v4;
    QStringList v6;
    if (info.error() == QHostInfo::NoError) {
        for (const QHostAddress& a : info.addresses()) {
            if (a.protocol() == QAbstractSocket::IPv4Protocol)
                v4 << a.toString();
            else if (a.protocol() == QAbstractSocket::IPv6Protocol)
                v6 << a.toString();
        }
    }
    // IPv4 addresses come first. Without ipv6, a host that has only IPv6 addresses gives an empty
    // list, just as a failed lookup does.
    co_return ipv6 ? v4 + v6 : v4;
}

// The measured time includes the name lookup when host is a name, since connectToHost resolves it
// after the clock has started.
QCoro::Task<ReturnResult<int>> NetworkUtils::testConnectLatency(QString host, int port,
                                                                std::chrono::milliseconds timeout)
{
    QTcpSocket socket;
    // Without this the socket would follow the application's proxy and time the way through it
    // instead of the direct one.
    socket.setProxy(QNetworkProxy::NoProxy);
    QElapsedTimer elapsed;
    elapsed.start();
    enum { kConnected = 0, kFailed = 1, kTimeout = 2 };
    Race race;
    // The outcomes are hooked up before connectToHost so that an early failure is not missed.
    race.on(kConnected, &socket, &QTcpSocket::connected);
    race.on(kFailed, &socket, &QTcpSocket::errorOccurred);
    race.timeout(kTimeout, int(timeout.count()));
    socket.connectToHost(host, quint16(port));
    const int winner = co_await race.wait();
    const qint64 ms = elapsed.elapsed();
    // Time and error text are both taken before abort(), so tearing down the socket affects
    // neither.
    QString error = socket.errorString();
    socket.abort();
    if (winner == kConnected)
        co_return ReturnResult<int>::success(int(ms));
    // A timeout is the race's outcome, not a socket error, so the text is made here, for example
    // "Connection timed out after 3000 ms".
    if (winner == kTimeout)
        error = QStringLiteral("Connection timed out after %1 ms").arg(timeout.count());
    co_return ReturnResult<int>::failure(error);
}

// Hands out the shared list itself: a change made through the reference applies to later
// getOutletIp calls until resetOutletIpServices puts the defaults back.
QList<OutletIpService>& NetworkUtils::outletIpServices()
{
    static QList<OutletIpService> services = defaultOutletIpServices();
    return services;
}

void NetworkUtils::resetOutletIpServices()
{
    outletIpServices() = defaultOutletIpServices();
}

// Turns a reply into an address and country, or nothing if its shape differs from what the service
// entry describes. A required key that is missing, null or a number rejects the whole reply.
std::optional<OutletIpInfo> NetworkUtils::outletIpFrom(const OutletIpService& service, const QString& reply)
{
    const std::optional<Json> doc = JsonUtils::parse(reply);
    if (!doc || !doc->is_object())
        return std::nullopt;
    for (const QString& key : service.requiredTexts) {
        const auto it = doc->find(JsonUtils::toStd(key));
        if (it == doc->end() || !it->is_string())
            return std::nullopt;
    }
    if (service.connectionObject) {
        const auto it = doc->find("connection");
        if (it == doc->end() || !it->is_object())
            return std::nullopt;
        // Inside "connection", "isp" may be absent or null, but a value of another type rejects
        // the reply.
        const auto isp = it->find("isp");
        if (isp != it->end() && !isp->is_null() && !isp->is_string())
            return std::nullopt;
    }
    OutletIpInfo info{JsonUtils::str(*doc, JsonUtils::toStd(service.ipKey).c_str()),
                      JsonUtils::str(*doc, JsonUtils::toStd(service.countryKey).c_str())};
    // Only a real address is kept: the text ends up in the home card and the server record.
    if (!isValidAddress(info.ip))
        return std::nullopt;
    return info;
}

QCoro::Task<std::pair<std::optional<OutletIpInfo>, QString>> NetworkUtils::getOutletIp(int proxyPort)
{
    // Iterates over a copy, because the shared list may be changed while a request is awaited.
    const QList<OutletIpService> services = outletIpServices();
    for (const OutletIpService& service : services) {
        const auto reply =
            co_await HttpUtils::httpPostRequest(service.baseUrl + service.path, proxyPort, {}, {}, 5s);
        if (reply.error || !reply.data)
            continue;
        // The first usable reply ends the search and is returned with its raw text; a reply that
        // does not fit moves on to the next service.
        if (const auto info = outletIpFrom(service, *reply.data))
            co_return std::pair{info, *reply.data};
    }
    co_return std::pair<std::optional<OutletIpInfo>, QString>{std::nullopt, QString()};
}

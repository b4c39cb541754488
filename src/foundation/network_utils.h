#pragma once

#include <qcoro/qcorotask.h>
#include <QAbstractSocket>
#include <QHostAddress>
#include <QList>
#include <QString>
#include <QStringList>
#include <chrono>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "foundation/return_result.h"

class QTcpServer;

// One address of a local interface.
struct NetInterfacesInfo {
    QAbstractSocket::NetworkLayerProtocol type = QAbstractSocket::IPv4Protocol;
    QString name;
    QString address;
};

// The public exit address as an IP-information service reports it.
struct OutletIpInfo {
    QString ip;
    QString country;
};

// One public IP-information service: where it is and which keys its reply must hold.
struct OutletIpService {
    QString baseUrl;  // scheme and host
    QString path;     // "" for the root
    QStringList requiredTexts;
    QString ipKey;
    QString countryKey;
    bool connectionObject = false;  // "connection" must be an object whose "isp", when set, is a text
};

// Network helpers of the program.
class NetworkUtils {
public:
    // ---- address and domain tests ----
    // A dotted IPv4 address: four decimal parts 0 to 255 of one to three digits.
    static bool isIpv4(const QString& text);
    // An IPv4 address, optionally followed by "/" and a prefix length 0 to 32 (no leading zero).
    static bool isIpv4WithMask(const QString& text);
    // An IPv6 address: eight groups, a compressed form holding at most six groups, or either form
    // ending in an embedded IPv4 address.
    static bool isIpv6(const QString& text);
    // An IPv6 address, optionally followed by "/" and a prefix length 0 to 128 (no leading zero).
    static bool isIpv6WithMask(const QString& text);
    // The text, or the host of the URL it holds, is a domain name of at least two labels; a text
    // that is itself an address is not.
    static bool isDomain(const QString& text);
    // The host of the URL in the text, in its punycode form; a text without a scheme is read as
    // an HTTPS URL. None when the text does not parse as a URL.
    static std::optional<QString> getRealDomain(const QString& text);
    // Fills the empty groups of a text of at least eight ":"-separated parts with "0".
    static QString fixIpv6(const QString& text);

    // ---- probes ----
    // Local interface addresses without loopback and link-local ones, sorted by interface name. With
    // `filter`, addresses of virtual, VPN and TUN adapters are left out. No address type means all.
    static QCoro::Task<QList<NetInterfacesInfo>> getInterfaces(
        std::optional<QAbstractSocket::NetworkLayerProtocol> addressType = QAbstractSocket::IPv4Protocol,
        bool filter = true);
    // The rule of `getInterfaces` applied to (interface name, address) rows as the system lists them.
    static QList<NetInterfacesInfo> interfacesFrom(
        const QList<std::pair<QString, QHostAddress>>& rows,
        std::optional<QAbstractSocket::NetworkLayerProtocol> addressType, bool filter);
    // A free port on 127.0.0.1 that is not excluded, or 0. The port is free again when this returns.
    static QCoro::Task<int> getAvaliablePort(QList<int> excluded);
    // As above, but every socket bound on the way (the chosen one too) stays open and is handed to the
    // caller, who closes them once all its ports are chosen.
    static QCoro::Task<int> getAvaliablePortNotCloseSocket(QList<int> excluded,
                                                           std::vector<std::unique_ptr<QTcpServer>>& sockets);
    // The system resolver's addresses for the host, IPv4 first; empty when nothing resolved.
    static QCoro::Task<QStringList> dnsLookup(QString host, bool ipv6);
    // The TCP connect time in whole milliseconds; any failure is an error holding its text.
    static QCoro::Task<ReturnResult<int>> testConnectLatency(QString host, int port,
                                                             std::chrono::milliseconds timeout);
    // Asks the IP-information services in order through the core's proxy port; the first usable reply
    // gives the exit address and the reply text. (none, "") when no service answered usably.
    static QCoro::Task<std::pair<std::optional<OutletIpInfo>, QString>> getOutletIp(int proxyPort);
    // The services `getOutletIp` asks, in order. Tests point them at loopback stand-ins.
    static QList<OutletIpService>& outletIpServices();
    static void resetOutletIpServices();
    // The usable exit address of one reply, or none.
    static std::optional<OutletIpInfo> outletIpFrom(const OutletIpService& service, const QString& reply);
};

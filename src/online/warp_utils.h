#pragma once

// Turns a free WARP device into the parameters of a WireGuard server, and picks a reachable WARP
// endpoint at random from the provider's endpoint ranges.

#include <qcoro/qcorotask.h>
#include <QList>
#include <QString>
#include <QStringList>
#include <functional>
#include <nlohmann/json_fwd.hpp>
#include <utility>

#include "foundation/json_utils.h"
#include "foundation/return_result.h"
#include "online/warp_api.h"

// One registered device as a WireGuard peer and interface.
struct WireGuardConfig {
    QString server;  // the first peer's endpoint address
    qint64 server_port = 0;
    QString ipv4;
    QString ipv6;
    QString private_key;  // base64; never logged
    QString peer_public_key;
    qint64 mtu = 1120;
    // Base64 of the device's client id; its bytes are the WireGuard reserved bytes.
    QString reserved;

    Json toJson() const;
};

using WarpRegistration = std::pair<WireGuardConfig, WarpAccount>;

// The address ranges and ports endpoints are drawn from. Tests point it at loopback.
struct WarpEndpointTable {
    // Networks of the form a.b.c.0, each standing for its /24.
    QStringList prefixes;
    QList<int> ports;
};

class CloudflareWarpUtils {
public:
    // Registers a new device and binds a licence when one is at hand: `license` when it has 26
    // characters, else (with `useStoredLicense`) the one of the settings' "warp" section when that has
    // 26. A failed bind or account read is only logged; a failed registration is the error
    // "registerAccount:" and its text.
    static QCoro::Task<ReturnResult<WarpRegistration>> genFreeWarpConfig(QString license,
                                                                         bool useStoredLicense = true);
    // The WireGuard parameters of a registration; an error when the reply names no peer.
    static ReturnResult<WireGuardConfig> convertTo(const WarpRegisterAccountResponse& response,
                                                   const QString& privateKey);

    // Up to six random endpoints are probed (TCP, 1 s each); the first that connects, else a seventh
    // unprobed one.
    static QCoro::Task<std::pair<QString, int>> generateRandomWithTestAlive();
    static QString getRandomIP();
    static int generateRandomPort();
    static QStringList getIPRang();
    // Whether `address`:`port` is one the table can produce; only such endpoints are ever probed.
    static bool isTableEndpoint(const QString& address, int port);

    static WarpEndpointTable& endpointTable();
    // A draw below `bound`; tests make the draws predictable.
    static void setRandomForTest(std::function<quint32(quint32 bound)> draw);
    static void resetForTest();

    static constexpr int kLicenseLength = 26;
    static constexpr int kMtu = 1120;
};

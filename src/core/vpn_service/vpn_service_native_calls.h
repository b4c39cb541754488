#pragma once

#include <QList>
#include <QString>
#include <QStringList>
#include <QVariantMap>
#include <memory>
#include <optional>

#include "core/vpn_service/vpn_service_types.h"
#include "foundation/return_result.h"

class VpnServiceNativeChannel;

// The requests of "vpn_service_plugin" that the core's process has no part in: rights, launch at log-in,
// the system proxy and the firewall, each one call of the native channel. All of its state is static,
// like the core's: one channel per program run.
class VpnServiceNativeCalls {
public:
    static bool isRunAsAdmin();
    static bool autoStartIsActive(const QString& taskName);
    static bool autoStartCreate(const QString& taskName, const QString& processPath, bool runElevated);
    static bool autoStartDelete(const QString& taskName);

    // A failure of the switching calls comes back as its text.
    static std::optional<VpnServiceResultError> setSystemProxy(const QString& url,
                                                               const QStringList& bypassDomains);
    static std::optional<VpnServiceResultError> cleanSystemProxy();
    static void forgetSystemProxy();
    static ReturnResult<bool> getSystemProxyEnable(const QString& url);
    static bool firewallAddPorts(const QList<int>& ports, const QString& appName);
    static bool firewallAddApp(const QString& appPath, const QString& appName);
    static bool firewallRemovePorts(const QList<int>& ports, const QString& appName);

    // The native side; this machine's unless a test puts its own.
    static void setNativeChannel(std::shared_ptr<VpnServiceNativeChannel> channel);
    static void resetForTest();

private:
    static VpnServiceNativeChannel& native();
    static bool nativeBool(const QString& method, const QVariantMap& arguments);

    static inline std::shared_ptr<VpnServiceNativeChannel> nativeChannel;
};

/*
 * Static functions that fetch the platform anew on each call and hand arguments and results
 * through, so callers need no object and this class holds no state. The first call of any of them
 * creates the default platform if none was set. A platform put in place later is used from the
 * next call on.
 */
#pragma once

#include "core/vpn_service/vpn_service_platform.h"

// The service plugin's face: every operation forwards to the one platform instance.
class VpnServicePlugin {
public:
    using Duration = std::chrono::milliseconds;

    // With the default platform the answer is fixed after the first call, even when it is empty,
    // until the instance is replaced or reset.
    static std::optional<QString> getAppGroupDirectory() { return p().getAppGroupDirectory(); }
    static void prepareConfig(const Json& config, const QString& serviceConfigPath,
                              const QList<int>& excludePorts, const QString& serviceExePath)
    {
        p().prepareConfig(config, serviceConfigPath, excludePorts, serviceExePath);
    }
    // The caller chooses the limit here, unlike in stop. The outcome arrives as the task's value,
    // so awaiting it is not enough: its type tells done from timeout, error or process exit.
    static QCoro::Task<VpnServiceWaitResult> start(Duration timeout) { return p().start(timeout); }
    // The desktop does not use the time-out; the stop allows 8 s itself.
    static QCoro::Task<VpnServiceWaitResult> stop() { return p().stop(std::chrono::seconds(8)); }
    static QCoro::Task<> endLeftoverCores() { return p().endLeftoverCores(); }
    static std::optional<VpnServiceResultError> uninstallService() { return p().uninstallService(); }
    static VpnServiceState currentState() { return p().currentState(); }
    // The callback is taken by value and moved on, so a temporary passed in is not copied on the
    // way to the platform.
    static void onStateChanged(VpnServiceStateCallback callback) { p().onStateChanged(std::move(callback)); }
    static QCoro::Task<VpnServiceWaitResult> restart(Duration timeout) { return p().restart(timeout); }
    static QCoro::Task<QString> clashiApiConnections() { return p().clashiApiConnections(); }
    static bool isRunAsAdmin() { return p().isRunAsAdmin(); }
    static bool autoStartIsActive(const QString& taskName) { return p().autoStartIsActive(taskName); }
    static bool autoStartCreate(const QString& taskName, const QString& processPath, bool runElevated)
    {
        return p().autoStartCreate(taskName, processPath, runElevated);
    }
    static bool autoStartDelete(const QString& taskName) { return p().autoStartDelete(taskName); }
    // `url` is the proxy text ("127.0.0.1:3067;"); the bypass list travels joined with ";".
    static std::optional<VpnServiceResultError> setSystemProxy(const QString& url,
                                                               const QStringList& bypassDomains)
    {
        return p().setSystemProxy(url, bypassDomains);
    }
    static std::optional<VpnServiceResultError> cleanSystemProxy() { return p().cleanSystemProxy(); }
    static void forgetSystemProxy() { p().forgetSystemProxy(); }
    static ReturnResult<bool> getSystemProxyEnable(const QString& url)
    {
        return p().getSystemProxyEnable(url);
    }
    static bool firewallAddPorts(const QList<int>& ports, const QString& appName)
    {
        return p().firewallAddPorts(ports, appName);
    }
    // The one operation a platform may leave out: the base class answers false, while the others
    // are pure virtual and must be implemented.
    static bool firewallRemovePorts(const QList<int>& ports, const QString& appName)
    {
        return p().firewallRemovePorts(ports, appName);
    }
    static bool firewallAddApp(const QString& appPath, const QString& appName)
    {
        return p().firewallAddApp(appPath, appName);
    }

private:
    // Do not cache this reference: replacing or resetting the instance destroys the object it
    // points to.
    static VpnServicePlatform& p() { return VpnServicePlatform::instance(); }
};

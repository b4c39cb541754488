/*
 * Keeps the one platform object in a function-local static, builds the default channel when it is
 * first asked for, and lets a replacement be swapped in. The channel passes arguments and results
 * through unchanged: the core process, its configuration and its state go to the desktop class,
 * while admin rights, autostart, system proxy and firewall go to the native calls. The only thing
 * it remembers itself is the app group directory. Setting or resetting the instance destroys the
 * previous object, so a reference from instance() must not be kept across either call.
 */
#include "core/vpn_service/vpn_service_platform.h"

#include "core/vpn_service/vpn_service_desktop.h"
#include "core/vpn_service/vpn_service_native_calls.h"

namespace {

// Returns the pointer by reference so that creating, replacing and resetting all act on the same
// slot. The static is built on the first call, which makes it usable even during other static
// initialisation.
std::unique_ptr<VpnServicePlatform>& holder()
{
    static std::unique_ptr<VpnServicePlatform> platform;
    return platform;
}

}  // namespace

// Only the address counts: setInstance compares pointers, so this single definition is what gives
// all platforms the same token.
const VpnServicePlatform::Token VpnServicePlatform::kToken{};

VpnServicePlatform& VpnServicePlatform::instance()
{
    auto& p = holder();
    // Also true after resetInstanceForTest, so the next call starts with a new channel that has
    // not yet asked for its directory.
    if (!p)
        p = std::make_unique<VpnServiceChannel>();
    return *p;
}

bool VpnServicePlatform::setInstance(std::unique_ptr<VpnServicePlatform> platform)
{
    // Null is tested first because the token is read through the pointer. A refused platform is
    // destroyed on return, since the caller has already given up ownership.
    if (!platform || platform->token_ != &kToken)
        return false;
    holder() = std::move(platform);
    return true;
}

void VpnServicePlatform::resetInstanceForTest()
{
    holder().reset();
}

std::optional<QString> VpnServiceChannel::getAppGroupDirectory()
{
    // A separate flag is needed because an empty optional is a valid answer: if the first lookup
    // finds nothing, the second call returns that same nothing without asking again.
    if (!appGroupAsked_) {
        appGroupDirectory = VpnServiceDesktop::getAppGroupDirectory();
        appGroupAsked_ = true;
    }
    return appGroupDirectory;
}

void VpnServiceChannel::prepareConfig(const Json& config, const QString& serviceConfigPath,
                                      const QList<int>& excludePorts, const QString& serviceExePath)
{
    VpnServiceDesktop::prepareConfig(config, serviceConfigPath, excludePorts, serviceExePath);
}

QCoro::Task<VpnServiceWaitResult> VpnServiceChannel::start(Duration timeout)
{
    // Hands back the desktop's own task instead of awaiting it, so no second coroutine frame is
    // needed here.
    return VpnServiceDesktop::start(timeout);
}

QCoro::Task<VpnServiceWaitResult> VpnServiceChannel::stop(Duration timeout)
{
    return VpnServiceDesktop::stop(timeout);
}

QCoro::Task<> VpnServiceChannel::endLeftoverCores()
{
    return VpnServiceDesktop::endLeftoverCores();
}

std::optional<VpnServiceResultError> VpnServiceChannel::uninstallService()
{
    return VpnServiceDesktop::uninstallService();
}

VpnServiceState VpnServiceChannel::currentState()
{
    return VpnServiceDesktop::currentState();
}

void VpnServiceChannel::onStateChanged(VpnServiceStateCallback callback)
{
    VpnServiceDesktop::onStateChanged(std::move(callback));
}

QCoro::Task<VpnServiceWaitResult> VpnServiceChannel::restart(Duration timeout)
{
    return VpnServiceDesktop::restart(timeout);
}

QCoro::Task<QString> VpnServiceChannel::clashiApiConnections()
{
    return VpnServiceDesktop::clashiApiConnections();
}

bool VpnServiceChannel::isRunAsAdmin()
{
    return VpnServiceNativeCalls::isRunAsAdmin();
}

bool VpnServiceChannel::autoStartIsActive(const QString& taskName)
{
    return VpnServiceNativeCalls::autoStartIsActive(taskName);
}

bool VpnServiceChannel::autoStartCreate(const QString& taskName, const QString& processPath, bool runElevated)
{
    return VpnServiceNativeCalls::autoStartCreate(taskName, processPath, runElevated);
}

bool VpnServiceChannel::autoStartDelete(const QString& taskName)
{
    return VpnServiceNativeCalls::autoStartDelete(taskName);
}

std::optional<VpnServiceResultError> VpnServiceChannel::setSystemProxy(const QString& url,
                                                                       const QStringList& bypassDomains)
{
    return VpnServiceNativeCalls::setSystemProxy(url, bypassDomains);
}

std::optional<VpnServiceResultError> VpnServiceChannel::cleanSystemProxy()
{
    return VpnServiceNativeCalls::cleanSystemProxy();
}

void VpnServiceChannel::forgetSystemProxy()
{
    VpnServiceNativeCalls::forgetSystemProxy();
}

ReturnResult<bool> VpnServiceChannel::getSystemProxyEnable(const QString& url)
{
    return VpnServiceNativeCalls::getSystemProxyEnable(url);
}

bool VpnServiceChannel::firewallAddPorts(const QList<int>& ports, const QString& appName)
{
    return VpnServiceNativeCalls::firewallAddPorts(ports, appName);
}

bool VpnServiceChannel::firewallRemovePorts(const QList<int>& ports, const QString& appName)
{
    return VpnServiceNativeCalls::firewallRemovePorts(ports, appName);
}

bool VpnServiceChannel::firewallAddApp(const QString& appPath, const QString& appName)
{
    return VpnServiceNativeCalls::firewallAddApp(appPath, appName);
}

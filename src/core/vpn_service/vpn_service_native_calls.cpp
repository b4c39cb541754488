/*
 * Turns each typed request into one named call with a map of arguments on a single shared native
 * channel, and turns the reply back into a bool, an optional error or a result. Yes-or-no requests
 * go through a helper that folds failure into false, while the system proxy calls that report
 * errors read the reply themselves. The channel is made on first use unless one was put in place
 * before, so no set-up call is needed.
 */
#include "core/vpn_service/vpn_service_native_calls.h"

#include "foundation/path_utils.h"
#include "platform/desktop_proxy_setting.h"
#include "platform/vpn_service_platform_native.h"

VpnServiceNativeChannel& VpnServiceNativeCalls::native()
{
    // Built only when a request finds no channel, so one set earlier is kept and the desktop one
    // is then never constructed.
    if (!nativeChannel)
        nativeChannel = std::make_shared<VpnServiceNativeDesktop>(
            DesktopProxySetting::forThisSession(PathUtils::systemProxySaveFilePath()));
    return *nativeChannel;
}

// Passing null is the same as a reset: the next request builds the desktop channel. A reference
// obtained from native() before must not be used after the swap, which may destroy the old
// channel.
void VpnServiceNativeCalls::setNativeChannel(std::shared_ptr<VpnServiceNativeChannel> channel)
{
    nativeChannel = std::move(channel);
}

bool VpnServiceNativeCalls::nativeBool(const QString& method, const QVariantMap& arguments)
{
    const NativeCallResult r = native().invokeMethod(method, arguments);
    // The type is checked first because toBool() would also convert other types, such as a
    // non-zero number, to true. A false answer therefore means "no", "failed" or "not a bool"
    // alike.
    return !r.error && r.value.typeId() == QMetaType::Bool && r.value.toBool();
}

bool VpnServiceNativeCalls::isRunAsAdmin()
{
    return nativeBool(QStringLiteral("isRunAsAdmin"), {});
}

bool VpnServiceNativeCalls::autoStartIsActive(const QString& taskName)
{
    return nativeBool(QStringLiteral("autoStartIsActive"), {{QStringLiteral("taskName"), taskName}});
}

bool VpnServiceNativeCalls::autoStartCreate(const QString& taskName, const QString& processPath,
                                            bool runElevated)
{
    return nativeBool(QStringLiteral("autoStartCreate"),
                      {{QStringLiteral("taskName"), taskName},
                       {QStringLiteral("processPath"), processPath},
                       {QStringLiteral("processArgs"), QStringLiteral("--launch_startup")},
                       {QStringLiteral("runElevated"), runElevated}});
}

bool VpnServiceNativeCalls::autoStartDelete(const QString& taskName)
{
    return nativeBool(QStringLiteral("autoStartDelete"), {{QStringLiteral("taskName"), taskName}});
}

std::optional<VpnServiceResultError> VpnServiceNativeCalls::setSystemProxy(const QString& url,
                                                                           const QStringList& bypassDomains)
{
    // An empty address makes no native call and counts as success, so it leaves the present proxy
    // setting as it is; switching off goes through cleanSystemProxy().
    if (url.isEmpty())
        return std::nullopt;
    const NativeCallResult r =
        native().invokeMethod(QStringLiteral("setSystemProxy"),
                              {{QStringLiteral("url"), url},
                               {QStringLiteral("bypassDomains"), bypassDomains.join(QLatin1Char(';'))}});
    if (r.error)
        return VpnServiceResultError{*r.error};
    return std::nullopt;
}

std::optional<VpnServiceResultError> VpnServiceNativeCalls::cleanSystemProxy()
{
    const NativeCallResult r = native().invokeMethod(QStringLiteral("cleanSystemProxy"), {});
    if (r.error)
        return VpnServiceResultError{*r.error};
    return std::nullopt;
}

void VpnServiceNativeCalls::forgetSystemProxy()
{
    native().invokeMethod(QStringLiteral("forgetSystemProxy"), {});
}

ReturnResult<bool> VpnServiceNativeCalls::getSystemProxyEnable(const QString& url)
{
    // With no address to compare, the answer is a successful false, not a failure.
    if (url.isEmpty())
        return ReturnResult<bool>::success(false);
    const NativeCallResult r =
        native().invokeMethod(QStringLiteral("getSystemProxyEnable"), {{QStringLiteral("url"), url}});
    if (r.error)
        return ReturnResult<bool>::failure(*r.error);
    // Unlike nativeBool(), an error has already been returned as a failure here, so false covers
    // only a "no" or a reply that is not a bool.
    return ReturnResult<bool>::success(r.value.typeId() == QMetaType::Bool && r.value.toBool());
}

namespace {

// Joins the ports in list order, duplicates included: {80, 443} becomes "80,443", and an empty
// list becomes an empty text that is still sent.
QString firewallPortsText(const QList<int>& ports)
{
    QStringList texts;
    for (int p : ports)
        texts.append(QString::number(p));
    return texts.join(QLatin1Char(','));
}

}  // namespace

bool VpnServiceNativeCalls::firewallAddPorts(const QList<int>& ports, const QString& appName)
{
    return nativeBool(
        QStringLiteral("firewallAddPorts"),
        {{QStringLiteral("ports"), firewallPortsText(ports)}, {QStringLiteral("appName"), appName}});
}

bool VpnServiceNativeCalls::firewallRemovePorts(const QList<int>& ports, const QString& appName)
{
    return nativeBool(
        QStringLiteral("firewallRemovePorts"),
        {{QStringLiteral("ports"), firewallPortsText(ports)}, {QStringLiteral("appName"), appName}});
}

bool VpnServiceNativeCalls::firewallAddApp(const QString& appPath, const QString& appName)
{
    return nativeBool(QStringLiteral("firewallAddApp"),
                      {{QStringLiteral("appPath"), appPath}, {QStringLiteral("appName"), appName}});
}

void VpnServiceNativeCalls::resetForTest()
{
    nativeChannel.reset();
}

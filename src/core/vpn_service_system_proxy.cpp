/*
 * Switches the desktop's system proxy on and off, tells whether the current one is the program's
 * own, asks the firewall for access and decides whether a proxy error is shown to the user.
 * Switching on sets the loopback address with the mixed port; switching off first checks ownership
 * through getSystemProxyEnable, so that a foreign proxy stays. What was already asked of the
 * firewall or shown to the user lives in one FirewallState for the whole run, while the choice to
 * silence the alert is kept in LocalStorage.
 */
#include <QSet>

#include "core/vpn_service.h"
#include "core/vpn_service/vpn_service_plugin.h"
#include "foundation/local_storage.h"
#include "foundation/log.h"
#include "foundation/network_utils.h"
#include "foundation/path_utils.h"
#include "i18n/locale_settings.h"
#include "i18n/translations.h"
#include "platform/vpn_service_platform_native.h"
#include "stores/setting_manager.h"

namespace {

const QString kAllInterfaces = QStringLiteral("0.0.0.0");

// What was asked of the firewall in this run; a refused request is not asked again either.
struct FirewallState {
    bool firewallAppAdded = false;
    // Grows over the run and is never trimmed, so going back to ports used earlier makes no new
    // request.
    QSet<int> _firewallPortAdded;
    // The alert that this desktop has no proxy setting has been shown in this run.
    bool noSettingAlertShown = false;
};

// Kept with the program's other stored choices: the user asked never to hear of it again.
const QString kNoSettingAlertSilenced = QStringLiteral("systemProxyNoSettingAlertSilenced");

FirewallState& firewall()
{
    static FirewallState s;
    return s;
}

// Unset means the real interfaces are read; a set but empty list stands for a machine without LAN
// addresses.
std::optional<QStringList>& lanAddressesOverride()
{
    static std::optional<QStringList> addresses;
    return addresses;
}

QCoro::Task<QStringList> lanAddresses()
{
    if (lanAddressesOverride()) {
        // A copy: QCoro's co_return moves from an lvalue, which would empty the stand-in list.
        QStringList copy = *lanAddressesOverride();
        co_return copy;
    }
    const QList<NetInterfacesInfo> interfaces =
        co_await NetworkUtils::getInterfaces(QAbstractSocket::IPv4Protocol, true);
    QStringList addresses;
    for (const NetInterfacesInfo& info : interfaces)
        addresses.append(info.address);
    co_return addresses;
}

// An empty result means success, or that there was nothing of the program's own to clear. When
// ownership cannot be determined, the error is returned and the system setting stays untouched.
QCoro::Task<std::optional<ReturnResultError>> switchSystemProxy(bool on)
{
    std::optional<VpnServiceResultError> err;
    if (on) {
        const ProxyOption option = co_await VPNService::getSystemProxyOptions();
        err = VpnServicePlugin::setSystemProxy(ProxyManager::getProxyUrlWindows(option), option.bypassDomain);
    } else {
        const ReturnResult<bool> ours = co_await VPNService::getSystemProxyEnable();
        if (ours.error) {
            Log::w(QStringLiteral("VPNService setSystemProxy exception:") + ours.error->message);
            co_return ours.error;
        }
        // A system proxy that another program or the user set is none of ours to clear, and the values
        // saved from before the program's own are stale: no later run may put them over these.
        if (!ours.data.value_or(false)) {
            VpnServicePlugin::forgetSystemProxy();
            co_return std::nullopt;
        }
        err = VpnServicePlugin::cleanSystemProxy();
    }
    if (err)
        Log::w(QStringLiteral("VPNService setSystemProxy exception:") + err->err);
    co_return VPNService::convertErr(err);
}

}  // namespace

ProxyOption VPNService::getSystemProxyOptionsLocalhost()
{
    const SettingConfigItemProxy& proxy = SettingManager::getConfig().proxy;
    return {QStringLiteral("127.0.0.1"), proxy.mixed_port, proxy.system_proxy_bypass_domain};
}

// The LAN address replaces the loopback host only when there is exactly one. With none, or with
// two such as a wired and a wireless one, the choice would be ambiguous and the host stays
// 127.0.0.1.
QCoro::Task<ProxyOption> VPNService::getSystemProxyOptionsLan()
{
    const QStringList addresses = co_await lanAddresses();
    ProxyOption option = getSystemProxyOptionsLocalhost();
    if (addresses.size() == 1)
        option.host = addresses.first();
    co_return option;
}

QCoro::Task<ProxyOption> VPNService::getSystemProxyOptions()
{
    co_return getSystemProxyOptionsLocalhost();
}

QCoro::Task<std::optional<ReturnResultError>> VPNService::setSystemProxy(bool on)
{
    co_return co_await switchSystemProxy(on);
}

// Asks about the loopback address first and returns at once on an error or a match. Otherwise the
// LAN form is tried, so a proxy set with the machine's single LAN address also counts as the
// program's own. Both questions use the current port and bypass settings.
QCoro::Task<ReturnResult<bool>> VPNService::getSystemProxyEnable()
{
    const ReturnResult<bool> local = VpnServicePlugin::getSystemProxyEnable(
        ProxyManager::getProxyUrlWindows(getSystemProxyOptionsLocalhost()));
    if (local.error || local.data.value_or(false))
        co_return local;
    const ProxyOption lan = co_await getSystemProxyOptionsLan();
    co_return VpnServicePlugin::getSystemProxyEnable(ProxyManager::getProxyUrlWindows(lan));
}

QCoro::Task<> VPNService::addToFirewall()
{
    const SettingConfigItemProxy& proxy = SettingManager::getConfig().proxy;
    if (!proxy.auto_add_to_firewall)
        co_return;
    FirewallState& state = firewall();
    // The flag is set before the requests, which is what keeps a refused one from being repeated
    // on the next call.
    if (!state.firewallAppAdded) {
        state.firewallAppAdded = true;
        VpnServicePlugin::firewallAddApp(PathUtils::exePath(), PathUtils::appExeName());
        VpnServicePlugin::firewallAddApp(PathUtils::serviceExePath(), PathUtils::serviceExeName());
    }
    if (proxy.host != kAllInterfaces && proxy.cluster_host != kAllInterfaces)
        co_return;
    const QList<int> ports = {proxy.mixed_net_share_port, proxy.mixed_forword_net_share_port,
                              proxy.cluster_port};
    // This is a subset test: it returns when all three ports were asked for before. After 1001,
    // 1002 and 1003, changing the last to 1004 fails the test, and all three current ports are
    // requested again.
    if (state._firewallPortAdded.contains(QSet<int>(ports.begin(), ports.end())))
        co_return;
    for (int port : ports)
        state._firewallPortAdded.insert(port);
    VpnServicePlugin::firewallAddPorts(ports, PathUtils::serviceExeName());
}

bool VPNService::isSilenceableSystemProxyError(const ReturnResultError& error)
{
    return VpnServiceNativeDesktop::isNoProxySettingError(error.message);
}

// Answers whether to show the error, and uses up the single showing: for the missing-setting error
// the first call gives true and later ones in this run give false. Call it only when the alert
// will really be shown. Other errors always give true and leave the flag alone.
bool VPNService::takeSystemProxyAlert(const ReturnResultError& error)
{
    if (!isSilenceableSystemProxyError(error))
        return true;
    if (firewall().noSettingAlertShown || LocalStorage::read(kNoSettingAlertSilenced))
        return false;
    firewall().noSettingAlertShown = true;
    return true;
}

QString VPNService::systemProxyAlertText(const ReturnResultError& error)
{
    if (!isSilenceableSystemProxyError(error))
        return error.message;
    const ProxyOption option = getSystemProxyOptionsLocalhost();
    return LocaleSettings::instance().translations()->meta.desktopNoProxySetting(
        {.p = option.host + QLatin1Char(':') + QString::number(option.port)});
}

void VPNService::silenceSystemProxyAlert()
{
    if (const auto error = LocalStorage::write(kNoSettingAlertSilenced, QStringLiteral("true")))
        Log::w(QStringLiteral("VPNService: the alert choice could not be kept: ") + *error);
}

void VPNService::resetSystemProxyForTest()
{
    firewall() = FirewallState{};
    lanAddressesOverride().reset();
}

void VPNService::setLanAddressesForTest(std::optional<QStringList> addresses)
{
    lanAddressesOverride() = std::move(addresses);
}

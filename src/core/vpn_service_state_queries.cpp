#include "core/vpn_service.h"
#include "core/vpn_service/vpn_service_plugin.h"
#include "stores/setting_manager.h"

namespace {

using Ports = QList<std::optional<int>>;

// Read at every call: a settings edit counts from the next download on.
int directPort()
{
    return SettingManager::getConfig().proxy.mixed_direct_port;
}

int forwordPort()
{
    return SettingManager::getConfig().proxy.mixed_forword_port;
}

}  // namespace

QCoro::Task<VpnServiceState> VPNService::getState()
{
    // The listeners heard nothing of a quiet run, and every question about the state agrees with them.
    co_return quietRun() ? VpnServiceState::disconnected : VpnServicePlugin::currentState();
}

QCoro::Task<bool> VPNService::getStarted()
{
    const VpnServiceState state = co_await getState();
    co_return state == VpnServiceState::connected;
}

QCoro::Task<QList<std::optional<int>>> VPNService::getPortsBySetting(ProxyStrategy strategy)
{
    const bool started = co_await getStarted();
    if (!started)
        co_return Ports{std::nullopt};
    switch (strategy) {
        case ProxyStrategy::preferProxy:
            co_return Ports{forwordPort(), directPort()};
        case ProxyStrategy::preferDirect:
            co_return Ports{directPort(), forwordPort()};
        case ProxyStrategy::onlyProxy:
            co_return Ports{forwordPort()};
        case ProxyStrategy::onlyDirect:
            co_return Ports{directPort()};
    }
    // Never empty, even for a value outside the enumeration.
    co_return Ports{std::nullopt};
}

QCoro::Task<QList<std::optional<int>>> VPNService::getPortsByPrefer(bool preferProxy)
{
    const bool started = co_await getStarted();
    if (!started)
        co_return Ports{std::nullopt};
    if (preferProxy)
        co_return Ports{forwordPort(), directPort()};
    co_return Ports{directPort(), forwordPort()};
}

int VPNService::getPortProxy()
{
    return forwordPort();
}

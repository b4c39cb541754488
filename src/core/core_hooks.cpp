/*
 * Connects the VPN service to code that must not call it directly: a state-change listener, the
 * latency calls and the source of the admin flag are handed over as callbacks.
 */
#include "core/core_hooks.h"

#include "core/latency_controller.h"
#include "core/vpn_service.h"
#include "foundation/error_reporter_utils.h"
#include "stores/core_connected_hook.h"

void CoreHooks::install()
{
    CoreConnectedHook::install(
        [](CoreConnectedHook::Listener onConnected) {
            return VPNService::onEventStateChanged().add(
                [onConnected = std::move(onConnected)](VpnServiceState value, const VpnServiceStateMap&) {
                    // Other states are dropped here; the id that `add` returns is what the second
                    // lambda takes to unsubscribe.
                    if (value == VpnServiceState::connected)
                        onConnected();
                });
        },
        [](int id) { VPNService::onEventStateChanged().remove(id); });
    LatencyController::install();
    SentryUtilsPrivate::setAdminSource([] { return VPNService::runAsAdmin; });
}

#pragma once

#include "foundation/event_registry.h"

#include <QMap>
#include <QString>

#include "core/vpn_service/vpn_service_types.h"

// The core service as the stores see it: the process-wide list of state listeners. Managers add their
// listener in their `init` and keep it for the life of the process. The map holds "exitCode" when the
// core process ended by itself.
class VPNService {
public:
    static EventRegistry<VpnServiceState, const VpnServiceStateMap&>& onEventStateChanged()
    {
        static EventRegistry<VpnServiceState, const VpnServiceStateMap&> registry;
        return registry;
    }
};

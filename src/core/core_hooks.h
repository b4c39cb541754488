#pragma once

// Installs what the layers below the core hear from it: the stores' "core connected" listeners go to
// `VPNService::onEventStateChanged()`, and the latency tests reach the controller
// (`LatencyController`). Called once at start, before the stores' `init`; calling it again
// installs the same.
class CoreHooks {
public:
    static void install();
};

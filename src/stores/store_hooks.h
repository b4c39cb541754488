#pragma once

// Hands the settings and the device identity to the layers below that read them (the HTTP layer's user
// agents, proxy credentials and device headers; the identifying query's settings and device parts).
// Called once at start, before any request; calling it again installs the same sources.
class StoreHooks {
public:
    static void install();
};

#pragma once

#include <memory>

#include "core/config/singbox_config.h"
#include "platform/vpn_service_platform_native.h"
#include "stores/proxy_config.h"
#include "support/temp_profile_dir.h"

namespace test {

// A temporary profile directory whose program folder holds the core service stand-in, with the
// settings, the profile store and every part of the core control back in their first state and every
// port of the settings moved to a free one (`useFreePorts`). The native side records the system proxy instead
// of changing the system.
class CoreControlFixture : public TempProfileDir {
protected:
    void SetUp() override;
    void TearDown() override;

    // The asset folder the start checks ask for, and one profile "p1" ("one") of the two servers
    // "HK 01" and "JP 02" on loopback ports, for tests that start the program's connect road.
    void writeTwoServerProfile() const;
    // The connect road's build of "service_core.json" for the automatic selection; answers the tags
    // of the outbounds written.
    TagSet buildCoreConfig();
    // The first server of the first profile that holds one; null when no profile does.
    static ProxyConfigPtr firstStoredServer();

    std::shared_ptr<VpnServiceNativeLinux> native;
};

}  // namespace test

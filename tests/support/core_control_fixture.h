#pragma once

#include <memory>

#include "core/config/singbox_config.h"
#include "platform/vpn_service_platform_native.h"
#include "support/temp_profile_dir.h"

namespace test {

// A temporary profile directory whose program folder holds the core service stand-in, on a free
// controller port, with the settings, the profile store and every part of the core control back in
// their first state. The native side records the system proxy instead of changing the system.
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
    // Moves the inbound ports the real core listens on to free ones, so a real core of this test and
    // the start checks of tests running beside it never meet on the default ports.
    static void useFreeInboundPorts();

    std::shared_ptr<VpnServiceNativeLinux> native;
};

}  // namespace test

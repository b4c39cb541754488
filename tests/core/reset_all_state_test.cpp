/*
 * Hands the reset helper a table of process-wide state, where each entry has a name, a step that
 * dirties the state and a check that it is back to its starting value. Listener lists are dirtied
 * by adding a callback and checked for being empty where they can be asked directly.
 */
#include "support/reset_all_state.h"

#include "core/vpn_service.h"
#include "foundation/app_flags.h"
#include "foundation/app_lifecycle_state_nofity.h"
#include "foundation/path_utils.h"
#include "i18n/locale_settings.h"
#include "online/auto_update_manager.h"
#include "online/notice_manager.h"
#include "platform/launch_at_startup.h"
#include "stores/server_manager.h"
#include "stores/setting_manager.h"
#include "support/wait.h"

#include <gtest/gtest.h>

namespace {

// Each piece of process-wide state a test may leave behind, and how to tell it is back to a fresh run.
TEST(ResetAllState, EveryManagerIsBackToAFreshRun)
{
    // A new piece of process-wide state needs its own entry here, with a check that fails while
    // the state is still dirty.
    test::expectResetAllStateCleans({
        {"flags", [] { AppFlags::settingsDirty = AppFlags::windowPaused = true; },
         [] { return !AppFlags::settingsDirty && !AppFlags::windowPaused; }},
        {"server dirty", [] { ServerManager::setDirty(true); }, [] { return !ServerManager::getDirty(); }},
        {"profile listeners", [] { ServerManager::onEventAddConfig().add([](ServerConfigGroupItemPtr) {}); },
         [] { return ServerManager::onEventAddConfig().isEmpty(); }},
        {"settings", [] { SettingManager::getConfig().novice = true; },
         [] { return !SettingManager::getConfig().novice; }},
        {"paths", [] { PathUtils::setProfileDirForTest(QStringLiteral("/nowhere/profile")); },
         [] { return PathUtils::profileDir() != QStringLiteral("/nowhere/profile"); }},
        {"launch at start-up", [] { LaunchAtStartup::setup(QStringLiteral("x"), QStringLiteral("/x"), {}); },
         [] { return LaunchAtStartup::appName().isEmpty(); }},
        {"service state listeners",
         [] { VPNService::onEventStateChanged().add([](VpnServiceState, const VpnServiceStateMap&) {}); },
         [] { return VPNService::onEventStateChanged().isEmpty(); }},
        {"window listeners",
         [] {
             AppLifecycleStateNofity::onStatePaused(ListenerIds::next(),
                                                    [] { AppFlags::profileUpdated = true; });
         },
         [] {
             // This event is checked by firing it: a listener that survived the reset would set
             // profileUpdated.
             AppLifecycleStateNofity::statePaused(QStringLiteral("test"));
             const bool called = AppFlags::profileUpdated;
             // Clears the flag after it has been read, so that a surviving listener does not also
             // spoil later checks.
             AppFlags::reset();
             return !called;
         }},
        {"languages", [] { LocaleSettings::instance().getLocaleStream().add([](AppLocale) {}); },
         [] { return LocaleSettings::instance().getLocaleStream().isEmpty(); }},
        {"notices and update check",
         [] {
             // Both managers are run to the end of init, so the check sees whether the reset takes
             // back their started state.
             test::run(NoticeManager::init());
             test::run(AutoUpdateManager::init());
         },
         [] { return !NoticeManager::started() && !AutoUpdateManager::started(); }},
    });
    test::resetAllState();
}

}  // namespace

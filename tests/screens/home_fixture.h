#pragma once

#include <gtest/gtest.h>
#include <QAbstractButton>
#include <QApplication>
#include <QDialog>
#include <QDir>
#include <QLabel>
#include <QMouseEvent>
#include <QWindow>

#include "core/vpn_service.h"
#include "foundation/app_flags.h"
#include "foundation/app_lifecycle_state_nofity.h"
#include "foundation/local_storage.h"
#include "foundation/path_utils.h"
#include "screens/frame/biz.h"
#include "screens/home/home_routes.h"
#include "screens/home/home_screen.h"
#include "screens/profiles/profiles_routes.h"
#include "screens/settings/settings_routes.h"
#include "stores/remote_config.h"
#include "stores/ruleset_codes_utils.h"
#include "stores/server_manager.h"
#include "stores/setting_manager.h"
#include "support/core_control_fixture.h"
#include "support/core_service_launcher.h"
#include "support/screen_harness.h"
#include "support/screenshot.h"
#include "support/test_paths.h"
#include "support/wait.h"
#include "support/widget_events.h"
#include "ui/navigator.h"
#include "ui/route_registry.h"
#include "ui/ui_routes.h"

// The home screen as the window's root page over the core service stand-in, with one profile of two
// servers, the agreement accepted and a tray hook that records what the tray would show.
class HomeFixture : public test::CoreControlFixture {
protected:
    void SetUp() override
    {
        CoreControlFixture::SetUp();
        if (HasFatalFailure())
            return;
        writeTwoServerProfile();
        // Biz::init schedules the notice and update checks; they must never reach the real host.
        RemoteConfigHosts::current().configHost = QStringLiteral("http://127.0.0.1:9");
        test::run(Biz::init());
        if (withAgreement)
            LocalStorage::write(QStringLiteral("userAgreementAgreedKey"), QStringLiteral("true"));
        Biz::attachFrame({.trayState = [this](bool connected) { trayConnected.append(connected); }});
        VPNService::onEventStateChanged().add(
            [this](VpnServiceState state, const VpnServiceStateMap&) { statesSeen.append(state); });

        HomeRoutes::registerRoutes(routes);
        SettingsRoutes::registerRoutes(routes);
        ProfilesRoutes::registerRoutes(routes);
        SettingManager::getConfig().auto_connect_after_launch = autoConnect;
        beforeHome();
        home = new HomeScreen(launchUrl);
        // Nothing queued runs before afterHomePushed(), so a test can act before the deferred start-up.
        navigator =
            harness.open(home, HomeRoutes::homeScreen.name, {400, 700}, test::ScreenHarness::Settle::later);
        afterHomePushed();
        test::drainPostedEvents();
    }

    // What a test needs in place before the home screen starts.
    virtual void beforeHome() {}
    // Runs after the push, before the home screen's deferred start-up.
    virtual void afterHomePushed() {}

    void TearDown() override
    {
        if (navigator) {
            test::run(VPNService::stop());
            harness.close();
        }
        CoreControlFixture::TearDown();
    }

    QDialog* topDialog(const QString& route) const { return harness.topDialog(route); }

    static QString labelsOf(QWidget* w)
    {
        QStringList texts;
        for (QLabel* label : w->findChildren<QLabel*>())
            texts << label->text();
        return texts.join('\n');
    }

    QAbstractButton* connectButton() const { return home->findChild<QAbstractButton*>("connectButton"); }
    QString stateText() const { return home->findChild<QLabel*>("connectStateLabel")->text(); }
    bool coreRunning() { return test::run(VPNService::getStarted()); }
    // The shipped code lists and presets, in this test's program folder.
    static void useShippedCodeListsAndPresets()
    {
        const QString shipped = test::binDir() + QStringLiteral("/data/ui/assets/datas");
        const QString datas = PathUtils::assetsDir() + QStringLiteral("/datas");
        QDir().mkpath(datas + QStringLiteral("/preset"));
        for (const QString& name : QDir(shipped).entryList({QStringLiteral("*.txt")}, QDir::Files))
            QFile::copy(shipped + QLatin1Char('/') + name, datas + QLatin1Char('/') + name);
        for (const QString& name : QDir(shipped + QStringLiteral("/preset")).entryList(QDir::Files))
            QFile::copy(shipped + QStringLiteral("/preset/") + name,
                        datas + QStringLiteral("/preset/") + name);
        RulesetCodesUtils::resetForTest();
    }
    // Until the home page has handled the service state.
    bool waitForState(VpnServiceState state, int timeoutMs = 30000)
    {
        return test::waitUntil([&] { return home->serverState().serviceState == state; }, timeoutMs);
    }

    // Both themes, named "<name>_light" and "<name>_dark".
    void grabBoth(const QString& name) { harness.grabBoth(name); }

    bool withAgreement = true;
    // The setting is on by default; most tests drive the connect themselves.
    bool autoConnect = false;
    QString launchUrl;
    test::ScreenHarness harness;
    RouteRegistry& routes = harness.routes;
    Navigator* navigator = nullptr;
    HomeScreen* home = nullptr;
    QList<bool> trayConnected;
    QList<VpnServiceState> statesSeen;
};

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
#include "stores/server_manager.h"
#include "stores/setting_manager.h"
#include "support/core_control_fixture.h"
#include "support/core_service_launcher.h"
#include "support/screenshot.h"
#include "support/wait.h"
#include "support/widget_events.h"
#include "theme_grabs.h"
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
        navigator = new Navigator;
        navigator->setRouteRegistry(&routes);
        navigator->resize(400, 700);
        navigator->show();
        home = new HomeScreen(launchUrl);
        navigator->push(home, HomeRoutes::homeScreen);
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
            delete navigator;
            test::drainPostedEvents();
        }
        CoreControlFixture::TearDown();
    }

    QDialog* topDialog(const QString& route) const
    {
        const Route* top = navigator->topRoute();
        return top && top->name == route ? qobject_cast<QDialog*>(top->widget.data()) : nullptr;
    }

    static QString labelsOf(QWidget* w)
    {
        QStringList texts;
        for (QLabel* label : w->findChildren<QLabel*>())
            texts << label->text();
        return texts.join('\n');
    }

    // A left click delivered to the window the way the platform delivers it, so the window picks the
    // widget under the point (and a dialog or an overlay on top takes it first).
    static void clickWidget(QWidget* widget, QPoint local = {-1, -1})
    {
        if (local.x() < 0)
            local = widget->rect().center();
        QWidget* window = widget->window();
        QWindow* handle = window->windowHandle();
        ASSERT_NE(handle, nullptr);
        const QPointF inWindow = widget->mapTo(window, local);
        const QPointF global = window->mapToGlobal(inWindow.toPoint());
        QMouseEvent press(QEvent::MouseButtonPress, inWindow, global, Qt::LeftButton, Qt::LeftButton,
                          Qt::NoModifier);
        QApplication::sendEvent(handle, &press);
        QMouseEvent release(QEvent::MouseButtonRelease, inWindow, global, Qt::LeftButton, Qt::NoButton,
                            Qt::NoModifier);
        QApplication::sendEvent(handle, &release);
    }

    QAbstractButton* connectButton() const { return home->findChild<QAbstractButton*>("connectButton"); }
    QString stateText() const { return home->findChild<QLabel*>("connectStateLabel")->text(); }
    bool coreRunning() { return test::run(VPNService::getStarted()); }

    // Both themes, named "<name>_light" and "<name>_dark".
    void grabBoth(const QString& name) { grabInBothThemes(navigator, name); }

    bool withAgreement = true;
    // The setting is on by default; most tests drive the connect themselves.
    bool autoConnect = false;
    QString launchUrl;
    RouteRegistry routes;
    Navigator* navigator = nullptr;
    HomeScreen* home = nullptr;
    QList<bool> trayConnected;
    QList<VpnServiceState> statesSeen;
};

#pragma once

#include <QLineEdit>
#include <QPushButton>

#include "home_fixture.h"
#include "screens/monitor/monitor_routes.h"
#include "screens/monitor/net_check_screen.h"

// The home screen with the monitor routes, and the network check page opened and used from it as a
// user does.
class NetCheckFixture : public HomeFixture {
protected:
    void beforeHome() override { MonitorRoutes::registerRoutes(routes); }

    NetCheckScreen* openCheck()
    {
        navigator->push(MonitorRoutes::netCheckScreen);
        if (!test::waitUntil([&] {
                test::drainPostedEvents();
                return harness.topName() == QStringLiteral("NetCheckScreen");
            }))
            return nullptr;
        return qobject_cast<NetCheckScreen*>(navigator->topRoute()->widget.data());
    }

    // Types the text into the domain field in place of what it held and presses the check button.
    static void typeAndPress(NetCheckScreen* screen, const QString& input)
    {
        auto* field = screen->findChild<QLineEdit*>(QStringLiteral("domainField"));
        field->clear();
        test::typeText(field, input);
        test::click(screen->findChild<QPushButton*>(QStringLiteral("checkButton")));
    }
};

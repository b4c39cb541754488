#pragma once

#include <QString>
#include <QVariant>

#include "stores/proxy_config.h"

class RouteRegistry;

// What the home screen hands the server selection for one choice, and how it gets the answer back: a
// `ProxyConfigPtr` in the popped QVariant, or nothing when the user left without choosing.
struct ServerSelectScreenSingleSelectedOption {
    ProxyConfigPtr selectedServer;
    bool selectedInvalid = false;
    bool showNone = false;
    bool showCurrentSelected = false;
    bool showUrltest = true;
    bool showDirect = true;
    bool showBlock = false;
    bool showCustomGroup = true;
    bool showGroupTraffic = true;
    bool showUpdateProfile = true;
    bool showMyFav = true;
    bool showRecommend = true;
    bool showRecent = true;
};

struct ServerSelectScreenArgs {
    QString title;
    bool currentIsUrltest = false;
    ServerSelectScreenSingleSelectedOption singleSelectedOption;
};

// The route names of the home screen and the server selection, and their registration.
struct HomeRoutes {
    static inline const QString homeScreen = QStringLiteral("HomeScreen");
    static inline const QString serverSelectScreen = QStringLiteral("ServerSelectScreen");

    static void registerRoutes(RouteRegistry& registry);
};

Q_DECLARE_METATYPE(ServerSelectScreenArgs)

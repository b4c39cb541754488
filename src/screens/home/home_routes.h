#pragma once

#include <QList>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <memory>
#include <utility>

#include "stores/proxy_config.h"
#include "ui/typed_route.h"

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

// Multi-select mode: the caller's own lists, which the screen edits in place as the user ticks. Done
// pops a `ServerSelectMultiResult` (the keywords, then the servers); back pops nothing.
struct ServerSelectScreenMultiSelectedOption {
    QList<ProxyConfigPtr> selected;
    QStringList keywords;
};
using ServerSelectMultiResult = std::pair<QStringList, QList<ProxyConfigPtr>>;

struct ServerSelectScreenArgs {
    QString title;
    bool currentIsUrltest = false;
    ServerSelectScreenSingleSelectedOption singleSelectedOption;
    // Set: multi-select mode, and the single option is not used.
    std::shared_ptr<ServerSelectScreenMultiSelectedOption> multiSelectedOption;
};

// The routes of the home screen and the server selection, and their registration.
struct HomeRoutes {
    // Opened with the launch link (may be empty).
    static inline const TypedRoute<QString> homeScreen{QStringLiteral("HomeScreen")};
    // One route, answering by its mode: the chosen server for a single choice, the keywords and the
    // servers for a multi-select. Both constants name it; it is registered once.
    static inline const TypedRoute<ServerSelectScreenArgs, ProxyConfigPtr> serverSelectScreen{
        QStringLiteral("ServerSelectScreen")};
    static inline const TypedRoute<ServerSelectScreenArgs, ServerSelectMultiResult> serverSelectMultiScreen{
        serverSelectScreen.name};
    // Pushed by the selection screen itself, with the word list in hand.
    static inline const QString serverSelectKeywordsScreen = QStringLiteral("ServerSelectKeywordsScreen");
    // The selection's option page.
    static inline const TypedRoute<> serverSelectSettingPage{
        QStringLiteral("GroupScreen:ServerSelectScreen.setting")};

    static void registerRoutes(RouteRegistry& registry);
};

Q_DECLARE_METATYPE(ServerSelectScreenArgs)
Q_DECLARE_METATYPE(ServerSelectMultiResult)

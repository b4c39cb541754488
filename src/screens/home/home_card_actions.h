#pragma once

#include <qcoro/qcorotask.h>
#include <QString>

#include "ui/typed_route.h"

class HomeScreen;
struct NetConnectionsScreenArgs;

// What the home cards open: the pages behind the shortcut cards, the connections monitor, the exit
// address's copy sheet, the TUN page and the web pages of the speed test, the user's link and the
// dashboard. A page that may change the configuration reloads a connected core when it closes.
class HomeCardActions {
public:
    explicit HomeCardActions(HomeScreen& home) : home_(home) {}

    QCoro::Task<> onConnectionsInfoPressed();
    QCoro::Task<> onConnectionsInfoLongPress();
    QCoro::Task<> onTapOutletIp();
    QCoro::Task<> onTapTun();
    QCoro::Task<> onTapMyProfiles();
    QCoro::Task<> onTapAddProfile();
    QCoro::Task<> onTapDNS();
    QCoro::Task<> onTapDiversion();
    QCoro::Task<> onTapDiversionRules();
    QCoro::Task<> onTapNetCheck();
    QCoro::Task<> onTapSpeedTest();
    QCoro::Task<> onTapLink();
    QCoro::Task<> onTapHtmlBoard();
    QCoro::Task<> onTapNetShare();
    QCoro::Task<> onTapStatistics();
    QCoro::Task<> onTapBackupAndSync();

    // The public speed-test page opened in novice mode.
    static constexpr const char* kNoviceSpeedTest = "https://speed.cloudflare.com";

private:
    // Pushes the page `route` and, once it is closed, reloads a connected core when something changed
    // and redraws (with `reload`). A page nobody registered opens nothing; the log says so.
    QCoro::Task<> openPage(TypedRoute<> route, bool reload = true);
    QCoro::Task<> openPage(TypedRoute<NetConnectionsScreenArgs> route, NetConnectionsScreenArgs args);
    bool pageAvailable(const QString& route) const;
    QCoro::Task<> reloadAfterPage(QCoro::Task<> pushed, bool reload);

    HomeScreen& home_;
};

// What the home cards open: the pages behind the shortcut cards, the connections monitor, the exit
// address's copy sheet and the TUN page.
#include <QClipboard>
#include <QGuiApplication>
#include <QToolButton>

#include "core/controller/clash_api.h"
#include "foundation/log.h"
#include "i18n/translations.h"
#include "screens/frame/biz.h"
#include "screens/home/home_cards.h"
#include "screens/home/home_live_cards.h"
#include "screens/home/home_screen.h"
#include "screens/monitor/monitor_routes.h"
#include "screens/monitor/net_connections_screen.h"
#include "screens/online/online_routes.h"
#include "screens/options/mixed_port_pages.h"
#include "screens/options/options_routes.h"
#include "screens/profiles/profiles_routes.h"
#include "screens/routing/routing_routes.h"
#include "settings_kit/group_screen.h"
#include "stores/server_manager.h"
#include "stores/setting_manager.h"
#include "ui/dialog_utils.h"
#include "ui/icon_set.h"
#include "ui/navigator.h"
#include "ui/route_registry.h"
#include "ui/themes.h"
#include "ui/webview_helper.h"

bool HomeScreen::pageAvailable(const QString& route) const
{
    const Navigator* nav = navigator();
    if (!nav)
        return false;
    if (!nav->routeRegistry() || !nav->routeRegistry()->contains(route)) {
        Log::i(QStringLiteral("HomeScreen: the page ") + route +
               QStringLiteral(" is not available in this build"));
        return false;
    }
    return true;
}

QCoro::Task<> HomeScreen::openPage(TypedRoute<> route, bool reload)
{
    if (!pageAvailable(route.name))
        co_return;
    auto pushed = navigator()->push(route);
    auto after = reloadAfterPage(std::move(pushed), reload);
    co_await std::move(after);
}

QCoro::Task<> HomeScreen::openPage(TypedRoute<NetConnectionsScreenArgs> route, NetConnectionsScreenArgs args)
{
    if (!pageAvailable(route.name))
        co_return;
    auto pushed = navigator()->push(route, args);
    auto after = reloadAfterPage(std::move(pushed), true);
    co_await std::move(after);
}

QCoro::Task<> HomeScreen::reloadAfterPage(QCoro::Task<> pushed, bool reload)
{
    QPointer<HomeScreen> self(this);
    co_await std::move(pushed);
    if (!self || !reload)
        co_return;
    auto reloaded = road_.checkAndReload(false);
    co_await std::move(reloaded);
    if (self)
        setState();
}

QCoro::Task<> HomeScreen::onConnectionsInfoPressed()
{
    const NetConnectionsScreenArgs args{
        ClashApi::getConnectionsUrl(SettingManager::getConfig().proxy.control_port), true};
    auto opened = openPage(MonitorRoutes::netConnectionsScreen, args);
    co_await std::move(opened);
}

QCoro::Task<> HomeScreen::onConnectionsInfoLongPress()
{
    const int port = SettingManager::getConfig().proxy.control_port;
    auto closed = ClashApi::resetNetwork(port);
    co_await std::move(closed);
    auto reset = ClashApi::resetOutboundConnections(port);
    co_await std::move(reset);
}

QCoro::Task<> HomeScreen::onTapOutletIp()
{
    const PageContext ctx = context();
    QToolButton* row =
        HomeCards::sheetRow(QStringLiteral("copyOutletIpRow"), ctx.texts()->meta.copy(),
                            IconSet::icon(Icon::copy, HomeCards::kSheetIconSize, ctx.theme().onSurface));
    QPointer<HomeScreen> self(this);
    connect(row, &QToolButton::clicked, row, [self, row] {
        if (!self)
            return;
        const QString text = self->cardTexts_.outletIpByCurrentSelectedInfo.value();
        if (Navigator* nav = self->navigator())
            nav->close(row);
        if (QClipboard* clipboard = QGuiApplication::clipboard())
            clipboard->setText(text);
    });
    auto sheet = DialogUtils::showSheetWidgets(ctx, {row});
    co_await std::move(sheet);
}

QCoro::Task<> HomeScreen::onTapTun()
{
    auto opened = openPage(OptionsRoutes::tunPage);
    co_await std::move(opened);
}

QCoro::Task<> HomeScreen::onTapMyProfiles()
{
    auto opened = openPage(ProfilesRoutes::myProfilesScreen);
    co_await std::move(opened);
}

QCoro::Task<> HomeScreen::onTapAddProfile()
{
    auto opened = openPage(ProfilesRoutes::addProfilePage);
    co_await std::move(opened);
}

QCoro::Task<> HomeScreen::onTapDNS()
{
    auto opened = openPage(OptionsRoutes::dnsPage);
    co_await std::move(opened);
}

QCoro::Task<> HomeScreen::onTapDiversion()
{
    auto opened = openPage(OptionsRoutes::diversionPage);
    co_await std::move(opened);
}

QCoro::Task<> HomeScreen::onTapDiversionRules()
{
    auto opened = openPage(RoutingRoutes::diversionRulesScreen);
    co_await std::move(opened);
}

QCoro::Task<> HomeScreen::onTapNetCheck()
{
    // The check runs its own core requests; nothing changes the configuration there.
    auto opened = openPage(MonitorRoutes::netCheckScreen, false);
    co_await std::move(opened);
}

QCoro::Task<> HomeScreen::onTapSpeedTest()
{
    const PageContext ctx = context();
    const SettingConfig& config = SettingManager::getConfig();
    const QString url = config.novice ? QString::fromLatin1(kNoviceSpeedTest) : config.speed_test;
    WebviewLoadOptions options;
    options.title = ctx.texts()->SettingsScreen.speedTest();
    const QString page = QStringLiteral("HSS_speedTest");
    auto opened = WebviewHelper::loadUrl(ctx, url, page, options);
    co_await std::move(opened);
}

QCoro::Task<> HomeScreen::onTapLink()
{
    const PageContext ctx = context();
    const QString link = SettingManager::getConfig().ui_screen.my_link;
    if (link.isEmpty()) {
        const QString text = ctx.texts()->HomeScreen.myLinkEmpty();
        auto alert = DialogUtils::showAlertDialog(ctx, text);
        co_await std::move(alert);
        co_return;
    }
    WebviewLoadOptions options;
    options.title = link;
    const QString page = QStringLiteral("HSS_myLink");
    auto opened = WebviewHelper::loadUrl(ctx, link, page, options);
    co_await std::move(opened);
}

QCoro::Task<> HomeScreen::onTapHtmlBoard()
{
    QPointer<HomeScreen> self(this);
    const PageContext ctx = context();
    const QString caller = QStringLiteral("HomeScreen");
    auto started = Biz::startOrRestartIfDirtyVPN(ctx, caller);
    const bool running = co_await std::move(started);
    if (!running || !self || !mounted())
        co_return;
    const QString page = QStringLiteral("home");
    auto opened = MixedPortPages::showHtmlBoard(ctx, page);
    co_await std::move(opened);
}

QCoro::Task<> HomeScreen::onTapNetShare()
{
    auto opened = openPage(OptionsRoutes::netSharePage);
    co_await std::move(opened);
}

QCoro::Task<> HomeScreen::onTapStatistics()
{
    auto opened = openPage(OptionsRoutes::statisticsPage);
    co_await std::move(opened);
}

QCoro::Task<> HomeScreen::onTapBackupAndSync()
{
    auto opened = openPage(OnlineRoutes::backupAndSync);
    co_await std::move(opened);
}

QString HomeScreen::getCurrentGroupId() const
{
    const QString urltest = QStringLiteral("urltest");
    const ProxyConfigPtr current = state_.currentServer;
    // An empty group id is the automatic selection too.
    if (!current->groupid().isEmpty() && current->groupid() != urltest)
        return current->groupid();
    const QString now = state_.currentUrltest.now;
    const QList<ServerConfigGroupItemPtr>& groups = ServerManager::getConfig().items;
    if (now.isEmpty()) {
        // The custom group is always in the store; only the user's profiles count.
        QList<ServerConfigGroupItemPtr> profiles;
        for (const ServerConfigGroupItemPtr& group : groups)
            if (group && group->groupid != QLatin1String("custom"))
                profiles << group;
        return profiles.size() == 1 ? profiles.first()->groupid : urltest;
    }
    for (const ServerConfigGroupItemPtr& group : groups)
        if (group && group->enable && group->getByTag(now))
            return group->groupid;
    return urltest;
}

void HomeScreen::refreshLiveCards()
{
    if (auto& record = widgetOptions_.profileSubTraffic)
        record->groupIdNotifier->setValue(getCurrentGroupId());
    for (HomeLiveCard* card : findChildren<HomeLiveCard*>())
        card->refresh();
}

/*
 * Carries out taps on the home screen's cards: they open a page, a sheet, an alert or a web
 * address, or send requests to the core. Page taps go through openPage, which checks the route,
 * pushes it and hands the push task to reloadAfterPage for the reload and redraw that may follow.
 * The handlers are coroutines and the home screen may be gone when a wait ends, so those that need
 * it afterwards hold a QPointer and test it first.
 */
#include "screens/home/home_card_actions.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QToolButton>

#include "core/controller/clash_api.h"
#include "foundation/log.h"
#include "i18n/translations.h"
#include "screens/frame/biz.h"
#include "screens/home/home_cards.h"
#include "screens/home/home_screen.h"
#include "screens/monitor/monitor_routes.h"
#include "screens/monitor/net_connections_screen.h"
#include "screens/online/online_routes.h"
#include "screens/options/mixed_port_pages.h"
#include "screens/options/options_routes.h"
#include "screens/profiles/profiles_routes.h"
#include "screens/routing/routing_routes.h"
#include "stores/setting_manager.h"
#include "ui/dialog_utils.h"
#include "ui/icon_set.h"
#include "ui/navigator.h"
#include "ui/route_registry.h"
#include "ui/themes.h"
#include "ui/webview_helper.h"

// Asked before each push in openPage, so a tap on a route the registry does not hold leaves a log
// line and nothing else. Without a navigator it answers false with no log.
bool HomeCardActions::pageAvailable(const QString& route) const
{
    const Navigator* nav = home_.navigator();
    if (!nav)
        return false;
    if (!nav->routeRegistry() || !nav->routeRegistry()->contains(route)) {
        Log::i(QStringLiteral("HomeScreen: the page ") + route +
               QStringLiteral(" is not available in this build"));
        return false;
    }
    return true;
}

QCoro::Task<> HomeCardActions::openPage(TypedRoute<> route, bool reload)
{
    if (!pageAvailable(route.name))
        co_return;
    // QCoro tasks start when called, so the push is already under way here; reloadAfterPage takes
    // the task over and waits for its end.
    auto pushed = home_.navigator()->push(route);
    auto after = reloadAfterPage(std::move(pushed), reload);
    co_await std::move(after);
}

QCoro::Task<> HomeCardActions::openPage(TypedRoute<NetConnectionsScreenArgs> route,
                                        NetConnectionsScreenArgs args)
{
    if (!pageAvailable(route.name))
        co_return;
    auto pushed = home_.navigator()->push(route, args);
    // This overload has no reload switch: the check and reload follow whenever the pushed page
    // ends.
    auto after = reloadAfterPage(std::move(pushed), true);
    co_await std::move(after);
}

QCoro::Task<> HomeCardActions::reloadAfterPage(QCoro::Task<> pushed, bool reload)
{
    // home_ is a plain reference and would dangle if the home screen were destroyed while the
    // other page is open; the guarded pointer shows that.
    QPointer<HomeScreen> self(&home_);
    co_await std::move(pushed);
    // With reload false the home screen is not redrawn either.
    if (!self || !reload)
        co_return;
    auto reloaded = home_.road().checkAndReload(false);
    co_await std::move(reloaded);
    // Tested again because the reload was a second wait. The redraw lets the cards show settings
    // changed on the page.
    if (self)
        home_.setState();
}

QCoro::Task<> HomeCardActions::onConnectionsInfoPressed()
{
    const NetConnectionsScreenArgs args{
        ClashApi::getConnectionsUrl(SettingManager::getConfig().proxy.control_port), true};
    auto opened = openPage(MonitorRoutes::netConnectionsScreen, args);
    co_await std::move(opened);
}

QCoro::Task<> HomeCardActions::onConnectionsInfoLongPress()
{
    // Read once, so both requests go to the same port even if the setting changes between them.
    // The second is sent after the first has ended, whatever that one answered.
    const int port = SettingManager::getConfig().proxy.control_port;
    auto closed = ClashApi::resetNetwork(port);
    co_await std::move(closed);
    auto reset = ClashApi::resetOutboundConnections(port);
    co_await std::move(reset);
}

QCoro::Task<> HomeCardActions::onTapOutletIp()
{
    const PageContext ctx = home_.context();
    QToolButton* row =
        HomeCards::sheetRow(QStringLiteral("copyOutletIpRow"), ctx.texts()->meta.copy(),
                            IconSet::icon(Icon::copy, HomeCards::kSheetIconSize, ctx.theme().onSurface));
    QPointer<HomeScreen> self(&home_);
    // The row is also the connection's context object, so the handler goes away with it; the home
    // screen is a separate object and needs its own check.
    QObject::connect(row, &QToolButton::clicked, row, [self, row] {
        if (!self)
            return;
        // Taken at the click, not when the sheet opened, so an address that changed meanwhile is
        // copied in its current form. It is read before the sheet closes and needs neither row nor
        // sheet afterwards.
        const QString text = self->cardTexts().outletIpByCurrentSelectedInfo.value();
        if (Navigator* nav = self->navigator())
            nav->close(row);
        if (QClipboard* clipboard = QGuiApplication::clipboard())
            clipboard->setText(text);
    });
    auto sheet = DialogUtils::showSheetWidgets(ctx, {row});
    co_await std::move(sheet);
}

QCoro::Task<> HomeCardActions::onTapTun()
{
    auto opened = openPage(OptionsRoutes::tunPage);
    co_await std::move(opened);
}

QCoro::Task<> HomeCardActions::onTapMyProfiles()
{
    auto opened = openPage(ProfilesRoutes::myProfilesScreen);
    co_await std::move(opened);
}

QCoro::Task<> HomeCardActions::onTapAddProfile()
{
    auto opened = openPage(ProfilesRoutes::addProfilePage);
    co_await std::move(opened);
}

QCoro::Task<> HomeCardActions::onTapDNS()
{
    auto opened = openPage(OptionsRoutes::dnsPage);
    co_await std::move(opened);
}

QCoro::Task<> HomeCardActions::onTapDiversion()
{
    auto opened = openPage(OptionsRoutes::diversionPage);
    co_await std::move(opened);
}

QCoro::Task<> HomeCardActions::onTapDiversionRules()
{
    auto opened = openPage(RoutingRoutes::diversionRulesScreen);
    co_await std::move(opened);
}

QCoro::Task<> HomeCardActions::onTapNetCheck()
{
    // The check runs its own core requests; nothing changes the configuration there.
    auto opened = openPage(MonitorRoutes::netCheckScreen, false);
    co_await std::move(opened);
}

QCoro::Task<> HomeCardActions::onTapSpeedTest()
{
    const PageContext ctx = home_.context();
    const SettingConfig& config = SettingManager::getConfig();
    // Novice mode uses the built-in address even when speed_test holds another one. The text is
    // copied, so nothing refers to the settings during the wait.
    const QString url = config.novice ? QString::fromLatin1(kNoviceSpeedTest) : config.speed_test;
    WebviewLoadOptions options;
    options.title = ctx.texts()->SettingsScreen.speedTest();
    const QString page = QStringLiteral("HSS_speedTest");
    auto opened = WebviewHelper::loadUrl(ctx, url, page, options);
    co_await std::move(opened);
}

QCoro::Task<> HomeCardActions::onTapLink()
{
    const PageContext ctx = home_.context();
    const QString link = SettingManager::getConfig().ui_screen.my_link;
    // With no link set there is nothing to load, so the tap explains that and ends.
    if (link.isEmpty()) {
        const QString text = ctx.texts()->HomeScreen.myLinkEmpty();
        auto alert = DialogUtils::showAlertDialog(ctx, text);
        co_await std::move(alert);
        co_return;
    }
    WebviewLoadOptions options;
    // The page's title is the address itself, as the setting holds no separate name for it.
    options.title = link;
    const QString page = QStringLiteral("HSS_myLink");
    auto opened = WebviewHelper::loadUrl(ctx, link, page, options);
    co_await std::move(opened);
}

QCoro::Task<> HomeCardActions::onTapHtmlBoard()
{
    QPointer<HomeScreen> self(&home_);
    const PageContext ctx = home_.context();
    const QString caller = QStringLiteral("HomeScreen");
    // The board is opened only once the core runs, so this may first start or reload it behind the
    // loading dialog.
    auto started = Biz::startOrRestartIfDirtyVPN(ctx, caller);
    const bool running = co_await std::move(started);
    // False covers both a failed start, which the error dialog has already explained, and a page
    // that went away, so nothing more is shown. The home screen is tested as well because ctx is
    // used again below.
    if (!running || !self || !self->mounted())
        co_return;
    const QString page = QStringLiteral("home");
    auto opened = MixedPortPages::showHtmlBoard(ctx, page);
    co_await std::move(opened);
}

QCoro::Task<> HomeCardActions::onTapNetShare()
{
    auto opened = openPage(OptionsRoutes::netSharePage);
    co_await std::move(opened);
}

QCoro::Task<> HomeCardActions::onTapStatistics()
{
    auto opened = openPage(OptionsRoutes::statisticsPage);
    co_await std::move(opened);
}

QCoro::Task<> HomeCardActions::onTapBackupAndSync()
{
    // Like the other page taps, this waits until the pushed page has ended and any reload after it
    // is done, so the task lasts as long as the visit.
    auto opened = openPage(OnlineRoutes::backupAndSync);
    co_await std::move(opened);
}

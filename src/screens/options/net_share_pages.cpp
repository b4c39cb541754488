/*
 * Builds the network-sharing page and the statistics page from the live settings. The sharing
 * provider may first wait for the list of network interfaces, because its tips name the address of
 * this device; opening the proxy without credentials passes a confirmation first. The statistics
 * provider carries a small shared state with the path of the database to look at, which outlives
 * each rebuild of the rows. Switching statistics changes the setting and then reloads a connected
 * core.
 */
#include "screens/options/net_share_pages.h"

#include <QFileInfo>
#include <memory>

#include "core/vpn_service.h"
#include "foundation/network_utils.h"
#include "foundation/path_utils.h"
#include "i18n/locale_settings.h"
#include "i18n/translations.h"
#include "screens/frame/biz.h"
#include "screens/monitor/monitor_routes.h"
#include "screens/options/options_routes.h"
#include "screens/options/proxy_credential_row.h"
#include "settings_kit/group_screen.h"
#include "settings_kit/setting_fields.h"
#include "stores/setting_manager.h"
#include "ui/dialog_utils.h"
#include "ui/file_dialogs.h"
#include "ui/navigator.h"

namespace {

namespace Fields = SettingFields;

// One object per statistics provider, shared with the row callbacks. defaultPath stays as first
// set, so that the records row can tell whether chosenPath still equals it.
struct StatisticsPageState {
    QString defaultPath;
    // Never saved: a developer looks at another database only while the page is open.
    QString chosenPath;
};

// ---- network sharing

// The side of a listening address that is open to every device of the network.
SettingSwitch<QString> openToAll(std::function<QCoro::Task<bool>(bool)> ask = {})
{
    // The setting is a host text, not a flag: isOn reads the side from it and turn writes the host
    // for the wanted side. `ask` stays empty for the cluster host, which is therefore opened
    // without a question.
    return {.isOn = SettingConfigItemProxy::isOpenToAll,
            .turn = [](QString& host, bool on) { host = SettingConfigItemProxy::hostOpenTo(on); },
            .ask = std::move(ask)};
}

// Without both credentials every device of the network may use the proxy: the user confirms that
// before it is opened, and sets the credentials on the rows that then appear.
QCoro::Task<bool> mayShareLan(PageContext context, bool on)
{
    const SettingConfigItemProxy& proxy = SettingManager::getConfig().proxy;
    // Closing needs no consent, nor does opening with both credentials set. One of them alone is
    // not enough: a user name with an empty password still brings the question.
    if (!on || (!proxy.socks_username.isEmpty() && !proxy.socks_password.isEmpty()))
        co_return true;
    const auto texts = context.texts();
    const QString warning = texts->SettingsScreen.allowOtherHostsConnectNoAuthWarn() +
                            QStringLiteral("\n\n") + texts->SettingsScreen.allowOtherHostsConnectWarn();
    auto asked = DialogUtils::showConfirmDialog(context, warning);
    const std::optional<bool> confirmed = co_await std::move(asked);
    // A dialog closed without an answer gives an empty optional, which is not equal to true and so
    // counts as a refusal. A page that went away during the question refuses as well.
    co_return context.mounted() && confirmed == true;
}

QCoro::Task<QList<GroupItem>> netShareGroups(PageContext context, GroupScreen::Refresh)
{
    const auto texts = context.texts();
    // A copy and not a reference: the wait below lets other code change the live settings, and the
    // flags and ports used for the tips should come from one moment.
    const SettingConfigItemProxy proxy = SettingManager::getConfig().proxy;
    const bool lan = proxy.getAllowAllInbounds();
    const bool clusterLan = proxy.getClusterAllowAllInbounds();
    QString address;
    // The interfaces are listed only while at least one side is open. Otherwise the page is built
    // without that wait and the address stays empty.
    if (lan || clusterLan) {
        auto listed = NetworkUtils::getInterfaces();
        const QList<NetInterfacesInfo> interfaces = co_await std::move(listed);
        address = NetSharePages::shareAddress(interfaces);
    }

    // The same number is given for SOCKS and HTTP, since a mixed port serves both. The lambda
    // captures by reference and is used only within this function; it must not be stored in a row.
    auto ports = [&](int port) {
        return texts->SettingsScreen.allowOtherHostsConnectTips({.sp = port, .hp = port});
    };
    // Three lines: the address, the port that follows the rules, and the port that sends
    // everything through the proxy.
    const QString lanTips = address + QLatin1Char('\n') + texts->SettingsScreen.portSettingRule() +
                            QLatin1Char(':') + ports(proxy.mixed_net_share_port) + QLatin1Char('\n') +
                            texts->SettingsScreen.portSettingProxyAll() + QLatin1Char(':') +
                            ports(proxy.mixed_forword_net_share_port);
    const QString clusterTips =
        texts->SettingsScreen.clusterAllowOtherHostsConnectTips({.ip = address, .port = proxy.cluster_port});

    auto interfacesRow = std::make_shared<GroupItemPushOptions>(texts->meta.netInterfaces());
    interfacesRow->textWidthPercent = 0.3;
    interfacesRow->onPush = GroupCallbacks::now([context] {
        if (context.mounted() && context.navigator())
            context.navigator()->push(MonitorRoutes::netInterfacesScreen);
    });

    GroupItem share{
        .options = {SettingRows::toggle(texts->SettingsScreen.allowOtherHostsConnect(), Fields::proxyHost,
                                        openToAll([context](bool on) { return mayShareLan(context, on); }),
                                        {.tips = lanTips})}};
    // The credential rows depend on the host as it was when this build began, so they appear with
    // the first rebuild after sharing is opened.
    if (lan) {
        share.options.append(
            ProxyCredentialRow::make(QStringLiteral("UserName"), Fields::socksUsername, false));
        share.options.append(
            ProxyCredentialRow::make(QStringLiteral("Password"), Fields::socksPassword, true));
    }

    GroupItem cluster{.options = {
                          SettingRows::toggle(texts->SettingsScreen.enableCluster(), Fields::proxyCluster,
                                              {.tips = texts->SettingsScreen.portSettingDirectAll()}),
                          SettingRows::toggle(texts->SettingsScreen.clusterAllowOtherHostsConnect(),
                                              Fields::proxyClusterHost, openToAll(), {.tips = clusterTips}),
                      }};
    co_return QList<GroupItem>{{.options = {{.pushOptions = interfacesRow}}}, share, cluster};
}

// ---- statistics

QCoro::Task<void> pickStatisticsDb(PageContext context, std::shared_ptr<StatisticsPageState> state)
{
    // The current path goes in and comes back unchanged when nothing is picked, so the assignment
    // needs no test. The coroutine holds its own share of the state, which keeps it alive even if
    // the page closes while the dialog is open.
    auto picked = NetSharePages::onTapStatisticsPickDB(context, state->chosenPath);
    state->chosenPath = co_await std::move(picked);
}

// The core writes records from its start on: a running core is reloaded for the change, so the run
// is on the records screen at once rather than from the next connect.
QCoro::Task<> switchStatistics(PageContext context, bool on)
{
    // The change must be finished before the core is reloaded, or the new run could start with the
    // old value.
    auto saving = SettingChange::set(Fields::statisticsEnable, on);
    co_await std::move(saving);
    // Without a connected core there is nothing to reload, and the new value waits for the next
    // start. A quiet run is left alone too.
    if (VPNService::getCoreState() != VpnServiceState::connected || VPNService::quietRun())
        co_return;
    auto reloading = Biz::startOrRestartIfDirtyVPN(context, QStringLiteral("statistics"));
    co_await std::move(reloading);
}

QCoro::Task<QList<GroupItem>> statisticsGroups(PageContext context, GroupScreen::Refresh,
                                               std::shared_ptr<StatisticsPageState> state)
{
    const auto texts = context.texts();
    // References into the live settings are fine here because this function never waits between
    // reading them and answering.
    const SettingConfig& config = SettingManager::getConfig();
    const SettingConfigItemStatistics& statistics = config.statistics;

    SettingRows::Tuples days;
    // The field must declare a range, as it is read without a test. Both ends are included: a
    // range of 1 to 3 would give three entries, each with the bare number as value and the number
    // with the unit as label.
    const SettingRange<int> kept = *Fields::statisticsCacheDays.range;
    for (int day = kept.lo; day <= kept.hi; ++day)
        days.append({QString::number(day), QString::number(day) + QLatin1Char(' ') + texts->meta.days()});
    GroupItemOptions cache = SettingRows::choice(texts->meta.cache(), days, Fields::statisticsCacheDays,
                                                 {.enabled = statistics.enable});
    // Relies on choice() having filled stringPickerOptions; another kind of row would leave
    // nothing to set here.
    cache.stringPickerOptions->textWidthPercent = 0.5;

    // The first switch does not use SettingRows like the second one, because its change must also
    // reach the running core through switchStatistics. That task is started and not waited for.
    GroupItem main{
        .options = {
            GroupItemShapes::toggle(
                texts->meta.enable(), statistics.enable,
                GroupCallbacks::now<bool>([context](bool on) { switchStatistics(context, on); })),
            SettingRows::toggle(texts->meta.statisticsDataDesensitize(), Fields::statisticsDesensitize,
                                {.tips = texts->meta.statisticsDataDesensitizeTips()}),
            cache,
        }};

    GroupItem records;
    // Outside developer mode there is no row to pick a path with, so a newly opened page keeps the
    // default database.
    if (config.dev.devMode) {
        // The records card names what the path is of.
        auto path = std::make_shared<GroupItemPushOptions>(texts->meta.path());
        path->textWidthPercent = 0.7;
        path->text = state->chosenPath;
        path->onPush = [context, state] { return pickStatisticsDb(context, state); };
        records.options.append({.pushOptions = path});
    }
    auto open = std::make_shared<GroupItemPushOptions>(texts->meta.records());
    open->textWidthPercent = 0.3;
    open->onPush = GroupCallbacks::now([context, state] {
        if (!context.mounted() || !context.navigator())
            return;
        // Read at the tap and not when the row is built, so the latest pick counts. The paths are
        // compared as plain text: the same file written differently counts as another database.
        const StatisticsRecordsScreenArgs args{.dbPath = state->chosenPath,
                                               .isDefaultPath = state->chosenPath == state->defaultPath};
        context.navigator()->push(MonitorRoutes::statisticsRecordsScreen, args);
    });
    records.options.append({.pushOptions = open});
    co_return QList<GroupItem>{main, records};
}

// The state is made here, outside the returned lambda. Rebuilding the rows therefore keeps the
// picked path, while each newly opened page starts from the default again.
GroupScreen::Provider statisticsProvider()
{
    auto state = std::make_shared<StatisticsPageState>();
    state->defaultPath = PathUtils::statisticsDBFilePath();
    state->chosenPath = state->defaultPath;
    return [state](PageContext c, GroupScreen::Refresh r) { return statisticsGroups(c, r, state); };
}

}  // namespace

QCoro::Task<void> NetSharePages::showNetShare(PageContext context)
{
    if (!context.mounted())
        co_return;
    const QString title = context.texts()->SettingsScreen.networkShare();
    auto page = GroupScreen::open(context, OptionsRoutes::netSharePage, title, &netShareGroups);
    co_await std::move(page);
}

GroupScreen* NetSharePages::netShareScreen()
{
    return new GroupScreen(LocaleSettings::instance().translations()->SettingsScreen.networkShare(),
                           &netShareGroups);
}

QCoro::Task<void> NetSharePages::showStatistics(PageContext context)
{
    if (!context.mounted())
        co_return;
    const QString title = context.texts()->meta.statisticsAndAnalysis();
    auto page = GroupScreen::open(context, OptionsRoutes::statisticsPage, title, statisticsProvider());
    co_await std::move(page);
}

GroupScreen* NetSharePages::statisticsScreen()
{
    return new GroupScreen(LocaleSettings::instance().translations()->meta.statisticsAndAnalysis(),
                           statisticsProvider());
}

QCoro::Task<QString> NetSharePages::onTapStatisticsPickDB(PageContext context, QString current)
{
    const QString folder = QFileInfo(current).absolutePath();
    // C++ forbids co_await inside a catch block, so the handler only keeps the message and the
    // alert is shown after it.
    QString failure;
    try {
        auto asked = FileDialogs::show(context, {.extensions = {QStringLiteral("db")}, .folder = folder});
        const std::optional<QString> picked = co_await std::move(asked);
        // The result is tested again despite the filter of the dialog. Only the last suffix
        // counts, in either case: "a.DB" is taken, "a.db.bak" is not and leaves the current path.
        if (picked && QFileInfo(*picked).suffix().toLower() == QStringLiteral("db"))
            co_return *picked;
        co_return current;
    } catch (const std::exception& error) {
        failure = QString::fromUtf8(error.what());
    }
    // Only the exception path gets here, since both normal outcomes have already returned.
    if (context.mounted()) {
        auto alert = DialogUtils::showAlertDialog(context, failure,
                                                  {.showCopy = true, .showFAQ = true, .withVersion = true});
        co_await std::move(alert);
    }
    co_return current;
}

QString NetSharePages::shareAddress(const QList<NetInterfacesInfo>& interfaces)
{
    // The order of the list decides, not the kind of name: [lo, wlan0, en0] gives the address of
    // wlan0. With [lo, tun0] nothing matches and lo is used.
    for (const NetInterfacesInfo& entry : interfaces)
        if (entry.name.startsWith(QStringLiteral("en")) || entry.name.startsWith(QStringLiteral("wlan")))
            return entry.address;
    return interfaces.isEmpty() ? QString() : interfaces.first().address;
}

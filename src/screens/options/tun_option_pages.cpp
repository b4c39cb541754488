#include "screens/options/tun_option_pages.h"

#include "core/tun_right_texts.h"
#include "core/vpn_service.h"
#include "foundation/network_utils.h"
#include "i18n/locale_settings.h"
#include "i18n/translations.h"
#include "screens/options/option_page_support.h"
#include "screens/options/options_routes.h"
#include "screens/options/tun_right_dialogs.h"
#include "settings_kit/setting_fields.h"
#include "stores/setting_manager.h"
#include "ui/dialog_utils.h"
#include "ui/themes.h"

namespace {

using Support = OptionPageSupport;
namespace Fields = SettingFields;
using Duration = OptionPageSupport::Duration;

constexpr int kDefaultMtu = 4064;
constexpr qint64 kUdpTimeoutWithoutValue = 15;

SettingConfigItemTUN& tunSettings()
{
    return SettingManager::getConfig().tun;
}

QCoro::Task<void> switchTunMode(PageContext context, bool on)
{
    if (on && !VPNService::readRunAsAdmin()) {
        // Only the system can give the core the right; without it the stored switch stays as it was.
        auto offered = TunRightDialogs::offerGrant(context);
        const bool granted = co_await std::move(offered);
        if (!granted || !context.mounted())
            co_return;
    }
    SettingChange::stage(Fields::tunEnable, on);
}

QCoro::Task<void> grantTunRight(PageContext context, GroupScreen::Refresh refresh)
{
    auto granted = TunRightDialogs::grant(context);
    co_await std::move(granted);
    if (context.mounted() && refresh)
        refresh();
}

void pickUdpTimeout(bool cancelled, std::optional<Duration> picked)
{
    if (cancelled)
        return;
    const qint64 secs = picked ? Support::clampedSeconds(*picked) : kUdpTimeoutWithoutValue;
    if (secs == tunSettings().udp_timeout)
        return;
    SettingChange::stage(Fields::tunUdpTimeout, secs);
}

// The adapter address as shown: with the prefix the core would use when none is stored.
QString withPrefix(const QString& address, const QString& prefix)
{
    return address.contains(QLatin1Char('/')) ? address : address + prefix;
}

GroupItemOptions addressField(const QString& name, const QString& tips, const QString& hint,
                              const QString& text, bool active, std::function<void(QString)> store)
{
    GroupItemOptions row = GroupItemShapes::textField(name, text, std::move(store));
    auto& o = *row.textFieldOptions;
    o.tips = tips;
    o.hint = hint;
    o.textWidthPercent = 0.7;
    o.enabled = active;
    if (!active)
        o.onChanged = {};
    return row;
}

// Appended as they are: a range already listed alone is then listed twice, and one switch-off takes out
// one of each again.
void toggleMulticast(QStringList& list, bool on)
{
    if (on) {
        list << TunOptionPages::multicastIpv4 << TunOptionPages::multicastIpv6;
    } else {
        list.removeOne(TunOptionPages::multicastIpv4);
        list.removeOne(TunOptionPages::multicastIpv6);
    }
}

}  // namespace

int TunOptionPages::mtuFromText(const QString& text)
{
    bool ok = false;
    const qint64 value = text.toLongLong(&ok);
    // The setting holds an int; a number beyond it would wrap into a different MTU.
    if (!ok || value > std::numeric_limits<int>::max())
        return kDefaultMtu;
    return int(value);
}

QList<GroupItem> TunOptionPages::tunGroups(PageContext context, GroupScreen::Refresh refresh)
{
    const auto texts = context.texts();
    const SettingConfig& settings = SettingManager::getConfig();
    const SettingConfigItemTUN& tun = settings.tun;
    // Read on every redraw: a right granted or lost meanwhile shows at once.
    const bool rightHeld = VPNService::readRunAsAdmin();
    const bool on = VPNService::getTunMode();

    GroupItem card;
    // The switch shows the setting, so a setting that is not in force can still be switched off.
    GroupItemOptions modeRow = GroupItemShapes::toggle(
        texts->SettingsScreen.tunMode(), tun.enable,
        [context](bool value) -> QCoro::Task<void> { return switchTunMode(context, value); });
    modeRow.switchOptions->tips = VPNService::tunWantedWithoutRight() ? texts->tunRight.notInForceTips()
                                                                      : texts->SettingsScreen.tunModeTips();
    card.options << modeRow;
    if (!rightHeld) {
        GroupItemOptions grant = GroupItemShapes::subPage(
            texts->tunRight.rightRow(), GroupCallback<>([context, refresh]() -> QCoro::Task<void> {
                return grantTunRight(context, refresh);
            }));
        grant.pushOptions->tips = TunRightTexts::lack(*texts);
        // What the row leads to, or, while TUN is switched on, that it is not in force without it.
        const bool notInForce = VPNService::tunWantedWithoutRight();
        grant.pushOptions->text = notInForce ? texts->tunRight.notInForce() : texts->tunRight.grant();
        grant.pushOptions->textColor = notInForce ? context.theme().danger : context.theme().link;
        grant.pushOptions->textWidthPercent = 0.4;
        card.options << grant;
    }
    if (settings.novice)
        return {card};

    card.options << addressField(
        QStringLiteral("IPv4"), QStringLiteral("/24-/30"), QStringLiteral("10.20.0.1/30"),
        withPrefix(tun.ipv4_address, QStringLiteral("/30")), on, [](const QString& text) {
            if (!NetworkUtils::isIpv4(text) && !NetworkUtils::isIpv4WithMask(text))
                return;
            SettingChange::stage(Fields::tunIpv4, text);
        });
    card.options << addressField(
        QStringLiteral("IPv6"), QStringLiteral("/64-/126"), QStringLiteral("fdfe:dcba:9876::1/126"),
        withPrefix(tun.ipv6_address, QStringLiteral("/126")), on, [](const QString& text) {
            if (!NetworkUtils::isIpv6(text) && !NetworkUtils::isIpv6WithMask(text))
                return;
            SettingChange::stage(Fields::tunIpv6, text);
        });
    GroupItemOptions loopback =
        addressField(texts->SettingsScreen.loopbackAddress(), QString(), QStringLiteral("10.7.0.1"),
                     tun.loopback_address, on, [](const QString& text) {
                         if (!text.isEmpty() && !NetworkUtils::isIpv4(text) && !NetworkUtils::isIpv6(text))
                             return;
                         SettingChange::stage(Fields::tunLoopback, text);
                     });
    loopback.textFieldOptions->tips.reset();
    loopback.textFieldOptions->textWidthPercent = 0.5;
    card.options << loopback;

    auto udp = std::make_shared<GroupItemTimerIntervalPickerOptions>();
    udp->name = QStringLiteral("UDP ") + texts->meta.timeout();
    udp->duration = Support::seconds(tun.udp_timeout);
    udp->showDays = udp->showHours = udp->showMinutes = udp->showSeconds = true;
    if (on)
        udp->onPicker = GroupCallbacks::now<bool, std::optional<Duration>>(pickUdpTimeout);
    card.options << GroupItemOptions{.timerIntervalPickerOptions = udp};

    GroupItemOptions mtu = GroupItemShapes::numberField(
        QStringLiteral("MTU"), QString::number(tun.mtu),
        [](const QString& text) { SettingChange::stage(Fields::tunMtu, mtuFromText(text)); });
    mtu.textFieldOptions->textWidthPercent = 0.5;
    mtu.textFieldOptions->enabled = on;
    if (!on)
        mtu.textFieldOptions->onChanged = {};
    card.options << mtu;

    auto stack = std::make_shared<GroupItemStringPickerOptions>();
    stack->name = texts->SettingsScreen.tunStack();
    stack->strings = QStringList{QStringLiteral("mixed"), QStringLiteral("system"), QStringLiteral("gvisor")};
    stack->selected = tun.stack;
    if (on)
        stack->onPicker = GroupCallbacks::now<QString>(
            [](const QString& picked) { SettingChange::stage(Fields::tunStack, picked); });
    card.options << GroupItemOptions{.stringPickerOptions = stack};

    card.options << Support::toggle(texts->SettingsScreen.tunAutoRoute(), tun.auto_route, on,
                                    [](bool value) { SettingChange::stage(Fields::tunAutoRoute, value); });
    card.options << Support::toggle(
        texts->SettingsScreen.tunStrictRoute(), tun.strict_route, on && tun.auto_route,
        [](bool value) { SettingChange::stage(Fields::tunStrictRoute, value); },
        texts->SettingsScreen.tunStrictRouteTips());

    GroupItemOptions exclude = GroupItemShapes::subPage(
        texts->SettingsScreen.tunRouteExclude(),
        on ? GroupCallback<>([context]() -> QCoro::Task<void> { return showTunRouteExclude(context); })
           : GroupCallback<>{});
    exclude.pushOptions->tips = texts->SettingsScreen.tunRouteExcludeTips();
    card.options << exclude;
    return {card};
}

QList<GroupItem> TunOptionPages::routeExcludeGroups(PageContext context, GroupScreen::Refresh refresh)
{
    const QStringList& excluded = tunSettings().route_exclude_address;
    const bool on = excluded.contains(multicastIpv4) && excluded.contains(multicastIpv6);
    GroupItemOptions row = GroupItemShapes::toggle(
        context.texts()->SettingsScreen.tunRouteExcludeMulticast(), on,
        GroupCallbacks::now<bool>([refresh](bool value) {
            SettingChange::stageEdit(Fields::tunRouteExclude,
                                     [value](QStringList& list) { toggleMulticast(list, value); });
            if (refresh)
                refresh();
        }));
    row.switchOptions->tips = QStringLiteral("[224.0.0.0/4, FF00::/8]");
    return {GroupItem{.options = {row}}};
}

GroupScreen* TunOptionPages::createTunScreen()
{
    return new GroupScreen(QStringLiteral("TUN"), Support::provider(tunGroups));
}

GroupScreen* TunOptionPages::createRouteExcludeScreen()
{
    // The title is read when the page is built, so it is in the language of that moment.
    const QString title = LocaleSettings::instance().translations()->SettingsScreen.tunRouteExclude();
    return new GroupScreen(title, Support::provider(routeExcludeGroups));
}

QCoro::Task<void> TunOptionPages::showTun(PageContext context)
{
    auto page = GroupScreen::open(context, OptionsRoutes::tunPage, QStringLiteral("TUN"),
                                  Support::provider(tunGroups));
    co_await std::move(page);
}

QCoro::Task<void> TunOptionPages::showTunRouteExclude(PageContext context)
{
    const QString title = context.texts()->SettingsScreen.tunRouteExclude();
    auto page = GroupScreen::open(context, OptionsRoutes::tunRouteExcludePage, title,
                                  Support::provider(routeExcludeGroups));
    co_await std::move(page);
}

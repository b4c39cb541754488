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

constexpr qint64 kUdpTimeoutWithoutValue = 15;

QCoro::Task<void> switchTunMode(PageContext context, bool on)
{
    if (on && !VPNService::readRunAsAdmin()) {
        // Only the system can give the core the right; without it the stored switch stays as it was.
        auto offered = TunRightDialogs::offerGrant(context);
        const bool granted = co_await std::move(offered);
        if (!granted || !context.mounted())
            co_return;
    }
    SettingRows::stage(Fields::tunEnable, on);
}

QCoro::Task<void> grantTunRight(PageContext context, GroupScreen::Refresh refresh)
{
    auto granted = TunRightDialogs::grant(context);
    co_await std::move(granted);
    if (context.mounted() && refresh)
        refresh();
}

// The adapter address as shown: with the prefix the core would use when none is stored.
QString withPrefix(const QString& address, const QString& prefix)
{
    return address.contains(QLatin1Char('/')) ? address : address + prefix;
}

// An address row; `prefix` is shown after a stored address without one. An address that does not
// parse is not stored: the field keeps it until the next draw.
GroupItemOptions addressField(const QString& name, const SettingField<QString>& field, const QString& hint,
                              const QString& prefix, SettingRowLook look)
{
    GroupItemOptions row = SettingRows::text(name, field, std::move(look));
    auto& o = *row.textFieldOptions;
    if (!prefix.isEmpty())
        o.text = withPrefix(o.text, prefix);
    o.hint = hint;
    o.textWidthPercent = prefix.isEmpty() ? 0.5 : 0.7;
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

    card.options << addressField(QStringLiteral("IPv4"), Fields::tunIpv4, QStringLiteral("10.20.0.1/30"),
                                 QStringLiteral("/30"), {.enabled = on, .tips = QStringLiteral("/24-/30")});
    card.options << addressField(QStringLiteral("IPv6"), Fields::tunIpv6,
                                 QStringLiteral("fdfe:dcba:9876::1/126"), QStringLiteral("/126"),
                                 {.enabled = on, .tips = QStringLiteral("/64-/126")});
    card.options << addressField(texts->SettingsScreen.loopbackAddress(), Fields::tunLoopback,
                                 QStringLiteral("10.7.0.1"), QString(), {.enabled = on});
    card.options << SettingRows::duration(
        QStringLiteral("UDP ") + texts->meta.timeout(), Fields::tunUdpTimeout,
        {.flags = {.showDays = true, .showHours = true, .showMinutes = true, .showSeconds = true},
         .whenNone = kUdpTimeoutWithoutValue},
        {.enabled = on});
    GroupItemOptions mtu = SettingRows::number(QStringLiteral("MTU"), Fields::tunMtu, {.enabled = on});
    mtu.textFieldOptions->textWidthPercent = 0.5;
    card.options << mtu;
    card.options << SettingRows::choice(
        texts->SettingsScreen.tunStack(),
        QStringList{QStringLiteral("mixed"), QStringLiteral("system"), QStringLiteral("gvisor")},
        Fields::tunStack, {.enabled = on});
    card.options << SettingRows::toggle(texts->SettingsScreen.tunAutoRoute(), Fields::tunAutoRoute,
                                        {.enabled = on});
    card.options << SettingRows::toggle(
        texts->SettingsScreen.tunStrictRoute(), Fields::tunStrictRoute,
        {.enabled = on && tun.auto_route, .tips = texts->SettingsScreen.tunStrictRouteTips()});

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
    const SettingSwitch<QStringList> multicast{.isOn =
                                                   [](const QStringList& excluded) {
                                                       return excluded.contains(multicastIpv4) &&
                                                              excluded.contains(multicastIpv6);
                                                   },
                                               .turn = toggleMulticast};
    return {
        GroupItem{.options = {SettingRows::toggle(
                      context.texts()->SettingsScreen.tunRouteExcludeMulticast(), Fields::tunRouteExclude,
                      multicast, {.tips = QStringLiteral("[224.0.0.0/4, FF00::/8]"), .redraw = refresh})}}};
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

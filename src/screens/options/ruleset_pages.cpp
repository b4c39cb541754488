/*
 * Builds the hub page, the three family pages and the direct-download page, and opens each as a
 * GroupScreen. The hub's rows call back into the onTap methods. The family pages share one
 * builder, which a RuleSetFamily value tells what fields and repository to use, and their switches
 * go through SettingRows. The direct-download page instead changes the list in ServerManager's use
 * data from its own callbacks, and the method that opened it saves that data after the page
 * closes.
 */
#include "screens/options/ruleset_pages.h"

#include <algorithm>

#include "foundation/app_flags.h"
#include "foundation/uri.h"
#include "i18n/translations.h"
#include "screens/options/options_routes.h"
#include "settings_kit/group_screen.h"
#include "settings_kit/setting_fields.h"
#include "stores/diversion_group_config.h"
#include "stores/remote_config.h"
#include "stores/server_manager.h"
#include "stores/server_use.h"
#include "stores/setting_manager.h"

namespace {

// One day: 24 * 60 * 60 seconds.
constexpr qint64 kDayOnlySeconds = 86400;

GroupItemOptions ruleSetPush(const QString& name, GroupCallback<> onPush)
{
    auto row = std::make_shared<GroupItemPushOptions>(name);
    row->textWidthPercent = 0.3;
    row->onPush = std::move(onPush);
    return {.pushOptions = row};
}

QCoro::Task<QList<GroupItem>> ruleSetGroups(PageContext context, GroupScreen::Refresh)
{
    const auto texts = context.texts();
    // A pick without a duration asks for the daily refresh.
    const GroupItemOptions interval =
        SettingRows::duration(texts->meta.updateInterval(), SettingFields::ruleSetInterval,
                              {.flags = {.showDays = true, .showHours = true}, .whenNone = kDayOnlySeconds});

    co_return QList<GroupItem>{
        {.options = {ruleSetPush(texts->meta.rulesetGeoSite(),
                                 [context] { return RuleSetPages::onTapGeoSite(context); }),
                     ruleSetPush(texts->meta.rulesetGeoIp(),
                                 [context] { return RuleSetPages::onTapGeoIP(context); }),
                     ruleSetPush(texts->meta.rulesetAcl(),
                                 [context] { return RuleSetPages::onTapAcl(context); })}},
        {.options = {interval}},
        {.options = {ruleSetPush(texts->SettingsScreen.rulesetDirectDownlad(),
                                 [context] { return RuleSetPages::onTapRuleSetDirectDownload(context); })}},
    };
}

// The switches of one family: on or off, the region's basic rules attached (not for ACL), and whether
// the lists come from the remote repository at `repository`.
struct RuleSetFamily {
    // The fields name where a setting lives and hold no value, so one constant per family serves
    // each redraw.
    SettingField<bool> enable;
    std::optional<SettingField<bool>> autoAppend;  // none for ACL
    SettingField<bool> useRemote;
    // A pointer to member, not the text itself: the repository is looked up in the remote
    // configuration whenever the rows are built, so a configuration loaded later is shown too.
    QString RemoteConfig::*repository;
};

QCoro::Task<QList<GroupItem>> familyGroups(PageContext context, RuleSetFamily family)
{
    const auto texts = context.texts();
    // The switches do not depend on one another here: the region and remote rows stay in place
    // when the family is switched off.
    GroupItem card{.options = {SettingRows::toggle(texts->meta.enable(), family.enable)}};
    if (family.autoAppend)
        card.options.append(
            SettingRows::toggle(texts->SettingsScreen.autoAppendRegion(), *family.autoAppend));
    card.options.append(SettingRows::toggle(texts->SettingsScreen.useRomoteRes(), family.useRemote,
                                            {.tips = RemoteConfigManager::getConfig().*family.repository}));
    co_return QList<GroupItem>{card};
}

// Binds the family into the provider by value, so the page does not rely on the caller's object
// still existing.
GroupScreen::Provider familyProvider(RuleSetFamily family)
{
    return [family](PageContext context, GroupScreen::Refresh) { return familyGroups(context, family); };
}

const RuleSetFamily kGeoSite{SettingFields::geositeEnable, SettingFields::geositeRegion,
                             SettingFields::geositeRemote, &RemoteConfig::geosite_rulesets};
const RuleSetFamily kGeoIp{SettingFields::geoipEnable, SettingFields::geoipRegion, SettingFields::geoipRemote,
                           &RemoteConfig::geoip_rulesets};
const RuleSetFamily kAcl{SettingFields::aclEnable, std::nullopt, SettingFields::aclRemote,
                         &RemoteConfig::acl_rulesets};

QCoro::Task<QList<GroupItem>> directDownloadGroups(PageContext, GroupScreen::Refresh)
{
    GroupItem card;
    // This reference serves only to build the rows. The callbacks below call getUse() again when
    // they run, so they do not hold on to a list that may have been replaced since.
    const QStringList& chosen = ServerManager::getUse().ruleset_direct_download;
    // Rows exist only for hosts that are in use now. A chosen host that no repository or rule set
    // names any more has no row, and its entry stays in the list.
    for (const QString& host : RuleSetPages::directDownloadHosts()) {
        auto row = std::make_shared<GroupItemSwitchOptions>();
        row->name = host;
        row->switchValue = chosen.contains(host);
        row->onSwitch = GroupCallbacks::now<bool>([host](bool on) {
            QStringList& hosts = ServerManager::getUse().ruleset_direct_download;
            if (on)
                hosts.append(host);
            else
                hosts.removeOne(host);
            // The edit above changes memory only. The flag records that a reload is needed;
            // writing to disk is left to the code that opened the page.
            SettingChange::flag(SettingEffect::reload);
        });
        card.options.append({.switchOptions = row});
    }
    co_return QList<GroupItem>{card};
}

// Completes when the page is closed, or at once without opening anything when the context is no
// longer mounted.
QCoro::Task<void> openRuleSetPage(PageContext context, TypedRoute<> route, QString title,
                                  GroupScreen::Provider provider)
{
    if (!context.mounted())
        co_return;
    auto page = GroupScreen::open(context, route, title, provider);
    co_await std::move(page);
}

// Adds a text's host unless the text does not parse, has no host or names one already listed. Two
// rule sets on the same host therefore give a single row, and an empty repository setting gives
// none.
void addHostOf(QStringList& hosts, const QString& text)
{
    const std::optional<Uri> uri = Uri::parse(text);
    if (uri && !uri->host().isEmpty() && !hosts.contains(uri->host()))
        hosts.append(uri->host());
}

}  // namespace

QCoro::Task<void> RuleSetPages::onTapRuleset(PageContext context)
{
    return openRuleSetPage(context, OptionsRoutes::ruleSetPage, context.texts()->meta.ruleSet(),
                           &ruleSetGroups);
}

QCoro::Task<void> RuleSetPages::onTapGeoSite(PageContext context)
{
    return openRuleSetPage(context, OptionsRoutes::ruleSetGeoSitePage, context.texts()->meta.rulesetGeoSite(),
                           familyProvider(kGeoSite));
}

QCoro::Task<void> RuleSetPages::onTapGeoIP(PageContext context)
{
    return openRuleSetPage(context, OptionsRoutes::ruleSetGeoIpPage, context.texts()->meta.rulesetGeoIp(),
                           familyProvider(kGeoIp));
}

QCoro::Task<void> RuleSetPages::onTapAcl(PageContext context)
{
    return openRuleSetPage(context, OptionsRoutes::ruleSetAclPage, context.texts()->meta.rulesetAcl(),
                           familyProvider(kAcl));
}

QCoro::Task<void> RuleSetPages::onTapRuleSetDirectDownload(PageContext context)
{
    // Checked before the title is read, since the texts come from the context.
    if (!context.mounted())
        co_return;
    const QString title = context.texts()->SettingsScreen.rulesetDirectDownlad();
    auto page =
        GroupScreen::open(context, OptionsRoutes::ruleSetDirectDownloadPage, title, &directDownloadGroups);
    co_await std::move(page);
    // Whoever set the flag, the selections on disk must follow what the core will be given.
    if (AppFlags::serverDirty) {
        // Runs after the page has closed and does not touch the context, so no second mounted
        // check is needed before saving.
        auto saved = ServerManager::saveUse();
        co_await std::move(saved);
    }
}

QStringList RuleSetPages::directDownloadHosts()
{
    QStringList hosts;
    const RemoteConfig& remote = RemoteConfigManager::getConfig();
    addHostOf(hosts, remote.geosite_rulesets);
    addHostOf(hosts, remote.geoip_rulesets);
    // Entries without a URL have no host to download from and are passed over.
    for (const auto& item : ServerManager::getDiversionGroupConfig().rule_set_items)
        if (item.url)
            addHostOf(hosts, *item.url);
    // QString's operator< compares UTF-16 code units, which is the order wanted.
    std::sort(hosts.begin(), hosts.end());
    // The sort comes last because hosts are gathered in source order. With repositories on "b" and
    // "a" and a rule set on "b", the list is b, a after gathering and a, b here.
    return hosts;
}

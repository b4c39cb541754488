/*
 * Builds the entry page of the routing settings and the chain-proxy page, and opens them over a
 * page context or as a bare screen for a route. GroupScreen gets the two group functions as
 * providers; they read the live settings and answer rows whose callbacks carry the page context.
 * Those callbacks push further pages, so each tests the context before it uses the navigator. The
 * chain is edited on a copy, and the setting is staged only after the editor has closed with a
 * different list.
 */
#include "screens/options/diversion_pages.h"

#include <QPointer>

#include "core/config/singbox_config.h"
#include "core/vpn_service.h"
#include "i18n/locale_settings.h"
#include "i18n/translations.h"
#include "platform/country_data.h"
#include "screens/home/home_routes.h"
#include "screens/options/options_routes.h"
#include "screens/options/ruleset_pages.h"
#include "screens/routing/routing_routes.h"
#include "screens/settings/settings_routes.h"
#include "settings_kit/group_screen.h"
#include "settings_kit/list_add_screen.h"
#include "settings_kit/setting_fields.h"
#include "stores/setting_manager.h"
#include "ui/navigator.h"
#include "ui/themes.h"

namespace {

QString diversionTitle(const std::shared_ptr<const Translations>& texts)
{
    return texts->meta.diversion();
}

// A push row of the diversion page (value share 0.3, no value text).
GroupItemOptions diversionPush(const QString& name, GroupCallback<> onPush, const QString& value = {})
{
    auto row = std::make_shared<GroupItemPushOptions>(name);
    row->textWidthPercent = 0.3;
    if (!value.isEmpty())
        row->text = value;
    row->onPush = std::move(onPush);
    return {.pushOptions = row};
}

QCoro::Task<void> pushRegion(PageContext context)
{
    // A row may be tapped when its page is gone or has no navigator; the tap then does nothing.
    if (!context.mounted() || !context.navigator())
        co_return;
    const RegionSettingsArgs args{.canPop = true, .showBack = true, .nextText = std::nullopt};
    auto pushed = context.navigator()->push(SettingsRoutes::regionSettingsScreen, args);
    // The row's task lasts until the region page is closed, unlike pushRoutingPage, which drops
    // the result of its push.
    co_await std::move(pushed);
}

// Pages of the routing screens, opened without waiting for them.
void pushRoutingPage(PageContext context, const TypedRoute<>& route)
{
    if (context.mounted() && context.navigator())
        context.navigator()->push(route);
}

QCoro::Task<QList<GroupItem>> diversionGroups(PageContext context, GroupScreen::Refresh)
{
    const auto texts = context.texts();
    const SettingConfig& config = SettingManager::getConfig();
    const QString region = config.currentCountry().nameFor(SettingConfig::languageTagForCountry());

    QList<GroupItem> groups;
    groups.append(
        {.options = {diversionPush(
             texts->RegionSettingsScreen.title(), [context] { return pushRegion(context); }, region)}});
    groups.append({.options = {diversionPush(texts->meta.ruleSet(),
                                             [context] { return RuleSetPages::onTapRuleset(context); })}});
    // In novice mode this group gets no row but is still appended, so the groups after it keep
    // their positions in the list.
    GroupItem chain;
    if (!config.novice)
        chain.options.append(diversionPush(texts->SettingsScreen.chainProxy(), [context] {
            return DiversionPages::showDeversionChainProxy(context);
        }));
    groups.append(chain);
    groups.append({.options = {diversionPush(texts->meta.urlTestCustomGroup(), GroupCallbacks::now([context] {
                                                 pushRoutingPage(context,
                                                                 RoutingRoutes::urlTestGroupCustomScreen);
                                             }))}});
    groups.append(
        {.options = {diversionPush(texts->meta.diversionRules(), GroupCallbacks::now([context] {
                                       pushRoutingPage(context, RoutingRoutes::diversionRulesScreen);
                                   })),
                     diversionPush(texts->DiversionRuleDetectScreen.title(), GroupCallbacks::now([context] {
                                       pushRoutingPage(context, RoutingRoutes::diversionRuleDetectScreen);
                                   }))}});
    co_return groups;
}

// The chain editor's add: one server of the profiles, picked on the server selection.
QCoro::Task<std::optional<QString>> pickChainServer(PageContext context)
{
    if (!context.mounted() || !context.navigator())
        co_return std::nullopt;
    ServerSelectScreenArgs args;
    args.currentIsUrltest = false;
    // A reference into args: the flags set through it are what the pushed screen receives. Every
    // kind of entry named here is switched off.
    ServerSelectScreenSingleSelectedOption& only = args.singleSelectedOption;
    // Nothing is preselected, and the screen gets an empty config instead of a null pointer.
    only.selectedServer = std::make_shared<ProxyConfig>();
    only.selectedInvalid = false;
    only.showNone = only.showCurrentSelected = only.showUrltest = only.showDirect = only.showBlock = false;
    only.showCustomGroup = only.showGroupTraffic = only.showUpdateProfile = only.showMyFav = false;
    only.showRecommend = only.showRecent = false;
    auto pushed = context.navigator()->push(HomeRoutes::serverSelectScreen, args);
    // A pick can be missing in two ways, as an empty optional or as a null pointer inside it. Both
    // are tested before groupid() is read, so the order of the conditions matters.
    const std::optional<ProxyConfigPtr> picked = co_await std::move(pushed);
    // The pseudo-servers have no profile; only a server of a profile can be chained.
    if (!picked || !*picked || (*picked)->groupid().isEmpty())
        co_return std::nullopt;
    // The chain keeps tags and not configs, which is why invalidChainEntries() can only match its
    // entries by tag.
    co_return (*picked)->tag();
}

// Lets the user edit the chain and stages the result. `invalid` holds the entries found unusable
// when the page's rows were built; it is passed on to the editor and not worked out again here.
QCoro::Task<void> editChain(PageContext context, QSet<QString> invalid)
{
    const auto texts = context.texts();
    // A copy by value, so it still holds the chain as it was when the editor opened, whatever
    // happens to the live settings during the wait.
    const QStringList before = SettingManager::getConfig().chain_proxy;
    // The editor works on this same list through options.list, so its edits can be read here after
    // the wait. The live setting stays untouched meanwhile.
    auto copy = std::make_shared<QStringList>(before);
    ListAddScreen::Options options;
    options.title = texts->meta.server();
    options.list = copy;
    options.invalidSet = std::move(invalid);
    options.customAdd = &pickChainServer;
    const QString id = QStringLiteral("chainProxy");
    auto editor = ListAddScreen::open(context, id, options);
    co_await std::move(editor);
    // If the page below went away while the editor was open, the edits are dropped without being
    // staged.
    if (!context.mounted())
        co_return;
    // The joined texts decide, so a new order is a change as well.
    if (copy->join(QLatin1Char(',')) == before.join(QLatin1Char(',')))
        co_return;
    // [A, B] turned into [B, A] compares "B,A" with "A,B" and is staged; adding C and removing it
    // again leaves "A,B" and stages nothing.
    SettingRows::stage(SettingFields::chainProxy, *copy);
}

// Answers one group of two rows: the switch for the place of the chain and the row that opens its
// editor.
QCoro::Task<QList<GroupItem>> chainProxyGroups(PageContext context, GroupScreen::Refresh)
{
    const auto texts = context.texts();
    SettingConfig& config = SettingManager::getConfig();
    const QStringList invalid = DiversionPages::invalidChainEntries();
    const QString current = texts->outboundRuleMode.currentSelected();

    // The tip follows the value of `front` at build time and names the current selection, so it is
    // right only as long as the rows are rebuilt after a change.
    const GroupItemOptions front =
        SettingRows::toggle(texts->SettingsScreen.frontProxy(), SettingFields::front,
                            {.tips = config.front ? texts->SettingsScreen.frontProxyTips({.p = current})
                                                  : texts->SettingsScreen.postProxyTips({.p = current})});

    auto servers = std::make_shared<GroupItemPushOptions>(texts->meta.server());
    servers->textWidthPercent = 0.7;
    servers->text = DiversionPages::chainSummary(config.chain_proxy);
    // One invalid entry is enough, even one the summary hides: for [A, B] with B unusable the row
    // shows "A..." in the danger colour.
    if (!invalid.isEmpty())
        servers->textColor = context.theme().danger;
    const QSet<QString> invalidSet(invalid.begin(), invalid.end());
    // Both captures are copies, because the callback runs after this coroutine and its locals are
    // gone.
    servers->onPush = [context, invalidSet] { return editChain(context, invalidSet); };

    co_return QList<GroupItem>{{.options = {front, {.pushOptions = servers}}}};
}

}  // namespace

QCoro::Task<void> DiversionPages::showDeversion(PageContext context)
{
    if (!context.mounted())
        co_return;
    const QString title = diversionTitle(context.texts());
    auto page = GroupScreen::open(context, OptionsRoutes::diversionPage, title, &diversionGroups);
    co_await std::move(page);
}

// Reached from the diversion page's chain row, which returns this task as the result of its
// callback.
QCoro::Task<void> DiversionPages::showDeversionChainProxy(PageContext context)
{
    if (!context.mounted())
        co_return;
    const QString title = context.texts()->SettingsScreen.chainProxy();
    auto page = GroupScreen::open(context, OptionsRoutes::chainProxyPage, title, &chainProxyGroups);
    co_await std::move(page);
}

// There is no page context for a push by route name, so the title comes from the current
// translations of LocaleSettings.
GroupScreen* DiversionPages::diversionScreen()
{
    return new GroupScreen(diversionTitle(LocaleSettings::instance().translations()), &diversionGroups);
}

QString DiversionPages::chainSummary(const QStringList& chain)
{
    if (chain.isEmpty())
        return {};
    if (chain.size() == 1)
        return chain.first();
    // [A, B] and [A, B, C] both give "A...", so the text does not tell how long the chain is.
    return chain.first() + QStringLiteral("...");
}

QStringList DiversionPages::invalidChainEntries()
{
    // Filled by the call below. The core service decides which tags are usable; this function only
    // compares.
    TagSet valid;
    VPNService::getOutboundsWithoutUrltest(valid);
    // The second test in the loop drops repeats: the chain [X, A, X] with A as the only valid tag
    // gives [X].
    QStringList invalid;
    for (const QString& tag : SettingManager::getConfig().chain_proxy)
        if (!valid.contains(tag) && !invalid.contains(tag))
            invalid.append(tag);
    return invalid;
}

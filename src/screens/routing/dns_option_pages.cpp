/*
 * Builds the DNS settings page, its server page and its static-IP page as groups of rows, computed
 * from the live settings by one provider function per page. Most rows change a setting through
 * SettingRows and a field descriptor, so the row and the setting it edits stay tied together. The
 * server page reads its lists through serverList, and the picker it opens writes each change back
 * through changeServerList. Static IPs take another path: the editor works on copies, which are
 * compared, cleaned and staged after it closes. The same providers serve pages opened over a
 * context and screens created for named routes.
 */
#include "screens/routing/dns_option_pages.h"

#include <QUrl>
#include <nlohmann/json.hpp>

#include "foundation/network_utils.h"
#include "i18n/locale_settings.h"
#include "i18n/translations.h"
#include "screens/options/option_page_support.h"
#include "screens/options/options_routes.h"
#include "screens/routing/routing_routes.h"
#include "settings_kit/map_string_add_screens.h"
#include "settings_kit/setting_fields.h"
#include "stores/setting_manager.h"
#include "ui/dialog_utils.h"
#include "ui/navigator.h"

namespace {

using Support = OptionPageSupport;
namespace Fields = SettingFields;
using ResolveMode = SettingConfigItemDNSProxyResolveMode;

// Hands out the DNS part of the live configuration by reference, not a copy. Code that wants to
// alter the data without touching the settings has to copy it first, as onTapByType does with the
// server list.
SettingConfigItemDNS& dnsSettings()
{
    return SettingManager::getConfig().dns;
}

// Lower-cased here so that the getters of the DNS settings receive one spelling whatever the case
// of the stored code: "US" and "us" both arrive as "us".
QString regionCode()
{
    return SettingManager::getConfig().region_code.toLower();
}

// ---- DNS page ----

QCoro::Task<void> editTestDomain(PageContext context)
{
    const auto texts = context.texts();
    TextInputOptions options;
    // Decides whether the typed text is acceptable. Spaces around a name do not count against it,
    // so " example.com " passes. Empty text is refused without an alert, while other text that is
    // not a domain is refused with one.
    options.validator = [context](const QString& text) {
        const QString trimmed = text.trimmed();
        if (trimmed.isEmpty())
            return false;
        if (NetworkUtils::isDomain(trimmed))
            return true;
        // Shown over the dialog, which stays open with what was typed.
        DialogUtils::showAlertDialog(context, context.texts()->SettingsScreen.dnsTestDomainInvalid());
        return false;
    };
    const auto picked = co_await DialogUtils::showTextInputDialog(
        context, texts->SettingsScreen.dnsTestDomain(), dnsSettings().test_domain, options);
    // No value means the dialog ended without an accepted text, and the stored domain stays as it
    // was.
    if (!picked)
        co_return;
    // The validator judged the trimmed text, so the same trimming is applied here; otherwise the
    // stored value could differ from the one that was checked.
    auto saving = SettingRows::set(Fields::dnsTestDomain, picked->trimmed());
    co_await std::move(saving);
}

GroupItemOptions resolveModeRow(const Translations& texts, bool active)
{
    // Each pair holds the text of the enum value as it is written in JSON, then the label to show.
    // The first half comes from toJsonText so that it matches the stored form and does not change
    // with the interface language.
    const QList<std::pair<QString, QString>> modes{
        {toJsonText(ResolveMode::fakeip), texts.dnsProxyResolveMode.fakeip()},
        {toJsonText(ResolveMode::proxy), texts.dnsProxyResolveMode.proxy()},
        {toJsonText(ResolveMode::direct), texts.dnsProxyResolveMode.direct()},
    };
    GroupItemOptions row =
        SettingRows::choice(texts.SettingsScreen.dnsEnableProxyResolveMode(), modes, Fields::dnsResolveMode,
                            {.enabled = active, .tips = texts.dnsProxyResolveModeTips()});
    row.stringPickerOptions->textWidthPercent = 0.4;
    return row;
}

GroupItemOptions serverRow(const Translations& texts, PageContext context)
{
    GroupItemOptions row = GroupItemShapes::subPage(texts.meta.server(), GroupCallbacks::now([context] {
                                                        // Not awaited: the page redraws at once.
                                                        DnsOptionPages::onTapDNSServer(context);
                                                    }));
    row.pushOptions->textWidthPercent = 0.5;
    return row;
}

// ---- server page ----

void resetServerLists()
{
    // Staging empty lists is enough to get the defaults back: the getters behind serverList supply
    // built-in servers when a list is empty, so no default has to be written here.
    for (const auto& list : {Fields::dnsOutboundServers, Fields::dnsDirectServers, Fields::dnsProxyServers,
                             Fields::dnsResolverServers})
        SettingRows::stage(list, {});
}

// The list a type of DNS server is chosen for.
SettingField<QStringList> serverListOf(DNSType type)
{
    // Only three types are listed. The proxy type matches none of them and gets its field from the
    // final return, as would a type added to the enum but not to this table.
    const std::pair<DNSType, SettingField<QStringList>> lists[] = {
        {DNSType::dnsTypeResolver, Fields::dnsResolverServers},
        {DNSType::dnsTypeOutbound, Fields::dnsOutboundServers},
        {DNSType::dnsTypeDirect, Fields::dnsDirectServers},
    };
    for (const auto& [listed, field] : lists)
        if (listed == type)
            return field;
    return Fields::dnsProxyServers;
}

// Adds or removes one URL in the list of the given type. The list is read from the settings on
// each call, so several changes made while one picker is open build on each other instead of
// starting from the selection it was opened with.
void changeServerList(DNSType type, const QString& url, bool selected)
{
    const SettingField<QStringList> field = serverListOf(type);
    QStringList list = field.of(SettingManager::getConfig());
    SettingRows::holding(url).turn(list, selected);
    SettingRows::stage(field, list);
}

// Returns the servers in effect for a type, through the getters and not the raw fields, so an
// empty list comes back filled. Three of the getters depend on the region; the proxy list does
// not.
QStringList serverList(DNSType type)
{
    SettingConfigItemDNS& dns = dnsSettings();
    switch (type) {
        case DNSType::dnsTypeResolver:
            return dns.getResolverDns(regionCode());
        case DNSType::dnsTypeOutbound:
            return dns.getOutboundDns(regionCode());
        case DNSType::dnsTypeDirect:
            return dns.getDirectDns(regionCode());
        case DNSType::dnsTypeProxy:
            return dns.getProxyDns();
    }
    // Reached only by a value outside the four enumerators handled above. The switch has no
    // default, so a compiler that warns about unhandled enumerators can point out a new one.
    return {};
}

GroupItemOptions listRow(PageContext context, DNSType type, const QString& label, const QString& tips,
                         const QStringList& list, bool active)
{
    // Stays empty for an inactive row, which still shows its summary but gets no function that
    // opens the picker. The label is captured by value because it becomes the picker's title
    // later, when the row is tapped.
    GroupCallback<> open;
    if (active)
        open = GroupCallbacks::now([context, type, label] {
            // Not awaited: the summaries show the lists as they are when the page is next drawn.
            DnsOptionPages::onTapByType(context, type, label);
        });
    GroupItemOptions row = SettingRows::listSummary(label, list, std::move(open), {.tips = tips});
    row.pushOptions->textWidthPercent = 0.5;
    return row;
}

QCoro::Task<void> openAutoSetup(PageContext context)
{
    // The page may be gone by the time the row's callback runs, so both the context and its
    // navigator are checked before the push.
    if (!context.mounted() || !context.navigator())
        co_return;
    auto pushed = context.navigator()->push(RoutingRoutes::dnsAutoSetupScreen);
    co_await std::move(pushed);
}

// ---- static-IP page ----

QString staticIpsText(const SettingConfigItemDNS::StaticIps& ips)
{
    // Writes the table as nested arrays, the domain first and its addresses after it: a domain
    // with two addresses becomes ["domain","ip1","ip2"]. Arrays keep their order, so moving an
    // entry or an address also changes the text, and editStaticIps then treats it as an edit.
    Json out = Json::array();
    for (const auto& [domain, addresses] : ips) {
        Json entry = Json::array();
        entry.push_back(domain.toStdString());
        for (const QString& address : addresses)
            entry.push_back(address.toStdString());
        out.push_back(entry);
    }
    return QString::fromStdString(out.dump());
}

// Lets the user edit the table on copies. Every address list is copied into its own shared list,
// and the screen and this coroutine hold the same outer list, so the edits can be read here once
// the screen has closed. The live settings do not change until the result is staged at the end.
QCoro::Task<void> editStaticIps(PageContext context)
{
    SettingConfigItemDNS::StaticIps& ips = dnsSettings().static_ips;
    const QString before = staticIpsText(ips);
    auto pairs = std::make_shared<QList<MapStringAndListPair>>();
    for (const auto& [domain, addresses] : ips)
        pairs->append({domain, std::make_shared<QStringList>(addresses)});

    const auto texts = context.texts();
    MapStringAndListAddScreen::Options options{.title = texts->meta.staticIP(),
                                               .list = pairs,
                                               .keyTitle = texts->meta.domain(),
                                               .keyHint = QStringLiteral("www.example.com"),
                                               .valueTitle = texts->meta.ip(),
                                               .valueHint = QStringLiteral("93.184.215.14")};
    co_await MapStringAndListAddScreen::open(context, options);

    // Rebuilds the table with one entry per domain. A repeated key takes the values of its last
    // occurrence but keeps the place of its first: A=1, B=2, A=3 becomes A=3, B=2. A pair without
    // a value list counts as having no addresses.
    SettingConfigItemDNS::StaticIps edited;
    for (const MapStringAndListPair& pair : *pairs) {
        const QStringList values = pair.values ? *pair.values : QStringList();
        auto same = std::find_if(edited.begin(), edited.end(),
                                 [&](const auto& entry) { return entry.first == pair.key; });
        if (same != edited.end())
            same->second = values;
        else
            edited.append({pair.key, values});
    }
    // The comparison comes before the cleaning, so closing the editor without a change stages
    // nothing, even if the stored table holds entries that cleaning would drop.
    if (staticIpsText(edited) == before)
        co_return;
    DnsOptionPages::cleanStaticIps(edited);
    SettingRows::stage(Fields::dnsStaticIps, edited);
}

}  // namespace

QSet<QString> DnsOptionPages::resolverUnselectable(const QList<DnsServerEntry>& known)
{
    QSet<QString> out;
    for (const DnsServerEntry& entry : known) {
        // An address that does not parse in strict mode is left out of the result, so it is not
        // disabled in the picker.
        const QUrl url(entry.url, QUrl::StrictMode);
        if (!url.isValid())
            continue;
        const QString host = url.host().toLower();
        // An empty host covers entries such as "local" that are not full URLs. Literal addresses
        // need no lookup. QUrl gives an IPv6 host without its square brackets, which is the bare
        // form tested here.
        if (host.isEmpty() || NetworkUtils::isIpv4(host) || NetworkUtils::isIpv6(host))
            continue;
        // The original URL is inserted, not the lower-cased host, because the picker's disabled
        // set is made of server URLs.
        if (NetworkUtils::isDomain(host))
            out.insert(entry.url);
    }
    return out;
}

void DnsOptionPages::cleanStaticIps(SettingConfigItemDNS::StaticIps& ips)
{
    // Addresses are filtered inside each entry first. The second pass looks only at the key, so a
    // valid domain whose addresses were all dropped remains with an empty list.
    for (auto& entry : ips)
        entry.second.removeIf(
            [](const QString& ip) { return !NetworkUtils::isIpv4(ip) && !NetworkUtils::isIpv6(ip); });
    ips.removeIf([](const auto& entry) { return !NetworkUtils::isDomain(entry.first); });
}

QList<GroupItem> DnsOptionPages::dnsGroups(PageContext context, GroupScreen::Refresh)
{
    const auto texts = context.texts();
    const SettingConfig& settings = SettingManager::getConfig();
    const SettingConfigItemDNS& dns = settings.dns;
    const bool hijack = settings.tun.hijack_dns;

    // Novice mode shows just the resolve mode and the server page. The resolve mode is passed as
    // active here without looking at the hijack setting, which has no row in this mode.
    if (settings.novice)
        return {GroupItem{}, GroupItem{.options = {resolveModeRow(*texts, true)}},
                GroupItem{.options = {serverRow(*texts, context)}}};

    GroupItem first;
    first.options << SettingRows::toggle(QStringLiteral("TUN HijackDNS"), Fields::tunHijackDns,
                                         {.tips = texts->SettingsScreen.tunHijackTips()});
    // Both inbound ports go into the tip as one text; ports 2000 and 2001 give "2000,2001".
    const QString ports =
        QStringLiteral("%1,%2").arg(settings.proxy.mixed_port).arg(settings.proxy.mixed_net_share_port);
    first.options << SettingRows::toggle(
        texts->SettingsScreen.inboundDomainResolve(), Fields::dnsInboundResolve,
        {.tips = texts->SettingsScreen.inboundDomainResolveTips({.p = ports})});

    GroupItemOptions staticIp = GroupItemShapes::subPage(
        texts->meta.staticIP(),
        GroupCallbacks::now([context] { DnsOptionPages::onTapDNSStaticIP(context); }));
    staticIp.pushOptions->tips = texts->meta.staticIPTips();

    // The lambda is not a coroutine itself: it returns the task of editTestDomain, whose frame
    // holds its own copy of the context. Nothing captured here is needed once the dialog is
    // waiting.
    GroupItemOptions testDomain =
        GroupItemShapes::push(texts->SettingsScreen.dnsTestDomain(), dns.test_domain,
                              [context]() -> QCoro::Task<void> { return editTestDomain(context); });
    testDomain.pushOptions->textWidthPercent = 0.5;

    // Saved at once, unlike the page's other rows.
    GroupItemOptions ttl = SettingRows::duration(
        QStringLiteral("TTL"), Fields::dnsTtl,
        {.flags = {.showDays = true, .showHours = true, .showMinutes = true, .showSeconds = true}},
        {.saveNow = true});

    // These three rows follow the hijack setting as it was when the groups were built; without it
    // they are shown but disabled.
    GroupItem rules;
    rules.options << SettingRows::toggle(
        texts->SettingsScreen.dnsEnableRule(), Fields::dnsRule,
        {.enabled = hijack, .tips = texts->SettingsScreen.dnsEnableRuleTips()});
    rules.options << SettingRows::toggle(texts->SettingsScreen.dnsEnableClientSubnet(),
                                         Fields::dnsClientSubnet, {.enabled = hijack});
    rules.options << resolveModeRow(*texts, hijack);

    return {first,
            GroupItem{.options = {staticIp}},
            GroupItem{.options = {testDomain}},
            GroupItem{.options = {ttl}},
            rules,
            GroupItem{.options = {serverRow(*texts, context)}}};
}

QList<GroupItem> DnsOptionPages::serverGroups(PageContext context, GroupScreen::Refresh)
{
    const auto texts = context.texts();
    const SettingConfig& settings = SettingManager::getConfig();
    const bool novice = settings.novice;
    // The direct and proxy lists can be opened when DNS is hijacked, or in novice mode whatever
    // the hijack setting is. With hijacking off outside novice mode, only the resolver and
    // outbound lists can be opened.
    const bool trafficListsActive = settings.tun.hijack_dns || novice;
    // Each getter fills an empty list with the built-in servers first.
    const QStringList resolver = serverList(DNSType::dnsTypeResolver);
    const QStringList outbound = serverList(DNSType::dnsTypeOutbound);
    const QStringList direct = serverList(DNSType::dnsTypeDirect);
    const QStringList proxy = serverList(DNSType::dnsTypeProxy);

    const auto& s = texts->SettingsScreen;
    GroupItem lists;
    lists.options << listRow(context, DNSType::dnsTypeResolver, s.dnsTypeResolver(), s.dnsTypeResolverTips(),
                             resolver, true);
    if (!novice)
        lists.options << listRow(context, DNSType::dnsTypeOutbound, s.dnsTypeOutbound(),
                                 s.dnsTypeOutboundTips(), outbound, true);
    lists.options << listRow(context, DNSType::dnsTypeDirect, s.dnsTypeDirect(), s.dnsTypeDirectTips(),
                             direct, trafficListsActive);
    lists.options << listRow(context, DNSType::dnsTypeProxy, s.dnsTypeProxy(), s.dnsTypeProxyTips(), proxy,
                             trafficListsActive);

    GroupItem preferStatic{
        .options = {SettingRows::toggle(s.dnsEnableStaticIPForResolver(), Fields::dnsStaticIpForResolver,
                                        {.tips = s.dnsEnableStaticIPForResolverTips()})}};

    GroupItem actions;
    actions.options << GroupItemShapes::subPage(
        s.dnsAutoSetServer(), [context]() -> QCoro::Task<void> { return openAutoSetup(context); });
    actions.options << GroupItemShapes::subPage(s.dnsResetServer(), GroupCallbacks::now(resetServerLists));
    return {lists, preferStatic, actions};
}

QList<GroupItem> DnsOptionPages::staticIpGroups(PageContext context, GroupScreen::Refresh)
{
    const auto texts = context.texts();
    GroupItem card;
    card.options << SettingRows::toggle(texts->meta.enable(), Fields::dnsStaticIp);
    card.options << GroupItemShapes::subPage(
        texts->meta.staticIP(), [context]() -> QCoro::Task<void> { return editStaticIps(context); });
    return {card};
}

QCoro::Task<void> DnsOptionPages::onTapByType(PageContext context, DNSType type, QString title)
{
    // A copy, so appending the built-in servers does not add them to the user's own list. The
    // user's servers come first.
    QList<DnsServerEntry> known = dnsSettings().list;
    known += BuiltinDnsServers::all();
    const QStringList selected = serverList(type);
    DnsSettingsArgs args;
    args.title = title;
    args.selectedUrls = QSet<QString>(selected.begin(), selected.end());
    if (type == DNSType::dnsTypeResolver)
        args.disabledUrls = resolverUnselectable(known);
    args.maxCount = kMaxServersPerList;
    // Captures only the list type, by value, so the callback depends neither on this coroutine's
    // frame nor on the page's context.
    args.onChanged = [type](const QString& url, bool on) { changeServerList(type, url, on); };
    if (!context.mounted() || !context.navigator())
        co_return;
    auto pushed = context.navigator()->push(RoutingRoutes::dnsSettingsScreen, args);
    co_await std::move(pushed);
}

QCoro::Task<void> DnsOptionPages::showDns(PageContext context)
{
    auto page = GroupScreen::open(context, OptionsRoutes::dnsPage, context.texts()->meta.dns(),
                                  Support::provider(dnsGroups));
    co_await std::move(page);
}

QCoro::Task<void> DnsOptionPages::onTapDNSServer(PageContext context)
{
    auto page = GroupScreen::open(context, OptionsRoutes::dnsServerPage, context.texts()->meta.server(),
                                  Support::provider(serverGroups));
    co_await std::move(page);
}

QCoro::Task<void> DnsOptionPages::onTapDNSStaticIP(PageContext context)
{
    auto page = GroupScreen::open(context, OptionsRoutes::dnsStaticIpPage, context.texts()->meta.staticIP(),
                                  Support::provider(staticIpGroups));
    co_await std::move(page);
}

// There is no page context at this point, so the title comes from the global locale settings. It
// is read once, when the screen is created.
GroupScreen* DnsOptionPages::createDnsScreen()
{
    return new GroupScreen(LocaleSettings::instance().translations()->meta.dns(),
                           Support::provider(dnsGroups));
}

GroupScreen* DnsOptionPages::createServerScreen()
{
    return new GroupScreen(LocaleSettings::instance().translations()->meta.server(),
                           Support::provider(serverGroups));
}

GroupScreen* DnsOptionPages::createStaticIpScreen()
{
    return new GroupScreen(LocaleSettings::instance().translations()->meta.staticIP(),
                           Support::provider(staticIpGroups));
}

/*
 * Runs the checks of the network check page as coroutines and turns what the core, the DNS tests,
 * the system resolver and a proxied web request answer into titled rows. `check` picks the
 * coroutine for a step; the coroutine works on its step's group in the shared run, waits for its
 * requests, and adds further rows only if `run->alive()` still holds after the wait. Rows are
 * appended and old ones are not cleared, so a step repeated on the same run adds to its earlier
 * rows. Helpers that start work they may not wait out keep the results in a shared box and reach
 * the waiting `Race` through a `QPointer`, so a late answer finds valid memory.
 */
#include "core/netcheck/net_check_steps.h"

#include <QPointer>
#include <QRegularExpression>
#include <QUrl>

#include <nlohmann/json.hpp>

#include "core/controller/clash_api.h"
#include "core/vpn_service.h"
#include "foundation/app_platform.h"
#include "foundation/http_utils.h"
#include "foundation/json_utils.h"
#include "foundation/json_whole_number.h"
#include "foundation/network_utils.h"
#include "foundation/race.h"
#include "i18n/locale_settings.h"
#include "i18n/translations.h"
#include "platform/system_utils.h"
#include "stores/server_manager.h"
#include "stores/setting_manager.h"

using namespace std::chrono_literals;

namespace {

const QString kDirectOut = QStringLiteral("direct_out");
const QString kUrltestOut = QStringLiteral("urltest_out");
// A group id, compared with `groupid()`; `kUrltestOut` above is a tag, so the two cannot stand in
// for each other.
const QString kUrltestGroup = QStringLiteral("urltest");
constexpr auto kNetCheckSystemLookupTimeout = 10s;
// A DNS test's own limit, with a little room for the request to the core.
constexpr auto kNetCheckConnectivityTimeout = 11s;

// A caller that keeps the returned pointer in a local across a `co_await` keeps those texts alive,
// whatever the locale settings hold by then.
std::shared_ptr<const Translations> netCheckTexts()
{
    return LocaleSettings::instance().translations();
}

QString strategyText()
{
    return toJsonText(SettingManager::getConfig().ip_strategy);
}

// The host of a server URL when it is an address of the wanted family ("[...]" taken off IPv6 hosts).
std::optional<QString> candidateHost(const QString& url, bool ipv6)
{
    // A bare address without a scheme is skipped too: QUrl would read it as a path and give an
    // empty host.
    if (!url.contains(QLatin1String("://")))
        return std::nullopt;
    const QUrl parsed(url, QUrl::StrictMode);
    if (!parsed.isValid())
        return std::nullopt;
    QString host = parsed.host();
    if (host.startsWith(QLatin1Char('[')) && host.endsWith(QLatin1Char(']')))
        host = host.mid(1, host.size() - 2);
    // A server given by host name belongs to neither family and drops out, so that a pass speaks
    // for one address family only.
    if (ipv6 ? NetworkUtils::isIpv6(host) : NetworkUtils::isIpv4(host))
        return host;
    return std::nullopt;
}

// What the probes of one connectivity pass found, shared with the probes that outlive the pass.
struct NetCheckPassBox {
    std::vector<bool> answered;  // by candidate, in list order
    // Probes that have not finished yet. It goes on falling after the pass has ended, which is why
    // it lives in the shared box.
    int pending = 0;
    bool anyAnswered = false;
};

// The parameters are taken by value because the probe is started without being awaited: the copies
// in its frame keep the box alive, and the `QPointer` turns null when the pass and its `Race` are
// gone.
QCoro::Task<> netCheckConnectivityProbe(std::shared_ptr<NetCheckPassBox> box, QPointer<Race> race, size_t at,
                                        QString url)
{
    auto testing = ServerManager::testDNSConnectLatency(QStringList{url}, kDirectOut);
    const ReturnResult<qint64> result = co_await std::move(testing);
    if (!result.error) {
        box->answered[at] = true;
        box->anyAnswered = true;
    }
    // The count must fall for a successful probe too, so the decrement stands first in the
    // condition. With three probes, a failure leaves 2 and decides nothing, an answer leaves 1 and
    // decides the race, and a late failure leaves 0 but finds `race` null once the pass is over.
    // The flags are set before this point, so the woken pass reads them complete.
    if ((--box->pending == 0 || !result.error) && race)
        race->decide(0);
}

// One pass of the connectivity check over the servers of one address family: none when the page went
// away, true when a server answered, false with `failed` listing, in list order, every host that did
// not. The servers are asked all at once and the pass ends with the first answer or after one test's
// time-out: offline, dozens of servers asked one after another would hold the check for minutes.
QCoro::Task<std::optional<bool>> netCheckConnectivityPass(NetCheckRunPtr run, bool ipv6, QStringList* failed)
{
    // `hosts`, `urls` and the box's `answered` share one index: entry i is the same server in all
    // three.
    QStringList hosts;
    QStringList urls;
    for (const DnsServerEntry& entry : NetCheckSteps::connectivityServers()) {
        if (const std::optional<QString> host = candidateHost(entry.url, ipv6)) {
            hosts.append(*host);
            urls.append(entry.url);
        }
    }
    // With no candidate no probe would ever decide the race, and the pass would sit out its full
    // time-out. `failed` stays empty here.
    if (urls.isEmpty())
        co_return false;
    auto box = std::make_shared<NetCheckPassBox>();
    box->answered.assign(size_t(urls.size()), false);
    // Set to the full count before the first probe starts. Counting up inside the loop would let a
    // probe that ends at once bring the count to 0 and finish the pass early.
    box->pending = int(urls.size());
    Race race;
    // The winner's number is not read afterwards; the box tells the outcome, so the time-out only
    // has to wake the pass.
    race.timeout(1, int(std::chrono::milliseconds(kNetCheckConnectivityTimeout).count()));
    // The returned tasks are dropped on purpose: the probes run side by side, and those still
    // waiting when the pass ends are not cancelled.
    for (qsizetype i = 0; i < urls.size(); ++i)
        netCheckConnectivityProbe(box, QPointer<Race>(&race), size_t(i), urls[i]);
    auto waiting = race.wait();
    co_await std::move(waiting);
    if (!run->alive())
        co_return std::nullopt;
    if (box->anyAnswered)
        co_return true;
    // Reached only when nothing answered, so a server that is still silent at the time-out is
    // listed like one that returned an error.
    for (qsizetype i = 0; i < hosts.size(); ++i)
        if (!box->answered[size_t(i)])
            failed->append(hosts[i]);
    co_return false;
}

// Two hosts a and b give "[a, b]"; an empty list, as when no server of the family was configured,
// gives "[]".
QString bracketList(const QStringList& hosts)
{
    return QStringLiteral("[") + hosts.join(QStringLiteral(", ")) + QStringLiteral("]");
}

// Names the core's DNS server tags; outbound tags go through `getTagName` instead. An unknown or
// empty tag comes back unchanged.
QString dnsTagName(const QString& tag)
{
    const auto texts = netCheckTexts();
    if (tag == QLatin1String("dns_resolver_out"))
        return texts->SettingsScreen.dnsTypeResolver();
    if (tag == QLatin1String("dns_outbound_out"))
        return texts->SettingsScreen.dnsTypeOutbound();
    if (tag == QLatin1String("dns_direct_out"))
        return texts->SettingsScreen.dnsTypeDirect();
    if (tag == QLatin1String("dns_proxy_out"))
        return texts->SettingsScreen.dnsTypeProxy();
    if (tag == QLatin1String("dns_block_out"))
        return QStringLiteral("block");
    return tag;
}

// The tag the core knows the current server by: members of a custom automatic selection carry the
// group's prefix.
QString testedServerTag(const ProxyConfigPtr& server)
{
    // The automatic selection's own entry keeps its plain tag even inside the group; only the
    // members get the prefixed one.
    if (server->groupid() == kUrltestGroup && server->tag() != kUrltestOut)
        return ServerManager::getUrltestTagForCustom(server->tag());
    return server->tag();
}

// What `_checkDnsQuery` needs to test one DNS type and to label its row.
struct DnsTypeCase {
    QStringList servers;
    QString label;
    // Set for the proxy type only; shown in brackets after the label.
    std::optional<QString> mode;
    // The outbound the test is sent through; `kDirectOut` except for the proxy type in a mode
    // other than direct.
    QString detour;
};

// The three direct types return from the first switch. The proxy type leaves it and is built
// below, because its mode and detour depend on further settings.
DnsTypeCase dnsTypeCase(DNSType type)
{
    SettingConfig& settings = SettingManager::getConfig();
    const QString region = settings.region_code.toLower();
    const auto texts = netCheckTexts();
    switch (type) {
        case DNSType::dnsTypeResolver:
            return {
                settings.dns.getResolverDns(region), texts->SettingsScreen.dnsTypeResolver(), {}, kDirectOut};
        case DNSType::dnsTypeOutbound:
            return {
                settings.dns.getOutboundDns(region), texts->SettingsScreen.dnsTypeOutbound(), {}, kDirectOut};
        case DNSType::dnsTypeDirect:
            return {settings.dns.getDirectDns(region), texts->SettingsScreen.dnsTypeDirect(), {}, kDirectOut};
        case DNSType::dnsTypeProxy:
            break;
    }
    DnsTypeCase proxy{settings.dns.getProxyDns(), texts->SettingsScreen.dnsTypeProxy(), {}, kDirectOut};
    switch (settings.dns.proxy_resolve_mode) {
        case SettingConfigItemDNSProxyResolveMode::fakeip:
            proxy.mode = texts->dnsProxyResolveMode.fakeip();
            break;
        case SettingConfigItemDNSProxyResolveMode::direct:
            proxy.mode = texts->dnsProxyResolveMode.direct();
            break;
        case SettingConfigItemDNSProxyResolveMode::proxy:
            proxy.mode = texts->dnsProxyResolveMode.proxy();
            break;
    }
    // In the fakeip and proxy modes the DNS servers are tested through the current server, under
    // the tag the core knows it by, or through the automatic selection when there is no current
    // server. In direct mode the detour stays `kDirectOut`.
    if (settings.dns.proxy_resolve_mode != SettingConfigItemDNSProxyResolveMode::direct) {
        const ProxyConfigPtr current = VPNService::_current();
        proxy.detour = current ? testedServerTag(current) : kUrltestOut;
    }
    return proxy;
}

// Any status means the server answered, except the gateway statuses: the request goes through the
// core's proxy port, and the core answers 502 or 504 itself when it cannot reach the server (a proxy
// server that is down would otherwise read as a working connection).
bool answeredByTheServer(const QString& error)
{
    // The status is read out of the error text: "http statusCode: 404" counts as an answer, "http
    // statusCode: 502" does not, and a text without a status, such as a refused connection, does
    // not either. The wording must stay in step with the messages the HTTP helper produces.
    static const QRegularExpression status(QStringLiteral("http statusCode: ?(\\d+)"));
    const QRegularExpressionMatch match = status.match(error);
    if (!match.hasMatch())
        return false;
    const int code = match.captured(1).toInt();
    return code != 502 && code != 504;
}

// Shared between the waiting caller and the lookup, so a lookup that ends after the time-out still
// writes into live memory.
struct NetCheckLookupBox {
    QStringList addresses;
};

QCoro::Task<> netCheckFillLookup(std::shared_ptr<NetCheckLookupBox> box, QPointer<Race> race, QString host,
                                 bool ipv6)
{
    auto looking = NetworkUtils::dnsLookup(host, ipv6);
    box->addresses = co_await std::move(looking);
    if (race)
        race->decide(0);
}

// The system resolver's addresses, or none once it has taken longer than the core's own query may:
// a resolver that never answers must not hold the run.
QCoro::Task<QStringList> netCheckSystemLookup(QString host, bool ipv6)
{
    auto box = std::make_shared<NetCheckLookupBox>();
    Race race;
    race.timeout(1, int(std::chrono::milliseconds(kNetCheckSystemLookupTimeout).count()));
    // Not awaited and not cancelled: after a time-out the lookup runs on with its own copies and
    // finds `race` null.
    netCheckFillLookup(box, QPointer<Race>(&race), host, ipv6);
    const int winner = co_await race.wait();
    // 0 is the lookup and 1 the time-out. The caller cannot tell a time-out from a lookup that
    // found nothing; both are an empty list.
    co_return winner == 0 ? box->addresses : QStringList();
}

// The first address the core's DNS gives for the domain, or the empty text.
QCoro::Task<std::optional<QString>> netCheckFirstAddress(NetCheckRunPtr run, int port, QString domain)
{
    // Three outcomes must be kept apart: none means the page went away and the caller has to stop,
    // the empty text means the query failed or gave no address and the caller may go on, anything
    // else is the address.
    auto resolving = ClashApi::dnsQueryWithDefaultRouter(port, domain, strategyText());
    const ReturnResult<QString> reply = co_await std::move(resolving);
    if (!run->alive())
        co_return std::nullopt;
    if (!reply.data)
        co_return QString();
    const NetCheckDnsReply decoded = NetCheckSteps::decodeDataFromDnsQueryWithDefaultRouter(*reply.data);
    co_return decoded.addr.isEmpty() ? QString() : decoded.addr.first();
}

}  // namespace

// The two DNS server steps share one title, which lets `_checkDnsQuery` use the same title for
// both.
QString NetCheckSteps::titleOf(NetCheckStep step, const Translations& texts)
{
    switch (step) {
        case NetCheckStep::connectivity:
            return texts.NetCheckScreen.connectivity();
        case NetCheckStep::remoteRulesets:
            return texts.meta.ruleSet();
        case NetCheckStep::outboundDnsQuery:
        case NetCheckStep::nonOutboundDnsQuery:
            return texts.NetCheckScreen.dnsServer();
        case NetCheckStep::outbound:
            return texts.NetCheckScreen.outbound();
        case NetCheckStep::domainDnsQuery:
            return texts.meta.dns();
        case NetCheckStep::hostConnectivity:
            return texts.NetCheckScreen.host();
        case NetCheckStep::routeTable:
            return texts.NetCheckScreen.routeTable();
    }
    return {};
}

// A group that already exists keeps its rows and only gets the new title. The reference points
// into the run's own array, so it must not outlive the run or a reset of the slot.
NetCheckItem& NetCheckRun::groupFor(NetCheckStep step, const QString& title)
{
    std::optional<NetCheckItem>& slot = group(step);
    if (!slot)
        slot.emplace();
    slot->title = title;
    return *slot;
}

NetCheckTarget NetCheckSteps::getDomainAndPort(const QString& input)
{
    const QString text = input.trimmed();
    const QUrl url(text, QUrl::StrictMode);
    if (url.isValid() && !url.host().isEmpty()) {
        int port = url.port();
        if (port < 0) {
            const QString scheme = url.scheme().toLower();
            port = scheme == QLatin1String("http") ? 80 : scheme == QLatin1String("https") ? 443 : 0;
        }
        return {url.host(), port};
    }
    const QStringList pieces = text.split(QLatin1Char(':'));
    // Exactly two pieces are needed, so an IPv6 address with its many colons is not cut apart but
    // returned whole without a port.
    if (pieces.size() == 2) {
        bool ok = false;
        const int port = pieces[1].toInt(&ok, 10);
        // A port that is no number falls back to 443: "example.com:abc" gives example.com and 443.
        return {pieces[0], ok ? port : 443};
    }
    return {text, std::nullopt};
}

// Replaces only the three built-in outbound tags by localized names; any other tag is shown as it
// is.
QString NetCheckSteps::getTagName(const QString& tag)
{
    const auto texts = netCheckTexts();
    if (tag == kUrltestOut)
        return texts->outboundRuleMode.urltest();
    if (tag == kDirectOut)
        return texts->outboundRuleMode.direct();
    if (tag == QLatin1String("block_out"))
        return texts->outboundRuleMode.block();
    return tag;
}

// Only the two ends are shown, whatever lies between: the tags a, b, c give "a -> c".
QString NetCheckSteps::getChain(const QStringList& tags)
{
    if (tags.isEmpty())
        return {};
    if (tags.size() == 1)
        return getTagName(tags.first());
    return getTagName(tags.first()) + QStringLiteral(" -> ") + getTagName(tags.last());
}

NetCheckDnsReply NetCheckSteps::decodeDataFromDnsQueryWithDefaultRouter(const QString& reply)
{
    NetCheckDnsReply decoded;
    QString parseError;
    const std::optional<Json> json = JsonUtils::parse(reply, &parseError);
    if (!json || !json->is_object()) {
        // The parser leaves no message when the text is valid JSON of another kind, such as an
        // array, so that case needs its own.
        decoded.err = json ? QStringLiteral("not a JSON object") : parseError;
        return decoded;
    }
    // A value of the wrong kind reads as missing: the row still shows what the core did say.
    if (json->contains("tag") && (*json)["tag"].is_string())
        decoded.tag = JsonUtils::fromStd((*json)["tag"].get<std::string>());
    decoded.tag = dnsTagName(decoded.tag);
    if (json->contains("latency"))
        decoded.latency = JsonRecord::truncatedInteger((*json)["latency"]).value_or(0);
    // The core sends an empty "err" with every answer that succeeded.
    if (json->contains("err") && !(*json)["err"].is_null()) {
        // An error that is not a string is shown as its JSON text rather than lost.
        const QString err = (*json)["err"].is_string() ? JsonUtils::fromStd((*json)["err"].get<std::string>())
                                                       : JsonUtils::fromStd((*json)["err"].dump());
        // Callers ask whether `err` is present, not what it holds; storing the empty text would
        // turn each successful answer into a failure.
        if (!err.isEmpty())
            decoded.err = err;
    }
    if (json->contains("addr") && (*json)["addr"].is_array())
        for (const Json& a : (*json)["addr"])
            if (a.is_string())
                decoded.addr.append(JsonUtils::fromStd(a.get<std::string>()));
    return decoded;
}

// Tests IPv4, then IPv6 unless the strategy is IPv4 only, then adds a closing row. The passes run
// one after the other, so with no answer at all the check takes up to 11 + 11 = 22 seconds.
QCoro::Task<bool> NetCheckSteps::_checkConnectivity(NetCheckRunPtr run)
{
    const auto texts = netCheckTexts();
    const SettingConfig& settings = SettingManager::getConfig();
    run->groupFor(NetCheckStep::connectivity, titleOf(NetCheckStep::connectivity, *texts));

    QStringList failed4;
    auto pass4 = netCheckConnectivityPass(run, false, &failed4);
    const std::optional<bool> ok4 = co_await std::move(pass4);
    if (!ok4)
        co_return false;
    // `groupFor` filled the slot before the first wait, so it can be dereferenced; the group is
    // fetched from the run again after each wait rather than held across it.
    NetCheckItem& group = *run->group(NetCheckStep::connectivity);
    if (*ok4)
        group.addOk(texts->NetCheckScreen.connectivityTestIpv4Ok());
    else
        group.addFailed(texts->NetCheckScreen.connectivityTestIpv4AllFailed({bracketList(failed4)}));

    // Stays false when the IPv6 pass is skipped, so IPv4 alone then decides.
    bool ok6 = false;
    if (settings.ip_strategy != IPStrategy::ipv4Only) {
        QStringList failed6;
        auto pass6 = netCheckConnectivityPass(run, true, &failed6);
        const std::optional<bool> outcome6 = co_await std::move(pass6);
        if (!outcome6)
            co_return false;
        ok6 = *outcome6;
        NetCheckItem& again = *run->group(NetCheckStep::connectivity);
        if (ok6)
            again.addOk(texts->NetCheckScreen.connectivityTestIpv6Ok());
        else
            again.addFailed(texts->NetCheckScreen.connectivityTestIpv6AllFailed({bracketList(failed6)}));
    }

    const bool novice = SettingManager::getConfig().novice;
    NetCheckItem& last = *run->group(NetCheckStep::connectivity);
    // IPv4 is enough for anyone; IPv6 alone is enough only outside novice mode. A novice with IPv4
    // down and IPv6 up sees a good IPv6 row but a failed closing row. The return value below
    // follows the same rule, so the two have to change together.
    if (*ok4 || (!novice && ok6))
        last.addOk(texts->NetCheckScreen.connectivityTestOk());
    else
        last.addFailed(texts->NetCheckScreen.connectivityTestFailed());
    if (*ok4)
        co_return true;
    co_return novice ? false : ok6;
}

// The answer is false only when the page went away. A failed request and empty rule sets are
// reported through rows alone.
QCoro::Task<bool> NetCheckSteps::_checkRemoteRulesets(NetCheckRunPtr run)
{
    const auto texts = netCheckTexts();
    run->groupFor(NetCheckStep::remoteRulesets, titleOf(NetCheckStep::remoteRulesets, *texts));
    auto counting = ClashApi::getRemoteRulesetsCount(SettingManager::getConfig().proxy.control_port);
    const ReturnResult<QList<QPair<QString, qint64>>> counts = co_await std::move(counting);
    if (!run->alive())
        co_return false;
    NetCheckItem& group = *run->group(NetCheckStep::remoteRulesets);
    if (!counts.data) {
        group.addFailed(counts.error ? counts.error->message : QString());
        co_return true;
    }
    bool anyEmpty = false;
    for (const auto& [name, count] : *counts.data) {
        // Each rule set with a count of 0 gets a failed row of its own. The single good row
        // appears only when there was none, which includes an empty list of rule sets.
        if (count != 0)
            continue;
        anyEmpty = true;
        group.addFailed(name + QStringLiteral(": ") + texts->NetCheckScreen.remoteRulesetsDownloadNotOk());
    }
    if (!anyEmpty)
        group.addOk(texts->NetCheckScreen.remoteRulesetsDownloadOk());
    co_return true;
}

// Tests the given types one after another and adds a row for each, without stopping at a failure.
// The rows go into `holder`, not into the run, so that each caller can store them under its own
// step; when the page goes away the callers drop them.
QCoro::Task<bool> NetCheckSteps::_checkDnsQuery(NetCheckRunPtr run,
                                                std::shared_ptr<NetCheckItemWarpper> holder,
                                                QList<DNSType> types)
{
    const auto texts = netCheckTexts();
    if (!holder->item)
        holder->item.emplace();
    holder->item->title = titleOf(NetCheckStep::outboundDnsQuery, *texts);
    bool allOk = true;
    for (const DNSType type : types) {
        const DnsTypeCase c = dnsTypeCase(type);
        auto testing = ServerManager::testDNSConnectLatency(c.servers, c.detour);
        const ReturnResult<qint64> result = co_await std::move(testing);
        if (!run->alive())
            co_return false;
        // With label L, mode M and 35 ms the row reads "L[M]:[35 ms]"; without a mode it is "L:[35
        // ms]".
        const QString head = c.mode ? c.label + QStringLiteral("[") + *c.mode + QStringLiteral("]") : c.label;
        if (result.data) {
            holder->item->addOk(head + QStringLiteral(":[") + QString::number(*result.data) +
                                QStringLiteral(" ms]"));
        } else {
            allOk = false;
            holder->item->addFailed(head + QStringLiteral(":") +
                                    (result.error ? result.error->message : QString()));
        }
    }
    co_return allOk;
}

QCoro::Task<bool> NetCheckSteps::_checkOutboundDnsQuery(NetCheckRunPtr run)
{
    auto holder = std::make_shared<NetCheckItemWarpper>();
    // Works on a copy of the group. Rows already there are kept, and the new ones reach the run
    // together, in the one assignment after the last test.
    holder->item = run->group(NetCheckStep::outboundDnsQuery);
    QList<DNSType> types{DNSType::dnsTypeResolver, DNSType::dnsTypeOutbound, DNSType::dnsTypeDirect};
    // Novice mode leaves out the outbound type.
    if (SettingManager::getConfig().novice)
        types = {DNSType::dnsTypeResolver, DNSType::dnsTypeDirect};
    auto checking = _checkDnsQuery(run, holder, types);
    const bool ok = co_await std::move(checking);
    if (run->alive())
        run->group(NetCheckStep::outboundDnsQuery) = holder->item;
    co_return ok;
}

// The same copying out and back as in `_checkOutboundDnsQuery`, for the proxy type alone.
QCoro::Task<bool> NetCheckSteps::_checkNonOutboundDnsQuery(NetCheckRunPtr run)
{
    auto holder = std::make_shared<NetCheckItemWarpper>();
    holder->item = run->group(NetCheckStep::nonOutboundDnsQuery);
    auto checking = _checkDnsQuery(run, holder, {DNSType::dnsTypeProxy});
    const bool ok = co_await std::move(checking);
    if (run->alive())
        run->group(NetCheckStep::nonOutboundDnsQuery) = holder->item;
    co_return ok;
}

// Measures the delay first but reports it last: when the server's address is a domain, its DNS row
// comes before the delay row, and a failed lookup ends the check without a delay row.
QCoro::Task<bool> NetCheckSteps::_checkOutbound(NetCheckRunPtr run)
{
    const auto texts = netCheckTexts();
    const SettingConfig& settings = SettingManager::getConfig();
    const int port = settings.proxy.control_port;
    run->groupFor(NetCheckStep::outbound, titleOf(NetCheckStep::outbound, *texts));
    // Read once for the whole check, so the name, the delay and the address all come from this one
    // pointer even when another server is selected during a wait.
    const ProxyConfigPtr server = VPNService::_current();
    if (!server) {
        // A start always configures a server; without one there is nothing to ask the core about.
        run->group(NetCheckStep::outbound)
            ->addFailed(
                texts->NetCheckScreen.outboundFailed({QString(), QStringLiteral("no current server")}));
        co_return false;
    }
    // The user sees the plain tag, while the core is asked below with the tag from
    // `testedServerTag`, which may carry the group's prefix.
    const QString displayName = getTagName(server->tag());
    auto delaying =
        ClashApi::getDelay(port, testedServerTag(server), settings.url_test_timeout, settings.url_test);
    const ReturnResult<QString> delay = co_await std::move(delaying);
    if (!run->alive())
        co_return false;

    const QString address = server->server();
    // A server given by IP address needs no lookup and goes straight to the delay row.
    if (NetworkUtils::isDomain(address)) {
        auto resolving = ClashApi::dnsQueryWithDefaultRouter(port, address, strategyText());
        const ReturnResult<QString> reply = co_await std::move(resolving);
        if (!run->alive())
            co_return false;
        NetCheckItem& group = *run->group(NetCheckStep::outbound);
        if (!reply.data) {
            group.addFailed(reply.error ? reply.error->message : QString());
            co_return false;
        }
        const NetCheckDnsReply decoded = decodeDataFromDnsQueryWithDefaultRouter(*reply.data);
        // The request itself succeeded here; this is the error the core reported inside its reply,
        // as opposed to the failed request handled above.
        if (decoded.err) {
            group.addFailed(texts->NetCheckScreen.dnsFailed({address, decoded.tag, *decoded.err}));
            co_return false;
        }
        group.addOk(texts->NetCheckScreen.dnsOk(
            {address, decoded.tag, QString::number(decoded.latency), decoded.addr.join(QLatin1Char(','))}));
    }

    NetCheckItem& group = *run->group(NetCheckStep::outbound);
    if (delay.data) {
        group.addOk(texts->NetCheckScreen.outboundOk({displayName}));
        co_return true;
    }
    group.addFailed(
        texts->NetCheckScreen.outboundFailed({displayName, delay.error ? delay.error->message : QString()}));
    co_return false;
}

// Asks the core and then the system resolver, and adds rows only when both are done, so that one
// row can show the two results next to each other. The system lookup runs even when the core's
// query has failed.
QCoro::Task<bool> NetCheckSteps::_checkDomainDnsQuery(NetCheckRunPtr run)
{
    const SettingConfig& settings = SettingManager::getConfig();
    const QString domain = run->target.domain;
    run->groupFor(NetCheckStep::domainDnsQuery, titleOf(NetCheckStep::domainDnsQuery, *netCheckTexts()));
    auto resolving = ClashApi::dnsQueryWithDefaultRouter(settings.proxy.control_port, domain, strategyText());
    const ReturnResult<QString> reply = co_await std::move(resolving);
    if (!run->alive())
        co_return false;
    auto looking =
        netCheckSystemLookup(domain, SettingManager::getConfig().ip_strategy != IPStrategy::ipv4Only);
    const QStringList system = co_await std::move(looking);
    if (!run->alive())
        co_return false;
    const auto texts = netCheckTexts();
    NetCheckItem& group = *run->group(NetCheckStep::domainDnsQuery);
    if (!reply.data) {
        group.addFailed(reply.error ? reply.error->message : QString());
        co_return false;
    }
    // Taken from the setting, not from the reply. The row helps to read the addresses below: with
    // fake IPs on, the core's answer may rightly differ from the system's.
    const bool fakeip =
        SettingManager::getConfig().dns.proxy_resolve_mode == SettingConfigItemDNSProxyResolveMode::fakeip;
    group.addOk(fakeip ? QStringLiteral("FakeIP[ON]") : QStringLiteral("FakeIP[OFF]"));
    const NetCheckDnsReply decoded = decodeDataFromDnsQueryWithDefaultRouter(*reply.data);
    if (decoded.err) {
        group.addFailed(texts->NetCheckScreen.dnsFailed({domain, decoded.tag, *decoded.err}));
        co_return false;
    }
    // The core's addresses stand before the slash and the system's after it: "a,b/c". Nothing
    // follows the slash when the system lookup found nothing or timed out.
    const QString address =
        decoded.addr.join(QLatin1Char(',')) + QStringLiteral("/") + system.join(QLatin1Char(','));
    group.addOk(
        texts->NetCheckScreen.dnsOk({domain, decoded.tag, QString::number(decoded.latency), address}));
    co_return true;
}

// Asks the core which rule and outbound chain the domain takes, then requests the domain through
// the core's proxy port. The routing answer only informs; the request decides the result.
QCoro::Task<bool> NetCheckSteps::_checkHostConnectivity(NetCheckRunPtr run)
{
    const auto texts = netCheckTexts();
    const QString domain = run->target.domain;
    const std::optional<int> targetPort = run->target.port;
    run->groupFor(NetCheckStep::hostConnectivity, titleOf(NetCheckStep::hostConnectivity, *texts));
    // A target that is not a domain ends here, leaving a titled group without rows.
    if (!NetworkUtils::isDomain(domain))
        co_return false;
    const SettingConfig& settings = SettingManager::getConfig();
    const int port = settings.proxy.control_port;

    // Stays empty unless inbound domain resolving is on outside novice mode; only then is the
    // domain resolved first and its address passed along with the routing question.
    QString address;
    if (!settings.novice && settings.dns.enable_inbound_domain_resolve) {
        auto resolving = netCheckFirstAddress(run, port, domain);
        const std::optional<QString> first = co_await std::move(resolving);
        if (!first)
            co_return false;
        address = *first;
    }

    auto asking = ClashApi::outboundQuery(port, domain, address);
    const ReturnResult<QString> reply = co_await std::move(asking);
    if (!run->alive())
        co_return false;
    QString rule;
    QString chain;
    // A failed or unreadable reply is not treated as a failure: `rule` and `chain` stay empty and
    // the request below is still made.
    if (reply.data) {
        const std::optional<Json> json = JsonUtils::parse(*reply.data);
        if (json && json->is_object()) {
            if (json->contains("rule") && (*json)["rule"].is_string())
                rule = JsonUtils::fromStd((*json)["rule"].get<std::string>());
            QStringList tags;
            if (json->contains("chain") && (*json)["chain"].is_array())
                for (const Json& t : (*json)["chain"])
                    if (t.is_string())
                        tags.append(JsonUtils::fromStd(t.get<std::string>()));
            chain = getChain(tags);
        }
    }

    const QString suffix = targetPort ? QStringLiteral(":") + QString::number(*targetPort) : QString();
    // Sending the request through this port makes it follow the core's routing instead of leaving
    // the machine directly.
    const int proxyPort = SettingManager::getConfig().proxy.mixed_port;
    // HTTPS first; plain HTTP only when that gave an error. No braced list inside the coroutine: its
    // temporary array would not survive the suspensions.
    ReturnResult<QString> outcome;
    // An HTTP status arrives as an error as well, so it also leads to the second attempt; what
    // gets judged below is the last attempt made.
    for (int attempt = 0; attempt < 2; ++attempt) {
        const QString url =
            (attempt == 0 ? QStringLiteral("https://") : QStringLiteral("http://")) + domain + suffix;
        auto getting = HttpUtils::httpGetRequest(url, proxyPort, {}, 10s, {}, true);
        outcome = co_await std::move(getting);
        if (!run->alive())
            co_return false;
        if (!outcome.error)
            break;
    }

    NetCheckItem& group = *run->group(NetCheckStep::hostConnectivity);
    group.addOk(texts->NetCheckScreen.hostConnection({domain, rule, chain}));
    if (!outcome.error || answeredByTheServer(outcome.error->message))
        group.addOk(texts->NetCheckScreen.hostConnectionOk());
    else
        group.addFailed(texts->NetCheckScreen.hostConnectionFailed({outcome.error->message}));
    co_return !outcome.error;
}

QCoro::Task<bool> NetCheckSteps::_checkRouteTable(NetCheckRunPtr run)
{
    run->groupFor(NetCheckStep::routeTable, titleOf(NetCheckStep::routeTable, *netCheckTexts()));
    auto reading = SystemUtils::getRouteTable();
    const QString table = co_await std::move(reading);
    if (!run->alive())
        co_return false;
    run->group(NetCheckStep::routeTable)->addOk(table);
    co_return true;
}

// Not a coroutine itself: it hands back the step's task and moves the shared pointer into it, so
// the step's own frame keeps the run alive. A new step needs a case here, since whatever the
// switch does not return falls through to the route table.
QCoro::Task<bool> NetCheckSteps::check(NetCheckRunPtr run, NetCheckStep step)
{
    switch (step) {
        case NetCheckStep::connectivity:
            return _checkConnectivity(std::move(run));
        case NetCheckStep::remoteRulesets:
            return _checkRemoteRulesets(std::move(run));
        case NetCheckStep::outboundDnsQuery:
            return _checkOutboundDnsQuery(std::move(run));
        case NetCheckStep::outbound:
            return _checkOutbound(std::move(run));
        case NetCheckStep::nonOutboundDnsQuery:
            return _checkNonOutboundDnsQuery(std::move(run));
        case NetCheckStep::domainDnsQuery:
            return _checkDomainDnsQuery(std::move(run));
        case NetCheckStep::hostConnectivity:
            return _checkHostConnectivity(std::move(run));
        case NetCheckStep::routeTable:
            break;
    }
    return _checkRouteTable(std::move(run));
}

// Groups come out in the order of `NetCheckStep`, because the step is the index into `groups`, not
// in the order they finished. Steps without a group are skipped, and a row's error wins over its
// value.
QString NetCheckSteps::copyText(const QString& testedDomain, const NetCheckRun& run)
{
    QString groups;
    for (const std::optional<NetCheckItem>& group : run.groups) {
        if (!group)
            continue;
        groups += group->title + QStringLiteral(":\n");
        for (const ReturnResult<QString>& row : group->results)
            groups += QStringLiteral("  - ") +
                      (row.error ? row.error->message : row.data.value_or(QString())) +
                      QStringLiteral("\n\n");
    }
    return QStringList{QStringLiteral("Domain: ") + testedDomain, QStringLiteral("OS: ") + AppPlatform::kName,
                       groups}
        .join(QStringLiteral("\n\n"));
}

// An empty test list still replaces the built-in one and leaves the passes without candidates;
// only an unset value brings the built-in servers back.
QList<DnsServerEntry> NetCheckSteps::connectivityServers()
{
    return connectivityServersForTest_.value_or(BuiltinDnsServers::all());
}

void NetCheckSteps::setConnectivityServersForTest(std::optional<QList<DnsServerEntry>> servers)
{
    connectivityServersForTest_ = std::move(servers);
}

// The override is static and outlives a single test, so a test that sets it has to clear it for
// those that follow.
void NetCheckSteps::resetForTest()
{
    connectivityServersForTest_.reset();
}

// The DNS server list and the DNS auto setup against DNS servers on 127.0.0.1 (UDP and TCP, fast, slow
// and silent) while the core service stand-in runs: the check boxes with their limit, adding and
// removing own servers, the two latencies per server measured five servers at a time, and the auto
// setup's choice per list.
//
// The stand-in core forwards nothing, so the one lookup per measurement that the core would make is
// made here, to the local server the measurement names; any other address is refused without a packet.
#include <QElapsedTimer>
#include <QHelpEvent>
#include <QLineEdit>
#include <QPushButton>
#include <QToolTip>

#include "home_fixture.h"
#include "screens/routing/dns_auto_setup_screen.h"
#include "screens/routing/dns_latency_tests.h"
#include "screens/routing/dns_option_pages.h"
#include "screens/routing/dns_server_list_view.h"
#include "screens/routing/dns_settings_screen.h"
#include "screens/routing/routing_routes.h"
#include "stores/latency_controller_hook.h"
#include "support/dns_stub_server.h"

namespace {

using Tests = DnsLatencyTests;
using Results = DnsLatencyTests::Results;
// The limit for one lookup in milliseconds. It has to stay well above the 300 ms delay of the slow
// servers, so that they still give a number, while a silent server costs the full 1500 ms before
// it is reported as timed out.
constexpr int kLookupTimeoutMs = 1500;

// Stands in for the lookup through the core and is installed as the dnsQuery hook. The query is
// taken by value because the coroutine still needs its URL and domain after it has suspended. Only
// the first server of the query is asked.
QCoro::Task<DnsLatencyReply> localLookup(DnsLatencyQuery query)
{
    // value(0) gives an empty string for an empty list, where an index access would be out of
    // range.
    const QString url = query.servers.value(0);
    const ReturnResult<qint64> result = co_await test::timeDnsQuery(url, query.domain, kLookupTimeoutMs);
    co_return DnsLatencyReply{true, result};
}

class DnsServersTest : public HomeFixture {
protected:
    // Runs once the home screen is there, so the routes and the lookup hook are in place before a
    // test body opens a DNS screen.
    void afterHomePushed() override
    {
        RoutingRoutes::registerRoutes(routes);
        // The installed calls are read first and handed back with one member replaced, which
        // leaves the other hooks as the base fixture set them.
        LatencyControllerHook::Calls calls = LatencyControllerHook::calls();
        calls.dnsQuery = &localLookup;
        LatencyControllerHook::install(calls);
    }

    // Needed before a test starts measuring. A failed ASSERT leaves only this helper, not the test
    // that called it, so the caller goes on and its own checks fail too.
    void connectCore()
    {
        test::click(connectButton());
        ASSERT_TRUE(test::waitUntil([&] { return coreRunning(); }, 15000));
        test::drainPostedEvents();
    }

    // Own servers on loopback: `fast` quick UDP ones, then TCP, slow and silent ones.
    void addServers(int fast, int tcp, int slow, int silent)
    {
        // Starts one server and lists it in the settings held in memory. The URL is read only
        // after listen() has succeeded. The lambda returns nothing, as ASSERT_TRUE requires, and a
        // failure inside it ends just this one addition.
        const auto add = [&](test::DnsStubServer::Transport transport, int delay, bool quiet,
                             const QString& isp) {
            auto server = std::make_unique<test::DnsStubServer>(transport, delay, quiet);
            ASSERT_TRUE(server->listen());
            SettingManager::getConfig().dns.list.append({isp, server->url()});
            servers.push_back(std::move(server));
        };
        // Names count from 0 within each kind, and the order of the four loops is the order of the
        // entries in the settings. Tests find a server by such a name through urlOf, since they do
        // not know its URL beforehand.
        for (int i = 0; i < fast; ++i)
            add(test::DnsStubServer::Transport::udp, 0, false, QStringLiteral("Fast %1").arg(i));
        for (int i = 0; i < tcp; ++i)
            add(test::DnsStubServer::Transport::tcp, 0, false, QStringLiteral("TCP %1").arg(i));
        // The 300 ms delay is a lower bound that the latency test checks, and it ranks these
        // servers behind the undelayed ones.
        for (int i = 0; i < slow; ++i)
            add(test::DnsStubServer::Transport::udp, 300, false, QStringLiteral("Slow %1").arg(i));
        for (int i = 0; i < silent; ++i)
            add(test::DnsStubServer::Transport::udp, 0, true, QStringLiteral("Silent %1").arg(i));
    }
    // Returns the first entry with this name, or an empty string when there is none. A mistyped
    // name therefore shows up later, as a row that cannot be found.
    QString urlOf(const QString& isp) const
    {
        for (const DnsServerEntry& e : SettingManager::getConfig().dns.list)
            if (e.isp == isp)
                return e.url;
        return {};
    }

    DnsServerListView* list() const
    {
        return harness.inTop<DnsServerListView>(QStringLiteral("dnsServerList"));
    }
    // The pointer leads into the rows of the list, so callers look the row up again after a tap or
    // a reopened screen instead of keeping it. It is null when the list or the URL is missing.
    const DnsServerRow* rowOf(const QString& url) const
    {
        DnsServerListView* view = list();
        if (!view)
            return nullptr;
        const int at = view->rows().findIf([&](const DnsServerRow& r) { return r.url == url; });
        return at < 0 ? nullptr : &view->rows().row(at);
    }
    // Clicks one part of a row, such as its check box, a latency figure or the remove control,
    // through the real mouse path. A disabled row is clicked just the same, which lets tests prove
    // that it ignores the tap.
    void tapPart(const QString& url, int part) const
    {
        DnsServerListView* view = list();
        ASSERT_NE(view, nullptr);
        const int at = view->rows().findIf([&](const DnsServerRow& r) { return r.url == url; });
        ASSERT_GE(at, 0) << url.toStdString();
        // The row is scrolled into view and the events are drained before pointOf is asked,
        // because the click position depends on where the row ends up in the viewport.
        view->scrollTo(view->model()->index(at, 0));
        test::drainPostedEvents();
        test::click(view->viewport(), view->pointOf(url, part));
        test::drainPostedEvents();
    }
    void openList(DnsSettingsArgs args)
    {
        navigator->push(RoutingRoutes::dnsSettingsScreen, args);
        test::drainPostedEvents();
        ASSERT_EQ(harness.topName(), "DnsSettingsScreen");
    }
    // Collects the text of each label in the top dialog, title and message alike, so callers
    // search the list instead of relying on a position. Without a dialog the list is empty.
    QStringList alertTexts() const
    {
        QStringList out;
        if (QDialog* d = harness.topDialog())
            for (auto* label : d->findChildren<QLabel*>())
                out << label->text();
        return out;
    }
    void closeAlert() const
    {
        ASSERT_NE(harness.topDialog(), nullptr);
        test::click(harness.topDialog()->findChild<QPushButton*>("okButton"));
        test::drainPostedEvents();
    }
    // Returns false on time-out. A queue that never started also counts as ended, so a caller that
    // must know a test ran has to check testing() first or look at the results.
    bool waitForTestEnd(DnsLatencyTests::Queue queue, int timeoutMs = 60000)
    {
        return test::waitUntil([queue] { return !Tests::testing(queue); }, timeoutMs);
    }

    // Owned by the fixture so that the servers keep answering for the whole test, also while the
    // screen that started the measurement is closed.
    std::vector<std::unique_ptr<test::DnsStubServer>> servers;
};

// The choice is a calculation on given results, so these tests need a settings profile but no home
// screen, core or DNS server.
class DnsAutoSetupChoice : public test::TempProfileDir {};

TEST_F(DnsAutoSetupChoice, FillsEachListWithTheFastestSuitableServers)
{
    SettingConfig& settings = SettingManager::getConfig();
    // This address occurs in none of the results below. Finding it afterwards proves that a list
    // was left alone, and its absence that the list was replaced.
    const QStringList before{QStringLiteral("udp://192.0.2.99")};
    // Restores the four lists and the dirty flag only. The novice switch and the resolve mode keep
    // their last values, which matters after the loop.
    const auto reset = [&] {
        settings.dns.resolver_addresses = before;
        settings.dns.outbound_addresses = before;
        settings.dns.direct_addresses = before;
        settings.dns.proxy_addresses = before;
        AppFlags::settingsDirty = false;
    };
    // Listed out of order on purpose. Sorted by number this gives local 5, dhcp 7, udp 10, tcp 20,
    // https 30, tls 40 and h3 50; the two entries with a text instead of a number must drop out.
    const Results direct{{"tls://dns.example", "40"},
                         {"udp://192.0.2.1", "10"},
                         {"local", "5"},
                         {"dhcp://auto", "7"},
                         {"https://[2001:db8::1]/dns-query", "30"},
                         {"tcp://192.0.2.2", "20"},
                         {"udp://192.0.2.3", "dns query timed out"},
                         {"quic://dns.example", "not support"},
                         {"h3://192.0.2.4/dns-query", "50"}};
    // The udp server is the fastest here with 1 ms but unencrypted, so it must not reach the proxy
    // list. The https server at 60 ms is missing from the direct results, which reveals which of
    // the two sets was used.
    const Results current{
        {"tls://dns.example", "90"}, {"udp://192.0.2.1", "1"}, {"https://192.0.2.5/dns-query", "60"}};

    // Only the expected proxy list differs between the cases; the other three lists come from the
    // direct results whatever the mode.
    struct Case {
        const char* name;
        bool novice;
        SettingConfigItemDNSProxyResolveMode mode;
        QStringList proxy;
    };
    const QList<Case> cases{
        {"fakeip picks from the direct results",
         false,
         SettingConfigItemDNSProxyResolveMode::fakeip,
         {"https://[2001:db8::1]/dns-query", "tls://dns.example", "h3://192.0.2.4/dns-query"}},
        {"resolving through the proxy picks from the current results",
         false,
         SettingConfigItemDNSProxyResolveMode::proxy,
         {"https://192.0.2.5/dns-query", "tls://dns.example"}},
        {"novice mode always picks from the direct results",
         true,
         SettingConfigItemDNSProxyResolveMode::proxy,
         {"https://[2001:db8::1]/dns-query", "tls://dns.example", "h3://192.0.2.4/dns-query"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        reset();
        settings.novice = c.novice;
        settings.dns.proxy_resolve_mode = c.mode;
        ASSERT_TRUE(Tests::applyAutoSetup(direct, current));
        const QStringList all{"local",
                              "dhcp://auto",
                              "udp://192.0.2.1",
                              "tcp://192.0.2.2",
                              "https://[2001:db8::1]/dns-query",
                              "tls://dns.example",
                              "h3://192.0.2.4/dns-query"};
        EXPECT_EQ(settings.dns.outbound_addresses, all);
        EXPECT_EQ(settings.dns.direct_addresses, all);
        // The tls server at 40 ms is the one missing compared with the full list: its host name
        // would itself need a resolver. Addresses written as numbers stay, including the bracketed
        // IPv6 one.
        EXPECT_EQ(settings.dns.resolver_addresses,
                  (QStringList{"local", "dhcp://auto", "udp://192.0.2.1", "tcp://192.0.2.2",
                               "https://[2001:db8::1]/dns-query", "h3://192.0.2.4/dns-query"}))
            << "no server addressed by a name";
        EXPECT_EQ(settings.dns.proxy_addresses, c.proxy) << "encrypted servers only";
        EXPECT_TRUE(AppFlags::settingsDirty);
    }

    // More than ten suitable servers: the ten fastest.
    reset();
    Results many;
    // Later entries are faster: i = 0 gives address 10 with 100 ms, i = 13 gives address 23 with
    // 87 ms. The ten fastest are therefore addresses 23 down to 14, and 10 to 13 are left out.
    for (int i = 0; i < 14; ++i)
        many.append({QStringLiteral("tls://192.0.2.%1").arg(i + 10), QString::number(100 - i)});
    // The current results may be empty because novice mode is still on from the last case, so the
    // proxy list is filled from the direct results as well.
    ASSERT_TRUE(Tests::applyAutoSetup(many, {}));
    ASSERT_EQ(settings.dns.resolver_addresses.size(), 10);
    EXPECT_EQ(settings.dns.resolver_addresses.first(), "tls://192.0.2.23");
    EXPECT_EQ(settings.dns.proxy_addresses.size(), 10);
    EXPECT_FALSE(settings.dns.proxy_addresses.contains("tls://192.0.2.10")) << "the slowest is left out";

    // Nothing answered: nothing changes. Only plain servers answered: the proxy list keeps its servers.
    reset();
    // Neither set holds a single number, so the call returns false and must leave both the lists
    // and the dirty flag untouched.
    EXPECT_FALSE(Tests::applyAutoSetup({{"udp://192.0.2.1", "timeout"}}, {{"local", "not support"}}));
    EXPECT_EQ(settings.dns.direct_addresses, before);
    EXPECT_FALSE(AppFlags::settingsDirty);
    // One plain server is enough for success and replaces the direct list, but it does not qualify
    // for the proxy list, which keeps its old content instead of becoming empty.
    ASSERT_TRUE(Tests::applyAutoSetup({{"udp://192.0.2.1", "12"}}, {}));
    EXPECT_EQ(settings.dns.direct_addresses, QStringList{"udp://192.0.2.1"});
    EXPECT_EQ(settings.dns.proxy_addresses, before) << "no list is emptied";
}

// Follows one place under a limit of one as it moves from an own server to a built-in one. A row
// can be grey for two reasons, the limit or a fixed entry, and only the first goes away when a
// place is freed.
TEST_F(DnsServersTest, CheckBoxesFollowTheLimitAndTheFixedServers)
{
    addServers(2, 0, 0, 0);
    const QString own0 = urlOf("Fast 0");
    const QString own1 = urlOf("Fast 1");
    QList<std::pair<QString, bool>> changes;
    DnsSettingsArgs args;
    args.title = QStringLiteral("Diversion DNS");
    args.selectedUrls = {own0};
    // These two stay grey for as long as the page is open, independent of how many servers are
    // ticked.
    args.disabledUrls = {own1, QStringLiteral("local")};
    args.maxCount = 1;
    args.onChanged = [&](const QString& url, bool on) { changes.append({url, on}); };
    openList(args);
    ASSERT_NE(list(), nullptr);
    EXPECT_EQ(list()->rows().rowCount(), 2 + BuiltinDnsServers::all().size()) << "own servers, then built-in";
    EXPECT_EQ(list()->rows().row(0).url, own0);
    // The two own servers take rows 0 and 1, so row 2 is the first built-in one.
    EXPECT_EQ(list()->rows().row(2).url, "local");

    EXPECT_TRUE(rowOf(own0)->checked);
    EXPECT_FALSE(rowOf(own0)->disabled);
    EXPECT_TRUE(rowOf("udp://8.8.8.8")->disabled) << "the limit of one is reached";
    tapPart("udp://8.8.8.8", DnsServerRowDelegate::checkPart);
    EXPECT_TRUE(changes.isEmpty()) << "a grey row ignores taps";

    // Unticking is allowed although the limit is reached; otherwise a full list could never be
    // changed.
    tapPart(own0, DnsServerRowDelegate::checkPart);
    EXPECT_EQ(changes, (QList<std::pair<QString, bool>>{{own0, false}}));
    EXPECT_FALSE(rowOf("udp://8.8.8.8")->disabled);
    EXPECT_TRUE(rowOf(own1)->disabled) << "fixed whatever the limit";
    // This tap must report nothing. The total of two changes below proves it: own0 off, then the
    // built-in server on.
    tapPart(own1, DnsServerRowDelegate::checkPart);
    tapPart("udp://8.8.8.8", DnsServerRowDelegate::checkPart);
    EXPECT_EQ(changes.last(), (std::pair<QString, bool>{"udp://8.8.8.8", true}));
    EXPECT_EQ(changes.size(), 2);
    // The built-in server now holds the only place, so own0 turns grey in its turn. It can still
    // be removed, since that depends on being an own server and not on the limit.
    EXPECT_TRUE(rowOf(own0)->disabled);
    EXPECT_TRUE(rowOf(own0)->removable);
    EXPECT_FALSE(rowOf("udp://8.8.8.8")->removable) << "built-in rows cannot be removed";
    harness.grabBoth(QStringLiteral("dns_settings"));
}

// Uses the picker as the option page opens it, so the limit of ten, the fixed rows and the saving
// come from the application and not from arguments made up here.
TEST_F(DnsServersTest, OptionPagePickerStopsAtTenAndFixesHostNamedResolvers)
{
    SettingConfigItemDNS& dns = SettingManager::getConfig().dns;
    DnsOptionPages::onTapByType(home->context(), DNSType::dnsTypeProxy, QStringLiteral("Proxy Traffic"));
    test::drainPostedEvents();
    ASSERT_EQ(harness.topName(), "DnsSettingsScreen");
    ASSERT_EQ(dns.proxy_addresses.size(), 3);
    const QList<DnsServerEntry>& builtIn = BuiltinDnsServers::all();
    // Counts along with the list, starting from the three servers that are already ticked when the
    // picker opens.
    int ticked = 3;
    for (const DnsServerEntry& entry : builtIn) {
        if (ticked == 10)
            break;
        // A tap on a server that is already ticked would untick it and put the count out of step.
        if (dns.proxy_addresses.contains(entry.url))
            continue;
        tapPart(entry.url, DnsServerRowDelegate::checkPart);
        ++ticked;
    }
    ASSERT_EQ(dns.proxy_addresses.size(), 10);
    EXPECT_TRUE(AppFlags::settingsDirty);
    // The last built-in server serves as the eleventh. This relies on the built-in list being long
    // enough for the loop to stop before reaching it, which the next check confirms.
    const QString eleventh = builtIn.last().url;
    EXPECT_TRUE(rowOf(eleventh)->disabled);
    tapPart(eleventh, DnsServerRowDelegate::checkPart);
    EXPECT_EQ(dns.proxy_addresses.size(), 10) << "no eleventh server";
    // Giving up one server brings the count to nine, and the grey row must become available at
    // once.
    tapPart(dns.proxy_addresses.first(), DnsServerRowDelegate::checkPart);
    EXPECT_EQ(dns.proxy_addresses.size(), 9);
    EXPECT_FALSE(rowOf(eleventh)->disabled);
    navigator->back();
    test::drainPostedEvents();
    // The file is polled rather than read once, so the save does not have to be finished when
    // back() returns.
    ASSERT_TRUE(test::waitUntil([&] {
        return readFile(QStringLiteral("zelvin_setting.json")).contains(dns.proxy_addresses.last().toUtf8());
    })) << "closing the picker saves the settings";

    DnsOptionPages::onTapByType(home->context(), DNSType::dnsTypeResolver, QStringLiteral("DNS Server"));
    test::drainPostedEvents();
    // A resolver that is addressed by a host name would need another resolver first, so these rows
    // are fixed. Numeric addresses and the two system entries below need no lookup and stay
    // available.
    EXPECT_TRUE(rowOf("https://dns.google/dns-query")->disabled);
    EXPECT_TRUE(rowOf("tls://dns.alidns.com")->disabled);
    for (const char* url : {"local", "dhcp://auto", "udp://8.8.8.8", "udp://[2001:4860:4860::8888]"})
        EXPECT_FALSE(rowOf(url)->disabled) << url;
}

// Takes an own server through its whole life: refused input, adding, a repeated address, and
// removal from the list and from the four selections.
TEST_F(DnsServersTest, OwnServersAreAddedOnceAndRemovedFromEveryList)
{
    DnsSettingsArgs args;
    args.title = QStringLiteral("DNS Server");
    openList(args);

    struct Case {
        QString isp;
        QString url;
        QString alert;  // empty: the dialog closes
    };
    // The cases share one settings object and build on each other, so their order counts. Spaces
    // around the ISP are trimmed, but a leading space in the URL is refused. The three cases
    // without an alert close the dialog, yet only the " Mine " one may leave an entry behind.
    const QList<Case> cases{
        {"", "", "ISP can not be empty"},
        {"Mine", "", "URL can not be empty"},
        {"Mine", "foo://192.0.2.1", "Unsupported type:foo://192.0.2.1"},
        {"Mine", "udp://192.0.2.1 x", "Invalid URL"},
        {"Mine", "udp://", "Invalid URL"},
        {"Google", "udp://8.8.8.8", ""},
        {"Mine", " tls://192.0.2.53", "Invalid URL"},
        {" Mine ", "tls://192.0.2.53", ""},
        {"Again", "tls://192.0.2.53", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE((c.isp + " / " + c.url).toStdString());
        harness.clickInTop("moreButton");
        // The sheet has to come to rest before its button is looked up and clicked.
        ASSERT_TRUE(test::waitUntil([&] { return test::sheetAtRest(navigator); }));
        test::click(test::sheetOverlay(navigator)->findChild<QPushButton*>("moreAddButton"));
        test::drainPostedEvents();
        QDialog* dialog = harness.topDialog();
        ASSERT_NE(dialog, nullptr);
        test::typeText(dialog->findChild<QLineEdit*>("ispField"), c.isp);
        test::typeText(dialog->findChild<QLineEdit*>("urlField"), c.url);
        if (c.url == "foo://192.0.2.1")
            harness.grabBoth(QStringLiteral("dns_settings_add"));
        test::click(dialog->findChild<QPushButton*>("okButton"));
        test::drainPostedEvents();
        if (c.alert.isEmpty()) {
            EXPECT_EQ(harness.topName(), "DnsSettingsScreen");
            continue;
        }
        EXPECT_TRUE(alertTexts().contains(c.alert)) << alertTexts().join('|').toStdString();
        closeAlert();
        // With the alert gone, the add dialog must be the top one again. It is then cancelled so
        // that the next case starts from the settings screen with empty fields.
        ASSERT_EQ(harness.topName(), "DnsAddDialog") << "the dialog stays open";
        test::click(harness.topDialog()->findChild<QPushButton*>("cancelButton"));
        test::drainPostedEvents();
    }
    SettingConfigItemDNS& dns = SettingManager::getConfig().dns;
    ASSERT_EQ(dns.list.size(), 1) << "a built-in address and a second copy are not stored";
    EXPECT_EQ(dns.list[0], (DnsServerEntry{"Mine", "tls://192.0.2.53"}));
    EXPECT_TRUE(readFile(QStringLiteral("zelvin_setting.json")).contains("tls://192.0.2.53"))
        << "saved at once";
    EXPECT_EQ(list()->rows().row(0).url, "tls://192.0.2.53");

    // The server is selected in all four lists next to a second one, so the removal can be seen to
    // take out exactly one entry and keep the other.
    for (QStringList* l :
         {&dns.resolver_addresses, &dns.outbound_addresses, &dns.direct_addresses, &dns.proxy_addresses})
        *l = {QStringLiteral("tls://192.0.2.53"), QStringLiteral("local")};
    // Cleared here so that only the removal can set it again.
    AppFlags::settingsDirty = false;
    tapPart("tls://192.0.2.53", DnsServerRowDelegate::removePart);
    EXPECT_TRUE(dns.list.isEmpty());
    for (QStringList* l :
         {&dns.resolver_addresses, &dns.outbound_addresses, &dns.direct_addresses, &dns.proxy_addresses})
        EXPECT_EQ(*l, QStringList{"local"});
    EXPECT_TRUE(AppFlags::settingsDirty);
    EXPECT_EQ(rowOf("tls://192.0.2.53"), nullptr);
}

// Measures one server of each kind and checks that the results belong to the running test and not
// to the screen, which is closed halfway.
TEST_F(DnsServersTest, LatenciesAppearPerServerAndOutliveTheScreen)
{
    addServers(3, 1, 1, 1);
    connectCore();
    DnsSettingsArgs args;
    args.title = QStringLiteral("DNS Server");
    openList(args);
    harness.clickInTop("latencyTestButton");
    // Checked before events are drained, so the test must count as running as soon as the button
    // is clicked. It also makes the later wait meaningful.
    EXPECT_TRUE(Tests::testing(DnsLatencyTests::Queue::serverList));
    test::drainPostedEvents();
    EXPECT_FALSE(rowOf(urlOf("Fast 0"))->removable) << "no remove control while a test runs";
    EXPECT_FALSE(harness.inTop<QWidget>("latencyTestButton")->isVisible());

    // Closed during the test and opened again: what was measured meanwhile is there.
    navigator->back();
    test::drainPostedEvents();
    ASSERT_TRUE(waitForTestEnd(DnsLatencyTests::Queue::serverList));
    openList(args);
    test::spin(1100);
    for (const char* isp : {"Fast 0", "Fast 1", "Fast 2", "TCP 0", "Slow 0"}) {
        const DnsServerRow* row = rowOf(urlOf(isp));
        ASSERT_NE(row, nullptr);
        // toLongLong sets this to true only if the whole text is a number, so an error text or an
        // empty latency fails the check.
        bool whole = false;
        row->directLatency.toLongLong(&whole);
        EXPECT_TRUE(whole) << isp << ": " << row->directLatency.toStdString();
        row->currentLatency.toLongLong(&whole);
        EXPECT_TRUE(whole) << isp << ": " << row->currentLatency.toStdString();
    }
    // The server holds its answer back for 300 ms, so a smaller figure could not be a real
    // measurement.
    EXPECT_GE(rowOf(urlOf("Slow 0"))->directLatency.toInt(), 300);
    EXPECT_EQ(rowOf(urlOf("Silent 0"))->directLatency, "dns query timed out");
    EXPECT_EQ(rowOf("local")->currentLatency, "not support");
    EXPECT_TRUE(rowOf(urlOf("Fast 0"))->removable);
    harness.grabBoth(QStringLiteral("dns_settings_latencies"));

    // The two figures side by side say which way each measured when pointed at.
    const auto tipAt = [&](const QString& url, int part) {
        DnsServerListView* view = list();
        const int at = view->rows().findIf([&](const DnsServerRow& r) { return r.url == url; });
        view->scrollTo(view->model()->index(at, 0));
        test::drainPostedEvents();
        QWidget* viewport = view->viewport();
        const QPoint point = view->pointOf(url, part);
        QHelpEvent help(QEvent::ToolTip, point, viewport->mapToGlobal(point));
        QCoreApplication::sendEvent(viewport, &help);
        return QToolTip::isVisible() ? QToolTip::text() : QString();
    };
    const DnsServerRow* fast = rowOf(urlOf("Fast 0"));
    // The two invisible characters isolate the number and its unit as left-to-right text, which
    // keeps their order in a right-to-left language. Error texts are shown without them and
    // without a unit.
    EXPECT_EQ(tipAt(urlOf("Fast 0"), DnsServerRowDelegate::directPart),
              QStringLiteral("Direct: \u2066%1 ms\u2069").arg(fast->directLatency));
    EXPECT_EQ(tipAt(urlOf("Fast 0"), DnsServerRowDelegate::currentPart),
              QStringLiteral("Current Selected: \u2066%1 ms\u2069").arg(fast->currentLatency));
    EXPECT_EQ(tipAt(urlOf("Silent 0"), DnsServerRowDelegate::directPart),
              QStringLiteral("Direct: dns query timed out"));
    EXPECT_EQ(tipAt(QStringLiteral("local"), DnsServerRowDelegate::currentPart),
              QStringLiteral("Current Selected: not support"));
    // The tip is a separate window and would otherwise still be open for the steps that follow.
    QToolTip::hideText();

    // Tapping an error mark asks before measuring again.
    tapPart(urlOf("Silent 0"), DnsServerRowDelegate::directPart);
    EXPECT_EQ(harness.topName(), "showConfirmDialog");
    EXPECT_TRUE(alertTexts().join('\n').contains("dns query timed out\n\nRetry?"));
}

// Runs the auto setup from its button to the final alert. The 12 fast and one TCP server make 13
// without delay, more than the ten places in a list, so neither a slow nor a silent server may get
// in.
TEST_F(DnsServersTest, AutoSetupPicksTheFastestAndSkipsTheSilent)
{
    addServers(12, 1, 2, 2);
    connectCore();
    SettingConfigItemDNS& dns = SettingManager::getConfig().dns;
    // Read through the getter before the flag is cleared, so that filling the list with its
    // initial servers is not taken for a result of the auto setup.
    const QStringList proxyBefore = dns.getProxyDns();
    AppFlags::settingsDirty = false;
    navigator->push(RoutingRoutes::dnsAutoSetupScreen);
    test::drainPostedEvents();
    ASSERT_EQ(harness.topName(), "DnsAutoSetupScreen");
    harness.grabBoth(QStringLiteral("dns_auto_setup"));

    QElapsedTimer clock;
    clock.start();
    harness.clickInTop("startButton");
    EXPECT_TRUE(Tests::testing(DnsLatencyTests::Queue::autoSetup));
    // The alert is the end signal here, since it comes only after the measurements and the choice
    // are done.
    ASSERT_TRUE(test::waitUntil([&] { return harness.topName() == "showAlertDialog"; }, 60000));
    const qint64 elapsed = clock.elapsed();
    EXPECT_TRUE(alertTexts().contains("Done"));
    closeAlert();
    const int measured = int(DnsLatencyTests::rows().size());
    std::cout << "[ DNS auto setup ] " << measured << " servers in " << elapsed << " ms, lookup time-out "
              << kLookupTimeoutMs << " ms" << std::endl;
    RecordProperty("auto_setup_ms", int(elapsed));

    QStringList silent{urlOf("Silent 0"), urlOf("Silent 1")};
    QStringList slow{urlOf("Slow 0"), urlOf("Slow 1")};
    // The proxy list is left out because it takes encrypted servers only and the local ones speak
    // plain UDP or TCP; it is checked separately below.
    for (const QStringList* l : {&dns.resolver_addresses, &dns.outbound_addresses, &dns.direct_addresses}) {
        EXPECT_EQ(l->size(), 10) << l->join(',').toStdString();
        for (const QString& url : silent + slow)
            EXPECT_FALSE(l->contains(url)) << "ten faster servers answered";
    }
    EXPECT_EQ(dns.proxy_addresses, proxyBefore) << "no encrypted server answered, so the list stays";
    EXPECT_TRUE(AppFlags::settingsDirty);
    harness.grabBoth(QStringLiteral("dns_auto_setup_done"));
}

// The counterpart on the real screen to the case where nothing answered: the run must end without
// an alert, a changed list or a dirty flag.
TEST_F(DnsServersTest, AutoSetupWithEveryServerSilentChangesNothing)
{
    addServers(0, 0, 0, 3);
    connectCore();
    SettingConfigItemDNS& dns = SettingManager::getConfig().dns;
    dns.direct_addresses = {QStringLiteral("udp://192.0.2.99")};
    // Filled with the built-in servers as any reader of the lists does.
    dns.getResolverDns(QString());
    dns.getProxyDns();
    // A copy and not a reference, unlike dns above; otherwise the comparisons below would check
    // the lists against themselves.
    const SettingConfigItemDNS before = dns;
    AppFlags::settingsDirty = false;
    navigator->push(RoutingRoutes::dnsAutoSetupScreen);
    test::drainPostedEvents();
    harness.clickInTop("startButton");
    // Success would be announced by an alert, but none is expected here, so the end of the queue
    // is what the test waits for.
    ASSERT_TRUE(waitForTestEnd(DnsLatencyTests::Queue::autoSetup));
    test::drainPostedEvents();
    EXPECT_EQ(harness.topName(), "DnsAutoSetupScreen") << "no alert";
    EXPECT_EQ(dns.direct_addresses, before.direct_addresses);
    EXPECT_EQ(dns.resolver_addresses, before.resolver_addresses);
    EXPECT_EQ(dns.proxy_addresses, before.proxy_addresses);
    EXPECT_FALSE(AppFlags::settingsDirty);
}

// Puts the queue under load with 50 fast, 3 TCP, 4 slow and 3 silent servers, 60 in all, and
// checks that none is skipped.
TEST_F(DnsServersTest, SixtyServersAreMeasuredFiveAtATime)
{
    addServers(50, 3, 4, 3);
    connectCore();
    DnsSettingsArgs args;
    args.title = QStringLiteral("DNS Server");
    openList(args);
    QElapsedTimer clock;
    clock.start();
    harness.clickInTop("latencyTestButton");
    ASSERT_TRUE(waitForTestEnd(DnsLatencyTests::Queue::serverList, 120000));
    const qint64 elapsed = clock.elapsed();
    int answered = 0;
    for (const auto& server : servers)
        answered += server->queries() >= 2 ? 1 : 0;
    EXPECT_EQ(answered, 60) << "every local server asked directly and through the current server";
    std::cout << "[ DNS latency ] 60 local servers (+" << BuiltinDnsServers::all().size()
              << " refused built-in) in " << elapsed << " ms; slowest answer 300 ms, time-out "
              << kLookupTimeoutMs << " ms" << std::endl;
    // The duration goes to the test report for comparison between runs. It does not decide whether
    // the test passes; only the 120 second limit above does.
    RecordProperty("sixty_servers_ms", int(elapsed));
}

}  // namespace

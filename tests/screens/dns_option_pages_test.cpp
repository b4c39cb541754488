// The DNS page, its server page and its static-IP page as the user drives them: the layouts in normal
// and novice mode, the rows gated by the TUN DNS take-over, the test domain and TTL saved at once, the
// list summaries and the reset, the picker's arguments, and the static-IP clean-up after the editor.
#include <QFile>
#include <QToolButton>
#include <QUrl>
#include <nlohmann/json.hpp>

#include "foundation/network_utils.h"
#include "foundation/path_utils.h"
#include "option_pages_fixture.h"
#include "screens/routing/dns_option_pages.h"
#include "screens/routing/routing_routes.h"
#include "stores/setting_manager.h"

namespace {

// Labels double as keys: row(), active(), flip() and the pick helpers find a row by its text, so
// these must match the pages exactly.
const QString kHijack = QStringLiteral("TUN HijackDNS");
const QString kInbound = QStringLiteral("Resolve Inbound Domain names");
const QString kRule = QStringLiteral("Enable DNS Diversion rules");
const QString kEcs = QStringLiteral("[Direct Traffic] Enable ECS");
const QString kMode = QStringLiteral("[Proxy Traffic] Resolve Channel");
// Also expected as the title handed to the picker when this row is tapped.
const QString kResolver = QStringLiteral("DNS Server");
const QString kOutbound = QStringLiteral("Proxy Server");
const QString kDirect = QStringLiteral("Direct Traffic");
const QString kProxy = QStringLiteral("Proxy Traffic");

// Returns the live store, so a test can change a setting behind the page's back; an open page is
// closed and opened again where its layout has to follow.
SettingConfig& settings()
{
    return SettingManager::getConfig();
}

// The DNS section of the settings file, or null when the file was not written.
nlohmann::json savedDns()
{
    QFile file(PathUtils::settingFilePath());
    if (!file.open(QIODevice::ReadOnly))
        return nullptr;
    // A file without this key gives null as well, since the non-const operator[] adds an empty
    // entry to the parsed object.
    return nlohmann::json::parse(file.readAll().toStdString(), nullptr, false)["dns"];
}

// A picker stand-in that keeps what it was opened with.
class PickerProbe : public test::BlankScreen {
public:
    explicit PickerProbe(DnsSettingsArgs args) : args(std::move(args)) {}
    // Kept public so that a test can inspect the lists and call onChanged itself, as the real
    // picker would on a tap.
    DnsSettingsArgs args;
};

class DnsOptionPagesTest : public OptionPagesTest {
protected:
    void SetUp() override
    {
        OptionPagesTest::SetUp();
        harness.routes.add(RoutingRoutes::dnsSettingsScreen, [this](const DnsSettingsArgs& args) {
            picker = new PickerProbe(args);
            return picker;
        });
        harness.routes.add(RoutingRoutes::dnsAutoSetupScreen, [] { return new test::BlankScreen; });
    }

    // Turns null when the page is deleted, so a test that checks it first never reads the
    // arguments of a closed picker.
    QPointer<PickerProbe> picker;
};

TEST_F(DnsOptionPagesTest, LayoutFollowsNoviceModeAndTheTunTakeOver)
{
    open(DnsOptionPages::showDns);
    ASSERT_EQ(topName(), "GroupScreen:dns");
    // Rows in each card from top to bottom; they add up to the nine labels checked next.
    EXPECT_EQ(rowsPerCard(), (QList<int>{2, 1, 1, 1, 3, 1}));
    EXPECT_EQ(labels(), (QStringList{kHijack, kInbound, "Static IP", "Test Domain", "TTL", kRule, kEcs, kMode,
                                     "Server"}));
    auto* tips = row(kInbound)->findChild<QToolButton*>("tipsButton");
    ASSERT_NE(tips, nullptr);
    EXPECT_TRUE(tips->toolTip().endsWith("[3067,4067]")) << tips->toolTip().toStdString();
    EXPECT_EQ(valueOf(kMode), "FakeIP");
    // These three rows depend on the take-over switch and are active while it is on; the loop
    // after the flip checks the same three the other way.
    for (const QString& label : {kRule, kEcs, kMode})
        EXPECT_TRUE(active(label)) << label.toStdString();
    harness.grabBoth(QStringLiteral("group_dns"));

    flip(kHijack);
    EXPECT_FALSE(settings().tun.hijack_dns);
    EXPECT_TRUE(AppFlags::settingsDirty);
    for (const QString& label : {kRule, kEcs, kMode})
        EXPECT_FALSE(active(label)) << label.toStdString();

    // Changed while the page is open, then the page is reopened, because the layout is compared as
    // built for novice mode. The take-over stays off from the flip above.
    settings().novice = true;
    back();
    open(DnsOptionPages::showDns);
    EXPECT_EQ(rowsPerCard(), (QList<int>{0, 1, 1})) << "an empty first card, the mode, the servers";
    EXPECT_EQ(labels(), (QStringList{kMode, "Server"}));
    EXPECT_TRUE(active(kMode)) << "active in novice mode even without the take-over";
}

TEST_F(DnsOptionPagesTest, TestDomainIsTrimmedCheckedAndSavedAtOnce)
{
    open(DnsOptionPages::showDns);
    clickRow("Test Domain");
    ASSERT_EQ(topName(), "showTextInputDialog");
    // An IP address is not accepted as a test domain. The alert opens above the input dialog, so
    // closing it must uncover the input again.
    answerDialog("192.0.2.7");
    EXPECT_EQ(topName(), "showAlertDialog");
    EXPECT_TRUE(dialogTexts().contains("Invalid Domain"));
    test::click(topDialog()->findChild<QPushButton*>("okButton"));
    settle();
    ASSERT_EQ(topName(), "showTextInputDialog") << "the input stays open";
    // Trimming leaves nothing, and the dialog stays without an alert, unlike the address before
    // it.
    answerDialog("   ");
    ASSERT_EQ(topName(), "showTextInputDialog") << "an empty text is refused without a word";
    // The surrounding spaces must be gone from the setting, the row and the file alike.
    answerDialog("  probe.example.org ");
    EXPECT_EQ(topName(), "GroupScreen:dns");
    EXPECT_EQ(settings().dns.test_domain, "probe.example.org");
    EXPECT_EQ(valueOf("Test Domain"), "probe.example.org");
    EXPECT_TRUE(AppFlags::settingsDirty);
    // The page is still open here, so the save does not wait for it to close; the file may take a
    // moment to appear.
    ASSERT_TRUE(test::waitUntil([] { return !savedDns().is_null(); }));
    EXPECT_EQ(savedDns()["test_domain"], "probe.example.org");
}

TEST_F(DnsOptionPagesTest, TtlIsClampedAndSavedAndTheResolveModeFlagsOnlyAChange)
{
    open(DnsOptionPages::showDns);
    EXPECT_EQ(valueOf("TTL"), "12 h");
    struct Case {
        QString number;
        QString unit;
        qint64 stored;
        bool saved;
    };
    // The order matters, as each case starts from the value stored by the one before. 2 seconds is
    // raised to 5; 500 days is cut to 365, which is 31536000 seconds; picking 365 days then equals
    // what is stored and saves nothing; 30 minutes is 1800 seconds and inside the range.
    const QList<Case> cases{
        {"2", "s(Seconds)", 5, true},
        {"500", "d(Days)", 365 * 86400, true},
        {"365", "d(Days)", 365 * 86400, false},
        {"30", "m(Minutes)", 1800, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE((c.number + c.unit).toStdString());
        AppFlags::settingsDirty = false;
        // Without removing the file, the output of an earlier case would pass for a save made by
        // this one.
        QFile::remove(PathUtils::settingFilePath());
        pickInterval("TTL", c.number, c.unit);
        EXPECT_EQ(settings().dns.ttl, c.stored);
        EXPECT_EQ(AppFlags::settingsDirty, c.saved);
        if (c.saved) {
            ASSERT_TRUE(test::waitUntil([] { return !savedDns().is_null(); }));
            EXPECT_EQ(savedDns()["ttl"], c.stored);
        } else {
            // Absence cannot be waited for, so a late write gets 50 milliseconds to show up before
            // the file is expected to be missing.
            test::spin(50);
            EXPECT_TRUE(savedDns().is_null()) << "an unchanged pick does not save";
        }
    }

    AppFlags::settingsDirty = false;
    // Picks the mode already shown, so the flag cleared just before has to stay clear; only the
    // next pick differs.
    pickChoice(kMode, "FakeIP");
    EXPECT_FALSE(AppFlags::settingsDirty) << "the mode already stored";
    pickChoice(kMode, "Current Selected");
    EXPECT_EQ(settings().dns.proxy_resolve_mode, SettingConfigItemDNSProxyResolveMode::proxy);
    EXPECT_TRUE(AppFlags::settingsDirty);
    EXPECT_EQ(valueOf(kMode), "Current Selected");
}

TEST_F(DnsOptionPagesTest, ServerPageSummarisesFillsAndResetsTheLists)
{
    // Only the direct list is given an entry. It must be kept as it is, while the proxy list, left
    // empty, is filled with defaults.
    settings().dns.direct_addresses = {QStringLiteral("udp://192.0.2.53")};
    open(DnsOptionPages::showDns);
    clickRow("Server");
    ASSERT_EQ(topName(), "GroupScreen:server");
    EXPECT_EQ(rowsPerCard(), (QList<int>{4, 1, 2}));
    EXPECT_EQ(valueOf(kProxy), "https://1.1.1.1/dns-query...") << "the first built-in server and more";
    EXPECT_EQ(valueOf(kDirect), "udp://192.0.2.53") << "one server alone";
    EXPECT_EQ(settings().dns.proxy_addresses.size(), 3) << "an empty list is filled when shown";
    EXPECT_FALSE(AppFlags::settingsDirty) << "the fill is no change of the user's";
    harness.grabBoth(QStringLiteral("group_server"));

    // The reset chooses its servers by region, and the mixed-case code is accepted. The user's own
    // direct server no longer leads the list, whose summary changes from one address to
    // "local...".
    settings().region_code = QStringLiteral("Cn");
    clickRow("Reset Server");
    EXPECT_TRUE(AppFlags::settingsDirty);
    EXPECT_EQ(valueOf(kDirect), "local...");
    // The region's server is expected in these three lists; the proxy list is not part of the
    // check.
    for (const QStringList* list : {&settings().dns.resolver_addresses, &settings().dns.outbound_addresses,
                                    &settings().dns.direct_addresses})
        EXPECT_TRUE(list->contains("udp://223.6.6.6")) << list->join(',').toStdString();

    // With the take-over off, the direct and proxy rows are disabled while the proxy-server row
    // stays active. The page is reopened so that it is built from the new setting.
    settings().tun.hijack_dns = false;
    back();
    open(DnsOptionPages::onTapDNSServer);
    EXPECT_TRUE(active(kOutbound));
    EXPECT_FALSE(active(kDirect));
    EXPECT_FALSE(active(kProxy));
    settings().novice = true;
    back();
    open(DnsOptionPages::onTapDNSServer);
    EXPECT_EQ(row(kOutbound), nullptr) << "no proxy-server row in novice mode";
    // Novice mode lifts the dependence on the take-over, which is still off here, so both rows are
    // active again.
    EXPECT_TRUE(active(kDirect));
    EXPECT_TRUE(active(kProxy));

    clickRow("Auto Setup Server");
    EXPECT_EQ(topName(), "DnsAutoSetupScreen");
}

TEST_F(DnsOptionPagesTest, PickerGetsItsListAndChangesItInPlace)
{
    // One own server is addressed by name and the other by IP, which is the difference the
    // resolver list decides on.
    settings().dns.list = {{QStringLiteral("Own"), QStringLiteral("tls://dns.own.example")},
                           {QStringLiteral("Own IP"), QStringLiteral("udp://192.0.2.9")}};
    open(DnsOptionPages::onTapDNSServer);
    clickRow(kResolver);
    ASSERT_EQ(topName(), "DnsSettingsScreen");
    ASSERT_TRUE(picker);
    EXPECT_EQ(picker->args.title, kResolver);
    EXPECT_EQ(picker->args.maxCount, 10);
    // A copy, so the later comparison still has the list as it was before the picker changes it in
    // place.
    const QStringList resolver = settings().dns.resolver_addresses;
    EXPECT_EQ(picker->args.selectedUrls, QSet<QString>(resolver.begin(), resolver.end()));
    // Refers into the picker's arguments and so may be used only while that picker is open. The
    // resolver list blocks servers addressed by host name, which would themselves need resolving
    // first.
    const QSet<QString>& fixed = picker->args.disabledUrls;
    EXPECT_TRUE(fixed.contains("tls://dns.own.example"));
    EXPECT_TRUE(fixed.contains("https://dns.google/dns-query"));
    for (const char* free :
         {"local", "dhcp://auto", "udp://192.0.2.9", "udp://8.8.8.8", "udp://[2001:4860:4860::8888]"})
        EXPECT_FALSE(fixed.contains(free)) << free;
    for (const DnsServerEntry& entry : BuiltinDnsServers::all()) {
        const bool byName = !NetworkUtils::isIpv4(QUrl(entry.url).host()) &&
                            !NetworkUtils::isIpv6(QUrl(entry.url).host()) &&
                            QUrl(entry.url).host().contains('.');
        EXPECT_EQ(fixed.contains(entry.url), byName) << entry.url.toStdString();
    }

    // Called as a tap would: true appends the address at the end of the stored list, false takes
    // it out, both before the picker closes.
    picker->args.onChanged("udp://192.0.2.9", true);
    EXPECT_EQ(settings().dns.resolver_addresses, resolver + QStringList{"udp://192.0.2.9"});
    EXPECT_TRUE(AppFlags::settingsDirty);
    picker->args.onChanged("local", false);
    EXPECT_FALSE(settings().dns.resolver_addresses.contains("local"));
    back();
    // The row is compared with the first entry now stored, since the removal may have changed
    // which one leads.
    EXPECT_EQ(valueOf(kResolver), settings().dns.resolver_addresses.first() + "...");

    clickRow(kProxy);
    ASSERT_TRUE(picker);
    EXPECT_TRUE(picker->args.disabledUrls.isEmpty()) << "only the resolver list has fixed servers";
    // The server refused for the resolver list is accepted here, and lands at the end.
    picker->args.onChanged("tls://dns.own.example", true);
    EXPECT_EQ(settings().dns.proxy_addresses.last(), "tls://dns.own.example");
}

TEST_F(DnsOptionPagesTest, StaticIpEditorCleansOnlyAChangedMap)
{
    // A reference into the settings, so the checks after each visit to the editor see the current
    // map.
    SettingConfigItemDNS::StaticIps& ips = settings().dns.static_ips;
    // Holds one value that is a network range and one key that is not a domain. Both would be
    // dropped by the filter, so their survival shows that it did not run.
    ips = {{"keep.example.com", {"192.0.2.1", "10.0.0.0/8"}}, {"word", {"192.0.2.2"}}};
    open(DnsOptionPages::onTapDNSStaticIP);
    ASSERT_EQ(topName(), "GroupScreen:staticIP");
    flip("Enable");
    EXPECT_TRUE(settings().dns.enable_static_ip);
    harness.grabBoth(QStringLiteral("group_static_ip"));

    // The Enable switch has already raised the flag; it is cleared so that the unchanged visit can
    // be judged alone.
    AppFlags::settingsDirty = false;
    clickRow("Static IP");
    ASSERT_EQ(topName(), "MapStringAndListAddScreen");
    back();
    EXPECT_EQ(ips.size(), 2) << "nothing changed, so nothing is cleaned";
    EXPECT_EQ(ips[0].second, (QStringList{"192.0.2.1", "10.0.0.0/8"}));
    EXPECT_FALSE(AppFlags::settingsDirty);

    clickRow("Static IP");
    tapHeaderButton("addButton");
    answerDialog("new.example.org");
    // The new key comes third, after the two existing ones, so its row is 2.
    tapEntry(2);
    ASSERT_EQ(topName(), "ListAddScreen:new.example.org");
    // An IPv6 address, a host name and an IPv4 address: only the two addresses remain afterwards,
    // in the order they were added.
    for (const char* value : {"2001:db8::1", "host.example.org", "198.51.100.4"}) {
        tapHeaderButton("addButton");
        answerDialog(value);
    }
    // Returns from the value list to the map, where one more key is added before the map itself is
    // left.
    back();
    tapHeaderButton("addButton");
    // An IP address as a key counts as no domain, just like "word".
    answerDialog("192.0.2.200");
    back();
    ASSERT_EQ(topName(), "GroupScreen:staticIP");
    ASSERT_EQ(ips.size(), 2) << "keys that are not domains are dropped";
    // The change was made under other keys, yet the range is gone from this one too: once anything
    // differs, the whole map is filtered.
    EXPECT_EQ(ips[0], (std::pair<QString, QStringList>{"keep.example.com", {"192.0.2.1"}}));
    EXPECT_EQ(ips[1], (std::pair<QString, QStringList>{"new.example.org", {"2001:db8::1", "198.51.100.4"}}));
    EXPECT_TRUE(AppFlags::settingsDirty);
}

}  // namespace

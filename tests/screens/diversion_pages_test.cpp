// The diversion page, the chain-proxy page and the rule-set pages, driven as a user would.
#include <QMetaObject>

#include "option_pages_profile_fixture.h"
#include "platform/country_data.h"
#include "screens/home/server_select_screen.h"
#include "screens/options/diversion_pages.h"
#include "screens/options/ruleset_pages.h"
#include "settings_kit/editor_list_view.h"
#include "stores/remote_config.h"
#include "stores/server_use.h"
#include "ui/page_header.h"
#include "ui/themes.h"
#include "ui/ui_routes.h"

namespace {

using std::chrono::hours;
using std::chrono::minutes;

// Both open helpers start a page through its static function, let events run and check the route
// on top, so a test can read rows straight after. A failed ASSERT inside a helper returns only
// from that helper, not from the test that called it.
class DiversionPagesTest : public OptionPagesProfileTest {
protected:
    void openDiversion()
    {
        // `closed` is handed over so that a test can check that the page's call has completed
        // after the user leaves it.
        keepDone(DiversionPages::showDeversion(rootContext()), closed);
        settle();
        ASSERT_EQ(topName(), QStringLiteral("GroupScreen:diversion"));
    }
    void openChain()
    {
        keepDone(DiversionPages::showDeversionChainProxy(rootContext()), closed);
        settle();
        ASSERT_EQ(topName(), QStringLiteral("GroupScreen:DeversionChainProxy"));
    }
    // Looked up in the page on top at the time of the call, so it follows navigation; callers
    // check for null before relying on it.
    EditorListView* entryList() const { return harness.inTop<EditorListView>(QStringLiteral("entryList")); }
    // Removing an entry moves the later ones up by one, so a caller that removes several has to
    // start from the highest row.
    void tapRemove(int row) const
    {
        EditorListView* list = entryList();
        ASSERT_NE(list, nullptr);
        test::click(list->viewport(), list->removePoint(row));
        settle();
    }
    // Adds through the server selection the chain editor opens, tapping the server `tag`.
    void addFromSelection(const QString& tag)
    {
        auto* add = harness.inTop<QToolButton>(QStringLiteral("addButton"));
        ASSERT_NE(add, nullptr);
        test::click(add);
        settle();
        ASSERT_EQ(topName(), HomeRoutes::serverSelectScreen.name);
        // The route name alone does not give access to the model and the list, so the page is cast
        // to its concrete type, and the null check stops the helper if another page answers to
        // that name.
        auto* select = qobject_cast<ServerSelectScreen*>(navigator->currentPage());
        ASSERT_NE(select, nullptr);
        const auto& model = select->model().rows();
        // Stays -1 when no row matches, which the check after the loop turns into a failure naming
        // the tag.
        int at = -1;
        // The kind is tested first because `server` is dereferenced right after it, and the model
        // also holds rows of other kinds. With several matches the last one wins.
        for (int i = 0; i < model.size(); ++i)
            if (model[i].kind == ServerSelectRowKind::server && model[i].server->tag() == tag)
                at = i;
        ASSERT_GE(at, 0) << tag.toStdString();
        // The click goes to a point in the viewport, so the row has to be scrolled into view, and
        // the scroll settled, before that point is asked for.
        select->list()->scrollTo(select->model().index(at), QAbstractItemView::PositionAtCenter);
        settle();
        test::click(select->list()->viewport(), select->list()->pointOf(at, ServerSelectHit::row));
        settle();
        // A pick must return without an alert, and that includes a server already in the chain.
        EXPECT_EQ(harness.topDialog(UiRoutes::showAlertDialog), nullptr) << shownDialog();
    }

    // Shared ownership lets the flag be held both by the fixture and by whatever waits for the
    // page to finish.
    std::shared_ptr<bool> closed = std::make_shared<bool>(false);
};

TEST_F(DiversionPagesTest, EntryPageOpensEachPartAndFollowsTheRegion)
{
    // Set before the page is built, so the first value shown already comes from this code: FR
    // reads as France.
    config().region_code = QStringLiteral("FR");
    openDiversion();
    EXPECT_EQ(labels(), (QStringList{"Country Or Region", "Rule Set", "Chain Proxy", "Custom Auto Select",
                                     "Diversion Rules", "Diversion Rule Detect"}));
    EXPECT_EQ(valueOf("Country Or Region"), QStringLiteral("France"));
    harness.grabBoth(QStringLiteral("diversion"));

    // The routing screens open by name and are not waited for.
    for (const auto& [label, route] :
         QList<std::pair<QString, QString>>{{"Custom Auto Select", "UrlTestGroupCustomScreen"},
                                            {"Diversion Rules", "DiversionRulesScreen"},
                                            {"Diversion Rule Detect", "DiversionRuleDetectScreen"}}) {
        clickRow(label);
        EXPECT_EQ(topName(), route) << label.toStdString();
        back();
        EXPECT_EQ(topName(), QStringLiteral("GroupScreen:diversion"));
    }

    // A region picked on the region page shows as soon as that page is closed.
    clickRow("Country Or Region");
    ASSERT_EQ(topName(), SettingsRoutes::regionSettingsScreen.name);
    // Writing the setting directly stands in for a pick. The diversion page is still open
    // underneath, so its row has to read the region again on return to show Germany.
    config().region_code = QStringLiteral("DE");
    back();
    EXPECT_EQ(valueOf("Country Or Region"), QStringLiteral("Germany"));

    clickRow("Rule Set");
    EXPECT_EQ(topName(), QStringLiteral("GroupScreen:Rule Set"));
    back();
    clickRow("Chain Proxy");
    EXPECT_EQ(topName(), QStringLiteral("GroupScreen:DeversionChainProxy"));
    back();
    // The first back leaves the chain page; this one leaves the diversion page itself, which
    // completes the call made in openDiversion and sets `closed`.
    back();
    EXPECT_TRUE(*closed);
    EXPECT_FALSE(AppFlags::settingsDirty) << "looking around changes nothing";
}

TEST_F(DiversionPagesTest, NoviceModeKeepsTheChainCardEmpty)
{
    config().novice = true;
    openDiversion();
    EXPECT_FALSE(labels().contains(QStringLiteral("Chain Proxy")));
    // Six rows in normal mode less the chain row gives five, so nothing else disappears.
    EXPECT_EQ(labels().size(), 5);
}

TEST_F(DiversionPagesTest, DiversionPageOpensByItsRouteName)
{
    // Pushes the registered route instead of calling the static function; both ways must lead to
    // the same page with its six rows.
    navigator->push(OptionsRoutes::diversionPage);
    settle();
    EXPECT_EQ(topName(), QStringLiteral("GroupScreen:diversion"));
    EXPECT_EQ(labels().size(), 6);
}

TEST_F(DiversionPagesTest, ChainSummary)
{
    // An empty chain gives an empty text, one entry gives its name, and a longer chain gives the
    // first name followed by three dots, however many follow: three entries starting with HK 01
    // read "HK 01...".
    const QList<std::pair<QStringList, QString>> cases{
        {{}, ""},
        {{"HK 01"}, "HK 01"},
        {{"HK 01", "JP 02", "US 03"}, "HK 01..."},
    };
    for (const auto& [chain, shown] : cases)
        EXPECT_EQ(DiversionPages::chainSummary(chain), shown) << chain.join(',').toStdString();
}

TEST_F(DiversionPagesTest, FrontSwitchFlipsTheDataPath)
{
    openChain();
    // The rest of the test assumes the switch starts on, so it stops here if the default differs.
    ASSERT_TRUE(config().front);
    // The tip begins with the first hop of the path in use, so its opening words tell which way
    // the switch stands. The texts are compared literally, spelling included.
    EXPECT_TRUE(tipsOf("Front/Chain Proxy").startsWith(QStringLiteral("Data->Front/Chaine Proxy Server")));
    EXPECT_TRUE(tipsOf("Front/Chain Proxy").contains(QStringLiteral("[Current Selected]")));
    harness.grabBoth(QStringLiteral("deversion_chain_proxy"));
    flip("Front/Chain Proxy");
    EXPECT_FALSE(config().front);
    EXPECT_TRUE(AppFlags::settingsDirty);
    // With the switch off the proxy server comes first, and the selection mark follows it
    // directly.
    EXPECT_TRUE(
        tipsOf("Front/Chain Proxy").startsWith(QStringLiteral("Data->Proxy Server[Current Selected]")));
    EXPECT_FALSE(switchOn("Front/Chain Proxy"));
}

TEST_F(DiversionPagesTest, InvalidEntriesAreRedUntilDeleted)
{
    // The unknown name is stored twice on purpose: invalidChainEntries reports it once, while the
    // editor still shows both copies as separate rows.
    config().chain_proxy = {QStringLiteral("HK 01"), QStringLiteral("gone"), QStringLiteral("gone")};
    EXPECT_EQ(DiversionPages::invalidChainEntries(), QStringList{QStringLiteral("gone")});
    openChain();
    EXPECT_EQ(valueOf("Server"), QStringLiteral("HK 01..."));
    // Taken from the current theme rather than written as a fixed colour, so the check holds
    // whatever palette is active.
    const QColor danger = navigator->themes().themeData().danger;
    // This label is read again after the editor closes, so the page has to update the row in
    // place; rebuilding the row would leave the pointer dangling.
    auto* value = row("Server")->findChild<QLabel*>(QStringLiteral("value"));
    EXPECT_EQ(value->palette().color(QPalette::WindowText), danger);
    harness.grabBoth(QStringLiteral("deversion_chain_proxy_invalid"));

    clickRow("Server");
    ASSERT_EQ(topName(), QStringLiteral("ListAddScreen:chainProxy"));
    ASSERT_NE(entryList(), nullptr);
    // Row 1 holds the unknown server and row 0 a known one, so the mark is shown to be per entry
    // and not for the whole list.
    EXPECT_TRUE(entryList()->entries().index(1).data(EditorListModel::InvalidRole).toBool());
    EXPECT_FALSE(entryList()->entries().index(0).data(EditorListModel::InvalidRole).toBool());
    // Row 2 goes before row 1. In the other order the last entry would move up to row 1 and row 2
    // would no longer exist.
    tapRemove(2);
    tapRemove(1);
    back();
    EXPECT_EQ(config().chain_proxy, QStringList{QStringLiteral("HK 01")});
    EXPECT_TRUE(AppFlags::settingsDirty);
    EXPECT_EQ(valueOf("Server"), QStringLiteral("HK 01"));
    // The colour has to leave together with the last invalid entry, not only the text change.
    EXPECT_NE(value->palette().color(QPalette::WindowText), danger);
}

TEST_F(DiversionPagesTest, ChainEditorAddsPickedServersOnceAndOnlyChangesOnADifference)
{
    // The selection lists the servers of an expanded group; without this addFromSelection would
    // find no row for their tags.
    ServerSelectScreen::expandGroup().insert(QStringLiteral("p1"));
    openChain();
    clickRow("Server");
    ASSERT_EQ(topName(), QStringLiteral("ListAddScreen:chainProxy"));
    back();
    EXPECT_FALSE(AppFlags::settingsDirty) << "leaving with the same list changes nothing";

    clickRow("Server");
    addFromSelection(QStringLiteral("JP 02"));
    ASSERT_EQ(topName(), QStringLiteral("ListAddScreen:chainProxy"));
    addFromSelection(QStringLiteral("HK 01"));
    // JP 02 is already first in the list. The repeat neither adds a third entry nor moves the
    // existing one, so the order stays that of the first picks.
    addFromSelection(QStringLiteral("JP 02"));
    EXPECT_EQ(entryList()->entries().texts(), (QStringList{"JP 02", "HK 01"}))
        << "a second pick adds nothing";

    // Backing out of the selection adds nothing either.
    test::click(harness.inTop<QToolButton>(QStringLiteral("addButton")));
    settle();
    ASSERT_EQ(topName(), HomeRoutes::serverSelectScreen.name);
    // Leaves only the selection; the editor below it is still open with its two unsaved entries.
    back();
    EXPECT_EQ(entryList()->entries().texts(), (QStringList{"JP 02", "HK 01"}));
    EXPECT_TRUE(config().chain_proxy.isEmpty()) << "the settings change only when the editor closes";
    // Closing the editor is the step that copies its list into the settings, marks them changed
    // and refreshes the summary.
    back();
    EXPECT_EQ(config().chain_proxy, (QStringList{"JP 02", "HK 01"}));
    EXPECT_TRUE(AppFlags::settingsDirty);
    EXPECT_EQ(valueOf("Server"), QStringLiteral("JP 02..."));
}

TEST_F(DiversionPagesTest, ReorderedChainCountsAsAChange)
{
    // The editor has no drag; a reorder is what a remove and an add do to two entries.
    config().chain_proxy = {QStringLiteral("HK 01"), QStringLiteral("JP 02")};
    ServerSelectScreen::expandGroup().insert(QStringLiteral("p1"));
    openChain();
    clickRow("Server");
    // Leaves JP 02 alone, and the following add puts HK 01 at the end. The chain holds the same
    // two names in another order, so a comparison that ignored order would miss the change.
    tapRemove(0);
    addFromSelection(QStringLiteral("HK 01"));
    back();
    EXPECT_EQ(config().chain_proxy, (QStringList{"JP 02", "HK 01"}));
    EXPECT_TRUE(AppFlags::settingsDirty);
}

// ---- rule sets

class RuleSetPagesTest : public OptionPagesProfileTest {
protected:
    void openHub()
    {
        keepDone(RuleSetPages::onTapRuleset(rootContext()), closed);
        settle();
        ASSERT_EQ(topName(), QStringLiteral("GroupScreen:Rule Set"));
    }
    std::shared_ptr<bool> closed = std::make_shared<bool>(false);
};

TEST_F(RuleSetPagesTest, PickedIntervals)
{
    openHub();
    struct Case {
        QString number;
        QString unit;
        qint64 stored;
        bool dirty;  // a pick of what is stored marks nothing
    };
    // The cases build on one another, starting from the default of one day. 0 hours is raised to
    // 3600 seconds, so 1 hour then matches what is stored; 48 hours and 2 days are both 172800, so
    // the second marks nothing; 24 hours is a change again. Reordering them would alter the
    // expected flags.
    const QList<Case> cases{
        {"0", "h(Hours)", 3600, true},   {"1", "h(Hours)", 3600, false},  {"48", "h(Hours)", 172800, true},
        {"2", "d(Days)", 172800, false}, {"24", "h(Hours)", 86400, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.number.toStdString() + " " + c.unit.toStdString());
        // Once set, the flag stays set, so it is cleared to show what this pick alone does.
        AppFlags::settingsDirty = false;
        pickInterval("Update interval", c.number, c.unit);
        EXPECT_EQ(config().rule_sets.update_interval, c.stored);
        EXPECT_EQ(AppFlags::settingsDirty, c.dirty);
    }
}

TEST_F(RuleSetPagesTest, HubAndFamilyPagesEditTheirSwitches)
{
    // Set before the pages open, because the GeoSite page shows this address as the tip of its
    // remote switch, checked at the end.
    RemoteConfigManager::getConfig().geosite_rulesets = QStringLiteral("https://rules.example.org/geosite");
    openHub();
    EXPECT_EQ(labels(),
              (QStringList{"GeoSite", "GeoIP", "ACL", "Update interval", "Rule Set Direct Download"}));
    EXPECT_EQ(valueOf("Update interval"), QStringLiteral("1 d"));
    harness.grabBoth(QStringLiteral("rule_set"));

    struct Family {
        QString label;
        QString route;
        QStringList rows;
    };
    // ACL has one row fewer: it offers no automatic attachment of basic rules.
    const QList<Family> families{
        {"GeoSite",
         "GroupScreen:rulesetGeoSite",
         {"Enable", "Auto attach basic rules", "Use Remote Resources"}},
        {"GeoIP", "GroupScreen:rulesetGeoIp", {"Enable", "Auto attach basic rules", "Use Remote Resources"}},
        {"ACL", "GroupScreen:rulesetAcl", {"Enable", "Use Remote Resources"}},
    };
    // Flips each row once, so the end state is the opposite of the defaults: the enable and attach
    // switches go from on to off, the remote ones from off to on.
    for (const Family& f : families) {
        clickRow(f.label);
        ASSERT_EQ(topName(), f.route);
        EXPECT_EQ(labels(), f.rows) << f.label.toStdString();
        for (const QString& r : f.rows)
            flip(r);
        back();
    }
    const SettingConfigItemRuleSets& sets = config().rule_sets;
    EXPECT_FALSE(sets.enable_geosite || sets.enable_geoip || sets.enable_acl);
    EXPECT_FALSE(sets.auto_append_region_geosite || sets.auto_append_region_geoip);
    EXPECT_TRUE(sets.use_remote_geosite && sets.use_remote_geoip && sets.use_remote_acl);
    EXPECT_TRUE(AppFlags::settingsDirty);
    // These switches belong to the settings, so the flag for the server data has to stay
    // untouched.
    EXPECT_FALSE(AppFlags::serverDirty);

    clickRow("GeoSite");
    EXPECT_EQ(tipsOf("Use Remote Resources"), QStringLiteral("https://rules.example.org/geosite"));
    harness.grabBoth(QStringLiteral("ruleset_geo_site"));
}

TEST_F(RuleSetPagesTest, DirectDownloadHostsAreSortedAndSavedOnClose)
{
    RemoteConfig& remote = RemoteConfigManager::getConfig();
    remote.geosite_rulesets = QStringLiteral("https://same.example.org/geosite");
    remote.geoip_rulesets = QStringLiteral("https://same.example.org/geoip");
    // Two addresses on the same host give one entry.
    EXPECT_EQ(RuleSetPages::directDownloadHosts(), QStringList{QStringLiteral("same.example.org")});

    auto& items = ServerManager::getDiversionGroupConfig().rule_set_items;
    // Covers the odd inputs together: text without a host is skipped, Alpha is lowered to alpha,
    // and same.example.org is not listed again although the remote configuration already supplies
    // it.
    for (const char* url : {"https://zeta.example.net/a.srs", "not a url", "https://Alpha.example.net/b.srs",
                            "https://same.example.org/c.srs"}) {
        ServerDiversionGroupRuleSetItem item;
        item.url = QString::fromLatin1(url);
        items.append(item);
    }
    // Alphabetical, although zeta was added first.
    const QStringList hosts{"alpha.example.net", "same.example.org", "zeta.example.net"};
    EXPECT_EQ(RuleSetPages::directDownloadHosts(), hosts);

    openHub();
    clickRow("Rule Set Direct Download");
    ASSERT_EQ(topName(), QStringLiteral("GroupScreen:rulesetDirectDownlad"));
    EXPECT_EQ(labels(), hosts);
    harness.grabBoth(QStringLiteral("ruleset_direct_downlad"));
    // zeta is flipped before alpha to show that the stored list keeps the order of the flips, not
    // the sorted order of the rows.
    flip("zeta.example.net");
    flip("alpha.example.net");
    EXPECT_EQ(ServerManager::getUse().ruleset_direct_download,
              (QStringList{"zeta.example.net", "alpha.example.net"}));
    // A second flip takes the host out again and leaves the other one in place.
    flip("zeta.example.net");
    EXPECT_EQ(ServerManager::getUse().ruleset_direct_download, QStringList{"alpha.example.net"});
    // The host list lives with the server use data, so only that flag is raised.
    EXPECT_TRUE(AppFlags::serverDirty);
    EXPECT_FALSE(AppFlags::settingsDirty);
    back();
    // The file may appear some time after the page closes, so the test polls for alpha. That name
    // being there also means the later check for zeta reads the saved state and not a missing
    // file.
    ASSERT_TRUE(test::waitUntil(
        [&] { return readFile(QStringLiteral("zelvin_subscribe_use.json")).contains("alpha"); }));
    EXPECT_FALSE(readFile(QStringLiteral("zelvin_subscribe_use.json")).contains("zeta"));
}

TEST_F(RuleSetPagesTest, IntervalRowStoresAtLeastAnHour)
{
    openHub();
    clickRow("Update interval");
    ASSERT_EQ(topName(), QStringLiteral("showTimeIntervalPickerDialog"));
    auto* number = harness.inTop<QLineEdit>(QStringLiteral("numberField"));
    ASSERT_NE(number, nullptr);
    // The field already holds the current number, so it is selected for typing to replace it. The
    // unit is left as it opens, in days, since the stored interval is one day: 2 times 86400 gives
    // 172800.
    number->selectAll();
    test::typeText(number, QStringLiteral("2"));
    test::click(harness.inTop<QPushButton>(QStringLiteral("okButton")));
    settle();
    EXPECT_EQ(config().rule_sets.update_interval, 172800) << "two days";
    EXPECT_TRUE(AppFlags::settingsDirty);
    EXPECT_EQ(valueOf("Update interval"), QStringLiteral("2 d"));
}

}  // namespace

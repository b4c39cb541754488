// The custom automatic-selection groups and the rule detection as a user drives them over the home
// screen; the detection asks the real core service.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <QLineEdit>
#include <QPushButton>

#include <nlohmann/json.hpp>

#include "foundation/app_flags.h"
#include "home_fixture.h"
#include "i18n/locale_settings.h"
#include "i18n/translations.h"
#include "routing_screen_helpers.h"
#include "screens/home/server_select_screen.h"
#include "screens/routing/diversion_rule_detect_screen.h"
#include "screens/routing/diversion_rules_screen.h"
#include "screens/routing/dns_server_list_view.h"
#include "screens/routing/dns_settings_screen.h"
#include "screens/routing/routing_name_list.h"
#include "screens/routing/routing_routes.h"
#include "screens/routing/url_test_group_custom_screen.h"
#include "settings_kit/group_item_creator.h"
#include "settings_kit/group_item_rows.h"
#include "stores/diversion_rules_selection.h"
#include "stores/setting_manager.h"
#include "support/core_schema.h"

namespace {

// These tests push routing pages over the home screen, tap their rows and then check the stores,
// the dirty flags and the files on disk. Before the tests act, the fixture registers the routes
// and loads a profile p1 with three local SOCKS servers, which the pages offer and the tests look
// up by tag. Page changes and file writes are awaited by polling, so waitForTop() comes before
// topPage() is cast to the expected screen. Two tests go on to build the core configuration and
// validate it, and the detection test starts the core itself. The stores are shared static state,
// so tests set the switches they depend on before they open a page.
class RoutingOverviewScreensTest : public HomeFixture {
protected:
    void beforeHome() override
    {
        RoutingRoutes::registerRoutes(routes);
        // The file has to exist before loadServerConfig() below reads it. Two tags contain HK and
        // one JP, so the word HK matches the first and third server but not the second.
        writeFile(QStringLiteral("zelvin_subscribe.json"), R"({"items":[
          {"groupid":"p1","type":"singbox","remark":"one","servers":[
            {"type":"socks","tag":"HK 01","server":"127.0.0.1","server_port":1081},
            {"type":"socks","tag":"JP 02","server":"127.0.0.1","server_port":1082},
            {"type":"socks","tag":"HK 03","server":"127.0.0.1","server_port":1083}]}]})");
        test::run(ServerManager::loadServerConfig());
    }

    QString topName() const { return harness.topName(); }
    // Gives nullptr when there is no route on top. Callers cast the result without a check of
    // their own, and so wait for the page's name first.
    QWidget* topPage() const
    {
        return navigator->topRoute() ? navigator->topRoute()->widget.data() : nullptr;
    }
    // Posted events are drained on each poll, so that a page change still waiting in the queue can
    // take place before the name is compared. The result is false when the time runs out.
    bool waitForTop(const QString& name, int timeoutMs = 5000)
    {
        return test::waitUntil(
            [&] {
                test::drainPostedEvents();
                return topName() == name;
            },
            timeoutMs);
    }

    QString enterName(const QString& name) { return test::enterNameInDialog(harness, name); }

    // The pointer leads into the stored list itself, so it holds only as long as that list is not
    // changed. The tests call this again for each check instead of keeping it.
    static const ProxyUrltest* urltest(const QString& remark)
    {
        for (const ProxyUrltest& g : ServerManager::getCustomGroup()->urltests)
            if (g.remark == remark)
                return &g;
        return nullptr;
    }
};

// Waits until the model has a matching row, brings it to the middle of the list and clicks the
// wanted part of it. The scroll has to come before pointOf(), because the click goes to a point in
// the viewport and a row outside it could not be hit. When no row turns up, row stays -1 and the
// ASSERT ends this helper, though not the calling test.
void tapServerSelectRow(ServerSelectScreen* screen, const std::function<bool(const ServerSelectRow&)>& which,
                        ServerSelectHit part)
{
    int row = -1;
    test::waitUntil([&] {
        test::drainPostedEvents();
        row = screen->model().find(which);
        return row >= 0;
    });
    ASSERT_GE(row, 0);
    screen->list()->scrollTo(screen->model().index(row), QAbstractItemView::PositionAtCenter);
    test::drainPostedEvents();
    test::click(screen->list()->viewport(), screen->list()->pointOf(row, part));
    test::drainPostedEvents();
}

}  // namespace

TEST_F(RoutingOverviewScreensTest, AnAutoSelectGroupOfThreeServersByPickingAndByExpression)
{
    // Puts HK among the search words before the page opens; the selection page later offers it as
    // a candidate row that can be ticked.
    ServerManager::getUse().server_select_search_select = {QStringLiteral("HK")};
    navigator->push(RoutingRoutes::urlTestGroupCustomScreen);
    ASSERT_TRUE(waitForTop(QStringLiteral("UrlTestGroupCustomScreen")));
    auto* screen = qobject_cast<UrlTestGroupCustomScreen*>(topPage());
    // The names are added out of order and in mixed case, so that the sorting checked below has
    // something to do. An empty result from enterName() means that the name was accepted;
    // otherwise it is the error text.
    for (const char* name : {"zeta", "Alpha", "beta"}) {
        test::click(screen->findChild<QWidget*>("addButton"));
        EXPECT_EQ(enterName(QString::fromUtf8(name)), QString());
    }
    test::click(screen->findChild<QWidget*>("addButton"));
    // A refused name leaves the dialog open, which is why the next name is entered without another
    // click on the add button, and why the dialog is cancelled at the end. The second name has 33
    // characters, one over the limit.
    EXPECT_EQ(enterName(QStringLiteral("Alpha")),
              QStringLiteral("Remark already exists, please use another name"));
    EXPECT_EQ(enterName(QString(33, QLatin1Char('a'))), QStringLiteral("Remarks up to 32 characters"));
    topDialog(UiRoutes::showTextInputDialog)->findChild<QPushButton*>("cancelButton")->click();
    test::drainPostedEvents();
    EXPECT_EQ(screen->remarks(), (QStringList{"Alpha", "beta", "zeta"})) << "upper case sorts first";
    EXPECT_FALSE(AppFlags::serverDirty) << "an empty group makes no outbound";
    // The new groups are already on disk at this point, although no rebuild was asked for.
    EXPECT_TRUE(readFile(QStringLiteral("zelvin_subscribe.json")).contains("\"zeta\""));

    // Two servers picked, and the word that matches the third.
    test::click(screen->list()->viewport(), screen->list()->namePoint(0));
    // Row 0 is Alpha after the sorting, so the picks below go into that group.
    ASSERT_TRUE(waitForTop(QStringLiteral("ServerSelectScreen")));
    auto* select = qobject_cast<ServerSelectScreen*>(topPage());
    ASSERT_TRUE(select->multi());
    // The kind is tested before the server is read, so r.server is touched only on server rows.
    const auto server = [](const char* tag) {
        return [tag](const ServerSelectRow& r) {
            return r.kind == ServerSelectRowKind::server && r.server->tag() == QLatin1String(tag);
        };
    };
    // The profile opens with a tap on its title.
    tapServerSelectRow(
        select,
        [](const ServerSelectRow& r) {
            return r.kind == ServerSelectRowKind::groupTitle && r.group->groupid == "p1";
        },
        ServerSelectHit::row);
    tapServerSelectRow(select, server("HK 01"), ServerSelectHit::check);
    tapServerSelectRow(select, server("JP 02"), ServerSelectHit::check);
    tapServerSelectRow(
        select,
        [](const ServerSelectRow& r) {
            return r.kind == ServerSelectRowKind::candidateWord && r.text == "HK";
        },
        ServerSelectHit::check);
    // Done hands the picks back and returns to the group page. Ticked servers end up in tags and
    // ticked words in regexs, so HK 03 is not listed by name even though the word covers it.
    test::click(select->findChild<QWidget*>("doneButton"));
    ASSERT_TRUE(waitForTop(QStringLiteral("UrlTestGroupCustomScreen")));
    ASSERT_TRUE(urltest(QStringLiteral("Alpha")));
    EXPECT_EQ(urltest(QStringLiteral("Alpha"))->tags, (QStringList{"HK 01", "JP 02"}));
    EXPECT_EQ(urltest(QStringLiteral("Alpha"))->regexs, QStringList{"HK"});
    EXPECT_TRUE(AppFlags::serverDirty);
    EXPECT_TRUE(readFile(QStringLiteral("zelvin_subscribe.json")).contains("\"HK 01\""));
    harness.grabBoth(QStringLiteral("url_test_group_custom"));

    // The same servers again, in another order, change nothing.
    AppFlags::serverDirty = false;
    test::click(screen->list()->viewport(), screen->list()->namePoint(0));
    ASSERT_TRUE(waitForTop(QStringLiteral("ServerSelectScreen")));
    select = qobject_cast<ServerSelectScreen*>(topPage());
    // Unticking and ticking HK 01 puts it behind JP 02. The picks are compared as sets, so nothing
    // counts as changed, and the stored order stays HK 01, JP 02.
    tapServerSelectRow(select, server("HK 01"), ServerSelectHit::check);
    tapServerSelectRow(select, server("HK 01"), ServerSelectHit::check);
    test::click(select->findChild<QWidget*>("doneButton"));
    ASSERT_TRUE(waitForTop(QStringLiteral("UrlTestGroupCustomScreen")));
    EXPECT_FALSE(AppFlags::serverDirty);
    EXPECT_EQ(urltest(QStringLiteral("Alpha"))->tags, (QStringList{"HK 01", "JP 02"}));

    // The group is an automatic selection of all three servers in the built configuration.
    buildCoreConfig();
    const auto config = JsonUtils::parse(readFile(QStringLiteral("service_core.json")));
    ASSERT_TRUE(config);
    EXPECT_THAT(test::validateCoreConfig(*config), ::testing::IsEmpty());
    // Stays null when no outbound carries the group's tag, so the comparison below fails and
    // prints the outbounds. The tag is read with an empty default for outbounds that have none.
    Json members;
    for (const Json& outbound : (*config)["outbounds"])
        if (outbound.value("tag", std::string()) == "urltest_out-Alpha")
            members = outbound["outbounds"];
    // The picked servers come first, then those the word adds. HK matches HK 01 and HK 03, but HK
    // 01 is already in the list, so only HK 03 is appended.
    EXPECT_EQ(members, Json::parse(R"(["HK 01","JP 02","HK 03"])")) << (*config)["outbounds"].dump();

    // A delete goes at once, without a question.
    test::click(screen->list()->viewport(), screen->list()->removePoint(2));
    test::drainPostedEvents();
    EXPECT_EQ(screen->remarks(), (QStringList{"Alpha", "beta"}));
    EXPECT_TRUE(AppFlags::serverDirty);
}

TEST_F(RoutingOverviewScreensTest, RuleDetectionAsksTheRealCoreAndKeepsTheDomain)
{
    // Has to be in place before the first check, which starts the service.
    test::installCoreService(PathUtils::exeDir());
    auto custom = ServerManager::getDiversionCustomGroup();
    auto mail = std::make_shared<DiversionRulesGroup>();
    mail->name = QStringLiteral("Mail");
    mail->groupid = QStringLiteral("custom");
    mail->domain_suffix = {QStringLiteral("mail.example.com")};
    custom->groups.append(mail);
    // The choice is tied to the group by the pair of group id and name, here custom and Mail. Both
    // must equal those of the group above, or the rule would have no outbound to lead to.
    auto choice = std::make_shared<DiversionGroupSetting>();
    choice->diversion_groupid = QStringLiteral("custom");
    choice->diversion_name = QStringLiteral("Mail");
    choice->server_groupid = QStringLiteral("direct");
    choice->server_name = QStringLiteral("direct_out");
    ServerManager::getUse().diversion_group.append(choice);
    ServerManager::getCustomGroup()->enableDiversionRules = true;
    SettingManager::getConfig().novice = true;

    navigator->push(RoutingRoutes::diversionRuleDetectScreen);
    ASSERT_TRUE(waitForTop(QStringLiteral("DiversionRuleDetectScreen")));
    auto* screen = qobject_cast<DiversionRuleDetectScreen*>(topPage());
    auto* field = screen->findChild<QLineEdit*>("domainField");
    EXPECT_EQ(field->text(), SettingManager::getConfig().ui.diversion_rule_detect_domain);

    // Not a domain: said, and nothing asked.
    field->clear();
    test::typeText(field, QStringLiteral("localhost"));
    test::click(screen->findChild<QWidget*>("detectButton"));
    ASSERT_TRUE(test::waitUntil([&] { return topDialog(UiRoutes::showAlertDialog) != nullptr; }));
    EXPECT_EQ(topDialog(UiRoutes::showAlertDialog)->findChild<QLabel*>("messageLabel")->text(),
              QStringLiteral("Invalid Domain Name"));
    topDialog(UiRoutes::showAlertDialog)->findChild<QPushButton*>("okButton")->click();
    test::drainPostedEvents();

    // A whole link: the core is started and asked with the text as typed (which no domain rule meets);
    // the host is shown apart.
    field->clear();
    test::typeText(field, QStringLiteral("https://Box.Mail.Example.com/inbox"));
    test::click(screen->findChild<QWidget*>("detectButton"));
    // A rule alone is not enough: the page must also have stopped being busy before its labels are
    // read. The long limit leaves room for the core to start.
    ASSERT_TRUE(test::waitUntil([&] { return !screen->rule().isEmpty() && !screen->busy(); }, 40000))
        << screen->rule().toStdString();
    EXPECT_EQ(screen->queriedDomain(), QStringLiteral("box.mail.example.com"));
    EXPECT_EQ(screen->findChild<QLabel*>("domainValue")->property("colorRole").toString(), "warning");
    EXPECT_EQ(screen->rule(), QStringLiteral("final"));
    EXPECT_TRUE(coreRunning());

    // A second check of the plain host.
    test::drainPostedEvents();
    ASSERT_TRUE(screen->findChild<QWidget*>("detectButton")->isVisible());
    field->clear();
    test::typeText(field, QStringLiteral("box.mail.example.com"));
    test::click(screen->findChild<QWidget*>("detectButton"));
    // This matters for the wait that follows, which looks for a rule that is not empty: a leftover
    // "final" could be taken for the new answer.
    EXPECT_TRUE(screen->rule().isEmpty()) << "the last answer is cleared at once";
    ASSERT_TRUE(test::waitUntil([&] { return !screen->rule().isEmpty() && !screen->busy(); }, 40000));
    EXPECT_EQ(screen->queriedDomain(), QStringLiteral("box.mail.example.com"));
    // The core names the custom group's rule and its outbound; the report says how its rule sets stand.
    EXPECT_EQ(screen->rule(), QStringLiteral("Mail[Custom]"));
    EXPECT_EQ(screen->chain(), QStringLiteral("Direct"));
    EXPECT_FALSE(screen->ruleSetReport().isEmpty());
    test::drainPostedEvents();
    harness.grabBoth(QStringLiteral("diversion_rule_detect"));

    // Leaving keeps the domain that was checked.
    navigator->backFrom(screen);
    ASSERT_TRUE(waitForTop(QStringLiteral("HomeScreen")));
    EXPECT_EQ(SettingManager::getConfig().ui.diversion_rule_detect_domain,
              QStringLiteral("box.mail.example.com"));
}

namespace {

// The row of the overview whose label reads `name` (a card's title is none), as a user finds it;
// -1 when there is none.
int overviewRow(DiversionRulesScreen* screen, const QString& name)
{
    // A card's title can read the same as a row inside it, and findIf() gives one index, so titles
    // are ruled out by their kind.
    return screen->rows().findIf([&](const DiversionRulesRow& r) {
        return r.kind != DiversionRulesRow::Kind::title && r.name == name;
    });
}

// A missing row gives a text of its own instead of an access at index -1, so a failed comparison
// says what was wrong.
QString overviewValue(DiversionRulesScreen* screen, const QString& name)
{
    const int row = overviewRow(screen, name);
    return row < 0 ? QStringLiteral("no row") : screen->rows().row(row).value;
}

// Clicks the row of the overview labelled `name`, where a user would: on the row, or on its part.
void tapOverview(DiversionRulesScreen* screen, const QString& name, int part = RowDelegate::kRowPart)
{
    // The index is looked up anew for each tap, since a flip or a choice can add or remove rows
    // and shift those below.
    const int row = overviewRow(screen, name);
    ASSERT_GE(row, 0) << name.toStdString();
    // Scrolling comes before pointOf(), which gives the point in the viewport as it stands at that
    // moment.
    screen->list()->scrollTo(screen->rows().index(row));
    test::drainPostedEvents();
    test::click(screen->list()->viewport(), screen->list()->pointOf(row, part));
    test::drainPostedEvents();
}

}  // namespace

TEST_F(RoutingOverviewScreensTest, TheOverviewStoresAGroupsOutboundAndTheConfigurationFollows)
{
    // One group has a plain name and the other is named by the address of a rule set, so both ways
    // of labelling a row are covered.
    Json routing = Json::parse(
        R"({"items":[{"groupid":"p1","groups":[{"groupid":"p1","name":"Streaming","domain":["video.example.com"]},
      {"groupid":"p1","name":"https://example.com/rules/ads.srs","domain":["ads.example.com"]}]}]})");
    ServerManager::getDiversionGroupConfig().fromJson(routing);
    ServerManager::getByGroupId(QStringLiteral("p1"))->enableDiversionRules = true;
    // A geosite code is in use here without a diversion choice for it, which sets up the check
    // that it gets no row.
    ServerManager::getUse().geosite = {QStringLiteral("cn")};
    SettingManager::getConfig().novice = false;
    SettingManager::getConfig().rule_sets.disable_isp_diversion_group = false;

    navigator->push(RoutingRoutes::diversionRulesScreen);
    ASSERT_TRUE(waitForTop(QStringLiteral("DiversionRulesScreen")));
    auto* screen = qobject_cast<DiversionRulesScreen*>(topPage());
    test::drainPostedEvents();
    EXPECT_EQ(overviewValue(screen, QStringLiteral("final")), QStringLiteral("Current Selected"));
    // The expected label is derived from the address by the store's own function, so the test does
    // not spell out how a tag is formed.
    const QString adsTag = *ServerDiversionGroupRuleSetItem::getTagFromUrl(
        QUrl(QStringLiteral("https://example.com/rules/ads.srs")));
    EXPECT_GE(overviewRow(screen, adsTag), 0) << "a rule-set address shows as its tag";
    EXPECT_LT(overviewRow(screen, QStringLiteral("cn")), 0) << "a code without a choice has no row";
    EXPECT_GE(overviewRow(screen, QStringLiteral("Custom Diversion Group")), 0);

    // No choice yet: the server selection opens at once; a server of the profile is picked.
    tapOverview(screen, QStringLiteral("Streaming"));
    ASSERT_TRUE(waitForTop(QStringLiteral("ServerSelectScreen")));
    auto* select = qobject_cast<ServerSelectScreen*>(topPage());
    const auto jp = [](const ServerSelectRow& r) {
        return r.kind == ServerSelectRowKind::server && r.server->tag() == "JP 02";
    };
    // Rows are awaited first, because a server missing from a list not yet filled would look just
    // like one in a closed profile.
    test::waitUntil([&] {
        test::drainPostedEvents();
        return select->model().rowCount() > 0;
    });
    // The profile is expanded only when the server is not listed, so one that is already open is
    // left alone.
    if (select->model().find(jp) < 0)
        tapServerSelectRow(
            select,
            [](const ServerSelectRow& r) {
                return r.kind == ServerSelectRowKind::groupTitle && r.group->groupid == "p1";
            },
            ServerSelectHit::expand);
    // A hit on the row itself picks the server here, where the group page's multiple selection
    // used the check mark and the done button.
    tapServerSelectRow(select, jp, ServerSelectHit::row);
    // A server on a local address is warned about first.
    ASSERT_TRUE(test::waitUntil([&] { return topDialog(UiRoutes::showAlertDialog) != nullptr; }));
    topDialog(UiRoutes::showAlertDialog)->findChild<QPushButton*>("okButton")->click();
    ASSERT_TRUE(waitForTop(QStringLiteral("DiversionRulesScreen")));
    test::drainPostedEvents();
    EXPECT_EQ(overviewValue(screen, QStringLiteral("Streaming")), QStringLiteral("JP 02"));
    EXPECT_TRUE(AppFlags::serverDirty);
    // groups[0] is Streaming. The setting is kept and read again after the visit to the DNS page,
    // to see that it gained no server there.
    const auto streaming =
        DiversionRulesSelection::settingOf(*ServerManager::getDiversionGroupByGroupId("p1")->groups[0]);
    ASSERT_TRUE(streaming);
    EXPECT_EQ(streaming->server_groupid, QStringLiteral("p1"));
    EXPECT_EQ(streaming->server_name, QStringLiteral("JP 02"));
    harness.grabBoth(QStringLiteral("diversion_rules"));

    // With a choice, a tap asks whether the rule or the DNS is meant; leaving the DNS page stores nothing.
    tapOverview(screen, QStringLiteral("Streaming"));
    // The sheet has to come to rest before its button is clicked, since a click at a point would
    // miss a button still on the move.
    ASSERT_TRUE(test::waitUntil([&] { return test::sheetAtRest(navigator); }));
    test::click(test::sheetOverlay(navigator)->findChild<QPushButton*>("dnsEntry"));
    ASSERT_TRUE(waitForTop(QStringLiteral("DnsSettingsScreen")));
    navigator->backFrom(topPage());
    ASSERT_TRUE(waitForTop(QStringLiteral("DiversionRulesScreen")));
    EXPECT_TRUE(streaming->dns_servers.isEmpty());

    // Leaving saves the stores; the built configuration routes the group to its server.
    navigator->backFrom(screen);
    ASSERT_TRUE(waitForTop(QStringLiteral("HomeScreen")));
    // The file is polled because the write may finish after the home screen is already on top.
    EXPECT_TRUE(test::waitUntil(
        [&] { return readFile(QStringLiteral("zelvin_subscribe_use.json")).contains("\"Streaming\""); }));
    buildCoreConfig();
    const auto config = JsonUtils::parse(readFile(QStringLiteral("service_core.json")));
    ASSERT_TRUE(config);
    EXPECT_THAT(test::validateCoreConfig(*config), ::testing::IsEmpty());
    bool routed = false;
    // The type test comes first, so rule["outbound"] is read only where it exists and is a string.
    // The domain is searched in the dumped rule, so it counts under whichever key it stands, and
    // one rule must hold both the domain and the outbound.
    for (const Json& rule : (*config)["route"]["rules"])
        routed = routed || (rule.value("outbound", Json()).is_string() && rule["outbound"] == "JP 02" &&
                            rule.dump().find("video.example.com") != std::string::npos);
    EXPECT_TRUE(routed) << (*config)["route"]["rules"].dump(2);
}

// A group with an outbound takes its DNS server from the DNS page as a user ticks it there; the choice
// is stored with the group's rule, which keeps its outbound, and the overview marks the row.
TEST_F(RoutingOverviewScreensTest, TheDnsPickedForAGroupIsStoredWithItsRule)
{
    Json routing = Json::parse(
        R"({"items":[{"groupid":"p1","groups":[{"groupid":"p1","name":"Streaming","domain":["video.example.com"]}]}]})");
    ServerManager::getDiversionGroupConfig().fromJson(routing);
    ServerManager::getByGroupId(QStringLiteral("p1"))->enableDiversionRules = true;
    SettingManager::getConfig().novice = false;
    SettingManager::getConfig().rule_sets.disable_isp_diversion_group = false;
    // Held across the page visits below, so that the same group can be asked for its setting once
    // the DNS has been picked.
    const DiversionRulesGroupPtr group = ServerManager::getDiversionGroupByGroupId("p1")->groups[0];
    // The outbound is set in the store directly, before the page opens. With a choice present, a
    // tap on the row brings up the sheet with the DNS entry instead of the server selection.
    for (const ProxyConfigPtr& server : ServerManager::getByGroupId(QStringLiteral("p1"))->servers)
        if (server->tag() == QLatin1String("JP 02"))
            DiversionRulesSelection::setRuleSelected(*group, *server, false);
    const QString dnsUrl = QStringLiteral("udp://8.8.8.8");

    navigator->push(RoutingRoutes::diversionRulesScreen);
    ASSERT_TRUE(waitForTop(QStringLiteral("DiversionRulesScreen")));
    auto* screen = qobject_cast<DiversionRulesScreen*>(topPage());
    test::drainPostedEvents();
    ASSERT_EQ(overviewValue(screen, QStringLiteral("Streaming")), QStringLiteral("JP 02"));
    // No mark yet, which makes the DNS mark found later the effect of the pick.
    EXPECT_TRUE(screen->rows().row(overviewRow(screen, QStringLiteral("Streaming"))).tips.isEmpty());

    tapOverview(screen, QStringLiteral("Streaming"));
    ASSERT_TRUE(test::waitUntil([&] { return test::sheetAtRest(navigator); }));
    test::click(test::sheetOverlay(navigator)->findChild<QPushButton*>("dnsEntry"));
    ASSERT_TRUE(waitForTop(QStringLiteral("DnsSettingsScreen")));
    auto* dns = qobject_cast<DnsSettingsScreen*>(topPage());
    DnsServerListView* servers = dns->listView();
    // The row is found by its address rather than by a fixed position, so the order of the offered
    // servers does not matter.
    const int at = servers->rows().findIf([&](const DnsServerRow& r) { return r.url == dnsUrl; });
    ASSERT_GE(at, 0);
    servers->scrollTo(servers->model()->index(at, 0));
    test::drainPostedEvents();
    test::click(servers->viewport(), servers->pointOf(dnsUrl, DnsServerRowDelegate::checkPart));
    test::drainPostedEvents();
    // So far this is the page's own selection; the stored setting is read after the page has been
    // left.
    EXPECT_TRUE(dns->selected().contains(dnsUrl));
    navigator->backFrom(dns);
    ASSERT_TRUE(waitForTop(QStringLiteral("DiversionRulesScreen")));
    test::drainPostedEvents();

    // Asked for again after the visit, so that the check sees what is stored now. The DNS goes
    // into the same setting that holds the outbound, so storing one must leave the other as it
    // was.
    const auto stored = DiversionRulesSelection::settingOf(*group);
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->dns_servers, QStringList{dnsUrl});
    EXPECT_EQ(stored->server_name, QStringLiteral("JP 02")) << "the outbound stays";
    EXPECT_EQ(overviewValue(screen, QStringLiteral("Streaming")), QStringLiteral("JP 02"));
    EXPECT_EQ(screen->rows().row(overviewRow(screen, QStringLiteral("Streaming"))).tips,
              QStringLiteral("DNS"));
    harness.grabBoth(QStringLiteral("diversion_rules_dns"));

    // The mark's info icon says what it stands for.
    tapOverview(screen, QStringLiteral("Streaming"), DiversionRulesScreen::kTipsPart);
    ASSERT_TRUE(test::waitUntil([&] { return topDialog(UiRoutes::showAlertDialog) != nullptr; }));
    EXPECT_EQ(topDialog(UiRoutes::showAlertDialog)->findChild<QLabel*>("messageLabel")->text(),
              QStringLiteral("DNS"));
    topDialog(UiRoutes::showAlertDialog)->findChild<QPushButton*>("okButton")->click();
    ASSERT_TRUE(waitForTop(QStringLiteral("DiversionRulesScreen")));

    navigator->backFrom(screen);
    ASSERT_TRUE(waitForTop(QStringLiteral("HomeScreen")));
    EXPECT_TRUE(test::waitUntil(
        [&] { return readFile(QStringLiteral("zelvin_subscribe_use.json")).contains(dnsUrl.toUtf8()); }));
}

// These functions are static and need neither a screen nor the fixture.
TEST(DiversionRuleDetectChain, FirstAndLastOutboundByName)
{
    EXPECT_EQ(DiversionRuleDetectScreen::getChain({}), QString());
    EXPECT_EQ(DiversionRuleDetectScreen::getChain({QStringLiteral("direct_out")}), QStringLiteral("Direct"));
    // Only the two ends of the chain are shown, so HK 01 in the middle is dropped. Internal names
    // such as urltest_out are turned into display names, while server tags stay as they are.
    EXPECT_EQ(DiversionRuleDetectScreen::getChain(
                  {QStringLiteral("urltest_out"), QStringLiteral("HK 01"), QStringLiteral("JP 02")}),
              QStringLiteral("Auto Select -> JP 02"));
    // Order does not count but number does: a doubled "a" differs from a single one, while b, a
    // equals a, b.
    EXPECT_TRUE(UrlTestGroupCustomScreen::differsAsSet({"a", "a"}, {"a"}));
    EXPECT_FALSE(UrlTestGroupCustomScreen::differsAsSet({"b", "a"}, {"a", "b"}));
    EXPECT_TRUE(UrlTestGroupCustomScreen::differsAsSet({"a"}, {"a", "b"}));
}

// The page's own switches show their settings and store each flip, flagging a rebuild only where the
// core is built from the setting; leaving the page writes them to the settings file.
TEST_F(RoutingOverviewScreensTest, TheSwitchesStoreTheirSettingsAndLeavingSavesThem)
{
    // A reference to the live settings, so the checks below see what the page writes without
    // fetching them again.
    SettingConfig& settings = SettingManager::getConfig();
    settings.novice = false;
    // The three switches under test start off, so that one flip must turn each of them on.
    settings.private_direct = false;
    settings.ui_screen.hide_unused_diversion_group = false;
    settings.rule_sets.disable_isp_diversion_group = false;
    AppFlags::settingsDirty = false;

    navigator->push(RoutingRoutes::diversionRulesScreen);
    ASSERT_TRUE(waitForTop(QStringLiteral("DiversionRulesScreen")));
    auto* screen = qobject_cast<DiversionRulesScreen*>(topPage());
    test::drainPostedEvents();
    // Labels come from the translations in use, so rows are found by the same text the page shows.
    const auto texts = LocaleSettings::instance().translations();
    // A row that is not found counts as off.
    const auto shownOn = [&](const QString& name) {
        const int row = overviewRow(screen, name);
        return row >= 0 && screen->rows().row(row).on;
    };

    const QString hide = texts->SettingsScreen.hideUnusedDiversionGroup();
    // This switch has to be tried before private direct: the flag is not cleared in between, so
    // once that one has raised it, its staying down could no longer be checked.
    tapOverview(screen, hide);
    EXPECT_TRUE(settings.ui_screen.hide_unused_diversion_group);
    EXPECT_TRUE(shownOn(hide));
    EXPECT_FALSE(AppFlags::settingsDirty) << "hiding groups only changes the page";

    const QString privateDirect = texts->SettingsScreen.privateDirect();
    tapOverview(screen, privateDirect);
    EXPECT_TRUE(settings.private_direct);
    EXPECT_TRUE(shownOn(privateDirect));
    EXPECT_TRUE(AppFlags::settingsDirty);

    const QString isp = texts->SettingsScreen.disableISPDiversionGroup();
    tapOverview(screen, isp);
    EXPECT_TRUE(settings.rule_sets.disable_isp_diversion_group);
    EXPECT_TRUE(shownOn(isp));
    // The second flip checks the way back to off, and leaves a value on which the saved file must
    // differ from the two other switches.
    tapOverview(screen, hide);
    EXPECT_FALSE(settings.ui_screen.hide_unused_diversion_group);
    EXPECT_FALSE(shownOn(hide));

    navigator->backFrom(screen);
    ASSERT_TRUE(waitForTop(QStringLiteral("HomeScreen")));
    // Declared outside the wait so that the last parsed content can be examined afterwards. A file
    // that cannot be parsed yet, or that still holds the old value, just leads to another poll.
    std::optional<Json> saved;
    EXPECT_TRUE(test::waitUntil([&] {
        saved = JsonUtils::parse(readFile(QStringLiteral("zelvin_setting.json")));
        return saved && saved->value("private_direct", false);
    }));
    ASSERT_TRUE(saved);
    // Each default is the opposite of the expected value, so a missing key fails the check instead
    // of passing for a saved one.
    EXPECT_TRUE((*saved)["rule_sets"].value("disable_isp_diversion_group", false)) << saved->dump(2);
    EXPECT_FALSE((*saved)["ui_screen"].value("hide_unused_diversion_group", true)) << saved->dump(2);
}

// The network check screen as a user drives it over the home screen, with the core service stand-in:
// what the typed text becomes, what is refused before the core is asked, the groups of a run, the copy
// text and the domain kept when the page closes (also in the middle of a run).
#include <gtest/gtest.h>
#include <QClipboard>
#include <QGuiApplication>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QScrollArea>
#include <algorithm>

#include "core/netcheck/net_check_steps.h"
#include "i18n/app_locale.h"
#include "i18n/locale_settings.h"
#include "i18n/translations.h"
#include "net_check_fixture.h"
#include "platform/system_utils.h"

namespace {

// Fixes the surroundings of a run so that its results can be compared as text: a saved domain, one
// DNS server entry and a route table of known content. The tests find widgets by object name and
// read the run's raw groups through the screen.
class NetCheckScreenTest : public NetCheckFixture {
protected:
    void beforeHome() override
    {
        // The base version must still run: it registers the route that openCheck() pushes, and
        // without it the page could not be opened.
        NetCheckFixture::beforeHome();
        SettingManager::getConfig().ui.net_check_domain = QStringLiteral("saved.example.com");
        // The stand-in answers every DNS test itself; nothing leaves the machine.
        NetCheckSteps::setConnectivityServersForTest(
            QList<DnsServerEntry>{{QStringLiteral("Loop"), QStringLiteral("udp://127.0.0.1:53")}});
        // printf with "%s" and "table" prints that one word, so the last step yields a single
        // known row and its whole group can be compared as "Route Table\ntable".
        SystemUtils::setRouteTableToolForTest(QStringLiteral("printf"),
                                              {QStringLiteral("%s"), QStringLiteral("table")});
    }

    // The label carries two things the tests read: its text and its "colorRole" property, which is
    // "warning" when the tested domain is empty or differs from the typed one.
    static QLabel* domainLine(NetCheckScreen* screen)
    {
        return screen->findChild<QLabel*>(QStringLiteral("testedDomainLabel"));
    }

    // True when the first count steps have put their group into the run; an unset entry means that
    // step has given nothing. The count must not go past the number of steps, since it indexes the
    // array directly.
    static bool groupsMade(const NetCheckRunPtr& run, int count)
    {
        for (int i = 0; i < count; ++i)
            if (!run->groups[size_t(i)])
                return false;
        return true;
    }
};

TEST_F(NetCheckScreenTest, TextThatIsNoDomainIsRefusedBeforeTheCoreIsAsked)
{
    NetCheckScreen* screen = openCheck();
    ASSERT_NE(screen, nullptr);
    EXPECT_EQ(screen->findChild<QLineEdit*>(QStringLiteral("domainField"))->text(),
              QStringLiteral("saved.example.com"));
    // With no run yet, the report is just its two head lines, each followed by a blank line. The
    // fixed "linux" ties this check to that platform.
    EXPECT_EQ(screen->copyText(), QStringLiteral("Domain: saved.example.com\n\nOS: linux\n\n"));
    // A property that was never set reads as an empty string, so this holds both for no role and
    // for a role other than "warning".
    EXPECT_NE(domainLine(screen)->property("colorRole").toString(), "warning");

    // An IPv4 address, a text with two colons and a name without a dot must all end in the same
    // message. The passes share one page, so each also shows that a refusal leaves the page
    // usable.
    for (const QString& input :
         {QStringLiteral("192.168.1.1"), QStringLiteral("a:b:c"), QStringLiteral("localhost")}) {
        SCOPED_TRACE(input.toStdString());
        typeAndPress(screen, input);
        ASSERT_TRUE(test::waitUntil([&] { return topDialog(UiRoutes::showAlertDialog) != nullptr; }));
        EXPECT_EQ(topDialog(UiRoutes::showAlertDialog)->findChild<QLabel*>("messageLabel")->text(),
                  QStringLiteral("Invalid Domain Name"));
        // The dialog has to go before the next pass, or its wait would be met at once by the old
        // dialog.
        topDialog(UiRoutes::showAlertDialog)->findChild<QPushButton*>("okButton")->click();
        test::drainPostedEvents();
        // A refusal empties the tested domain, even the saved one that was shown on opening.
        EXPECT_EQ(domainLine(screen)->text(), QStringLiteral("Domain: "));
        EXPECT_EQ(domainLine(screen)->property("colorRole").toString(), "warning");
        EXPECT_TRUE(screen->shownGroups().isEmpty());
    }
    EXPECT_FALSE(coreRunning()) << "no check ran";
    EXPECT_EQ(screen->copyText(), QStringLiteral("Domain: \n\nOS: linux\n\n"));

    navigator->backFrom(screen);
    ASSERT_TRUE(test::waitUntil([&] { return harness.topName() == QStringLiteral("HomeScreen"); }));
    // Read after the page has closed, because closing is when the domain is kept; the empty tested
    // domain must not overwrite the saved one.
    EXPECT_EQ(SettingManager::getConfig().ui.net_check_domain, QStringLiteral("saved.example.com"))
        << "a refused text is not kept";
}

TEST_F(NetCheckScreenTest, ARunShowsEveryGroupAndASecondRunStartsEmpty)
{
    NetCheckScreen* screen = openCheck();
    ASSERT_NE(screen, nullptr);
    auto* copy = screen->findChild<QWidget*>(QStringLiteral("copyButton"));
    // The blanks around the text are dropped but its capitals stay in the target, and without a
    // colon there is no port.
    typeAndPress(screen, QStringLiteral("  Box.Example.com  "));
    EXPECT_EQ(screen->target().domain, QStringLiteral("Box.Example.com"));
    EXPECT_EQ(screen->target().port, std::nullopt);
    // The start is awaited before the end. Waiting for "not running" alone could succeed before
    // the run had begun.
    ASSERT_TRUE(test::waitUntil(
        [&] {
            test::drainPostedEvents();
            return screen->running();
        },
        20000));
    EXPECT_FALSE(copy->isVisible()) << "no copy while a run goes on";
    ASSERT_TRUE(test::waitUntil(
        [&] {
            test::drainPostedEvents();
            return !screen->running();
        },
        60000));
    EXPECT_TRUE(copy->isVisible());
    // Shown in punycode's lower case, so it differs from what was typed.
    EXPECT_EQ(screen->testedDomain(), QStringLiteral("box.example.com"));
    EXPECT_EQ(domainLine(screen)->property("colorRole").toString(), "warning");

    const QStringList groups = screen->shownGroups();
    // The loop below indexes both lists by step, so a wrong size has to stop the test here.
    ASSERT_EQ(groups.size(), kNetCheckStepCount);
    // Titles stand in step order. "DNS Server" occurs twice, so a step is known by its position
    // and not by its title.
    const QStringList titles{"Network Connectivity", "Rule Set", "DNS Server",      "Proxy Server",
                             "DNS Server",           "DNS",      "HTTP Connection", "Route Table"};
    // The line break is part of the match: "DNS" followed by it cannot match a group titled "DNS
    // Server".
    for (int i = 0; i < kNetCheckStepCount; ++i)
        EXPECT_TRUE(groups[i].startsWith(titles[i] + '\n')) << groups[i].toStdString();
    EXPECT_EQ(groups.last(), QStringLiteral("Route Table\ntable"));
    EXPECT_TRUE(screen->findChild<QWidget*>(QStringLiteral("netCheckTail"))->isVisible());

    // The copy icon puts the whole report on the clipboard; the "Domain: " line puts the domain.
    QGuiApplication::clipboard()->clear();
    // The clipboard was emptied just before, so text left from earlier cannot pass for the result
    // of this click.
    test::click(copy);
    EXPECT_EQ(QGuiApplication::clipboard()->text(), screen->copyText());
    // The report writes groups differently from shownGroups(): "Route Table\ntable" there becomes
    // "Route Table:\n  - table\n\n" here.
    EXPECT_TRUE(
        screen->copyText().startsWith("Domain: box.example.com\n\nOS: linux\n\nNetwork Connectivity:\n  - "));
    EXPECT_TRUE(screen->copyText().endsWith("Route Table:\n  - table\n\n"));
    test::click(domainLine(screen));
    EXPECT_EQ(QGuiApplication::clipboard()->text(), QStringLiteral("box.example.com"));

    // Again: the groups go at the press and come back one by one; one route table only.
    typeAndPress(screen, QStringLiteral("box.example.com:8443"));
    EXPECT_TRUE(screen->shownGroups().isEmpty());
    EXPECT_EQ(screen->target().port, 8443);
    // Both conditions are needed: the groups were emptied at the press, so a full count shows that
    // the second run filled them, while "not running" shows that it has ended.
    ASSERT_TRUE(test::waitUntil(
        [&] {
            test::drainPostedEvents();
            return !screen->running() && screen->shownGroups().size() == kNetCheckStepCount;
        },
        60000));
    EXPECT_EQ(screen->shownGroups().last(), QStringLiteral("Route Table\ntable"));
    // The port is not part of the comparison: "box.example.com:8443" is tested as
    // "box.example.com", which counts as unchanged.
    EXPECT_NE(domainLine(screen)->property("colorRole").toString(), "warning");
}

TEST_F(NetCheckScreenTest, EachStepGivesAVerdictInTheUsersLanguageWithItsRawRowsOneTapAway)
{
    NetCheckScreen* screen = openCheck();
    ASSERT_NE(screen, nullptr);
    typeAndPress(screen, QStringLiteral("box.example.com"));
    ASSERT_TRUE(test::waitUntil(
        [&] {
            test::drainPostedEvents();
            return !screen->running() && screen->shownGroups().size() == kNetCheckStepCount;
        },
        60000));

    // Works out the expected verdict from the raw rows, so the test holds whichever steps fail on
    // the machine. One failed row of three gives the partly failed text with 1 and 3. No failure
    // is tested first, so a group without rows counts as passed.
    const auto verdictOf = [](const NetCheckItem& item, const Translations& texts) {
        const auto failed = std::count_if(item.results.begin(), item.results.end(),
                                          [](const ReturnResult<QString>& r) { return r.error.has_value(); });
        if (failed == 0)
            return texts.NetCheckScreen.stepPassed();
        if (failed == item.results.size())
            return texts.NetCheckScreen.stepFailed();
        // The counts are written by the locale of the texts, so they match the digits the page
        // shows in that language.
        const QLocale locale = AppLocaleUtils::toQLocale(texts.locale());
        return texts.NetCheckScreen.stepPartlyFailed(
            {.p = locale.toString(failed), .p1 = locale.toString(item.results.size())});
    };
    const auto groupWidgets = [&] { return screen->findChildren<QWidget*>(QStringLiteral("netCheckGroup")); };
    // Compares each group on the page with the run's group at the same index, in the current
    // language. A failed ASSERT in here leaves only this lambda, and the test goes on.
    const auto checkVerdicts = [&](const char* language) {
        SCOPED_TRACE(language);
        const auto texts = LocaleSettings::instance().translations();
        const QList<QWidget*> groups = groupWidgets();
        ASSERT_EQ(groups.size(), kNetCheckStepCount);
        for (int i = 0; i < kNetCheckStepCount; ++i) {
            const NetCheckItem& item = *screen->run()->groups[size_t(i)];
            auto* verdict = groups[i]->findChild<QLabel*>(QStringLiteral("stepVerdict"));
            ASSERT_NE(verdict, nullptr) << item.title.toStdString();
            EXPECT_EQ(verdict->text(), verdictOf(item, *texts)) << item.title.toStdString();
            // The title follows the language too, though the run was made in another.
            const QString title = groups[i]->findChild<QLabel*>(QStringLiteral("groupTitle"))->text();
            EXPECT_EQ(title, NetCheckSteps::titleOf(NetCheckStep(i), *texts));
            // An acronym alone ("DNS") reads the same in every language.
            const bool acronym = QRegularExpression(QStringLiteral("^[A-Z]+$")).match(title).hasMatch();
            // "DNS" matches and is skipped, as it would read left to right even in Arabic; "DNS
            // Server" has a space and small letters, so its direction is checked.
            if (!acronym) {
                EXPECT_EQ(title.isRightToLeft(), texts->locale() == AppLocale::ar) << title.toStdString();
            }
        }
    };
    checkVerdicts("en");
    // The route table's own line is folded away until asked for.
    QWidget* routes = groupWidgets().last();
    auto* routeRows = routes->findChild<QWidget*>(QStringLiteral("stepDetails"));
    EXPECT_FALSE(routeRows->isVisible());
    auto* toggle = routes->findChild<QPushButton*>(QStringLiteral("detailsButton"));
    EXPECT_EQ(toggle->text(), QStringLiteral("Details"));
    // The last group may lie below the visible part of the list, so it is scrolled into view and
    // the events are handled before the click.
    screen->findChild<QScrollArea*>(QStringLiteral("netCheckList"))->ensureWidgetVisible(toggle);
    test::drainPostedEvents();
    test::click(toggle);
    EXPECT_TRUE(routeRows->isVisible());
    EXPECT_EQ(toggle->text(), QStringLiteral("Hide details"));
    EXPECT_EQ(routes->findChild<QLabel*>(QStringLiteral("resultRow"))->text(), QStringLiteral("table"));
    harness.grabBoth(QStringLiteral("net_check_verdicts"));

    // In Arabic the verdicts are Arabic, and the open step stays open.
    LocaleSettings::instance().setLocale(AppLocale::ar);
    ASSERT_TRUE(test::waitUntil([&] {
        test::drainPostedEvents();
        return LocaleSettings::instance().currentLocale() == AppLocale::ar;
    }));
    test::drainPostedEvents();
    checkVerdicts("ar");
    // Latin letters would betray a word left untranslated; digits are allowed, since a partly
    // failed verdict contains counts.
    for (QWidget* group : groupWidgets()) {
        const QString verdict = group->findChild<QLabel*>(QStringLiteral("stepVerdict"))->text();
        EXPECT_FALSE(verdict.contains(QRegularExpression(QStringLiteral("[A-Za-z]"))))
            << verdict.toStdString();
    }
    // Looked up again, so that nothing rests on a widget pointer taken before the language
    // changed.
    routes = groupWidgets().last();
    EXPECT_TRUE(routes->findChild<QWidget*>(QStringLiteral("stepDetails"))->isVisible());
    // The open rows stand in from the page's start: the right on a right-to-left page.
    test::drainPostedEvents();
    {
        const QWidget* open = routes->findChild<QWidget*>(QStringLiteral("stepDetails"));
        // The starting values are the reverse extremes, so the first child sets both edges.
        int left = open->width();
        int right = 0;
        for (const QWidget* child : open->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
            left = std::min(left, child->geometry().left());
            right = std::max(right, child->geometry().right());
        }
        // QRect's right edge is the last column inside, hence the extra 1: with a width of 400, no
        // child may reach past column 373.
        EXPECT_LE(right, open->width() - 1 - 26) << "indented from the right";
        EXPECT_LT(left, 26) << "not indented from the left as well";
    }
    harness.grabBoth(QStringLiteral("net_check_verdicts_rtl"));
    // The locale settings are one shared instance, so English is put back for tests that compare
    // English texts.
    LocaleSettings::instance().setLocale(AppLocale::en);
    test::drainPostedEvents();
}

TEST_F(NetCheckScreenTest, ClosingDuringARunEndsItAndKeepsTheDomain)
{
    // Every DNS test of the stand-in takes a while, so the third step is still asking when the page closes.
    test::ScopedEnv slowDns("ZELVIN_STANDIN_CALL_DELAY_MS", "1500");
    test::ScopedEnv dnsReply("ZELVIN_STANDIN_DNS_REPLY", R"({"latency":3,"addr":["198.18.0.1"]})");
    NetCheckScreen* screen = openCheck();
    ASSERT_NE(screen, nullptr);
    typeAndPress(screen, QStringLiteral("bücher.example"));
    // The test keeps its own pointer to the run, so the groups can still be read after the page
    // has closed.
    const NetCheckRunPtr run = screen->run();
    // Rows in the second group show that two steps are done, which puts the close inside the
    // third.
    ASSERT_TRUE(test::waitUntil(
        [&] {
            test::drainPostedEvents();
            return run->groups[1] && !run->groups[1]->results.isEmpty();
        },
        30000));
    EXPECT_FALSE(run->groups[2]) << "the third step is still under way";
    EXPECT_EQ(screen->testedDomain(), QStringLiteral("xn--bcher-kva.example"));
    EXPECT_EQ(domainLine(screen)->property("colorRole").toString(), "warning");
    navigator->backFrom(screen);
    ASSERT_TRUE(test::waitUntil([&] { return harness.topName() == QStringLiteral("HomeScreen"); }));
    // The converted form is kept, not the typed "bücher.example", and it is kept although the run
    // never finished.
    EXPECT_EQ(SettingManager::getConfig().ui.net_check_domain, QStringLiteral("xn--bcher-kva.example"));

    // The step under way ends without rows, and no later step starts.
    test::drainPostedEvents(2500);
    // The 2500 ms wait is longer than the 1500 ms answer delay, so a late answer has had time to
    // arrive and would show up as a third group.
    EXPECT_TRUE(groupsMade(run, 2));
    for (int i = 2; i < kNetCheckStepCount; ++i)
        EXPECT_FALSE(run->groups[size_t(i)]) << i;
}

}  // namespace

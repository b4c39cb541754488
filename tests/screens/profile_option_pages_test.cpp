// The server filter and user-agent pages of a profile, and the add-by-link form that opens them.
#include <nlohmann/json.hpp>

#include "foundation/http_utils.h"
#include "option_pages_profile_fixture.h"
#include "screens/options/profile_option_pages.h"
#include "screens/profiles/add_profile_by_link_screen.h"

namespace {

// These tests open an option page over the harness, change its rows as a user would and compare
// what the page hands back on leaving. Each open helper pushes one page, ties its later answer to
// a fixture member, lets the screen settle and checks which page is on top. A test then edits
// rows, calls back() and reads the answer, since the tests expect one only after the page is left.
// The last test takes the other way in: it opens both pages from the add-by-link form and reads
// the agent list from the form itself.
class ProfileOptionPagesTest : public OptionPagesProfileTest {
protected:
    // The ASSERT inside ends only this helper, not the test that called it, so a page that failed
    // to open also shows up as failures in the steps after it.
    void openFilter(const ProxyFilter& given)
    {
        keepAnswer(ProfileOptionPages::showProxyFilter(rootContext(), given), filterAnswer.value);
        settle();
        ASSERT_EQ(topName(), QStringLiteral("GroupScreen:ProxyFilter"));
    }
    void openUserAgents(const QStringList& selected, bool append)
    {
        keepAnswer(ProfileOptionPages::showUserAgent(rootContext(), selected, append), agentAnswer.value);
        settle();
        ASSERT_EQ(topName(), QStringLiteral("GroupScreen:UserAgent"));
    }

    // An answer takes two dereferences to reach, so done() is asserted before any field is read.
    PageAnswer<ProxyFilter> filterAnswer;
    PageAnswer<ProfileOptionPages::UserAgentChoice> agentAnswer;
};

TEST_F(ProfileOptionPagesTest, FilterEditsACopyAndKeepsTheKeywordUnderAll)
{
    ProxyFilter given;
    given.method = ProxyFilterMethod::all;
    given.keywordOrRegx = QStringLiteral("HK");
    openFilter(given);
    EXPECT_EQ(labels(), QStringList{QStringLiteral("Filter Method")}) << "all shows the method alone";
    EXPECT_EQ(valueOf("Filter Method"), QStringLiteral("All"));

    // The keyword was kept while its row was hidden: leaving All brings the row back with HK still
    // in it.
    pickChoice("Filter Method", "Include");
    EXPECT_EQ(labels(), (QStringList{"Filter Method", "Keywords/Regular"}));
    EXPECT_EQ(field("Keywords/Regular")->text(), QStringLiteral("HK"));
    retype("Keywords/Regular", QStringLiteral("  JP|US  "));
    harness.grabBoth(QStringLiteral("proxy_filter"));

    pickChoice("Filter Method", "All");
    EXPECT_EQ(labels(), QStringList{QStringLiteral("Filter Method")});
    back();
    ASSERT_TRUE(filterAnswer.done());
    EXPECT_EQ((*filterAnswer.value)->method, ProxyFilterMethod::all);
    EXPECT_EQ((*filterAnswer.value)->keywordOrRegx, QStringLiteral("JP|US")) << "trimmed, and kept under all";
    EXPECT_EQ(given.keywordOrRegx, QStringLiteral("HK")) << "the given filter stays as it was";
    // Editing a filter marks nothing for a rebuild; the result only travels back in the answer.
    EXPECT_FALSE(AppFlags::settingsDirty || AppFlags::serverDirty);
}

TEST_F(ProfileOptionPagesTest, FilterLeftUntouchedAnswersAnEqualCopy)
{
    ProxyFilter given;
    given.method = ProxyFilterMethod::exclude;
    given.keywordOrRegx = QStringLiteral("expire");
    openFilter(given);
    EXPECT_EQ(valueOf("Filter Method"), QStringLiteral("Exclude"));
    back();
    ASSERT_TRUE(filterAnswer.done());
    // Comparing the JSON forms covers whatever the filter serializes in one step, not just the two
    // fields set here.
    EXPECT_EQ((*filterAnswer.value)->toJson(), given.toJson());
}

TEST_F(ProfileOptionPagesTest, BrokenExpressionIsNamedOnTheKeywordRowAndHandedBackAsTyped)
{
    ProxyFilter given;
    given.method = ProxyFilterMethod::include;
    openFilter(given);
    EXPECT_TRUE(tipsOf("Keywords/Regular").isEmpty());
    // An open bracket makes the expression invalid, closing it clears the notice, and the unclosed
    // "[a" is left in place so that back() is tried with a broken value.
    retype("Keywords/Regular", QStringLiteral("(HK"));
    EXPECT_TRUE(tipsOf("Keywords/Regular").startsWith(QStringLiteral("Invalid [Keywords/Regular]:")))
        << tipsOf("Keywords/Regular").toStdString();
    EXPECT_TRUE(field("Keywords/Regular")->hasFocus()) << "the notice does not take the field away";
    retype("Keywords/Regular", QStringLiteral("(HK)"));
    EXPECT_TRUE(tipsOf("Keywords/Regular").isEmpty());
    retype("Keywords/Regular", QStringLiteral("[a"));
    back();
    ASSERT_TRUE(filterAnswer.done());
    EXPECT_EQ((*filterAnswer.value)->keywordOrRegx, QStringLiteral("[a"));
}

TEST_F(ProfileOptionPagesTest, UserAgentOrder)
{
    const QStringList known = HttpUtils::getUserAgents();
    // The first case below relies on this order of the built-in list.
    ASSERT_LT(known.indexOf(QStringLiteral("ClashMeta")), known.indexOf(QStringLiteral("v2ray")));
    // Known agents come first in the order of the known list, then the others in the order given:
    // b-own stays before a-own. Duplicates are kept, as the two v2ray entries show.
    const QList<std::pair<QStringList, QStringList>> cases{
        {{"x-custom", "v2ray", "ClashMeta"}, {"ClashMeta", "v2ray", "x-custom"}},
        {{"v2ray", "v2ray"}, {"v2ray", "v2ray"}},
        {{}, {}},
        {{"b-own", "a-own"}, {"b-own", "a-own"}},
    };
    for (const auto& [selected, ordered] : cases)
        EXPECT_EQ(ProfileOptionPages::orderUserAgents(known, selected), ordered)
            << selected.join(';').toStdString();
}

TEST_F(ProfileOptionPagesTest, UserAgentSwitchesAndTheAppendFlag)
{
    // Set before getUserAgents() is called, so that the list read next already holds this agent.
    config().user_agents = {QStringLiteral("  spaced/1.0  ")};
    const QStringList known = HttpUtils::getUserAgents();
    openUserAgents({QStringLiteral("x-custom"), QStringLiteral("v2ray")}, true);
    const QStringList shown = labels();
    // The one label more than there are known agents is the append switch, which stands first.
    ASSERT_EQ(shown.size(), known.size() + 1);
    EXPECT_EQ(shown.first(), HttpUtils::getUserAgentAppend());
    EXPECT_EQ(shown.last(), QStringLiteral("spaced/1.0")) << "labelled trimmed";
    EXPECT_FALSE(shown.contains(QStringLiteral("x-custom")))
        << "an agent outside the known list has no switch";
    EXPECT_TRUE(switchOn("v2ray"));
    EXPECT_FALSE(switchOn("ClashMeta"));
    harness.grabBoth(QStringLiteral("user_agent"));

    flip("spaced/1.0");
    flip("ClashMeta");
    // An even number of flips puts v2ray back on; three flips take the append flag from true to
    // false.
    flip("v2ray");
    flip("v2ray");
    flip(HttpUtils::getUserAgentAppend());
    flip(HttpUtils::getUserAgentAppend());
    flip(HttpUtils::getUserAgentAppend());
    back();
    ASSERT_TRUE(agentAnswer.done());
    const auto& [agents, append] = **agentAnswer.value;
    // The agent comes back with its spaces although its label was trimmed, and x-custom survives
    // at the end although it had no switch to flip.
    EXPECT_EQ(agents, (QStringList{"ClashMeta", "v2ray", "  spaced/1.0  ", "x-custom"}));
    EXPECT_FALSE(append) << "the flag as last set";
}

TEST_F(ProfileOptionPagesTest, AddByLinkFormTakesWhatThePagesHandBack)
{
    auto* form =
        harness.push(new AddProfileByLinkOrContentScreen, QStringLiteral("AddProfileByLinkOrContentScreen"));
    // Finds a row of the form by its full label text, and gives nullptr when no row carries it.
    auto rowNamed = [form](const QString& label) -> GroupItemRow* {
        for (auto* r : form->findChildren<GroupItemRow*>())
            if (auto* l = r->findChild<GroupItemLabel*>(QStringLiteral("label")); l && l->fullText() == label)
                return r;
        return nullptr;
    };
    GroupItemRow* agents = rowNamed(QStringLiteral("UserAgent"));
    ASSERT_NE(agents, nullptr);
    test::click(agents->findChild<GroupItemLabel*>(QStringLiteral("label")));
    settle();
    ASSERT_EQ(topName(), QStringLiteral("GroupScreen:UserAgent")) << shownDialog();
    EXPECT_TRUE(switchOn("ClashMeta")) << "every known agent starts selected";
    flip("ClashMeta");
    back();
    // ClashMeta gone and v2ray still there shows that the form took over the edited list rather
    // than emptying or keeping its own.
    EXPECT_FALSE(form->userAgentCompatibles().contains(QStringLiteral("ClashMeta")));
    EXPECT_TRUE(form->userAgentCompatibles().contains(QStringLiteral("v2ray")));

    GroupItemRow* filter = rowNamed(QStringLiteral("Filter"));
    ASSERT_NE(filter, nullptr);
    test::click(filter->findChild<GroupItemLabel*>(QStringLiteral("label")));
    settle();
    EXPECT_EQ(topName(), QStringLiteral("GroupScreen:ProxyFilter"));
    back();
    EXPECT_EQ(topName(), QStringLiteral("AddProfileByLinkOrContentScreen"));
}

}  // namespace

// Which groups of a server list are open: taps on a title and on "expand all", and what a list keeps.
#include "ui/group_expansion.h"

#include <gtest/gtest.h>

namespace {

QStringList openOf(const GroupExpansion& expansion, const QStringList& groups)
{
    QStringList open;
    for (const QString& id : groups)
        if (expansion.contains(id))
            open << id;
    return open;
}

}  // namespace

TEST(GroupExpansionTest, TitleTapsAndExpandAllOpenAndCloseAsTheListsShowThem)
{
    const QStringList groups{QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("c")};
    struct Step {
        const char* act;  // "t:<id>" taps a title, "all" taps expand-all, "rm:<id>" drops a group
        QStringList open;
    };
    const Step steps[] = {
        {"t:b", {"b"}},
        {"t:a", {"a", "b"}},
        {"t:b", {"a"}},
        // One group open is enough for expand-all to close: it collapses, never fills up.
        {"all", {}},
        {"all", {"a", "b", "c"}},
        {"rm:c", {"a", "b"}},
        {"t:c", {"a", "b", "c"}},
        {"all", {}},
    };
    GroupExpansion expansion;
    for (const Step& step : steps) {
        const QString act = QString::fromLatin1(step.act);
        SCOPED_TRACE(step.act);
        if (act == QLatin1String("all"))
            expansion.toggleAll(groups);
        else if (act.startsWith(QLatin1String("t:")))
            expansion.toggle(act.mid(2));
        else
            expansion.remove(act.mid(3));
        EXPECT_EQ(openOf(expansion, groups), step.open);
        EXPECT_EQ(expansion.isEmpty(), step.open.isEmpty());
    }
}

TEST(GroupExpansionTest, EachListKeepsItsOwnAndAResetClosesThemWhereThePagesHoldThem)
{
    GroupExpansion::resetForTest();
    GroupExpansion& servers = GroupExpansion::of(QStringLiteral("servers"));
    servers.insert(QStringLiteral("p1"));
    // Lists made after a page took its record leave that record where it was.
    for (int i = 0; i < 64; ++i)
        GroupExpansion::of(QStringLiteral("list%1").arg(i)).insert(QStringLiteral("p2"));
    EXPECT_EQ(&GroupExpansion::of(QStringLiteral("servers")), &servers);
    EXPECT_TRUE(servers.contains(QStringLiteral("p1")));
    EXPECT_FALSE(servers.contains(QStringLiteral("p2")));
    EXPECT_FALSE(GroupExpansion::of(QStringLiteral("profiles")).contains(QStringLiteral("p1")));

    GroupExpansion::resetForTest();
    EXPECT_TRUE(servers.isEmpty());
    EXPECT_TRUE(GroupExpansion::of(QStringLiteral("list7")).isEmpty());
}

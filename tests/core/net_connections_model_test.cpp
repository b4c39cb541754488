/*
 * Feeds made-up connection snapshots to a model and checks the groups, texts, CSV and pruning that
 * come out. Each snapshot goes through make() and fold() into convertConnectionsIn(), or as raw
 * JSON text through foldMessage(), and the result is read back from groups(), shown() and toCsv().
 * A snapshot lists what is open now, so leaving an id out of the next one is how a test closes a
 * connection. The fixture's clock is the model's time source and moves only when fold() has
 * finished, so a test that needs the time of a snapshot must read the clock before folding.
 */
#include <gtest/gtest.h>

#include "core/controller/net_connections_model.h"
#include "foundation/json_utils.h"

namespace {

// One feed connection; `id` names it, the rest says where it goes.
struct Conn {
    QString id;
    // Tests that name no host share this one, and with the same process path their connections
    // fall into one group; a test that needs several groups must give different hosts.
    QString host = QStringLiteral("example.com");
    QString sourcePort = QStringLiteral("50000");
    qint64 down = 0;
    qint64 up = 0;
    QStringList chains = {QStringLiteral("proxy-a")};
    QString process = QStringLiteral("/usr/bin/curl");
    QString destIp = QStringLiteral("93.184.216.34");
};

// The start time is the same for each connection and lies 55 seconds before the fixture's first
// clock value, which is what the duration in the CSV test builds on. The rule holds one arrow, the
// form that getRule() shortens.
ConnectionIn make(const Conn& c)
{
    ConnectionIn in;
    in.id = c.id;
    in.download = c.down;
    in.upload = c.up;
    in.chains = c.chains;
    in.rule = QStringLiteral("domain_suffix=example.com => route(proxy-a)");
    in.start = QDateTime(QDate(2026, 1, 2), QTime(3, 4, 5), Qt::UTC);
    in.metadata.host = c.host;
    in.metadata.sourceIP = QStringLiteral("127.0.0.1");
    in.metadata.sourcePort = c.sourcePort;
    in.metadata.destinationIP = c.destIp;
    in.metadata.destinationPort = QStringLiteral("443");
    in.metadata.network = QStringLiteral("tcp");
    in.metadata.processPath = c.process;
    in.metadata.protocol = QStringLiteral("tls");
    return in;
}

class NetConnectionsModelTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The lambda reads the member at each call, so moving the clock is enough to move the
        // model's time. The clock is declared before the model and so outlives it.
        model.now = [this] { return clock; };
        // Upper case stands in for a real tag lookup, so a text that went through tagName can be
        // told from a raw tag.
        model.tagName = [](const QString& tag) { return tag.toUpper(); };
    }
    // Folds one snapshot at the current clock value and only then steps two seconds on. The first
    // snapshot is thus taken at 03:05:00 and the second at 03:05:02. An empty list is a valid
    // snapshot that closes whatever was open.
    void fold(std::initializer_list<Conn> conns)
    {
        QList<ConnectionIn> list;
        for (const Conn& c : conns)
            list.append(make(c));
        model.convertConnectionsIn(list);
        clock = clock.addSecs(2);
    }
    // std::get throws when the number is held as another type, so reading a counter through this
    // also checks that it stayed a whole number.
    qint64 n(const JsonNumber& v) { return std::get<qint64>(v); }

    QDateTime clock = QDateTime(QDate(2026, 1, 2), QTime(3, 5, 0), Qt::UTC);
    NetConnectionsModel model;
};

}  // namespace

TEST_F(NetConnectionsModelTest, ConnectionsFromTwoPortsFormOneGroupThatKeepsItsClosedTraffic)
{
    // The ids and source ports differ while host and process agree, which shows that the port is
    // not part of what makes a group.
    fold({{.id = QStringLiteral("1"), .down = 100, .up = 10},
          {.id = QStringLiteral("2"), .sourcePort = QStringLiteral("50001"), .down = 5, .up = 1}});
    ASSERT_EQ(model.groups().size(), 1);
    const NetConnectionStateIn& g = model.groups().first();
    EXPECT_EQ(g.activeCount(), 2);
    EXPECT_EQ(g.sourcePort, QStringLiteral("50000")) << "the first connection's port";
    EXPECT_EQ(n(g.getDownloadDiff()), 0) << "a new connection's first difference is zero";

    // Connection 2 is gone from this snapshot. The group's total is 400 from the open connection
    // plus the 5 last seen on the closed one, 405, while the difference counts only the open one:
    // 400 - 100 = 300.
    fold({{.id = QStringLiteral("1"), .down = 400, .up = 10}});
    EXPECT_EQ(n(model.groups().first().getDownloadDiff()), 300);
    EXPECT_EQ(n(model.groups().first().getUploadDiff()), 0);
    EXPECT_EQ(n(model.groups().first().getDownload()), 405) << "the closed connection's bytes still count";
    EXPECT_EQ(model.groups().first().closedCount, 1);
    // The speed divides the difference by the time between the two snapshots: 300 bytes over 2
    // seconds gives 150.
    EXPECT_DOUBLE_EQ(model.perSecond(model.groups().first().getDownloadDiff()), 150.0) << "two seconds apart";

    // Taken before the fold, because fold() moves the clock on and the group's end is the time of
    // the snapshot that closed it.
    const QDateTime quietAt = clock;
    fold({});
    const NetConnectionStateIn& quiet = model.groups().first();
    EXPECT_FALSE(quiet.isActive());
    EXPECT_EQ(quiet.end, quietAt);
    EXPECT_EQ(n(quiet.getDownload()), 405);

    // A new connection wakes the group with its old start.
    fold({{.id = QStringLiteral("3")}});
    EXPECT_TRUE(model.groups().first().isActive());
    // Because make() gives one fixed start, the default connection serves as the expected value.
    EXPECT_EQ(model.groups().first().start, make({}).start);
}

TEST_F(NetConnectionsModelTest, AClosedConnectionCountsWithTheFinalCountersTheFeedTells)
{
    // Two connections of one group; the second message lists only the one that stays.
    const QString open = QStringLiteral(
        R"({"id":"1","start":"2026-01-02T03:04:05Z","download":4000,"upload":20,"metadata":{"host":"a.test"}},)"
        R"({"id":"2","start":"2026-01-02T03:04:05Z","download":7,"upload":1,"metadata":{"host":"a.test"}})");
    const QString stays = QStringLiteral(
        R"({"id":"2","start":"2026-01-02T03:04:05Z","download":9,"upload":1,"metadata":{"host":"a.test"}})");
    // Connection 2 always adds 9 down and 1 up. Connection 1 adds its final counters if the feed
    // tells them under its own id, 8400 and 30, and otherwise its last sample, 4000 and 20. The 99
    // bytes of id 7 are added nowhere, since the group never held that id.
    const struct {
        const char* name;
        const char* closed;
        qint64 download, upload;
    } cases[] = {
        {"told", R"([{"id":"1","download":8400,"upload":30}])", 8400 + 9, 30 + 1},
        {"not told: the last sample", "[]", 4000 + 9, 20 + 1},
        {"told of another connection", R"([{"id":"7","download":99,"upload":99}])", 4000 + 9, 20 + 1},
    };
    for (const auto& c : cases) {
        // A model of its own for each case, so that totals and closed counts do not carry over
        // from the case before.
        NetConnectionsModel fresh;
        ASSERT_TRUE(fresh.foldMessage(QStringLiteral(R"({"connections":[%1]})").arg(open))) << c.name;
        // Both texts are passed in one arg() call, which fills the two places in a single pass and
        // does not look for place markers inside the inserted text.
        const QString next = QStringLiteral(R"({"connections":[%1],"closedConnections":%2})")
                                 .arg(stays, QString::fromUtf8(c.closed));
        QString error;
        ASSERT_TRUE(fresh.foldMessage(next, &error)) << c.name << error.toStdString();
        // The feed tells a closing in a few messages: the repeats change nothing.
        ASSERT_TRUE(fresh.foldMessage(next)) << c.name;
        const NetConnectionStateIn& g = fresh.groups().first();
        // The count must stay at 1 although the closing was folded twice; adding the final
        // counters again would also show in the totals below.
        EXPECT_EQ(g.closedCount, 1) << c.name;
        EXPECT_EQ(n(g.getDownload()), c.download) << c.name;
        EXPECT_EQ(n(g.getUpload()), c.upload) << c.name;
    }
    QString error;
    EXPECT_FALSE(
        model.foldMessage(QStringLiteral(R"({"closedConnections":[{"id":"1","download":"8 MB"}]})"), &error));
    EXPECT_FALSE(error.isEmpty());
}

TEST_F(NetConnectionsModelTest, DerivedTexts)
{
    // A name directly under the root keeps its slash, while deeper paths are cut to what follows
    // the last separator, be it a slash or a backslash.
    EXPECT_EQ(NetConnectionsModel::processNameOf(QStringLiteral("/app")), QStringLiteral("/app"));
    EXPECT_EQ(NetConnectionsModel::processNameOf(QStringLiteral("/usr/bin/curl")), QStringLiteral("curl"));
    EXPECT_EQ(NetConnectionsModel::processNameOf(QStringLiteral("C:\\a\\b.exe")), QStringLiteral("b.exe"));
    const QString host41 = QString(41, QLatin1Char('h'));
    // The 41 characters come back as 43, so the display text is not the host itself and cannot
    // replace it as a key. Without a host the address is shown instead.
    EXPECT_EQ(NetConnectionsModel::displayHostOf(host41, {}).size(), 43);
    EXPECT_EQ(NetConnectionsModel::displayHostOf({}, QStringLiteral("1.2.3.4")), QStringLiteral("1.2.3.4"));
    // The text before the arrow is taken and trimmed only when there is one arrow; with two, the
    // rule comes back whole.
    EXPECT_EQ(NetConnectionsModel::getRule(QStringLiteral(" a => b ")), QStringLiteral("a"));
    EXPECT_EQ(NetConnectionsModel::getRule(QStringLiteral("a => b => c")), QStringLiteral("a => b => c"));

    // The feed's order is turned round and the last entry, c, does not appear: a, b, c becomes B
    // -> A, in upper case from the fixture's tagName.
    fold({{.id = QStringLiteral("1"),
           .chains = {QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("c")}}});
    EXPECT_EQ(model.groups().first().chainText, QStringLiteral("B -> A"));
}

TEST_F(NetConnectionsModelTest, PausedModelChangesNothing)
{
    fold({{.id = QStringLiteral("1"), .down = 10}});
    model.paused = true;
    // The empty list would close the group if it were folded. The false result together with the
    // still active group shows that a paused model drops the message and does not keep it for
    // later.
    for (int i = 0; i < 3; ++i)
        EXPECT_FALSE(model.foldMessage(QStringLiteral(R"({"connections":[]})")));
    EXPECT_TRUE(model.groups().first().isActive());
    model.paused = false;
    // Pausing leaves the old connections in place, so the next message is compared with the state
    // from before the pause.
    EXPECT_TRUE(model.foldMessage(QStringLiteral(R"({"connections":[]})")));
    EXPECT_FALSE(model.groups().first().isActive())
        << "the first message after the pause closes what vanished";
}

TEST_F(NetConnectionsModelTest, BadMessagesAreDroppedWhole)
{
    // An open connection acts as the witness: if a bad message were taken as an empty or partly
    // read list, this group would turn quiet.
    fold({{.id = QStringLiteral("1")}});
    // The texts fail at different depths: no JSON at all, an array at the top, a connection
    // without a start, and one with a start but no id and its port as a number.
    for (const char* text :
         {"not json", "[1]", R"({"connections":[{"id":"x"}]})",
          R"({"connections":[{"start":"2026-01-01T00:00:00Z","metadata":{"sourcePort":443}}]})"}) {
        QString error;
        EXPECT_FALSE(model.foldMessage(QString::fromUtf8(text), &error)) << text;
        EXPECT_FALSE(error.isEmpty()) << text;
        EXPECT_TRUE(model.groups().first().isActive()) << text;
    }
}

TEST_F(NetConnectionsModelTest, SortKeepsActiveGroupsFirst)
{
    fold({{.id = QStringLiteral("big"), .host = QStringLiteral("big.test"), .down = 1000000},
          {.id = QStringLiteral("small"), .host = QStringLiteral("small.test"), .down = 5},
          {.id = QStringLiteral("z"),
           .host = QStringLiteral("z.test"),
           .down = 1,
           .process = QStringLiteral("/a/z")}});
    // "big" is left out and turns quiet with its 1000000 bytes. The others have 900 and 50 bytes
    // in total and gained 899 and 45, so sorting by total and by speed gives the same order.
    fold({{.id = QStringLiteral("small"), .host = QStringLiteral("small.test"), .down = 50},
          {.id = QStringLiteral("z"),
           .host = QStringLiteral("z.test"),
           .down = 900,
           .process = QStringLiteral("/a/z")}});
    // shown() hands out pointers, so the host names are copied at once, before another fold can
    // change the groups.
    const auto hosts = [&](ConnectionsSortType sort) {
        QStringList out;
        for (const NetConnectionStateIn* g : model.shown({}, sort))
            out.append(g->host);
        return out;
    };
    const QStringList activeFirst = {QStringLiteral("z.test"), QStringLiteral("small.test"),
                                     QStringLiteral("big.test")};
    EXPECT_EQ(hosts(ConnectionsSortType::download), activeFirst)
        << "the quiet group with most traffic comes last";
    EXPECT_EQ(hosts(ConnectionsSortType::downloadSpeed), activeFirst);
    // Without a sort type "/a/z" comes before "/usr/bin/curl", and the quiet group is last here
    // too.
    EXPECT_EQ(
        hosts(ConnectionsSortType::none),
        (QStringList{QStringLiteral("z.test"), QStringLiteral("small.test"), QStringLiteral("big.test")}))
        << "by process path among the active ones";

    NetConnectionFilter filter;
    filter.host.insert(QStringLiteral("small.test"));
    EXPECT_EQ(model.shown(filter, ConnectionsSortType::none).size(), 1);
    // Three groups give three parts, so the text has neither a header row nor a line break after
    // the last row; either would make four.
    EXPECT_EQ(model.toCsv(ConnectionsSortType::none, clock).split(QStringLiteral("\r\n")).size(), 3)
        << "copying ignores the filter";
}

TEST_F(NetConnectionsModelTest, CsvRowsHaveEighteenColumnsAndQuoteWhatNeedsIt)
{
    // With no groups the result is an empty text.
    EXPECT_EQ(model.toCsv(ConnectionsSortType::none, clock), QString());
    fold({{.id = QStringLiteral("1"),
           .host = QStringLiteral("a,b"),
           .down = 7,
           .up = 3,
           .chains = {},
           .process = QStringLiteral("/x/say \"hi\"")}});
    const QString csv = model.toCsv(ConnectionsSortType::none, clock);
    // One fold has moved the clock to 03:05:02, and 57 seconds from the start at 03:04:05 give
    // 0:00:57. The 1 and 0 after tcp are the active and closed counts. Fields with a comma or a
    // quote are quoted, with inner quotes doubled.
    EXPECT_TRUE(csv.startsWith(
        QStringLiteral("\"/x/say \"\"hi\"\"\",,127.0.0.1,50000,\"a,b\",93.184.216.34,443,"
                       "2026-01-02 03:04:05.000Z,0:00:57,tcp,1,0,\"a,b\",\"say \"\"hi\"\"\",,")))
        << qPrintable(csv);
    // The row ends with upload before download.
    EXPECT_TRUE(csv.endsWith(QStringLiteral(",3,7")));
    // A space at either end or a line break calls for quotes. A leading =, +, - or @ also gets an
    // apostrophe and quotes, yet a plain negative number such as -12 stays as it is, so numeric
    // columns remain numbers.
    for (const auto& [in, out] : std::initializer_list<std::pair<const char*, const char*>>{
             {"plain", "plain"},
             {" lead", "\" lead\""},
             {"trail ", "\"trail \""},
             {"a\nb", "\"a\nb\""},
             // Outside text that a spreadsheet would run as a formula is written as text.
             {"=HYPERLINK(\"x\")", "\"'=HYPERLINK(\"\"x\"\")\""},
             {"+cmd", "\"'+cmd\""},
             {"-x.test", "\"'-x.test\""},
             {"@SUM(A1)", "\"'@SUM(A1)\""},
             {"-12", "-12"}})
        EXPECT_EQ(NetConnectionsModel::csvField(QString::fromUtf8(in)), QString::fromUtf8(out));
}

TEST_F(NetConnectionsModelTest, QuietGroupsBeyondTheCapArePrunedOldestFirst)
{
    model.maxInactiveGroups = 2;
    // Each round opens a group and closes it again, leaving one more quiet group. With a cap of 2
    // nothing is pruned at three or four; the fifth passes 2 * 2 and pruning goes down to the cap
    // itself, not just below the doubled value.
    for (int i = 0; i < 5; ++i) {
        fold({{.id = QString::number(i), .host = QStringLiteral("h%1.test").arg(i)}});
        fold({});
    }
    QStringList hosts;
    for (const NetConnectionStateIn& g : model.groups())
        hosts.append(g.host);
    EXPECT_EQ(hosts, (QStringList{QStringLiteral("h3.test"), QStringLiteral("h4.test")}))
        << "a fifth quiet group passes twice the cap: the three quiet the longest go";
    // Pruning shifts the places of the groups left, so a key lookup still holding the old places
    // would add a third group or touch the wrong one.
    fold({{.id = QStringLiteral("again"), .host = QStringLiteral("h4.test")}});
    EXPECT_EQ(model.groups().size(), 2) << "a known key still finds its group after pruning";
}

TEST_F(NetConnectionsModelTest, AGroupOfManyConnectionsClosesOnlyThoseThatWent)
{
    // Twenty connections of one group, then the even ones with 5 more bytes each, one of them twice.
    const auto conns = [](const QList<int>& ids, qint64 extra) {
        QList<ConnectionIn> list;
        for (const int i : ids)
            list.append(make({.id = QString::number(i), .down = i * 10 + extra}));
        return list;
    };
    QList<int> all;
    QList<int> even;
    for (int i = 0; i < 20; ++i) {
        all.append(i);
        if (i % 2 == 0)
            even.append(i);
    }
    // Called directly and not through fold(), so the clock stands still; this test looks only at
    // counters.
    model.convertConnectionsIn(conns(all, 0));
    ASSERT_EQ(model.groups().size(), 1);
    EXPECT_EQ(model.groups().first().activeCount(), 20);

    // Id 4 comes twice with the same counter, 45. The first shifts it from 40 to 45, the second
    // from 45 to 45, which is why only nine of the ten differences remain.
    model.convertConnectionsIn(conns(even + QList<int>{4}, 5));
    const NetConnectionStateIn& g = model.groups().first();
    EXPECT_EQ(g.activeCount(), 10) << "a connection listed twice counts once";
    EXPECT_EQ(g.closedCount, 10);
    EXPECT_EQ(n(g.getRemoveIdDownload()), 1000) << "the odd ones' last counters: 10 + 30 + ... + 190";
    // The even ids start with 0 + 20 + ... + 180 = 900 bytes, and each of the ten has gained 5.
    EXPECT_EQ(n(g.getIdDownload()), 900 + 10 * 5);
    EXPECT_EQ(n(g.getDownloadDiff()), 9 * 5) << "4 was shifted twice: its difference is gone";

    // Each remaining connection is still found by its id, now and once few are left.
    struct Step {
        QList<int> ids;
        qint64 extra;
        qint64 diff;
    };
    // From extra 5 to 15 the ten connections gain 10 each, 100 in all. Then seven close and the
    // three left gain 1 each. The last step repeats the same counters, so the difference falls
    // back to 0.
    for (const Step& step : {Step{even, 15, 10 * 10}, Step{{2, 8, 18}, 16, 3}, Step{{2, 8, 18}, 16, 0}}) {
        model.convertConnectionsIn(conns(step.ids, step.extra));
        EXPECT_EQ(model.groups().first().activeCount(), step.ids.size());
        EXPECT_EQ(n(model.groups().first().getDownloadDiff()), step.diff) << step.ids.size();
    }
    // Ten closed in the first round and seven in the second.
    EXPECT_EQ(model.groups().first().closedCount, 17);
}

TEST_F(NetConnectionsModelTest, AnAwakenedGroupIsNotPrunedAndAPrunedKeyStartsAfresh)
{
    // With a cap of 1, pruning starts at the third quiet group and leaves one.
    model.maxInactiveGroups = 1;
    const auto hosts = [&] {
        QStringList out;
        for (const NetConnectionStateIn& g : model.groups())
            out.append(g.host);
        return out;
    };
    // The reference points into the model's list, so use it before the next fold. An unknown host
    // is recorded as a failure and the first group is returned so that the test can go on, which
    // needs a list that is not empty.
    const auto at = [&](const QString& host) -> const NetConnectionStateIn& {
        for (const NetConnectionStateIn& g : model.groups())
            if (g.host == host)
                return g;
        ADD_FAILURE() << qPrintable(host);
        return model.groups().first();
    };
    fold({{.id = QStringLiteral("a1"), .host = QStringLiteral("a.test")}});
    fold({});
    fold({{.id = QStringLiteral("b1"), .host = QStringLiteral("b.test")}});
    fold({});
    // "a" wakes while "b" stays quiet; then "c" and "d" go quiet after "b".
    fold({{.id = QStringLiteral("a2"), .host = QStringLiteral("a.test")}});
    fold({{.id = QStringLiteral("a2"), .host = QStringLiteral("a.test")},
          {.id = QStringLiteral("c1"), .host = QStringLiteral("c.test")}});
    fold({{.id = QStringLiteral("a2"), .host = QStringLiteral("a.test")}});
    EXPECT_EQ(hosts().size(), 3) << "two quiet groups do not pass twice the cap";
    fold({{.id = QStringLiteral("a2"), .host = QStringLiteral("a.test")},
          {.id = QStringLiteral("d1"), .host = QStringLiteral("d.test")}});
    // "d" goes quiet as the third after "b" and "c", so those two are removed.
    fold({{.id = QStringLiteral("a2"), .host = QStringLiteral("a.test")}});
    EXPECT_EQ(hosts(), (QStringList{QStringLiteral("a.test"), QStringLiteral("d.test")}))
        << "the awake group stays; the two quiet the longest go";
    EXPECT_TRUE(at(QStringLiteral("a.test")).isActive());
    // The closed connection a1 is still counted after the group woke and others were pruned around
    // it.
    EXPECT_EQ(at(QStringLiteral("a.test")).closedCount, 1);

    const QDateTime quietAt = clock;
    // "a" turns quiet after "d" this time, which makes two quiet groups and prunes nothing.
    fold({});
    EXPECT_EQ(at(QStringLiteral("a.test")).end, quietAt) << "the end is set anew";
    EXPECT_EQ(hosts().size(), 2);

    fold({{.id = QStringLiteral("b2"), .host = QStringLiteral("b.test"), .down = 9}});
    EXPECT_EQ(hosts(),
              (QStringList{QStringLiteral("a.test"), QStringLiteral("d.test"), QStringLiteral("b.test")}))
        << "a pruned key makes a new group at the end";
    // Nothing of the pruned group returns: the count starts at 0, and the total is only the 9
    // bytes of b2.
    EXPECT_EQ(at(QStringLiteral("b.test")).closedCount, 0);
    EXPECT_EQ(n(at(QStringLiteral("b.test")).getDownload()), 9);
    fold({});
    EXPECT_EQ(hosts(), (QStringList{QStringLiteral("b.test")}))
        << "three quiet groups pass twice the cap; the one quiet the shortest stays";
}

TEST(NetConnectionFilterTest, Search)
{
    NetConnectionFilter options;
    for (const char* h : {"Example.COM", "foo.test", "(bar"})
        options.host.insert(QString::fromUtf8(h));
    // The empty port is an option too. It must not match "zzz", or the filter below would not be
    // empty, and it must survive a search with an empty text.
    options.port.insert(QString());
    const auto hostsFor = [&](const char* text) {
        // A set has no fixed order, so each search here is chosen to leave just one host.
        return NetConnectionFilter::search(options, QString::fromUtf8(text)).host.values();
    };
    // Letter case is ignored.
    EXPECT_EQ(hostsFor("example"), QStringList{QStringLiteral("Example.COM")});
    EXPECT_EQ(hostsFor("^f.o"), QStringList{QStringLiteral("foo.test")}) << "a valid expression matches";
    EXPECT_EQ(hostsFor("(b"), QStringList{QStringLiteral("(bar")}) << "an invalid one only by containing";
    EXPECT_TRUE(NetConnectionFilter::search(options, QStringLiteral("zzz")).isEmpty());
    EXPECT_EQ(NetConnectionFilter::search(options, QString()), options);
}

// Share-link lists as subscriptions serve them: base64 or plain, every line separator, web pages with
// a code block, comments, and bad lines among good ones.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QThreadPool>
#include <algorithm>
#include <nlohmann/json.hpp>

#include "import/auto_conf.h"
#include "import/clash_to_singbox.h"
#include "import/clash_to_singbox_import.h"
#include "import/v2ray_txt_utils.h"
#include "qt_print.h"
#include "stores/proxy_config.h"
#include "stores/server_config.h"
#include "support/wait.h"

namespace {

// Runs share-link text through V2RayTxtUtils::tryConvert and checks what the import leaves behind:
// servers in line order, refused lines with their reasons, and the overall error. Most tests go
// through ListImport, which holds the profile and the problem collector that the conversion fills,
// so whatever should influence a run is put into the profile first. Others call the line
// preparation or the general import entry directly. The large-list tests compare runs on different
// thread counts, and the last test rebuilds each server step by step by the general road and
// compares the two.
const char* const kListUuid = "bf000d23-0752-40b4-affe-68f7707a9661";

// The name serves as both host label and fragment: "a" gives "a.example:443" and "#a". It is
// inserted as it stands, without percent-encoding.
QString vlessLink(const QString& name, int port = 443)
{
    return QStringLiteral("vless://%1@%2.example:%3?security=tls#%2")
        .arg(QLatin1String(kListUuid), name, QString::number(port));
}

// One import and its outcome. The profile and the problems gather entries over successive runs
// while the result is replaced, so a test that wants a clean start makes a new object.
struct ListImport {
    ServerConfigGroupItem profile;
    TransExceptionAndUnsupport problems;
    ReturnResult<bool> result;

    // Set before the run, because imported servers are expected to carry the group id of their
    // profile.
    ListImport() { profile.groupid = QStringLiteral("g1"); }

    ListImport& run(const QString& content)
    {
        // Waits for the conversion to finish, so the members can be read as soon as this returns.
        result = test::run(V2RayTxtUtils::tryConvert(content, profile, problems));
        return *this;
    }
    QStringList tags() const
    {
        QStringList out;
        for (const ProxyConfigPtr& s : profile.servers)
            out.append(s->tag());
        return out;
    }
    // Refusals only; faults are kept in problems.exceptions and have to be checked there.
    QStringList reasons() const
    {
        QStringList out;
        for (const TransUnsupport& u : problems.unsupports)
            out.append(u.reason);
        return out;
    }
    // Empty means success. An error says nothing about formatMatched: a recognised text can still
    // fail for want of a server.
    QString error() const { return result.error ? result.error->message : QString(); }
};

QString base64Of(const QString& text)
{
    return QString::fromLatin1(text.toUtf8().toBase64());
}

TEST(V2RayTxtListTest, Base64AndPlainContent)
{
    const QString two = vlessLink(QStringLiteral("a")) + u'\n' + vlessLink(QStringLiteral("b"));
    {
        ListImport run;
        run.run(base64Of(two));
        EXPECT_TRUE(run.result.formatMatched);
        EXPECT_EQ(run.error(), QString());
        EXPECT_EQ(run.tags(), QStringList({"a", "b"}));
        for (const ProxyConfigPtr& s : run.profile.servers)
            EXPECT_EQ(s->groupid(), QStringLiteral("g1"));
    }
    {
        ListImport run;
        run.run(two);
        EXPECT_TRUE(run.result.formatMatched);
        EXPECT_EQ(run.tags(), QStringList({"a", "b"}));
    }
    {
        // Base64 wrapped into 76-character lines is not base64 (line breaks are refused), and as plain
        // text none of its lines holds a link.
        QString wrapped = base64Of(two + u'\n' + two);
        // The step is 77 because each inserted line feed moves the rest by one: the first goes in
        // at 76, the next line fills 77 to 152, and the second goes in at 153.
        for (qsizetype at = 76; at < wrapped.size(); at += 77)
            wrapped.insert(at, u'\n');
        ListImport run;
        run.run(wrapped);
        EXPECT_FALSE(run.result.formatMatched);
        EXPECT_EQ(run.error(), QStringLiteral("v2ray unsupport format: [://] was not found"));
        EXPECT_TRUE(run.profile.servers.isEmpty());
    }
    {
        // Base64 counts as recognised even when its text holds no link.
        ListImport run;
        run.run(base64Of(QStringLiteral("just words")));
        // The two results are independent: the format is matched and there is an error all the
        // same.
        EXPECT_TRUE(run.result.formatMatched);
        EXPECT_EQ(run.error(), QStringLiteral("v2ray unsupport format: [://] was not found"));
    }
    {
        // Plain text whose scheme words are all unknown is not this format.
        ListImport run;
        run.run(QStringLiteral("gopher://a.example\nVLESS://x@y.example:1"));
        EXPECT_FALSE(run.result.formatMatched);
        EXPECT_EQ(run.error(), QStringLiteral("v2ray: No server available"));
        // "VLESS" is refused although "vless" is known, so the scheme is compared with its case.
        EXPECT_EQ(run.reasons(), QStringList({"unsupport scheme: gopher", "unsupport scheme: VLESS"}));
    }
}

TEST(V2RayTxtListTest, EachSeparatorAndTheWebPageCodeBlock)
{
    const QString a = vlessLink(QStringLiteral("a"));
    const QString b = vlessLink(QStringLiteral("b"));
    struct Case {
        const char* what;
        QString content;
        QStringList tags;
    };
    // The written-out separators are literal backslashes and letters, four characters for "\\r\\n"
    // and two for "\\n", not control characters. Where a page has a code block, the links before
    // and after it are left out, so neither "outside" nor "after" turns up among the tags.
    const Case cases[] = {
        {"written-out CR LF", a + QStringLiteral("\\r\\n") + b, {"a", "b"}},
        {"written-out LF", a + QStringLiteral("\\n") + b, {"a", "b"}},
        {"line feed", a + u'\n' + b, {"a", "b"}},
        {"CR LF: split at the line feed, the CR trimmed",
         a + QStringLiteral("\r\n") + b + QStringLiteral("\r\n"),
         {"a", "b"}},
        {"carriage return", a + u'\r' + b, {"a", "b"}},
        {"bar", a + u'|' + b, {"a", "b"}},
        // A name that holds a bar keeps it once the line feeds are the separator.
        {"bar and line feeds: only the line feeds",
         a + u'\n' + b + u'|' + u'\n' + vlessLink(QStringLiteral("c")),
         {"a", "b|", "c"}},
        {"one link", a, {"a"}},
        {"code block of a web page",
         QStringLiteral("<html><body><p>vless://no@p.example:1#outside</p>\n```\n") + a + u'\n' + b +
             QStringLiteral("\n```\n</body></html>\n") + vlessLink(QStringLiteral("after")),
         {"a", "b"}},
        {"a fence after the page is no code block",
         QStringLiteral("<html>x</html>\n```\n") + a + QStringLiteral("\n```"),
         {"a"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A fresh profile for each case; with a shared one the second "a" would come out as "a-1".
        ListImport run;
        run.run(c.content);
        EXPECT_EQ(run.tags(), c.tags);
    }
}

TEST(V2RayTxtListTest, CommentsBlankLinesAndBackticks)
{
    // Both comment lines hold "://", so they have to be dropped before schemes are looked at: the
    // first would otherwise import a server and the second be reported as an unknown scheme.
    // Backticks around a link are stripped, or the last line would not start with "vless".
    const QString content = QStringLiteral("# ") + vlessLink(QStringLiteral("commented")) +
                            QStringLiteral("\n// see https://example.com\n\n   \nplain words\n`") +
                            vlessLink(QStringLiteral("quoted")) + QStringLiteral("`\n");
    ListImport run;
    run.run(content);
    EXPECT_EQ(run.tags(), QStringList({"quoted"}));
    // Skipped lines leave no trace; the problem lists are for lines that were taken as links and
    // failed.
    EXPECT_TRUE(run.problems.unsupports.isEmpty());
    EXPECT_TRUE(run.problems.exceptions.isEmpty());
}

QString vmessPortLink(const char* port)
{
    // The port goes in unquoted, as a JSON number, so a value outside the port range still makes
    // valid JSON and gets as far as the port check.
    const QString json = QStringLiteral(R"({"ps":"vm","add":"v.example","port":%1,"id":"%2"})")
                             .arg(QLatin1String(port), QLatin1String(kListUuid));
    return QStringLiteral("vmess://") + base64Of(json);
}

TEST(V2RayTxtListTest, BadLinesAreReportedAndTheGoodOnesImported)
{
    const QString uuid = QLatin1String(kListUuid);
    // The checks below refer to these lines by index: 0, 1 and 7 become servers, 2, 3, 5 and 6 are
    // refused, and 4 raises a fault because %FF alone is not valid UTF-8.
    const QString lines[] = {
        vlessLink(QStringLiteral("first")),
        QStringLiteral("vless://") + uuid + QStringLiteral("@h.example:443?security=tls#%20"),  // no name
        QStringLiteral("vless://") + uuid + QStringLiteral("@[::1:443#broken"),
        vmessPortLink("70000"),
        QStringLiteral("trojan://p%FF@t.example:443#bytes"),
        QStringLiteral("snell://s.example:1"),
        QStringLiteral("vless://") + uuid + QStringLiteral("@h.example:70000#port"),
        vlessLink(QStringLiteral("last")),
    };
    ListImport run;
    run.run(QStringList(std::begin(lines), std::end(lines)).join(u'\n'));
    EXPECT_TRUE(run.result.formatMatched);
    EXPECT_EQ(run.error(), QString());
    // The unnamed server is named after the number of servers the profile held before it.
    EXPECT_EQ(run.tags(), QStringList({"first", "no name:1", "last"}));
    // Stops here on a wrong count, as the loop below indexes four entries.
    ASSERT_EQ(run.problems.unsupports.size(), 4);
    // Port 70000 fails in two ways: in a vless URI the address itself does not parse, while in the
    // vmess JSON it is read and then refused by value. The entries still come in line order, and
    // each carries the whole line as its item.
    const std::pair<const QString*, const char*> expected[] = {
        {&lines[2], "parse uri failed"},
        {&lines[3], "invalid port [70000]"},
        {&lines[5], "unsupport scheme: snell"},
        {&lines[6], "parse uri failed"},
    };
    for (qsizetype i = 0; i < 4; ++i) {
        EXPECT_EQ(run.problems.unsupports[i].item, *expected[i].first);
        EXPECT_EQ(run.problems.unsupports[i].reason, QString::fromUtf8(expected[i].second));
    }
    ASSERT_EQ(run.problems.exceptions.size(), 1);
    EXPECT_EQ(run.problems.exceptions[0].item, lines[4]);
    EXPECT_THAT(run.problems.exceptions[0].message.toStdString(), ::testing::HasSubstr("password"));
}

TEST(V2RayTxtListTest, ConversionRefusalsAndTheEmptyResult)
{
    ListImport run;
    // 0 and 65536 are the nearest values outside the valid ports 1 to 65535.
    run.run(vmessPortLink("0") + u'\n' + vmessPortLink("65536"));
    EXPECT_TRUE(run.result.formatMatched);
    EXPECT_EQ(run.error(), QStringLiteral("v2ray: No server available"));
    EXPECT_EQ(run.reasons(), QStringList({"invalid port [0]", "invalid port [65536]"}));

    // A filter that drops every server leaves nothing either.
    ListImport filtered;
    // Has to be set before the run, since the filter is applied while servers are imported.
    filtered.profile.proxyFilterRemove = {QStringLiteral("a")};
    filtered.run(vlessLink(QStringLiteral("a")));
    EXPECT_EQ(filtered.error(), QStringLiteral("v2ray: No server available"));
}

TEST(V2RayTxtListTest, TagsStayUniqueWithinTheProfile)
{
    ListImport run;
    auto existing = std::make_shared<ProxyConfig>();
    existing->fromJson(Json::parse(R"({"tag": "a", "type": "direct"})"));
    // Placed in the profile first, so the tags already there count as taken: the two new servers
    // called "a" become "a-1" and "a-2", and the existing one keeps its name.
    run.profile.servers.append(existing);
    run.run(vlessLink(QStringLiteral("a")) + u'\n' + vlessLink(QStringLiteral("a")) + u'\n' +
            vlessLink(QStringLiteral("b")) + u'\n' + vlessLink(QStringLiteral("b")));
    EXPECT_EQ(run.tags(), QStringList({"a", "a-1", "a-2", "b", "b-1"}));
    // The new tag has to reach the raw JSON too; a server renamed to "a-1" whose raw text still
    // said "a" would fail here.
    for (const ProxyConfigPtr& s : run.profile.servers)
        EXPECT_EQ(QString::fromStdString((*s->raw())["tag"].get<std::string>()), s->tag());
}

TEST(V2RayTxtListTest, UlinkLinesCarryCoreOutbounds)
{
    QString outbounds =
        QStringLiteral(R"([{"type":"socks","tag":"s>>>","server":"s.example","server_port":1080}])");
    // Leading blanks until the standard alphabet needs a "+", which a query reads as a blank.
    while (!base64Of(outbounds).contains(u'+'))
        outbounds.prepend(u' ');
    // This alphabet writes "-" and "_" for "+" and "/", so the value passes through a query
    // unchanged.
    const QString urlSafe = QString::fromLatin1(outbounds.toUtf8().toBase64(QByteArray::Base64UrlEncoding));
    ListImport run;
    // Six lines: the first, second and last give servers. Of the three between, "%%%" does not
    // decode, "other=1" has no content parameter, and the standard base64 loses its "+" to a
    // blank.
    run.run(QStringLiteral("ulink://x?content=") + urlSafe + u'\n' + vlessLink(QStringLiteral("s>>>")) +
            QStringLiteral("\nulink://x?content=%%%\nulink://x?other=1\nulink://x?content=") +
            base64Of(outbounds) + QStringLiteral("\nulink://x?content=") + urlSafe);
    // Later lines see the tags the core outbounds took.
    EXPECT_EQ(run.tags(), QStringList({"s>>>", "s>>>-1", "s>>>-2"}));
    EXPECT_EQ(run.profile.servers[0]->type(), QStringLiteral("socks"));
    EXPECT_EQ(run.reasons(),
              QStringList({"base64 decode exception", "content is not found", "base64 decode exception"}));
}

TEST(V2RayTxtListTest, LinesArePreparedForChainsAndPortRanges)
{
    struct Case {
        const char* what;
        QString line;
        QStringList prepared;
    };
    const QString hy2 = QStringLiteral("hysteria2://pw@h.example:443,20000-30000?sni=s#n");
    // The first port stays in the address and the rest of the list moves to a "ports" parameter,
    // since a URL has room for one port: "443,20000-30000,40000" gives port 443 and
    // "20000-30000%2C40000", with the comma encoded. An existing "ports" keeps its place and loses
    // its old value; otherwise the parameter goes last. The rewrite needs both a range and a query
    // to take place.
    const Case cases[] = {
        {"port range", hy2, {"hysteria2://pw@h.example:443?sni=s&ports=20000-30000#n"}},
        {"several ranges",
         QStringLiteral("hysteria2://pw@h.example:443,20000-30000,40000?ports=1&sni=s#n"),
         {"hysteria2://pw@h.example:443?ports=20000-30000%2C40000&sni=s#n"}},
        {"the list ends at a path",
         QStringLiteral("hysteria2://pw@h.example:443,20000-30000/?sni=s#n"),
         {"hysteria2://pw@h.example:443/?sni=s&ports=20000-30000#n"}},
        {"no query: unchanged",
         QStringLiteral("hysteria2://pw@h.example:443,20000-30000#n"),
         {"hysteria2://pw@h.example:443,20000-30000#n"}},
        {"no range: unchanged",
         QStringLiteral("hysteria://pw@h.example:443,444?a=1"),
         {"hysteria://pw@h.example:443,444?a=1"}},
        {"other schemes untouched",
         QStringLiteral("hy2://pw@h.example:443,20000-30000?sni=s"),
         {"hy2://pw@h.example:443,20000-30000?sni=s"}},
        {"blank and scheme-less lines dropped", QStringLiteral("  "), {}},
        {"a scheme is needed", QStringLiteral("://x"), {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(V2RayTxtUtils::prepareLines({c.line}), c.prepared);
    }

    // A WARP chain: each piece after the first dials through the one before it.
    const QStringList chain = V2RayTxtUtils::prepareLines({QStringLiteral(
        "warp://k1@auto#Front%20one&&detour=warp://k2@auto&&detour=warp://k3@auto?x=1#Third")});
    // Later checks index all three pieces.
    ASSERT_EQ(chain.size(), 3);
    EXPECT_EQ(chain[0], QStringLiteral("warp://k1@auto#Front%20one"));
    // The detour is the first piece's name, decoded from "Front%20one" and encoded again for a
    // query, hence "Front+one". This piece has no name of its own, so one is made up and put after
    // "#".
    ASSERT_TRUE(chain[1].startsWith(QStringLiteral("warp://k2@auto?detour=Front+one#")));
    // The made-up name is read back rather than written here, because the third piece has to refer
    // to exactly the same text.
    const QString hashName = chain[1].mid(chain[1].indexOf(u'#') + 1);
    EXPECT_FALSE(hashName.isEmpty());
    // This piece already has a query, so the detour is joined with "&" and goes in before the
    // fragment.
    EXPECT_EQ(chain[2], QStringLiteral("warp://k3@auto?x=1&detour=") + hashName + QStringLiteral("#Third"));
    // The same piece always gets the same name.
    EXPECT_EQ(V2RayTxtUtils::prepareLines({QStringLiteral("warp://a@auto#A&&detour=warp://k2@auto")})[1],
              chain[1].left(chain[1].indexOf(u'?')) + QStringLiteral("?detour=A#") + hashName);
}

TEST(V2RayTxtListTest, LargeListsKeepLineOrderOffTheEventLoop)
{
    // Large enough for the worker thread; every tenth name repeats the one before.
    QStringList lines;
    QStringList expected;
    for (int i = 0; i < 4000; ++i) {
        const QString name = QStringLiteral("node%1").arg(i - (i % 10 == 9 ? 1 : 0));
        // The websocket options make each line longer and give the parser escaped values to
        // decode.
        lines.append(
            vlessLink(name).replace(QStringLiteral("?security=tls"),
                                    QStringLiteral("?security=tls&type=ws&path=%2Fray%3Fed%3D2048&host=") +
                                        name + QStringLiteral(".cdn.example")));
        expected.append(i % 10 == 9 ? name + QStringLiteral("-1") : name);
    }
    const QString content = lines.join(u'\n');
    // Keeps the test honest about its size: below the threshold the worker thread would not be put
    // to use.
    ASSERT_GE(content.size(), ProfileImportWork::kWorkerThreshold);
    ListImport run;
    run.run(content);
    EXPECT_EQ(run.error(), QString());
    EXPECT_EQ(run.tags(), expected);
}

// Everything a large import leaves: each server's stored text and every problem entry, in order.
QStringList importOutcome(const ListImport& run)
{
    QStringList out;
    // The whole stored JSON is compared, so a difference in any stored field shows up, not just
    // one in the tag.
    for (const ProxyConfigPtr& s : run.profile.servers)
        out.append(QString::fromStdString(s->toJson().dump()));
    // The leading word keeps refusals and faults apart once both are in one list.
    for (const TransUnsupport& u : run.problems.unsupports)
        out.append(QStringLiteral("unsupport ") + u.item + u' ' + u.reason);
    for (const TransException& e : run.problems.exceptions)
        out.append(QStringLiteral("exception ") + e.item + u' ' + e.message);
    return out;
}

TEST(V2RayTxtListTest, ALargeListComesOutTheSameOnOneThreadAsOnMany)
{
    // Every kind of line that depends on the lines before it or records problems, over and over:
    // repeated and missing names, core outbounds that take tags, refusals and faults; over several of
    // the pieces the import reads ahead while it joins the one before.
    const QString uuid = QLatin1String(kListUuid);
    const QString outbounds =
        QStringLiteral(R"([{"type":"socks","tag":"u","server":"s.example","server_port":1}])");
    QStringList lines;
    // The core outbounds of a "ulink" line are matched against every server before them, so most of
    // the pieces in between hold the other kinds.
    const auto addRound = [&](int i, bool coreOutbounds) {
        // Names start over after 97 rounds, so later rounds need suffixes that depend on servers
        // far back in the list.
        const QString n = QString::number(i % 97);
        lines << vlessLink(QStringLiteral("n") + n)
              << QStringLiteral("vless://") + uuid + QStringLiteral("@h") + n +
                     QStringLiteral(".example:443#%20");
        if (coreOutbounds)
            lines << QStringLiteral("ulink://x?content=") + base64Of(outbounds)
                  << QStringLiteral("ulink://x?content=%%%");
        lines << vlessLink(QStringLiteral("u")) << vmessPortLink("70000")
              << QStringLiteral("trojan://p%FF@t.example:443#bytes") << QStringLiteral("snell://s.example:1")
              << QStringLiteral("# a comment") << QString();
    };
    int round = 0;
    // The first rounds all hold core outbounds and go on until the text is past the threshold for
    // large lists.
    while (lines.join(u'\n').size() < ProfileImportWork::kWorkerThreshold + 1000)
        addRound(round++, true);
    // Rounds without core outbounds add 8 lines each instead of 10 and fill up the middle.
    while (lines.size() < 25000)
        addRound(round++, false);
    // The end point is fixed before the counter moves, which gives 200 closing rounds, again with
    // core outbounds: these have to see the tags of everything before them.
    for (int last = round + 200; round < last;)
        addRound(round++, true);
    const QString content = lines.join(u'\n');

    QThreadPool* pool = QThreadPool::globalInstance();
    const int threads = pool->maxThreadCount();
    // The global pool belongs to the whole process, so its limit is remembered above and put back
    // once both runs are over.
    pool->setMaxThreadCount(1);
    ListImport alone;
    alone.run(content);
    // At least 4 threads, so that the work can spread even where the default is lower.
    pool->setMaxThreadCount(std::max(threads, 4));
    ListImport spread;
    spread.run(content);
    pool->setMaxThreadCount(threads);

    EXPECT_EQ(spread.error(), QString());
    EXPECT_TRUE(spread.result.formatMatched);
    EXPECT_EQ(importOutcome(spread), importOutcome(alone));
    // And the order is that of the lines: each unnamed entry counts the servers before it, each repeat
    // of "u" after a core outbound of that tag takes the next suffix.
    const QStringList tags = spread.tags();
    ASSERT_GE(tags.size(), 8);
    // Each of these rounds gives four servers: round 0 fills places 0 to 3, so the unnamed entry
    // of round 1 has five before it and becomes "no name:5".
    EXPECT_EQ(tags.mid(0, 8), QStringList({"n0", "no name:1", "u", "u-1", "n1", "no name:5", "u-2", "u-3"}));
    // Over every piece: an unnamed entry is named after the servers before it.
    qsizetype unnamed = 0;
    // Servers are appended and none is removed, so the place in the list equals the number of
    // servers before it.
    for (qsizetype i = 0; i < tags.size(); ++i) {
        if (tags[i].startsWith(QLatin1String("no name:"))) {
            ++unnamed;
            EXPECT_EQ(tags[i], QStringLiteral("no name:") + QString::number(i));
        }
    }
    // Each round holds one unnamed entry, and the count makes sure that the loop above really
    // compared names across the whole list.
    EXPECT_GT(unnamed, 3000);
    EXPECT_EQ(spread.problems.unsupports.size(), alone.problems.unsupports.size());
    // In round 0 the "%%%" line stands before the vmess line with the bad port, so its reason
    // comes first.
    EXPECT_EQ(spread.problems.unsupports[0].reason, QStringLiteral("base64 decode exception"));
}

TEST(V2RayTxtListTest, TheImportEntryFindsShareLinks)
{
    ServerConfigGroupItem profile;
    QList<ServerDiversionGroupRuleSetItem> ruleSets;
    TransExceptionAndUnsupport problems;
    // One good and one unknown link in base64: the refusal is recorded and does not fail the
    // import.
    const QString content = base64Of(vlessLink(QStringLiteral("a")) + u'\n' + QStringLiteral("snell://x:1"));
    const auto error =
        test::run(AutoConfUtils::_tryconvertFromContent(content, {profile, ruleSets, nullptr, problems}));
    EXPECT_FALSE(error);
    // The entry is given raw content without a format, so the type set here shows which one it
    // settled on.
    EXPECT_EQ(profile.type, SubscriptionLinkType::v2ray);
    ASSERT_EQ(profile.servers.size(), 1);
    ASSERT_EQ(problems.unsupports.size(), 1);
    EXPECT_EQ(problems.unsupports[0].reason, QStringLiteral("unsupport scheme: snell"));
}

}  // namespace

// The list import makes its servers by a quicker road than the one every other import takes; each
// server must come out exactly as that road would make it from the same line: the same compact text,
// the same fields and the same store text, for links of every scheme.
TEST(V2RayTxtListTest, ServersOfEverySchemeMatchTheGeneralRoad)
{
    const QString uuid = QLatin1String(kListUuid);
    // The quotes and the non-ASCII letters in the name test the escaping of the compact text. The
    // port is a string here, while vmessPortLink() writes a number.
    const QString vmessJson =
        QStringLiteral(
            R"({"v":"2","ps":"vm \"quoted\" 東京","add":"v.example","port":"8443","id":"%1",)"
            R"("aid":0,"net":"ws","type":"none","host":"cdn.example","path":"/ws?ed=2048","tls":"tls",)"
            R"("sni":"s.example","alpn":"h2,http/1.1","fp":"chrome"})")
            .arg(uuid);
    // arg() replaces the lowest-numbered marker, so in the links that hold %1 the uuid goes there
    // and escapes such as %20 or %2F survive; a link without %1 must not go through arg(), which
    // would take an escape for its marker. The names must be present and all different, because
    // the list import numbers missing names and adds suffixes to repeated ones, which the general
    // road below does not do.
    const QStringList links = {
        QStringLiteral(
            "vless://%1@r.example:443?security=reality&pbk=Fh5DCv2hpDTbWeyrcZLvYgr8XEw1uj2x_-nOkjk8fTo"
            "&sid=6ba85179e30d4fc2&flow=xtls-rprx-vision&fp=chrome&sni=www.example.com&type=tcp"
            "#reality")
            .arg(uuid),
        QStringLiteral(
            "vless://%1@w.example:443?type=ws&security=tls&path=%2Fray%3Fed%3D2048&host=cdn.example"
            "&sni=cdn.example&alpn=h2,http/1.1#ws%20tls")
            .arg(uuid),
        QStringLiteral("vless://%1@g.example:443?type=grpc&serviceName=svc&security=tls#grpc").arg(uuid),
        QStringLiteral("vless://%1@x.example:443?type=xhttp&mode=auto&path=/x&security=tls&sni=x.example"
                       "&extra=%7B%22xPaddingBytes%22%3A%22100-1000%22%2C%22noGrpcHeader%22%3Atrue%7D#xhttp")
            .arg(uuid),
        QStringLiteral("vless://%1@u.example:80?type=httpupgrade&path=/up&host=h.example#upgrade").arg(uuid),
        QStringLiteral("vless://%1@[2001:db8::1]:443?security=tls&type=h2&path=/h2#v6").arg(uuid),
        QStringLiteral("vmess://") + QString::fromLatin1(vmessJson.toUtf8().toBase64()),
        QStringLiteral("trojan://secret@t.example:443?security=tls&sni=s.example&type=grpc&serviceName=svc"
                       "#%22back%5Cslash%22%20%F0%9F%9A%80"),
        QStringLiteral("trojan://p%40ss@t2.example:8443?type=ws&path=/t&host=t.example#tab%09and%01control"),
        QStringLiteral("trojan-go://pw@tg.example?type=ws&path=%2Fws&security=tls#trojan%20go"),
        QStringLiteral("ss://YWVzLTI1Ni1nY206cGFzcw@1.2.3.4:8388#SIP002"),
        QStringLiteral("ss://YWVzLTEyOC1nY206c2VjcmV0QDUuNi43Ljg6ODA4MA==#Legacy"),
        QStringLiteral("ss://YWVzLTI1Ni1nY206cGFzcw@h.example.com:443/?plugin=v2ray-plugin%3Bmode%3Dwebsocket"
                       "%3Bhost%3Dp.example%3Btls#plugin"),
        QStringLiteral("hysteria://h.example.com:443?auth=pw&upmbps=10&downmbps=20&ports=20000-30000"
                       "&hop_interval=30&obfsParam=o&peer=p.example&insecure=1#hy"),
        QStringLiteral("hy2://pw@h2.example.com:443?obfs=salamander&obfs-password=op&sni=s.example"
                       "&insecure=1#hy2"),
        QStringLiteral("hysteria2://pw@h3.example.com:443,20000-30000?sni=s.example#hy2%20ports"),
        QStringLiteral("tuic://%1:pw@t.example.com:443?congestion_control=bbr&alpn=h3&sni=s.example"
                       "&udp_relay_mode=native#tuic")
            .arg(uuid),
        QStringLiteral("wg://wg.example.com:51820?publicKey=Fh5DCv2hpDTbWeyrcZLvYgr8XEw1uj2x_-nOkjk8fTo"
                       "&privateKey=cGWI3k5u7lZ6jc6lD0EdbhCdnQU8lL4ow5fFA0JGZLk%3D&reserved=1,2,3"
                       "&address=10.0.0.2/32,%20fd00::2/128&mtu=1280#wg"),
        QStringLiteral("socks://dXNlcjpwYTpzcw@1.2.3.4:1080#S%201"),
        QStringLiteral("socks5://user:pw@[2001:db8::2]:1080#socks5"),
        QStringLiteral("ssh://root:pw@ssh.example.com:22#ssh"),
        QStringLiteral("anytls://pw@a.example.com:443?sni=s.example#anytls"),
        QStringLiteral("naive+https://u:p@n.example.com:443#naive"),
        QStringLiteral("naive+quic://u:p@n2.example.com:443?quic-congestion-control=bbr&sni=s.example#quic"),
    };

    ListImport list;
    list.run(links.join(u'\n'));
    ASSERT_EQ(list.error(), QString());
    // With no line lost, server i belongs to link i, which the loop relies on. On failure the
    // refusal reasons are printed.
    ASSERT_EQ(list.profile.servers.size(), links.size()) << list.reasons().join(u'\n').toStdString();
    for (qsizetype i = 0; i < links.size(); ++i) {
        const ProxyConfig& made = *list.profile.servers[i];
        SCOPED_TRACE(links[i].toStdString());

        // The general road from the same line: the scheme's parser, the conversion, the general server.
        const QStringList prepared = V2RayTxtUtils::prepareLines({links[i]});
        ASSERT_EQ(prepared.size(), 1);
        // Filled from the prepared line and not from the original, since preparation may rewrite
        // it, as with the hysteria2 port range.
        V2RayLink link;
        link.item = prepared[0];
        link.scheme = link.item.left(link.item.indexOf(QLatin1String("://")));
        link.rest = link.item.mid(link.scheme.size() + 3).trimmed();
        link.uri = UriUtils::parseUrlFixIPV6(link.item);
        ClashYamlOubboundOptions entry;
        TransExceptionAndUnsupport problems;
        // The parser is looked up by scheme and fills the entry; its result is waited for before
        // the entry is used.
        ASSERT_TRUE(test::run(V2RayTxtUtils::parserFor(link.scheme)(link, entry, problems)));
        // The list import trims names too, which is why a fragment of "%20" counts as no name
        // there; without this step the two roads could differ by blanks alone.
        entry.name = entry.name.trimmed();
        SingboxOutboundOptions outbound;
        // A value here would be a refusal, so an empty result means that the outbound was filled.
        ASSERT_FALSE(ClashToSingbox::convertForImport(entry, outbound).has_value());
        // Uses the group id of the list's profile, as the group is one of the fields compared.
        const ProxyConfigPtr general = ClashToSingboxImport::makeServer(list.profile.groupid, outbound);

        // Compared as text, so key order and escaping have to agree and not just the parsed
        // values.
        EXPECT_EQ(made.rawText(), general->rawText());
        EXPECT_EQ(made.toJson(), general->toJson());
        // Both rows name the fields in the same order; a new field has to be added to both at the
        // same place.
        const QStringList fields[] = {
            {made.type(), made.tag(), made.server(), QString::number(made.server_port()), made.groupid(),
             made.attach(), made.latency(), made.outlet_ip(), made.outlet_region()},
            {general->type(), general->tag(), general->server(), QString::number(general->server_port()),
             general->groupid(), general->attach(), general->latency(), general->outlet_ip(),
             general->outlet_region()},
        };
        EXPECT_EQ(fields[0], fields[1]);
        // Both buffers start empty because the store text is appended to what is there, and both
        // calls pass the same last argument so that the texts can be compared byte for byte.
        QByteArray texts[2];
        ProxyConfig::appendStoreText(texts[0], made.storeForm(), 6);
        ProxyConfig::appendStoreText(texts[1], general->storeForm(), 6);
        EXPECT_EQ(texts[0], texts[1]);
    }
}

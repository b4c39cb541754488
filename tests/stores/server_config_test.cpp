/*
 * Checks the store of server groups: reading older and current files, printing the store text, and
 * working on groups and single servers. A store is read either through a parsed JSON value or by
 * `readStoreText` straight from the text, and it is written through `toJson` or through
 * `storeForm` and `storeText`; the cases hold the two roads to the same result. A server keeps its
 * fields beside a raw map that its clones share, so several cases follow one change through both.
 * The last cases compare the direct text printers with the JSON encoder byte for byte.
 */
#include "stores/server_config.h"

#include "foundation/compact_object.h"
#include "store_test_helpers.h"
#include "stores/compact_json.h"

#include <gtest/gtest.h>
#include <QThreadPool>
#include <QtConcurrent/QtConcurrentRun>
#include <nlohmann/json.hpp>
#include <vector>

namespace {

// A fault is recorded as a failure but does not stop the caller, which then works on with what was
// read before the fault.
ServerConfig readStore(const Json& json)
{
    ServerConfig config;
    const auto error = test::readInto(config, json);
    EXPECT_FALSE(error.has_value()) << error.value_or(QString()).toStdString();
    return config;
}

// Makes the server as a shared record, the form in which a group holds it, and marks the case as
// failed when the map cannot be read.
ProxyConfigPtr serverFromJson(const Json& json)
{
    auto s = std::make_shared<ProxyConfig>();
    EXPECT_FALSE(test::readInto(*s, json).has_value());
    return s;
}

// Keeps the order of the list, so comparing the result checks the order of the servers as well as
// their presence.
QStringList tagsOf(const ServerConfigGroupItem& group)
{
    QStringList tags;
    for (const auto& s : group.servers)
        tags << s->tag();
    return tags;
}

}  // namespace

// The legacy keys, clamps and lenient lists of an older file are read and written back in today's form.
TEST(ServerConfigFile, LegacyFileIsWrittenBackInCurrentForm)
{
    const ServerConfig config = readStore(test::storeFixture("subscribe_legacy.json"));
    const QByteArray written = JsonUtils::dump(config.toJson());
    // The texts are compared as bytes, so key order and the form of numbers count too. Trimming
    // takes away a line break at the fixture's end, which the writer does not print.
    EXPECT_EQ(
        written.toStdString(),
        test::fixture(QStringLiteral("stores/fixtures/subscribe_current.json")).trimmed().toStdString());

    // The current form reads back to itself.
    const ServerConfig again = readStore(test::storeFixture("subscribe_current.json"));
    EXPECT_EQ(JsonUtils::dump(again.toJson()).toStdString(), written.toStdString());
}

// The save prints the store from the servers' compact texts; the bytes must be those of the indented
// writer over `toJson()`, whatever the values hold.
TEST(ServerConfigFile, StoreTextIsTheIndentedWritersBytes)
{
    ServerConfig config = readStore(test::storeFixture("subscribe_legacy.json"));
    const ServerConfig current = readStore(test::storeFixture("subscribe_current.json"));
    // This adds the group pointers, so the groups are shared with `current` and not copied.
    config.items.append(current.items);

    auto tricky = std::make_shared<ServerConfigGroupItem>();
    tricky->groupid = "tricky";
    tricky->remark = R"("servers": [] {"a":[1,{}]}, \ end)";  // the writer's own marks inside a text
    // The values that a printer working from text can get wrong: brackets and quotes inside
    // strings, empty maps and lists at several depths, a whole number stored as 443.0, and the
    // ends of the 64-bit range. The second server has the store's own keys in its map, with
    // "groupid" and "latency" out of their usual order.
    const char* outbounds[] = {
        R"({"type":"vless","tag":"q\"uote: {x}, [y]","server":"h","server_port":443.0,"n":-1.5e300,
            "z":0,"big":18446744073709551615,"neg":-9223372036854775808,"t":true,"f":false,"nil":null,
            "e":{},"ea":[],"nested":{"a":[{"b":[]},{},[[]],"\\\"",1e-7],"c":{"d":{"e":"\u0001\t"}}},
            "u":"Zürich 東京 🚀","latency":"12"})",
        R"({"latency":"last","groupid":"x","type":"ss","tag":"own keys late","outlet_region":"NL"})",
        R"({"type":"tor","tag":"no server"})",
    };
    for (const char* text : outbounds)
        tricky->servers.append(serverFromJson(Json::parse(text)));
    // A setter used after reading changes the record behind the kept text. The printer must show
    // the new values and not the text as it was read.
    tricky->servers[2]->setAttach("added after reading");
    tricky->servers[2]->setServerPort(8080);
    auto pseudo = std::make_shared<ProxyConfig>();  // no raw map
    // This server has no map to print from, so its text comes from the fields alone. The quotes in
    // the tag need escaping on that road too.
    pseudo->setTag("pseudo \"one\"");
    pseudo->setLatency("9");
    tricky->servers.append(pseudo);
    config.items.append(tricky);

    // More servers than one piece of the parallel printer holds, in two groups.
    for (const int count : {4001, 2000}) {
        auto big = std::make_shared<ServerConfigGroupItem>();
        big->groupid = QStringLiteral("big%1").arg(count);
        // `arg` replaces each %1, so server 7 gets tag "n7", address "s7" and port 7. Different
        // texts make a piece printed out of order show up in the comparison.
        for (int i = 0; i < count; ++i)
            big->servers.append(serverFromJson(Json::parse(
                QStringLiteral(
                    R"({"type":"vmess","tag":"n%1","server":"s%1","server_port":%1,"tls":{"enabled":true}})")
                    .arg(i)
                    .toStdString())));
        config.items.append(big);
    }
    config.items.append(std::make_shared<ServerConfigGroupItem>());  // no servers at all

    // The size rule measures each server without printing it; the measure is the printed size.
    for (const auto& group : config.items) {
        for (const ProxyConfigPtr& server : group->servers) {
            QByteArray one;
            ProxyConfig::appendStoreText(one, server->storeForm(), 6);
            // Both calls take the same last argument, because the size holds just for a text
            // printed in that form.
            EXPECT_EQ(ProxyConfig::storeTextSize(server->storeForm(), 6), one.size()) << one.toStdString();
        }
    }

    const QByteArray expected = JsonUtils::dump(config.toJson(), 2);
    const QByteArray printed = ServerConfig::storeText(config.storeForm());
    // The lengths are asserted first because `std::mismatch` below gets no end for `expected` and
    // would run past a shorter text.
    ASSERT_EQ(printed.size(), expected.size());
    // Comparing inside `EXPECT_TRUE` keeps a failure from printing two very long texts; the
    // message gives the position of the first difference instead.
    EXPECT_TRUE(printed == expected)
        << "first difference at byte "
        << std::mismatch(printed.begin(), printed.end(), expected.begin()).first - printed.begin();
}

// A large store is printed and read on a pool thread; on a machine of one CPU that thread is the pool's
// only one, and the pieces it spreads must still get done.
TEST(ServerConfigFile, ALargeStoreIsPrintedAndReadOnThePoolsOnlyThread)
{
    ServerConfig config;
    for (const int count : {9000, 3}) {
        auto group = std::make_shared<ServerConfigGroupItem>();
        group->groupid = QStringLiteral("g%1").arg(count);
        for (int i = 0; i < count; ++i) {
            // Latencies and outlets repeat across servers, as a tested list's do.
            ProxyConfigPtr server = serverFromJson(Json::parse(
                QStringLiteral(
                    R"({"type":"ss","tag":"n%1","server":"s%1","server_port":%1,"latency":"%2","outlet_region":"%3"})")
                    .arg(i)
                    .arg(40 + i % 7)
                    .arg(i % 2 ? QStringLiteral("NL") : QStringLiteral("DE"))
                    .toStdString()));
            // A server read as part of a group answers with that group's id. Setting it here lets
            // `toJson` of the original and of the read server be compared later.
            server->setGroupid(group->groupid);
            group->servers.append(server);
        }
        config.items.append(group);
    }
    const QByteArray expected = JsonUtils::dump(config.toJson(), 2);

    QThreadPool* pool = QThreadPool::globalInstance();
    // The global pool is shared with the rest of the process, so its limit is noted here and put
    // back afterwards.
    const int threads = pool->maxThreadCount();
    // With one thread, a task that waited for pieces queued behind it on the same pool would never
    // end.
    pool->setMaxThreadCount(1);
    QByteArray printed;
    ServerConfig read;
    bool readable = false;
    // The lambda uses the locals by reference. Waiting on the future keeps them alive until the
    // task is done and makes its results ready to read.
    QtConcurrent::run([&] {
        printed = ServerConfig::storeText(config.storeForm());
        readable = read.readStoreText(printed);
    }).waitForFinished();
    // Put back before the assertions, since a failing `ASSERT` leaves the function and would keep
    // the pool at one thread for later cases.
    pool->setMaxThreadCount(threads);

    EXPECT_TRUE(printed == expected);
    ASSERT_TRUE(readable);
    // The read store holds the groups printed, after the ones it started with.
    ASSERT_GE(read.items.size(), config.items.size());
    // The position of the first group that came from the text: if the store held 1 group before
    // the read and 3 after it, with 2 printed, the printed ones start at 1.
    const qsizetype first = read.items.size() - config.items.size();
    for (qsizetype g = 0; g < config.items.size(); ++g) {
        const ServerConfigGroupItem& group = *read.items[first + g];
        EXPECT_EQ(group.groupid, config.items[g]->groupid);
        ASSERT_EQ(group.servers.size(), config.items[g]->servers.size());
        for (qsizetype i = 0; i < group.servers.size(); ++i)
            ASSERT_EQ(group.servers[i]->toJson(), config.items[g]->servers[i]->toJson()) << i;
    }
    // Servers read with equal texts stay apart: a new latency for one is that server's alone.
    const ServerConfigGroupItem& many = *read.items[first];
    // Servers 0 and 7 have the same latency, 40 + 0 % 7 and 40 + 7 % 7, both "40". If equal texts
    // shared one value that could be written through, the change below would reach server 7.
    const QString before = many.servers[7]->latency();
    ASSERT_EQ(many.servers[0]->latency(), before);
    many.servers[0]->setLatency(QStringLiteral("999"));
    EXPECT_EQ(many.servers[7]->latency(), before);
    // The raw map is checked beside the field, as a latency that leaked into another server could
    // show in one of them alone.
    EXPECT_EQ(many.servers[7]->rawValue("latency"), Json(before.toStdString()));
}

// The quick reading of a whole store text reads what the plain one reads, or declines and leaves the
// store alone; it must never read a text the plain reading refuses.
TEST(ServerConfigFile, QuickReadingReadsWhatThePlainOneReads)
{
    // The first group is long, with 4500 servers. The second holds one good server between its
    // brackets, followed by a number and by one whose tag is a number; both of those must be
    // skipped in the quick reading as in the plain one.
    std::string many = R"({"items":[{"groupid":"a","servers":[)";
    for (int i = 0; i < 4500; ++i)
        many += (i ? "," : "") + std::string(R"({"type":"ss","tag":"s)") + std::to_string(i) +
                R"(","server_port":1})";
    many += R"(]},{"groupid":"b","servers":[{"type":"ss","tag":"x"},7,{"tag":5}]}]})";
    const std::string legacy = JsonUtils::dump(test::storeFixture("subscribe_legacy.json"), 2).toStdString();
    // Tabs, blanks before colons and commas, and both kinds of line end, so the quick reading
    // cannot rely on the layout of the store's own writer.
    const std::string tabs =
        "{\r\n\t\"items\" :\t[ { \"groupid\" : \"t\" , \"servers\" : [ {\"type\":\"ss\"} ,\n{} ] } ]\n}\n";
    // `quick` says whether the quick reading takes the text. A refusal does not mean that the text
    // is bad JSON: "items" given twice or a key written with an escape is valid, and the quick
    // reading leaves it to the plain one.
    struct Case {
        const char* name;
        std::string text;
        bool quick;  // the quick reading takes it
    };
    const Case cases[] = {
        {"indented store", legacy, true},
        {"compact store", JsonUtils::dump(test::storeFixture("subscribe_current.json"), -1).toStdString(),
         true},
        {"other blanks", tabs, true},
        {"many servers, unreadable ones skipped", many, true},
        {"no items", "{}", true},
        {"empty lists", R"({"items":[{"groupid":"e","servers":[]},{"servers":null}]})", true},
        {"empty text", "", false},
        {"not an object", "[]", false},
        {"cut short", legacy.substr(0, legacy.size() / 2), false},
        {"garbage after the root", legacy + "x", false},
        {"broken server", R"({"items":[{"groupid":"g","servers":[{"type":"ss",}]}]})", false},
        {"broken text elsewhere", R"({"items":[{"groupid":"g","servers":[],"urltests":[}]}]})", false},
        {"unclosed string in a server", R"({"items":[{"groupid":"g","servers":[{"type":"ss]}]})", false},
        {"item that is no map", R"({"items":[1]})", false},
        {"wrong kind in a group", R"({"items":[{"groupid":"g","servers":[{"type":"ss"}],"enable":"yes"}]})",
         false},
        {"items twice", R"({"items":[],"items":[{"groupid":"g"}]})", false},
        {"escaped key", R"({"items":[{"groupid":"g","serv\u0065rs":[{"type":"ss","tag":"e"}]}]})", false},
        {"trailing comma in servers", R"({"items":[{"groupid":"g","servers":[{"type":"ss"},]}]})", false},
        {"byte order mark", "\xEF\xBB\xBF{\"items\":[]}", false},
        {"bad UTF-8 in a server", "{\"items\":[{\"groupid\":\"g\",\"servers\":[{\"tag\":\"\xC3\"}]}]}",
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QByteArray text = QByteArray::fromStdString(c.text);
        ServerConfig quick;
        quick.items.append(std::make_shared<ServerConfigGroupItem>());  // groups present stay in front
        EXPECT_EQ(quick.readStoreText(text), c.quick);
        // A text can be refused after much of it has been read. Nothing of that may stay behind,
        // so the store must still hold just the group put in above.
        if (!c.quick) {
            EXPECT_EQ(quick.items.size(), 1) << "a declined text leaves the store alone";
            continue;
        }
        // The plain road serves as the reference, and its parser must accept whatever the quick
        // reading accepted.
        const std::optional<Json> parsed = JsonUtils::parse(text);
        ASSERT_TRUE(parsed.has_value()) << "the quick reading took a text that is no JSON";
        ServerConfig plain;
        plain.items.append(std::make_shared<ServerConfigGroupItem>());
        ASSERT_FALSE(test::readInto(plain, *parsed).has_value());
        ASSERT_EQ(quick.items.size(), plain.items.size());
        // Both stores began with one group in front, so an index counted from the wrong start
        // would differ here.
        for (qsizetype i = 0; i < plain.items.size(); ++i)
            EXPECT_EQ(quick.items[i]->index, plain.items[i]->index);
        EXPECT_EQ(JsonUtils::dump(quick.toJson()).toStdString(),
                  JsonUtils::dump(plain.toJson()).toStdString());
    }
}

TEST(ServerConfigFile, ReadValuesOfLegacyFile)
{
    const ServerConfig config = readStore(test::storeFixture("subscribe_legacy.json"));
    // An `ASSERT`, because the groups are taken by position from here on.
    ASSERT_EQ(config.items.size(), 4);

    const auto& custom = *config.items[0];
    EXPECT_EQ(custom.groupid, "custom");
    EXPECT_EQ(custom.type, SubscriptionLinkType::singbox);
    EXPECT_FALSE(custom.enableDiversionRules);
    EXPECT_EQ(custom.index, 0);

    const auto& ss = *config.items[1];
    EXPECT_EQ(ss.index, 1);
    EXPECT_EQ(ss.getTypeShort(), "SS");
    EXPECT_TRUE(ss.isRemote());
    EXPECT_EQ(ss.proxyStrategy, ProxyStrategy::preferDirect);
    EXPECT_EQ(ss.updateDuration, std::chrono::seconds(5));
    EXPECT_EQ(ss.userAgentCompatibles, QStringList({"clash.meta", "sing-box"}));
    EXPECT_TRUE(ss.userAgentAppend);  // missing key
    EXPECT_FALSE(ss.reloadAfterProfileUpdate);
    EXPECT_TRUE(ss.editAble);
    EXPECT_EQ(ss.proxyFilter.method, ProxyFilterMethod::all);
    // Repeats stay in this list, unlike in the remote configuration's lists of codes, where the
    // second one is dropped.
    EXPECT_EQ(ss.proxyFilterRemove, QStringList({"gone", "gone"}));
    ASSERT_TRUE(ss.isp);
    EXPECT_EQ(ss.isp->user, "alice");  // the earlier key wins
    ASSERT_EQ(ss.servers.size(), 2);
    EXPECT_EQ(ss.servers[0]->groupid(), "g-ss");
    EXPECT_EQ(ss.servers[0]->server_port(), 8388);
    EXPECT_EQ(ss.servers[1]->server_port(), 0);
    ASSERT_EQ(ss.urltests.size(), 2);
    EXPECT_EQ(ss.urltests[0].tags, QStringList({"HK 01"}));
    EXPECT_EQ(ss.urltests[0].regexs, QStringList({"^HK"}));
    // The expressions of a test group keep their repeats as well.
    EXPECT_EQ(ss.urltests[1].regexs, QStringList({"a", "a"}));

    const auto& big = *config.items[2];
    EXPECT_EQ(big.proxyStrategy, ProxyStrategy::onlyDirect);
    EXPECT_EQ(big.updateDuration, std::chrono::seconds(365LL * 24 * 3600));
    EXPECT_EQ(big.userAgentCompatibles, QStringList({"ua1", "ua2"}));

    const auto& odd = *config.items[3];
    EXPECT_EQ(odd.type, SubscriptionLinkType::unknown);
    EXPECT_EQ(odd.getTypeShort(), "");
    EXPECT_EQ(odd.proxyStrategy, ProxyStrategy::preferProxy);  // only the stored spelling counts
    EXPECT_EQ(odd.userAgentCompatibles, QStringList({""}));
    // Asks for a whole number of minutes and leaves the length itself open.
    EXPECT_FALSE(odd.updateDuration->count() % 60);
}

TEST(ServerConfigFile, EnumerationTexts)
{
    // This spelling is what the files hold. With another text here, groups stored so far would
    // read as the fallback strategy.
    EXPECT_EQ(toText(ProxyStrategy::onlyDirect), "onleyDirect");
    EXPECT_EQ(fromText("onleyDirect", ProxyStrategy::preferProxy), ProxyStrategy::onlyDirect);
    // Each kind is turned into text and back. The last argument is the answer for a text that is
    // not known, so a kind other than `clash` whose text were not recognised would come back as
    // `clash`.
    for (auto t : {SubscriptionLinkType::clash, SubscriptionLinkType::v2ray, SubscriptionLinkType::singbox,
                   SubscriptionLinkType::ss, SubscriptionLinkType::wireguard, SubscriptionLinkType::unknown})
        EXPECT_EQ(fromText(toText(t), SubscriptionLinkType::clash), t);
    for (auto m : {ProxyFilterMethod::all, ProxyFilterMethod::include, ProxyFilterMethod::exclude})
        EXPECT_EQ(fromText(toText(m), ProxyFilterMethod::all), m);
}

// A missing key, null and an empty list are treated alike: the store gets one group with the id
// "custom", so that group can be relied on after a read without a fault.
TEST(ServerConfigFile, EmptyAndMissingItems)
{
    for (const char* text : {"{}", R"({"items": null})", R"({"items": []})"}) {
        const ServerConfig config = readStore(Json::parse(text));
        ASSERT_EQ(config.items.size(), 1) << text;
        EXPECT_EQ(config.items[0]->groupid, "custom");
    }
    ServerConfig none;
    // Null is accepted for "items" but not for the root. The failed read also adds no custom
    // group.
    EXPECT_TRUE(test::readInto(none, Json()).has_value());  // the root must be a map
    EXPECT_TRUE(none.items.isEmpty());
}

// A value of the wrong type stops the read: the groups before it stay, without an added custom group.
TEST(ServerConfigFile, WrongTypeStopsTheRead)
{
    // `badGroup` is put into the list as it stands, and `key` is the name that the error text must
    // contain.
    struct Case {
        const char* badGroup;
        const char* key;
    };
    const Case cases[] = {
        {R"({"remark": 5})", "remark"},
        {R"({"enable": "yes"})", "enable"},
        {R"({"servers": {}})", "servers"},
        {R"({"updateDurationMinutes": 1.5})", "updateDurationMinutes"},
        {R"({"userAgentCompatibles": ["a", 1]})", "userAgentCompatibles"},
        {R"({"proxyFilter": "all"})", "proxyFilter"},
        {R"({"traffic": {"over_quota": "no"}})", "over_quota"},
        {R"({"urltests": [{"remark": []}]})", "remark"},
        {R"("not a group")", "items"},
    };
    for (const Case& c : cases) {
        // The bad group stands between two good ones. "first" must be there afterwards; the group
        // after the fault must not be, even though its id is "custom".
        const Json root = Json::parse(std::string(R"({"items": [{"groupid": "first"}, )") + c.badGroup +
                                      R"(, {"groupid": "custom"}]})");
        ServerConfig config;
        const auto error = test::readInto(config, root);
        ASSERT_TRUE(error.has_value()) << c.badGroup;
        EXPECT_TRUE(error->contains(QLatin1String(c.key))) << error->toStdString();
        // One group means that neither the faulty group, in part or whole, nor a group behind it
        // has been added.
        ASSERT_EQ(config.items.size(), 1) << c.badGroup;
        EXPECT_EQ(config.items[0]->groupid, "first");
    }
}

// A server that cannot be read is left out; its group and the groups after it are read.
TEST(ServerConfigFile, AnUnreadableServerCostsOnlyItself)
{
    // Four ways for a server to be unreadable: not a map, a port given as text, a latency given as
    // a number, and a tag that is no text. They cost a single server, while a wrong kind in the
    // group's own keys stops the whole read.
    for (const char* bad : {R"(1)", R"({"tag": "x", "server_port": "443"})",
                            R"({"tag": "x", "latency": 120})", R"({"tag": 5, "type": []})"}) {
        const Json root =
            Json::parse(std::string(R"({"items": [{"groupid": "g", "servers": [{"tag": "a"}, )") + bad +
                        R"(, {"tag": "b", "server_port": 8443.0}]}, {"groupid": "custom"}]})");
        ServerConfig config;
        // A skipped server is not reported: the read answers without an error.
        ASSERT_EQ(test::readInto(config, root), std::nullopt) << bad;
        ASSERT_EQ(config.items.size(), 2) << bad;
        const auto& servers = config.items[0]->servers;
        ASSERT_EQ(servers.size(), 2) << bad;
        EXPECT_EQ(servers[0]->tag(), "a");
        EXPECT_EQ(servers[1]->tag(), "b");
        // A whole number written as 8443.0 is accepted as a port.
        EXPECT_EQ(servers[1]->server_port(), 8443);
    }
}

TEST(ServerConfigFile, ErrorTextCarriesNoStoredValue)
{
    // A list stands where a text belongs, so reading fails at the very key that holds the secret,
    // and the value is in reach of the code that words the error.
    const Json root = Json::parse(R"({"items": [{"decryptPassword": ["hunter2"]}]})");
    ServerConfig config;
    const auto error = test::readInto(config, root);
    ASSERT_TRUE(error.has_value());
    EXPECT_FALSE(error->contains(QLatin1String("hunter2")));
}

TEST(ServerConfigOps, LookupCountAndRemove)
{
    const ServerConfig config = readStore(test::storeFixture("subscribe_legacy.json"));
    EXPECT_EQ(config.getByTag("HK 01")->groupid(), "g-ss");
    EXPECT_EQ(config.getByTag("missing"), nullptr);
    // False counts the servers of enabled groups and true adds those of disabled ones: after
    // "hidden" is put into the disabled group below, the full count is 3.
    EXPECT_EQ(config.getServersCount(false), 2);
    EXPECT_TRUE(config.isEnable("g-ss"));
    EXPECT_FALSE(config.isEnable("g-odd"));
    EXPECT_FALSE(config.isEnable(""));
    EXPECT_FALSE(config.isEnable("nope"));

    ServerConfig copy = config.clone();
    // The group at position 3 is disabled. Its server can be counted, but a look by tag through
    // the store does not find it.
    copy.items[3]->servers.append(serverFromJson(Json::parse(R"({"tag": "hidden"})")));
    EXPECT_EQ(copy.getByTag("hidden"), nullptr);  // its group is disabled
    EXPECT_EQ(copy.getServersCount(true), 3);
    QSet<QString> removed;
    // The custom group stays in place, and an empty or unknown id removes nothing. The refusals
    // show in the answer, and the four groups remain.
    EXPECT_FALSE(copy.removeGroup("custom", removed));
    EXPECT_FALSE(copy.removeGroup("", removed));
    EXPECT_FALSE(copy.removeGroup("nope", removed));
    EXPECT_EQ(copy.items.size(), 4);
    EXPECT_TRUE(copy.removeGroup("g-ss", removed));
    // `removeGroup` adds the tags of the servers that went with the group, so the caller knows
    // which names no longer exist. The refused calls before it added none.
    EXPECT_EQ(removed, QSet<QString>({"HK 01", "no port"}));
    EXPECT_EQ(copy.items.size(), 3);
    // The clone has its own list of groups, so a removal there leaves the source at four.
    EXPECT_EQ(config.items.size(), 4);
}

TEST(ServerConfigOps, CloneSharesRecordsAndRawMaps)
{
    const ServerConfig config = readStore(test::storeFixture("subscribe_legacy.json"));
    auto& source = *config.items[1];
    // The store is const, but its groups are reached through pointers and can still be changed.
    // This queue is set so that the clone can be shown to start without one.
    source.groupTestQueue = {"HK 01"};
    auto copy = source.clone();
    EXPECT_EQ(copy->traffic, source.traffic);
    EXPECT_EQ(copy->isp, source.isp);
    ASSERT_EQ(copy->servers.size(), 2);
    // The server records are separate objects although their maps are shared, so a field set on
    // one does not change that field in the other.
    EXPECT_NE(copy->servers[0], source.servers[0]);
    EXPECT_EQ(*copy->servers[0]->raw(), *source.servers[0]->raw());
    // Shared, not copied: a change of the map through the copy is the source's change too.
    copy->servers[0]->setLatency("77");
    EXPECT_EQ(source.servers[0]->raw()->at("latency"), "77");
    EXPECT_EQ(source.servers[0]->toJson().at("latency"), "77");
    EXPECT_TRUE(copy->groupTestQueue.isEmpty());
    // These lists belong to the group itself and are copied, so the additions must not reach the
    // source, which keeps two and one entries.
    copy->proxyFilterRemove.append("x");
    copy->urltests[0].tags.append("y");
    EXPECT_EQ(source.proxyFilterRemove.size(), 2);
    EXPECT_EQ(source.urltests[0].tags.size(), 1);
}

TEST(ServerConfigOps, FilterServers)
{
    struct Case {
        const char* name;
        ProxyFilterMethod method;
        const char* keyword;
        QStringList removeTags;
        QStringList kept;
    };
    // The keyword is tried as an expression on the tag and on the type, in any case: "^trojan$"
    // keeps "hk-02", whose type is trojan, and drops "JP trojan", whose tag merely holds the word.
    // A keyword that is no valid expression is looked for as plain text: "x (" is found in "Mix
    // (Beta)", while "trojan(" is found nowhere.
    const Case cases[] = {
        {"all ignores the keyword",
         ProxyFilterMethod::all,
         "HK",
         {},
         {"HK 01", "hk-02", "US 1", "JP trojan", "Mix (Beta)"}},
        {"empty keyword",
         ProxyFilterMethod::include,
         "",
         {"US 1"},
         {"HK 01", "hk-02", "JP trojan", "Mix (Beta)"}},
        {"capitals match in any case", ProxyFilterMethod::include, "HK", {}, {"HK 01", "hk-02"}},
        {"exclude", ProxyFilterMethod::exclude, "hk", {}, {"US 1", "JP trojan", "Mix (Beta)"}},
        {"expression over tag", ProxyFilterMethod::include, "^(hk|us)", {}, {"HK 01", "hk-02", "US 1"}},
        {"expression over type", ProxyFilterMethod::include, "^trojan$", {}, {"hk-02"}},
        {"type in capitals", ProxyFilterMethod::include, "VLESS", {}, {"JP trojan", "Mix (Beta)"}},
        {"invalid expression, substring hit", ProxyFilterMethod::include, "x (", {}, {"Mix (Beta)"}},
        {"invalid expression, no hit", ProxyFilterMethod::include, "trojan(", {}, {}},
        {"removed tags first", ProxyFilterMethod::exclude, "jp", {"HK 01"}, {"hk-02", "US 1", "Mix (Beta)"}},
    };
    for (const Case& c : cases) {
        ServerConfigGroupItem group;
        // The last text uses the raw-string delimiter j because its tag holds a closing bracket
        // followed by a quote, which would end a plain raw string early. The list is built anew
        // for each case, since filtering cuts it in place.
        group.servers = {serverFromJson(Json::parse(R"({"tag": "HK 01", "type": "vmess"})")),
                         serverFromJson(Json::parse(R"({"tag": "hk-02", "type": "trojan"})")),
                         serverFromJson(Json::parse(R"({"tag": "US 1", "type": "shadowsocks"})")),
                         serverFromJson(Json::parse(R"({"tag": "JP trojan", "type": "vless"})")),
                         serverFromJson(Json::parse(R"j({"tag": "Mix (Beta)", "type": "vless"})j"))};
        group.proxyFilter.method = c.method;
        group.proxyFilter.keywordOrRegx = c.keyword;
        // These tags go whatever the method says. In the last case "HK 01" is removed by its tag,
        // although "exclude jp" alone would have kept it.
        group.proxyFilterRemove = c.removeTags;
        group.filterServers();
        EXPECT_EQ(tagsOf(group), c.kept) << c.name;
    }
}

TEST(ServerConfigOps, RemoveLatencyError)
{
    struct Case {
        const char* name;
        const char* latencyA;
        const char* latencyB;
        bool result;
        QStringList kept;
    };
    // A and B leave through D; D serves only them.
    const Case cases[] = {
        {"only A fails", "Connect Timeout", "120", true, {"B", "D", "E"}},
        {"both fail, D goes too", "timeout", "bad", true, {"E"}},
        {"none fails", "", "120", false, {"A", "B", "D", "E"}},
        {"negative number counts as a number", "-1", " 80 ", false, {"A", "B", "D", "E"}},
    };
    for (const Case& c : cases) {
        ServerConfigGroupItem group;
        Json a = Json::parse(R"({"tag": "A", "detour": "D"})");
        a["latency"] = c.latencyA;
        Json b = Json::parse(R"({"tag": "B", "detour": "D"})");
        b["latency"] = c.latencyB;
        // D and E both have an empty latency, so D can go just for having lost its users. E was
        // not a way out for another server, and its empty "detour" names none, so it stays.
        group.servers = {serverFromJson(a), serverFromJson(b),
                         serverFromJson(Json::parse(R"({"tag": "D", "latency": ""})")),
                         serverFromJson(Json::parse(R"({"tag": "E", "latency": "", "detour": ""})"))};
        EXPECT_EQ(group.removeLatencyError(), c.result) << c.name;
        EXPECT_EQ(tagsOf(group), c.kept) << c.name;
    }
}

TEST(ServerConfigOps, UpdateTestLatencyListDropsGoneTags)
{
    ServerConfigGroupItem group;
    group.servers = {serverFromJson(Json::parse(R"({"tag": "A"})"))};
    // Each queue gets one tag that no server has, in last place here and in first place in the
    // other, so a tag that is gone is dropped from either end.
    group.groupTestQueue = {"A", "B"};
    group.serverTestQueue = {"C", "A"};
    group.updateTestLatencyList();
    EXPECT_EQ(group.groupTestQueue, QStringList({"A"}));
    EXPECT_EQ(group.serverTestQueue, QStringList({"A"}));
}

// A look by tag answers the first server of exactly that tag: ones alike at their end or their
// beginning, of another length, or of no tag at all are told apart.
TEST(ServerConfigOps, LookupByTagFindsTheFirstOfExactlyThatTag)
{
    ServerConfigGroupItem group;
    // "HK 01" stands at 0 and again at 4, and the look must answer 0. "K 01" is the end of that
    // tag, "HK 001" is longer by one character, and the empty tag can be looked up like the
    // others.
    for (const char* tag : {"HK 01", "HK 02", "JP 01", "", "HK 01", "K 01", "HK 001", "1"})
        group.servers.append(serverFromJson(Json{{"tag", tag}}));
    // The number is the position of the expected server, and -1 stands for no answer. "HK 0" is
    // just a beginning and "hk 01" differs in case, so neither is found.
    const std::vector<std::pair<QString, int>> cases = {
        {"HK 01", 0},  {"HK 02", 1}, {"JP 01", 2}, {"", 3},       {"K 01", 5},
        {"HK 001", 6}, {"1", 7},     {"HK 0", -1}, {"hk 01", -1}, {"HK 03", -1}};
    for (const auto& [tag, at] : cases)
        EXPECT_EQ(group.getByTag(tag), at < 0 ? nullptr : group.servers[at]) << tag.toStdString();
}

// A profile long enough to be looked up through its index answers, after every kind of change to its
// list or to a server's tag, what a plain scan of the list answers now.
TEST(ServerConfigOps, LookupByTagFollowsEveryChangeOfTheServers)
{
    auto server = [](const QString& tag) { return serverFromJson(Json{{"tag", tag.toStdString()}}); };
    // Gives a group the 200 servers "s-0" to "s-199", so a tag's number is also its position until
    // a case changes the list.
    auto fill = [&](ServerConfigGroupItem& group) {
        group.servers.clear();
        for (int i = 0; i < 200; ++i)
            group.servers.append(server(QStringLiteral("s-%1").arg(i)));
    };
    struct Case {
        const char* name;
        std::function<void(ServerConfigGroupItem&)> change;
    };
    // The changes come by three roads: through a server's record, which the group is not told
    // about; through the public list itself; and through the group's own methods. A look after any
    // of them must not answer from positions or tags noted before.
    const Case cases[] = {
        {"renamed", [](ServerConfigGroupItem& g) { g.servers.at(5)->setTag("renamed"); }},
        {"renamed to an earlier server's tag",
         [](ServerConfigGroupItem& g) { g.servers.at(150)->setTag("s-3"); }},
        {"an earlier one renamed to a later one's tag",
         [](ServerConfigGroupItem& g) { g.servers.at(1)->setTag("s-150"); }},
        {"reread from a map with another tag",
         [](ServerConfigGroupItem& g) {
             // Reading a record anew replaces its tag without a call to `setTag`, so an index that
             // followed the setter alone would miss it.
             g.servers.at(7)->fromJson(Json{{"tag", "reread"}});
         }},
        {"converted with another tag",
         [](ServerConfigGroupItem& g) { g.servers.at(9)->convertLoaded("socks", "g", "converted"); }},
        {"removed", [](ServerConfigGroupItem& g) { g.servers.removeAt(10); }},
        {"removed and another appended, same length",
         [&](ServerConfigGroupItem& g) {
             // One out and one in leaves the length at 200, so comparing the length is not enough
             // to notice that the positions have shifted.
             g.servers.removeAt(11);
             g.servers.append(server("appended"));
         }},
        {"a duplicate put in front", [&](ServerConfigGroupItem& g) { g.servers.prepend(server("s-100")); }},
        {"replaced in place", [&](ServerConfigGroupItem& g) { g.servers[12] = server("in place"); }},
        {"reordered", [](ServerConfigGroupItem& g) { std::reverse(g.servers.begin(), g.servers.end()); }},
        {"moved", [](ServerConfigGroupItem& g) { g.servers.move(0, 199); }},
        {"filtered out",
         [](ServerConfigGroupItem& g) {
             g.proxyFilterRemove = {"s-13", "s-14"}, g.filterServers();
         }},
        {"list assigned",
         [&](ServerConfigGroupItem& g) {
             g.servers = {server("only"), server("s-0")};
         }},
        {"cleared", [](ServerConfigGroupItem& g) { g.servers.clear(); }},
        {"reloaded from its map",
         [](ServerConfigGroupItem& g) {
             Json list = Json::array();
             // The numbers run down from 199, so the tags are "r-49" to "r-0" and then "r-149" to
             // "r-0". "r-3" is there twice, at 46 and at 196, and the look must answer the one at
             // 46.
             for (int i = 199; i >= 0; --i)
                 list.push_back(Json{{"type", "socks"}, {"tag", "r-" + std::to_string(i % 150)}});
             g.fromJson(Json{{"servers", list}});
         }},
        {"whole group assigned",
         [&](ServerConfigGroupItem& g) {
             // `other` is gone when the lambda ends, so the group's look must rest on its own list
             // after the assignment.
             ServerConfigGroupItem other;
             fill(other);
             other.servers[0]->setTag("other");
             g = other;
         }},
    };
    QStringList probes = {"renamed", "reread", "converted", "appended", "in place",
                          "only",    "other",  "r-3",       "r-149"};
    // The old tags are asked for as well, since a tag that was renamed or removed must no longer
    // be found.
    for (int i = 0; i < 200; ++i)
        probes << QStringLiteral("s-%1").arg(i);
    for (const Case& c : cases) {
        ServerConfigGroupItem group;
        fill(group);
        // A server's tag changes through the record alone, leaving the list as it was.
        ASSERT_EQ(group.getByTag("s-150"), group.servers.at(150)) << c.name;  // the index is built
        c.change(group);
        for (const QString& tag : probes) {
            // The expected answer comes from a plain scan, where `!scanned` keeps the first hit
            // and no hit leaves the pointer empty. `as_const` keeps the loop from detaching the
            // list, so the scan itself changes nothing.
            ProxyConfigPtr scanned;
            for (const auto& s : std::as_const(group.servers))
                if (s->tag() == tag && !scanned)
                    scanned = s;
            EXPECT_EQ(group.getByTag(tag), scanned) << c.name << ": " << tag.toStdString();
        }
        const auto copy = group.clone();
        // Adding a server first makes sure that the clone has one at position 0, also in the
        // "cleared" case, where the list is empty.
        copy->servers.append(server("copy"));
        copy->servers[0]->setTag("copy only");
        EXPECT_EQ(copy->getByTag("copy only"), copy->servers[0]) << c.name << ": a clone keeps its own index";
        // The rename in the clone must not show in the source, neither through the servers nor
        // through an index taken over from it.
        EXPECT_EQ(group.getByTag("copy only"), nullptr) << c.name;
    }
}

TEST(SubscriptionTrafficTest, ExpireTime)
{
    const QDateTime now(QDate(2026, 12, 1), QTime(12, 0));
    // The clock takes microseconds, hence the factor of 1000, and the offset from UTC beside them.
    // With a fixed time the limits below can be met to the hour.
    Clock::setSource([now] { return LocalTime{now.toMSecsSinceEpoch() * 1000, now.offsetFromUtc()}; });
    struct Case {
        QString expire;
        QString locale;
        bool due;
        QString text;
    };
    // An expiry less than 15 days ahead is due. From 1 December 12:00 this one falls on 16
    // December 11:00 and is due, while the table's 12:00 on the same day, exactly 15 days ahead,
    // is not. A date in the past is due too.
    const QString in14d23h = now.addDays(14).addSecs(23 * 3600).toString(Qt::ISODate);
    // With a locale the date is shown in that locale's short form. An empty locale returns the
    // stored text as it is, and so does a text that is no date, which is not due either.
    const Case cases[] = {
        {"", "en_US", false, ""},
        {"someday", "en_US", false, "someday"},
        {in14d23h, "", true, in14d23h},
        {"2026-12-16 12:00:00", "", false, "2026-12-16 12:00:00"},
        {"2026-11-01", "", true, "2026-11-01"},
        {"2027-03-04", "en_US", false, "3/4/2027"},
        {"2027-03-04", "de_DE", false, "04.03.2027"},
    };
    for (const Case& c : cases) {
        SubscriptionTraffic traffic;
        traffic.expire = c.expire;
        const auto [due, text] = traffic.getExpireTime(c.locale);
        EXPECT_EQ(due, c.due) << c.expire.toStdString();
        EXPECT_EQ(text, c.text) << c.expire.toStdString();
    }
    // This is a plain `TEST` without a teardown, so the clock is put back by hand. The checks
    // above are `EXPECT`s, which do not leave the function early.
    Clock::reset();
}

TEST(ServerConfigGroupItemTest, UpdateTimeText)
{
    const QDateTime t(QDate(2026, 5, 6), QTime(7, 8, 9, 12));
    const qint64 usec = t.toMSecsSinceEpoch() * 1000;
    // Three digits are shown when the microseconds make whole milliseconds. 34 more no longer do,
    // and the fraction grows to six digits: .012034.
    EXPECT_EQ(ServerConfigGroupItem::formatUpdateTime({usec, t.offsetFromUtc()}), "2026-05-06 07:08:09.012");
    EXPECT_EQ(ServerConfigGroupItem::formatUpdateTime({usec + 34, t.offsetFromUtc()}),
              "2026-05-06 07:08:09.012034");
}

// ---- the server record ----

TEST(ProxyConfigTest, StoredServerKeepsItsKeysAfterTheOwnOnes)
{
    ProxyConfig s;
    ASSERT_FALSE(
        test::readInto(
            s,
            Json::parse(
                R"({"type": "vmess", "tag": "a", "server": "h", "server_port": 1, "uuid": "u", "latency": "9"})"))
            .has_value());
    const Json out = s.toJson();
    // The five keys of the store come first, whether or not the map had them, and the map's
    // remaining keys follow in their own order. "latency" stood last in the map and is written
    // once, in the front part.
    EXPECT_EQ(test::keysOf(out),
              (std::vector<std::string>{"groupid", "attach", "latency", "outlet_ip", "outlet_region", "type",
                                        "tag", "server", "server_port", "uuid"}));
    EXPECT_EQ(out["latency"], "9");
    EXPECT_EQ(out["groupid"], "");
}

TEST(ProxyConfigTest, SettersWriteFieldAndRawMapTogether)
{
    ProxyConfig s;
    ASSERT_FALSE(test::readInto(s, Json::parse(R"({"type": "vmess", "tag": "a", "server_port": 1, "x": 1})"))
                     .has_value());
    // Cloned before the setters run, so what the clone writes later can have come just through the
    // shared map.
    auto copy = s.clone();
    s.setLatency("55");
    s.setOutletIp("1.2.3.4");
    s.setOutletRegion("DE");
    s.setAttach("note");
    s.setGroupid("g");
    s.setTag("b");
    s.setServer("h2");
    s.setServerPort(2);
    const Json out = s.toJson();
    EXPECT_EQ(out["latency"], "55");
    EXPECT_EQ(out["outlet_ip"], "1.2.3.4");
    EXPECT_EQ(out["outlet_region"], "DE");
    EXPECT_EQ(out["attach"], "note");
    EXPECT_EQ(out["groupid"], "g");
    EXPECT_EQ(out["tag"], "b");
    EXPECT_EQ(out["server"], "h2");
    EXPECT_EQ(out["server_port"], 2);
    // The map is looked at directly, since `toJson` alone would not tell whether the value was
    // stored there or taken from the field.
    EXPECT_EQ((*s.raw())["latency"], "55");
    // A clone shares the raw map: what the original writes is written by the clone as well.
    EXPECT_EQ(copy->toJson()["latency"], "55");
    // The clone's own field keeps the value it had when cloned, while its `toJson` writes "55".
    // Where there is a map, the map decides what is written.
    EXPECT_EQ(copy->latency(), "");
}

// An outbound without an address (tor) keeps having none when a road sets the empty values; a real
// value still goes into the raw map, and one that is there is still overwritten.
TEST(ProxyConfigTest, ServerSettersBringNoEmptyAddressIntoAnOutboundWithout)
{
    const struct {
        const char* name;
        const char* stored;
        QString server;
        qint64 port;
        const char* written;
    } cases[] = {
        {"tor keeps no address", R"({"type":"tor","tag":"t"})", "", 0, R"({"type":"tor","tag":"t"})"},
        {"a value is set", R"({"type":"tor","tag":"t"})", "h", 9,
         R"({"type":"tor","tag":"t","server":"h","server_port":9})"},
        {"a stored address is emptied", R"({"type":"socks","tag":"s","server":"h","server_port":1})", "", 0,
         R"({"type":"socks","tag":"s","server":"","server_port":0})"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ProxyConfig s;
        ASSERT_FALSE(test::readInto(s, Json::parse(c.stored)).has_value());
        s.setServer(c.server);
        s.setServerPort(c.port);
        // The whole map is compared, so a key added with an empty value would fail here even
        // though the fields are right.
        EXPECT_EQ(*s.raw(), Json::parse(c.written));
        // The fields take the values given in each case, also when an empty value brings no key
        // into the map.
        EXPECT_EQ(s.server(), c.server);
        EXPECT_EQ(s.server_port(), c.port);
    }
}

// One value read from the kept text answers as the whole parsed map would, for top-level keys only.
TEST(ProxyConfigTest, RawValueReadsOneTopLevelKey)
{
    // The brace inside a string in the object case must not end the value, and escapes have to be
    // decoded as the parser does. The word as another key's value, or as a key of a nested map,
    // must not be taken for the key.
    const struct {
        const char* name;
        const char* stored;
        const char* value;  // JSON text of the answer
    } cases[] = {
        {"a text", R"({"type":"socks","tag":"a","detour":"D"})", R"("D")"},
        {"escapes and other scripts", R"({"tag":"a","detour":"\"q\" \\ \u00fc \u4e2d"})",
         R"("\"q\" \\ ü 中")"},
        {"an object", R"({"tag":"a","detour":{"x":[1,"}"]}})", R"({"x":[1,"}"]})"},
        {"a number", R"({"tag":"a","detour":7})", "7"},
        {"only in a nested map", R"({"tag":"a","transport":{"detour":"D"}})", "null"},
        {"only as a value", R"({"tag":"detour","x":"detour"})", "null"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ProxyConfig s;
        ASSERT_FALSE(test::readInto(s, Json::parse(c.stored)).has_value());
        EXPECT_EQ(s.rawValue("detour"), Json::parse(c.value));
        // The same question put to the parsed map, with null for a missing key, so the two ways of
        // asking cannot drift apart.
        EXPECT_EQ(s.rawValue("detour"), s.raw()->value("detour", Json()));
    }
    ProxyConfig pseudo;
    pseudo.setTag("direct_out");
    EXPECT_TRUE(pseudo.rawValue("tag").is_null()) << "a record without a raw map has no raw value";
}

TEST(ProxyConfigTest, PseudoServerWritesSevenKeys)
{
    ProxyConfig s;
    s.setType("direct");
    s.setTag("direct_out");
    // Address and port are set but not written: without a raw map the output is the five store
    // keys, the type and the tag.
    s.setServer("ignored");
    s.setServerPort(9);
    EXPECT_FALSE(s.hasRaw());
    EXPECT_EQ(test::keysOf(s.toJson()), (std::vector<std::string>{"groupid", "attach", "latency", "outlet_ip",
                                                                  "outlet_region", "type", "tag"}));
}

TEST(ProxyConfigTest, EqualityAndHashIgnoreMeasuredFields)
{
    const Json base =
        Json::parse(R"({"groupid": "g", "type": "vmess", "tag": "a", "server": "h", "server_port": 1})");
    ProxyConfig a, b;
    // Read one by one, so the two records have separate raw maps and the setters on `b` below
    // cannot change `a` through a shared one.
    ASSERT_FALSE(test::readInto(a, base).has_value());
    ASSERT_FALSE(test::readInto(b, base).has_value());
    b.setLatency("10");
    b.setAttach("x");
    EXPECT_TRUE(a == b);
    // Equal records must have equal hashes, or a set would keep both. A field left out of the
    // comparison therefore has to be left out of the hash as well.
    EXPECT_EQ(a.hashCode(), b.hashCode());
    EXPECT_TRUE(a == *a.clone());
    b.setServerPort(2);
    EXPECT_FALSE(a == b);
    EXPECT_NE(a.hashCode(), b.hashCode());
}

TEST(ProxyConfigTest, ShowType)
{
    const std::pair<const char*, const char*> cases[] = {
        {"shadowsocks", "ss"}, {"shadowsocksr", "ssr"}, {"shadowtls", "s-tls"}, {"wireguard", "wg"},
        {"hysteria", "hy"},    {"hysteria2", "hy2"},    {"vless", "vless"},
    };
    // Types with a short label get it, and one without, such as "vless", is shown under its own
    // name.
    for (const auto& [type, label] : cases) {
        ProxyConfig s;
        s.setType(type);
        EXPECT_EQ(s.getShowType(), label);
    }
}

// The store writer and the import's size rule print texts without making a JSON value first; every
// byte must be the one the encoder writes, or a saved store would differ from what was counted.
TEST(CompactJsonTest, TextsPrintAsTheEncoderWritesThem)
{
    // The length of 8 is passed for the control characters because the text has a zero in its
    // middle: seven units and the closing zero, where reading up to the first zero would stop
    // after three.
    const QString texts[] = {
        QString(),
        QStringLiteral("plain tag"),
        QStringLiteral(R"(q"uote \ back/slash)"),
        QStringLiteral("\b\f\n\r\t"),
        QString::fromUtf16(u"\u0001\u001f\u007f\u0000end", 8),
        QStringLiteral("Zürich 東京 🚀 \u00a0"),
        // A lone surrogate is no character: both writers take it as the UTF-8 encoder gives it.
        QString(QChar(0xd800)) + QStringLiteral("after"),
        // Long texts are checked many characters at a time: every kind of character the writer does
        // not copy as it stands, in each place of such a run and in the rest after the runs.
        QStringLiteral("bf000d23-0752-40b4-affe-68f7707a9661"),
        QStringLiteral("0123456789abcdef\"0123456789abcdef"),
        QStringLiteral("0123456789abcde\\0123456789abcdef"),
        QStringLiteral("0123456789abcdef0123456789\n"),
        QStringLiteral("\u001f123456789abcdef0123456789abcdef"),
        QStringLiteral("0123456789abcd\u007fe0123456789abcdef"),
        QStringLiteral("0123456789abc\u0100ef0123456789abcdef"),
        QStringLiteral("0123456789abcdef01234567\u7fff9abcdef"),
        QStringLiteral("0123456789abcdef012345678\u8000abcdef"),
        QStringLiteral("0123456789abcdef0123456789abcde\uffff"),
        QStringLiteral("0123456789abcdef0123456789abcdef\u00e9"),
        QStringLiteral("0123456789ab\u00a0cdef0123456789abcdef"),
    };
    for (const QString& text : texts) {
        SCOPED_TRACE(text.toStdString());
        const QByteArray expected = CompactJson::encode(JsonRecord::fromText(text));
        // The text starts with one byte already in it, so a printer that overwrote instead of
        // appending would fail.
        QByteArray printed = "x";
        CompactJson::appendString(printed, text);
        EXPECT_EQ(printed, "x" + expected);
        // The size covers the quotes and the escapes, since the encoder's text holds them.
        EXPECT_EQ(CompactJson::stringSize(text), expected.size());
        std::string direct;
        CompactObject::appendText(direct, text);
        EXPECT_EQ(QByteArray::fromStdString(direct), expected);
        const QByteArray utf8 = text.toUtf8();
        // `appendText` adds to what is there, so the string is emptied before the UTF-8 form is
        // tried. The view is built with a length, as a zero byte inside the text would otherwise
        // cut it short.
        direct.clear();
        CompactObject::appendText(direct, std::string_view(utf8.constData(), size_t(utf8.size())));
        EXPECT_EQ(QByteArray::fromStdString(direct), expected);
    }
}

// A server an import printed straight into its compact text is the record the general reading makes of
// the same map: fields, the server text when the root's differs from the protocol's hint, no server for
// an outbound without one, and a tag that is no valid UTF-16. The size counted as it is made is the
// size of the store text it writes, nested values, own keys in the map and escapes included.
TEST(ProxyConfigTest, AServerPrintedByAnImportIsTheOneItsMapReadsAs)
{
    // `entries` holds keys with values that are already compact JSON, in the order they are
    // printed. `tag` and `hint` are passed beside them; an empty hint, or one that differs from
    // the map's server, makes the record take the server from the map.
    struct Case {
        std::vector<std::pair<std::string, std::string>> entries;  // key, compact value
        QString tag;
        QString hint;
    };
    // Half of a surrogate pair cannot be written as UTF-8, so the matching entry has "?" in its
    // place and the record must end up with that text.
    const QString lone = QString(QChar(0xd800)) + QStringLiteral("x");
    const Case cases[] = {
        {{{"server", R"("h.example")"},
          {"server_port", "443"},
          {"tag", R"("n")"},
          {"type", R"("vless")"},
          {"attach", R"("")"},
          {"uuid", R"("u")"}},
         QStringLiteral("n"),
         QStringLiteral("h.example")},
        {{{"server", R"("ré")"},
          {"server_port", "8"},
          {"tag", R"("n")"},
          {"type", R"("socks")"},
          {"attach", R"("a")"}},
         QStringLiteral("n"),
         QString()},
        {{{"tag", R"("t")"}, {"type", R"("tor")"}, {"attach", R"("")"}}, QStringLiteral("t"), QString()},
        {{{"server", "null"},
          {"server_port", "null"},
          {"tag", R"("s")"},
          {"type", R"("ssh")"},
          {"attach", R"("")"},
          {"groupid", R"("old")"}},
         QStringLiteral("s"),
         QString()},
        {{{"server", R"("h")"},
          {"server_port", "1"},
          {"tag", R"("?x")"},
          {"type", R"("ssh")"},
          {"attach", R"("")"}},
         lone,
         QStringLiteral("h")},
        {{{"server", R"("n.example")"},
          {"server_port", "8443"},
          {"tag", R"("nested")"},
          {"type", R"("vless")"},
          {"latency", R"("12 ms")"},
          {"tls", R"({"enabled":true,"alpn":["h2","http/1.1"],"utls":{},"x":[[1,[]],{}]})"},
          {"transport", R"({"type":"ws","headers":{"Host":["a{,}:[b]\"c\\"]},"e":[]})"},
          {"a\"b", R"("{\"\\,")"},
          {"wé", R"(["é",true,null])"}},
         QStringLiteral("nested"),
         QStringLiteral("n.example")},
        {{{"type", R"("direct")"},
          {"tag", R"("d")"},
          {"outlet_region", R"("x")"},
          {"list", "[]"},
          {"map", "{}"}},
         QStringLiteral("d"),
         QString()},
    };
    for (const Case& c : cases) {
        CompactObject printed;
        for (const auto& [key, value] : c.entries)
            printed.value(key) += value;
        std::string compact;
        // `appendTo` is called on a copy, so that `printed` itself goes on to `ofMadeText` as it
        // was filled.
        CompactObject copy = printed;
        copy.appendTo(compact);
        Json map = Json::parse(compact);
        // The same id is handed to `ofMadeText` below. It replaces an id that the map brought
        // along, as in the case with "old".
        map["groupid"] = "g";
        SCOPED_TRACE(compact);
        ProxyConfig read;
        read.fromJson(map);

        const QString type = QString::fromStdString(map.at("type").get<std::string>());
        const QString attach =
            map.contains("attach") ? QString::fromStdString(map.at("attach").get<std::string>()) : QString();
        // No text has a size of -1, so a count that was not filled in cannot pass the comparison.
        qsizetype counted = -1;
        const ProxyConfigPtr made =
            ProxyConfig::ofMadeText(printed, QStringLiteral("g"), type, c.tag, attach, c.hint, &counted, 8);
        // The last argument is the one given to `ofMadeText`, because the count holds for the text
        // in that form.
        QByteArray storeText;
        ProxyConfig::appendStoreText(storeText, made->storeForm(), 8);
        EXPECT_EQ(counted, storeText.size()) << storeText.toStdString();
        // The kept text is compared with that of the read record and with the encoder's own, so an
        // error common to both records would still show.
        EXPECT_EQ(made->rawText(), read.rawText());
        EXPECT_EQ(made->rawText(), CompactJson::encode(map));
        // In the cases with an empty hint this shows that the address was taken from the map, and
        // that an outbound without one, or with null, answers as the general reading does.
        EXPECT_EQ(made->server(), read.server());
        EXPECT_EQ(made->server_port(), read.server_port());
        EXPECT_EQ(made->groupid(), read.groupid());
        EXPECT_EQ(made->type(), read.type());
        EXPECT_EQ(made->attach(), read.attach());
        // For the tag with the lone surrogate the record read from the map is the measure, since
        // the tag passed in does not survive the way through UTF-8.
        if (c.tag == lone)
            EXPECT_EQ(made->tag(), read.tag());
        else
            EXPECT_EQ(made->tag(), c.tag);
    }
}

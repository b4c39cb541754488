/*
 * Checks how server maps become the final outbound list, in which servers and custom groups are
 * followed by an automatic group, a direct and a block outbound. The base fixture registers the
 * tags of its input list and runs the builder, which also changes that list and the tag set in
 * place, so many tests read those instead of the result. Derived fixtures add a proxy chain or a
 * route on top. The settings and the server store are global and reset around each fixture test,
 * but a test that builds twice replaces the tag set itself.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <algorithm>

#include "core/config/builder_outbounds.h"
#include "stores/server_manager.h"
#include "stores/setting_manager.h"

namespace {

// The set keeps insertion order, which tests rely on when they compare list() or the members of
// the automatic group.
TagSet tags(std::initializer_list<const char*> list)
{
    TagSet set;
    for (const char* tag : list)
        set.insert(QString::fromUtf8(tag));
    return set;
}

// The extra argument is JSON text merged last, so its keys replace the base ones or are appended
// behind them. With {"flow":""} the map gets a fifth key.
Json outboundJson(const char* type, const char* tag, const char* extra = "{}")
{
    Json map = Json::object();
    map["type"] = type;
    map["tag"] = tag;
    map["server"] = "192.0.2.1";
    map["server_port"] = 443;
    map.update(Json::parse(extra));
    return map;
}

// Goes through the group type's own toJson, so the map carries the keys that type writes instead
// of a hand-written copy of them.
Json customGroup(const char* tag, std::initializer_list<const char*> members)
{
    SingboxOutboundUrltest group;
    group.tag = QString::fromUtf8(tag);
    for (const char* member : members)
        group.outbounds.append(QString::fromUtf8(member));
    return group.toJson();
}

// Returns a pointer into the list, valid only while that list lives and is not changed, or null if
// no map carries the tag.
const Json* findTag(const Json& list, const char* tag)
{
    for (const Json& map : list) {
        if (map.value("tag", "") == tag)
            return &map;
    }
    return nullptr;
}

class OutboundsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        SettingManager::resetForTest();
        ServerManager::resetForTest();
    }
    void TearDown() override
    {
        SettingManager::resetForTest();
        ServerManager::resetForTest();
    }

    static SettingConfig& settings() { return SettingManager::getConfig(); }

    // Builds over `list` (changed in place, as the build entry hands it) with the servers of the list
    // as the outbound tag set.
    Json build(Json& list, const TagSet& autoSelect = {}, const std::optional<Json>& selected = std::nullopt,
               const std::optional<QString>& regionSubnet = std::nullopt)
    {
        // Detours are judged against this set, so the input tags have to be in it before the call.
        // The builder then adds the three fixed tags itself.
        for (const Json& map : list)
            outboundTags.insert(map.at("tag").get<QString>());
        ReturnResult<Json> result =
            SingboxConfigBuilder::outbounds(regionSubnet, autoSelect, list, selected, outboundTags);
        // A non-fatal check, because the ASSERT macros need a function returning void. After an
        // error the test goes on with the empty array below.
        EXPECT_FALSE(result.error.has_value()) << (result.error ? result.error->message.toStdString() : "");
        return result.data.value_or(Json::array());
    }

    // Returns a copy, since the list that findTag points into ends with this call.
    Json autoGroup(Json& list, const TagSet& autoSelect = {},
                   const std::optional<Json>& selected = std::nullopt)
    {
        const Json result = build(list, autoSelect, selected);
        return *findTag(result, "urltest_out");
    }

    // A member, so that a test can add tags of other servers before the build and read the set
    // afterwards. It keeps the tags of an earlier build until it is replaced.
    TagSet outboundTags;
};

TEST_F(OutboundsTest, NoServersGiveTheFixedOutboundsWithDirectAsTheOnlyMember)
{
    Json list = Json::array();
    // Without candidates the automatic group falls back to direct_out instead of having an empty
    // member list.
    const Json expected = Json::parse(R"([
      {"type":"urltest","tag":"urltest_out","url":"https://www.gstatic.com/generate_204","interval":"8h",
       "interrupt_exist_connections":false,"tolerance":0,"idle_timeout":"8h","outbounds":["direct_out"]},
      {"type":"direct","tag":"direct_out",
       "domain_resolver":{"server":"dns_direct_out","rewrite_ttl":43200,"strategy":"ipv4_only"}},
      {"type":"block","tag":"block_out"}])");
    EXPECT_EQ(build(list).dump(), expected.dump());
    EXPECT_EQ(outboundTags.list(), (QStringList{"urltest_out", "direct_out", "block_out"}));
}

TEST_F(OutboundsTest, ServerMapsComeFirstInTheirOrderAndGetTheOutboundResolver)
{
    settings().ip_strategy = IPStrategy::preferIPv6;
    // The list holds b before a, while the candidates below are given as a, b. The checks thus
    // show that servers keep the list order and the automatic group follows the candidate order.
    Json list = Json::array(
        {outboundJson("vmess", "b"), outboundJson("trojan", "a"), customGroup("urltest_out-g", {"a"})});
    // A tag that is in the set before the build stays ahead of the new ones.
    outboundTags.insert(QStringLiteral("x"));
    const Json result = build(list, tags({"a", "b"}));
    ASSERT_EQ(result.size(), 6u);
    QStringList order;
    for (const Json& map : result)
        order.append(map.at("tag").get<QString>());
    EXPECT_EQ(order, (QStringList{"b", "a", "urltest_out-g", "urltest_out", "direct_out", "block_out"}));
    EXPECT_EQ(result.at(0).at("domain_resolver").dump(),
              R"({"server":"dns_outbound_out","rewrite_ttl":43200,"strategy":"prefer_ipv6"})");
    // A custom group only picks among its members, so it gets no resolver of its own.
    EXPECT_FALSE(result.at(2).contains("domain_resolver"));
    EXPECT_EQ(result.at(3).at("outbounds").dump(), R"(["a","b"])");
    EXPECT_EQ(outboundTags.list(),
              (QStringList{"x", "b", "a", "urltest_out-g", "urltest_out", "direct_out", "block_out"}));
    // The caller's list carries the same changes.
    EXPECT_EQ(list.at(0).dump(), result.at(0).dump());
}

TEST_F(OutboundsTest, AutoSelectionTakesTheUserDefaultOnlyWhenItIsAMember)
{
    Json list = Json::array({outboundJson("vmess", "a"), outboundJson("vmess", "b")});
    ServerManager::getUse().select_default = QStringLiteral("b");
    EXPECT_EQ(autoGroup(list, tags({"a", "b"})).value("default", ""), "b");

    Json again = Json::array({outboundJson("vmess", "a"), outboundJson("vmess", "b")});
    outboundTags = TagSet();
    // The stored default is still b, and b is still a server, but it is no candidate this time.
    // The key is then left out altogether rather than written empty.
    EXPECT_FALSE(autoGroup(again, tags({"a"})).contains("default"));
}

TEST_F(OutboundsTest, AutoSelectionFollowsTheAutoSelectSettings)
{
    SettingConfigItemAutoSelect& a = settings().auto_select;
    a.interval = 600;
    a.tolerance = 150;
    a.selected_health_check_interval = 90;
    a.retest_if_network_udpate = true;
    settings().url_test = QStringLiteral("https://test.example/204");
    Json list = Json::array({outboundJson("vmess", "a")});
    // 600 seconds become 10m for both the interval and the idle timeout, and 90 seconds become
    // 1m30s. The health check and retest keys appear because they are set here; the group built
    // from default settings lacks them.
    const Json expected = Json::parse(R"(
      {"type":"urltest","tag":"urltest_out","url":"https://test.example/204","interval":"10m",
       "interrupt_exist_connections":false,"selected_health_check_interval":"1m30s",
       "retest_if_network_udpate":true,"tolerance":150,"idle_timeout":"10m","outbounds":["a"]})");
    EXPECT_EQ(autoGroup(list, tags({"a"})).dump(), expected.dump());

    // Novice mode ignores the test URL from the settings and goes back to the default one.
    settings().novice = true;
    outboundTags = TagSet();
    Json novice = Json::array({outboundJson("vmess", "a")});
    EXPECT_EQ(autoGroup(novice, tags({"a"})).at("url"), "https://www.gstatic.com/generate_204");
}

TEST_F(OutboundsTest, CustomGroupsAreTunedLikeTheAutoSelection)
{
    settings().auto_select.interval = 3600;
    settings().auto_select.tolerance = 50;
    Json list = Json::array({outboundJson("vmess", "a"), customGroup("urltest_out-g", {"a"})});
    // The result is dropped, because the tuned group can be read from the list that was passed in.
    build(list, tags({"a"}));
    const Json& group = list.at(1);
    EXPECT_EQ(group.at("url"), SettingConfig::kDefaultUrlTest.data());
    EXPECT_EQ(group.at("interval"), "1h");
    EXPECT_EQ(group.at("idle_timeout"), "1h");
    // Custom groups leave the build skipping their own tests. The later step that looks at the
    // route may turn this off again, as the RouteTuningTest cases show.
    EXPECT_EQ(group.at("skip_test"), true);
    EXPECT_EQ(group.at("tolerance"), 50);
    EXPECT_FALSE(group.contains("selected_health_check_interval"));
    EXPECT_EQ(group.at("outbounds").dump(), R"(["a"])");
}

struct DetourCase {
    const char* detour;
    bool kept;
};

// Named in the test list by its detour; gtest would otherwise print the record's bytes, padding included.
void PrintTo(const DetourCase& c, std::ostream* out)
{
    *out << '"' << c.detour << '"';
}

class DetourTest : public OutboundsTest, public ::testing::WithParamInterface<DetourCase> {};

TEST_P(DetourTest, DetoursToUnknownTagsBecomeNull)
{
    const DetourCase& c = GetParam();
    Json extra = Json::object();
    extra["detour"] = c.detour;
    Json list = Json::array({outboundJson("vmess", "a", extra.dump().c_str())});
    // In the tag set but not in the list, which is enough for a detour to it to be kept.
    outboundTags.insert(QStringLiteral("other-profile-server"));
    build(list);
    // An unknown detour keeps its key and only loses its value, so the key has to be there in both
    // outcomes.
    ASSERT_TRUE(list.at(0).contains("detour"));
    if (c.kept)
        EXPECT_EQ(list.at(0).at("detour"), c.detour);
    else
        EXPECT_TRUE(list.at(0).at("detour").is_null());
}

// The three fixed tags count as known although the test does not insert them. Empty text is kept
// as it is, and only "gone" turns into null.
INSTANTIATE_TEST_SUITE_P(Table, DetourTest,
                         ::testing::Values(DetourCase{"other-profile-server", true},
                                           DetourCase{"direct_out", true}, DetourCase{"urltest_out", true},
                                           DetourCase{"block_out", true}, DetourCase{"gone", false},
                                           DetourCase{"", true}));

// Sets up a chain of C0, A, B and C with an unknown tag in between. Beside it stand S, which P
// already dials through, Q without any ties, and a group that mixes chain members with Q.
class ChainTest : public OutboundsTest {
protected:
    void SetUp() override
    {
        // Has to run first, since it resets the settings and would wipe the chain set below.
        OutboundsTest::SetUp();
        settings().chain_proxy = {"C0", "A", "missing", "B", "C"};
        list = Json::array({outboundJson("vmess", "S"), outboundJson("vmess", "A"),
                            outboundJson("vmess", "B"), outboundJson("vmess", "C"),
                            outboundJson("vmess", "P", R"({"detour":"S"})"), outboundJson("vmess", "Q"),
                            customGroup("urltest_out-g", {"A", "Q", "C"}), outboundJson("vmess", "C0")});
    }

    // Changed in place by each build, so a test that needs the untouched maps again must copy them
    // first.
    Json list;
};

TEST_F(ChainTest, BehindLinksMembersBehindTheSelectionAndTakesThemOutOfGroups)
{
    settings().front = false;
    ServerManager::getUse().select_default = QStringLiteral("A");
    const Json result = build(list, tags({"Q", "A", "B"}), outboundJson("vmess", "Q"));
    // Each member dials through the one before it: C through B, B through A with the unknown tag
    // skipped, and A through C0. The head C0 dials through the selected Q, so traffic passes Q,
    // C0, A, B and C in turn.
    EXPECT_EQ(findTag(result, "C")->at("detour"), "B");
    EXPECT_EQ(findTag(result, "B")->at("detour"), "A");
    EXPECT_EQ(findTag(result, "A")->at("detour"), "C0");
    EXPECT_EQ(findTag(result, "C0")->at("detour"), "Q");
    EXPECT_FALSE(findTag(result, "S")->contains("detour"));
    // The group {A, Q, C} shrinks to Q. A chain member left in a group that the chain itself dials
    // through would close a loop.
    EXPECT_EQ(findTag(result, "urltest_out-g")->at("outbounds").dump(), R"(["Q"])");
    const Json* autoGroup = findTag(result, "urltest_out");
    EXPECT_EQ(autoGroup->at("outbounds").dump(), R"(["Q"])");
    // A was both the stored default and a candidate before it was taken out as a chain member. The
    // key then holds empty text, unlike the case of a default that was no candidate, where it is
    // absent.
    EXPECT_EQ(autoGroup->at("default"), "");
    // Traffic has to enter at the last member C, because going straight to the selected Q would
    // bypass the chain.
    EXPECT_EQ(
        SingboxConfigBuilder::getOutboundFromCurrentSelector(false, outboundJson("vmess", "Q"), result, "C"),
        "C");
}

struct SelectedCase {
    const char* name;
    Json selected;
};

class ChainSelectionTest : public ChainTest, public ::testing::WithParamInterface<SelectedCase> {};

TEST_P(ChainSelectionTest, BehindLeavesTheChainHeadAloneForIneligibleSelections)
{
    settings().front = false;
    build(list, tags({"Q"}), GetParam().selected);
    EXPECT_FALSE(findTag(list, "C0")->contains("detour")) << GetParam().name;
}

INSTANTIATE_TEST_SUITE_P(Table, ChainSelectionTest,
                         ::testing::Values(SelectedCase{"direct", outboundJson("direct", "direct_out")},
                                           SelectedCase{"block", outboundJson("block", "block_out")},
                                           SelectedCase{"member", outboundJson("vmess", "B")},
                                           SelectedCase{"detour target", outboundJson("vmess", "S")},
                                           SelectedCase{"own detour",
                                                        outboundJson("vmess", "Q", R"({"detour":"S"})")},
                                           SelectedCase{"loopback", outboundJson("socks", "127.0.0.1")}),
                         [](const auto& info) {
                             // gtest takes only letters, digits and underscores in these names, so
                             // "detour target" becomes detour_target.
                             std::string name = info.param.name;
                             std::replace(name.begin(), name.end(), ' ', '_');
                             return name;
                         });

TEST_F(ChainTest, AGroupLeftWithoutMembersFallsBackToDirect)
{
    settings().front = false;
    // This group and the automatic one below consist solely of chain members. Taking those out
    // leaves nothing, and direct_out steps in.
    list.push_back(customGroup("urltest_out-k", {"A", "C"}));
    const Json result = build(list, tags({"A", "B"}));
    EXPECT_EQ(findTag(result, "urltest_out")->at("outbounds").dump(), R"(["direct_out"])");
    EXPECT_EQ(findTag(result, "urltest_out-k")->at("outbounds").dump(), R"(["direct_out"])");
}

TEST_F(ChainTest, FrontPutsTheChainExitBeforeEveryPlainServer)
{
    settings().front = true;
    const Json result = build(list, tags({"Q", "A"}), outboundJson("vmess", "Q"));
    // With front set the direction turns around: Q dials through the last member C, so traffic
    // passes C0, A, B and C before it reaches Q.
    EXPECT_EQ(findTag(result, "Q")->at("detour"), "C");
    EXPECT_EQ(findTag(result, "P")->at("detour"), "S");      // its own detour stays
    EXPECT_FALSE(findTag(result, "S")->contains("detour"));  // a detour target stays direct
    // The head must not get the exit as its detour, since C0, C, B and A would then form a ring.
    EXPECT_EQ(findTag(result, "C0")->contains("detour"), false);
    EXPECT_EQ(findTag(result, "A")->at("detour"), "C0");
    EXPECT_FALSE(findTag(result, "urltest_out-g")->contains("detour"));
    // Chain members stay in the groups in this mode. The head has no detour, so the chain does not
    // lead back into a group.
    EXPECT_EQ(findTag(result, "urltest_out-g")->at("outbounds").dump(), R"(["A","Q","C"])");
    EXPECT_EQ(findTag(result, "urltest_out")->at("outbounds").dump(), R"(["Q","A"])");
}

TEST_F(ChainTest, NoviceModeAndUnknownTagsChainNothing)
{
    settings().novice = true;
    // Taken before the first build, which changes the list in place.
    Json copy = list;
    build(list, tags({"Q"}), outboundJson("vmess", "Q"));
    // P is not checked because it brings its own detour with the input.
    for (const char* tag : {"A", "B", "C", "C0", "Q", "S"})
        EXPECT_FALSE(findTag(list, tag)->contains("detour")) << tag;

    settings().novice = false;
    // A chain made up of unknown tags alone behaves like no chain at all.
    settings().chain_proxy = {"nothing"};
    outboundTags = TagSet();
    build(copy, tags({"Q"}), outboundJson("vmess", "Q"));
    for (const char* tag : {"A", "B", "C", "C0", "Q", "S"})
        EXPECT_FALSE(findTag(copy, tag)->contains("detour")) << tag;
}

struct TlsCase {
    const char* name;
    const char* server;  // type plus extra keys
    // The table rows fill these four by position, so two swapped values still compile and test a
    // different trick.
    bool insecure, fragment, mixedCase, padding;
    const char* paddingSize;
    const char* expected;  // the server map afterwards, without its resolver and address
};

class TlsTest : public OutboundsTest, public ::testing::WithParamInterface<TlsCase> {};

TEST_P(TlsTest, TricksApplyByTypeTransportAndReality)
{
    const TlsCase& c = GetParam();
    SettingConfigItemTLS& t = settings().tls;
    t.enable_insecure = c.insecure;
    t.enable_fragment = c.fragment;
    t.enable_mixed_case_sni = c.mixedCase;
    t.enable_padding = c.padding;
    t.padding_size = QString::fromUtf8(c.paddingSize);
    Json map = Json::parse(c.server);
    // The fixture's build reads the tag of each map, so one has to be there. It is erased again
    // before the comparison.
    map["tag"] = "s";
    Json list = Json::array({map});
    build(list);
    Json actual = list.at(0);
    actual.erase("domain_resolver");
    actual.erase("tag");
    EXPECT_EQ(actual.dump(), Json::parse(c.expected).dump()) << c.name;
}

// Leaves the tls object open, so a row can append more keys and has to close the brace itself. As
// a macro it can be joined with the neighbouring string literals at compile time, which a variable
// could not.
#define TLS_ON R"("tls":{"enabled":true,"server_name":"a.example")"

// The insecure flag is written even with reality or an http transport, whereas the other tricks
// stop there. Padding brings along a utls entry with a custom fingerprint, and an empty size
// becomes 1-1500; mixed case alone adds no utls. Fragmenting is written beside tls, not into it,
// together with tcp_fast_open set to false. A direct outbound takes the fragment but nothing
// inside tls.
INSTANTIATE_TEST_SUITE_P(
    Table, TlsTest,
    ::testing::Values(
        TlsCase{"vless reality keeps its tls apart from insecure",
                R"({"type":"vless",)" TLS_ON R"(,"reality":{"enabled":true}}})", true, true, true, true, "",
                R"({"type":"vless",)" TLS_ON R"(,"reality":{"enabled":true},"insecure":true}})"},
        TlsCase{"reality enabled as 1 counts", R"({"type":"vless",)" TLS_ON R"(,"reality":{"enabled":1}}})",
                false, true, true, true, "", R"({"type":"vless",)" TLS_ON R"(,"reality":{"enabled":1}}})"},
        TlsCase{"vmess over ws gets every trick, empty padding size gives the default",
                R"({"type":"vmess",)" TLS_ON R"(},"transport":{"type":"ws"}})", false, true, true, true, "",
                R"({"type":"vmess",)" TLS_ON R"(,"utls":{"enabled":true,"fingerprint":"custom"},)"
                R"("tls_tricks":{"mixedcase_sni":true,"padding_mode":"random","padding_size":"1-1500"}},)"
                R"("transport":{"type":"ws"},)"
                R"("tcp_fast_open":false,"tls_fragment":{"enabled":true,"size":"100-200","sleep":"10-20"}})"},
        TlsCase{"existing tricks are kept and extended",
                R"({"type":"trojan",)" TLS_ON R"(,"tls_tricks":{"x":1}}})", false, false, true, false, "",
                R"({"type":"trojan",)" TLS_ON R"(,"tls_tricks":{"x":1,"mixedcase_sni":true}}})"},
        TlsCase{"padding size from the settings", R"({"type":"vless",)" TLS_ON R"(}})", false, false, false,
                true, "100-200",
                R"({"type":"vless",)" TLS_ON R"(,"utls":{"enabled":true,"fingerprint":"custom"},)"
                R"("tls_tricks":{"padding_mode":"random","padding_size":"100-200"}}})"},
        TlsCase{"other transports stop after insecure",
                R"({"type":"trojan",)" TLS_ON R"(},"transport":{"type":"http"}})", true, true, true, true, "",
                R"({"type":"trojan",)" TLS_ON R"(,"insecure":true},"transport":{"type":"http"}})"},
        TlsCase{"other types only get insecure", R"({"type":"hysteria2",)" TLS_ON R"(}})", true, true, true,
                true, "", R"({"type":"hysteria2",)" TLS_ON R"(,"insecure":true}})"},
        TlsCase{
            "direct gets only the fragment", R"({"type":"direct",)" TLS_ON R"(}})", false, true, true, true,
            "",
            R"({"type":"direct",)" TLS_ON
            R"(},"tcp_fast_open":false,"tls_fragment":{"enabled":true,"size":"100-200","sleep":"10-20"}})"},
        TlsCase{"tls off changes nothing", R"({"type":"vmess","tls":{"enabled":false}})", true, true, true,
                true, "", R"({"type":"vmess","tls":{"enabled":false}})"},
        TlsCase{"no tls changes nothing", R"({"type":"vmess"})", true, true, true, true, "",
                R"({"type":"vmess"})"}));

TEST_F(OutboundsTest, NoviceModeAppliesNoTlsTricksAndNoMultiplex)
{
    settings().novice = true;
    // These settings would change a vmess map with tls outside novice mode, so an untouched map
    // shows that the novice flag alone holds them back.
    settings().tls.enable_insecure = true;
    settings().mux.enable = true;
    settings().mux.outbound_types = {QStringLiteral("vmess")};
    Json list = Json::array({outboundJson("vmess", "a", R"({"tls":{"enabled":true}})")});
    build(list);
    EXPECT_EQ(list.at(0).at("tls").dump(), R"({"enabled":true})");
    EXPECT_FALSE(list.at(0).contains("multiplex"));
}

TEST_F(OutboundsTest, MultiplexGoesToTheChosenTypesExceptVlessWithFlow)
{
    SettingConfigItemMux& m = settings().mux;
    m.enable = true;
    m.protocol = QStringLiteral("smux");
    m.padding = true;
    m.max_streams = 4;
    m.outbound_types = {QStringLiteral("vmess"), QStringLiteral("vless")};
    // Only a and c qualify: a by its type, and c because its flow is empty. The type of b is
    // chosen too, but its flow rules it out, and trojan is not among the chosen types.
    Json list =
        Json::array({outboundJson("vmess", "a"), outboundJson("vless", "b", R"({"flow":"xtls-rprx-vision"})"),
                     outboundJson("vless", "c", R"({"flow":""})"), outboundJson("trojan", "d")});
    build(list);
    EXPECT_EQ(list.at(0).at("multiplex").dump(),
              R"({"enabled":true,"protocol":"smux","padding":true,"max_streams":4})");
    EXPECT_FALSE(list.at(1).contains("multiplex"));
    EXPECT_TRUE(list.at(2).contains("multiplex"));
    EXPECT_FALSE(list.at(3).contains("multiplex"));
}

struct ResolverCase {
    const char* name;
    bool novice;
    qint64 ttl;
    bool clientSubnetOn;
    const char* clientSubnet;
    const char* regionSubnet;  // nullptr: none
    const char* server;        // the server map's resolver
    const char* direct;        // direct_out's resolver
};

class ResolverTest : public OutboundsTest, public ::testing::WithParamInterface<ResolverCase> {};

TEST_P(ResolverTest, TtlAndClientSubnetFollowTheDnsSettings)
{
    const ResolverCase& c = GetParam();
    settings().novice = c.novice;
    settings().dns.ttl = c.ttl;
    settings().dns.enable_client_subnet = c.clientSubnetOn;
    settings().dns.client_subnet = QString::fromUtf8(c.clientSubnet);
    // A null pointer has to become nullopt. Passed through fromUtf8 it would be an empty string
    // that still fills the optional.
    const std::optional<QString> region =
        c.regionSubnet ? std::optional<QString>(QString::fromUtf8(c.regionSubnet)) : std::nullopt;
    Json list = Json::array({outboundJson("vmess", "a")});
    const Json result = build(list, {}, std::nullopt, region);
    EXPECT_EQ(result.at(0).at("domain_resolver").dump(), Json::parse(c.server).dump()) << c.name;
    EXPECT_EQ(findTag(result, "direct_out")->at("domain_resolver").dump(), Json::parse(c.direct).dump())
        << c.name;
}

// The client subnet reaches only the resolver of direct_out, not that of the server. With the
// switch on, the user's own subnet comes before the region's; with it off, or in novice mode,
// neither is used. A ttl of 0 leaves rewrite_ttl out, and novice mode leaves it out even at 60.
INSTANTIATE_TEST_SUITE_P(
    Table, ResolverTest,
    ::testing::Values(
        ResolverCase{"ttl 0 writes no rewrite", false, 0, true, "", nullptr,
                     R"({"server":"dns_outbound_out","strategy":"ipv4_only"})",
                     R"({"server":"dns_direct_out","strategy":"ipv4_only"})"},
        ResolverCase{"region subnet fills an empty client subnet", false, 60, true, "", "1.2.3.0/24",
                     R"({"server":"dns_outbound_out","rewrite_ttl":60,"strategy":"ipv4_only"})",
                     R"({"server":"dns_direct_out","client_subnet":"1.2.3.0/24","rewrite_ttl":60,)"
                     R"("strategy":"ipv4_only"})"},
        ResolverCase{"own client subnet wins", false, 60, true, "5.6.7.0/24", "1.2.3.0/24",
                     R"({"server":"dns_outbound_out","rewrite_ttl":60,"strategy":"ipv4_only"})",
                     R"({"server":"dns_direct_out","client_subnet":"5.6.7.0/24","rewrite_ttl":60,)"
                     R"("strategy":"ipv4_only"})"},
        ResolverCase{"client subnet off", false, 60, false, "5.6.7.0/24", "1.2.3.0/24",
                     R"({"server":"dns_outbound_out","rewrite_ttl":60,"strategy":"ipv4_only"})",
                     R"({"server":"dns_direct_out","rewrite_ttl":60,"strategy":"ipv4_only"})"},
        ResolverCase{"novice mode uses neither", true, 60, true, "5.6.7.0/24", "1.2.3.0/24",
                     R"({"server":"dns_outbound_out","strategy":"ipv4_only"})",
                     R"({"server":"dns_direct_out","strategy":"ipv4_only"})"}),
    [](const auto& info) { return "case" + std::to_string(info.index); });

struct SelectorCase {
    bool proxyAll;
    const char* selected;  // nullptr: the automatic selection
    bool emptyList;
    const char* chainExit;
    const char* expected;
};

// Uses the plain gtest base without resets, because the rows pass their input as arguments and
// change no global setting.
class FinalOutboundTest : public ::testing::TestWithParam<SelectorCase> {};

TEST_P(FinalOutboundTest, ChoosesTheRouteFinal)
{
    const SelectorCase& c = GetParam();
    std::optional<Json> selected;
    if (c.selected)
        selected = outboundJson("vmess", c.selected);
    // Non-empty rows share the same single server, even where another tag is selected, so the rows
    // vary only in whether there are servers at all.
    const Json list = c.emptyList ? Json::array() : Json::array({outboundJson("vmess", "x")});
    EXPECT_EQ(SingboxConfigBuilder::getOutboundFromCurrentSelector(c.proxyAll, selected, list,
                                                                   QString::fromUtf8(c.chainExit)),
              QString::fromUtf8(c.expected));
}

// A selected direct_out or block_out wins even over a chain. Otherwise the chain exit beats both a
// selected server and the automatic group, unless the list is empty. With no selection an empty
// list gives direct_out, except that proxyAll still gives urltest_out.
INSTANTIATE_TEST_SUITE_P(Table, FinalOutboundTest,
                         ::testing::Values(SelectorCase{true, nullptr, true, "", "urltest_out"},
                                           SelectorCase{false, nullptr, true, "", "direct_out"},
                                           SelectorCase{false, nullptr, false, "", "urltest_out"},
                                           SelectorCase{false, nullptr, false, "C", "C"},
                                           SelectorCase{false, "x", false, "", "x"},
                                           SelectorCase{true, "x", false, "", "x"},
                                           SelectorCase{false, "x", false, "C", "C"},
                                           SelectorCase{false, nullptr, true, "C", "direct_out"},
                                           SelectorCase{false, "direct_out", false, "C", "direct_out"},
                                           SelectorCase{true, "block_out", false, "C", "block_out"}));

TEST(DnsFinalForOutboundTest, MatchesTheOutboundKind)
{
    using SingboxConfigBuilder::getDnsOutboundFinalFromOutbound;
    EXPECT_EQ(getDnsOutboundFinalFromOutbound("block_out", false), "dns_block_out");
    EXPECT_EQ(getDnsOutboundFinalFromOutbound("direct_out", false), "dns_direct_out");
    // The flag makes a difference for the automatic group, which moves from dns_proxy_out to
    // dns_direct_out. A named server stays with dns_proxy_out even when it is true.
    EXPECT_EQ(getDnsOutboundFinalFromOutbound("urltest_out", true), "dns_direct_out");
    EXPECT_EQ(getDnsOutboundFinalFromOutbound("urltest_out", false), "dns_proxy_out");
    EXPECT_EQ(getDnsOutboundFinalFromOutbound("some-server", true), "dns_proxy_out");
}

// Runs the two steps in the order they need: the list is built first and then tuned in place
// against the rules of the route. Settings have to be changed before finalList is called, since
// the build happens inside it.
class RouteTuningTest : public OutboundsTest {
protected:
    Json finalList(const char* ruleOutbounds)
    {
        Json list = Json::array({outboundJson("vmess", "a"), customGroup("urltest_out-g", {"a"}),
                                 customGroup("urltest_out-h", {"a"})});
        Json result = build(list, tags({"a"}));
        SingboxRoute route;
        // The final outbound names the automatic group in all these tests, yet that does not count
        // as use: with no rule leading there, its interval still becomes -1s.
        route.final = QStringLiteral("urltest_out");
        for (const Json& tag : Json::parse(ruleOutbounds)) {
            Json rule = Json::object();
            rule["outbound"] = tag;
            route.rules.push_back(rule);
        }
        // A rule without an outbound key, which the tuning has to pass over without failing.
        route.rules.push_back(Json::parse(R"({"action":"sniff"})"));
        SingboxConfigBuilder::optimizationOutboundsByRoute(result, route);
        return result;
    }
};

TEST_F(RouteTuningTest, GroupsNoRuleLeadsToStopTestingAndCustomGroupsTestThemselves)
{
    const Json result = finalList(R"(["a","urltest_out-g"])");
    // The rules name only a and urltest_out-g, so the 8h of the other two groups gives way to -1s.
    EXPECT_EQ(findTag(result, "urltest_out")->at("interval"), "-1s");
    EXPECT_EQ(findTag(result, "urltest_out-h")->at("interval"), "-1s");
    EXPECT_EQ(findTag(result, "urltest_out-g")->at("interval"), "8h");
    EXPECT_EQ(findTag(result, "urltest_out-g")->at("skip_test"), false);
    // The flag follows the automatic group and not the use of the group itself. As no rule leads
    // to urltest_out, this group is set to test for itself as well, although its own interval is
    // -1s.
    EXPECT_EQ(findTag(result, "urltest_out-h")->at("skip_test"), false);
    EXPECT_FALSE(findTag(result, "urltest_out")->contains("skip_test"));
    // Unused groups are tuned but not removed: three input maps plus three fixed outbounds.
    EXPECT_EQ(result.size(), 6u);
}

TEST_F(RouteTuningTest, AUsedAutoSelectionKeepsCustomGroupsSkippingTests)
{
    const Json result = finalList(R"(["urltest_out"])");
    EXPECT_EQ(findTag(result, "urltest_out")->at("interval"), "8h");
    // With the automatic group in use, custom groups go on skipping their tests. The two keys are
    // independent, so an unused group still gets its interval cut as well.
    EXPECT_EQ(findTag(result, "urltest_out-g")->at("skip_test"), true);
    EXPECT_EQ(findTag(result, "urltest_out-g")->at("interval"), "-1s");
}

TEST_F(RouteTuningTest, AChainBehindKeepsEveryGroupTesting)
{
    settings().front = false;
    // One member is enough for a chain. With front off, the cut to -1s does not happen: the only
    // rule has no outbound, yet both groups stay at 8h and the custom one tests for itself.
    settings().chain_proxy = {QStringLiteral("a")};
    const Json result = finalList(R"([])");
    EXPECT_EQ(findTag(result, "urltest_out")->at("interval"), "8h");
    EXPECT_EQ(findTag(result, "urltest_out-g")->at("interval"), "8h");
    EXPECT_EQ(findTag(result, "urltest_out-g")->at("skip_test"), false);
}

}  // namespace

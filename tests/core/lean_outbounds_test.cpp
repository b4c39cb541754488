#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "core/config/lean_outbounds.h"
#include "core/config/singbox_config_builder.h"
#include "foundation/json_record.h"
#include "stores/compact_json.h"
#include "stores/proxy_config.h"
#include "support/temp_profile_dir.h"

namespace {

ProxyConfigPtr leanServer(const char* raw)
{
    auto server = std::make_shared<ProxyConfig>();
    EXPECT_FALSE(JsonRecord::guard([&] { server->fromJson(Json::parse(raw)); })) << raw;
    return server;
}

using LeanOutboundsTest = test::TempProfileDir;

// The servers of one build in turn, each with what the builders set in its map, printed from its text
// must give the bytes of its whole map printed: values the builders left alone, values set anew, values
// repeated from one server to the next and values that compare equal but print apart.
TEST_F(LeanOutboundsTest, EachServerPrintsAsItsWholeMapWithTheBuildersChanges)
{
    const struct {
        const char* raw;
        const char* changes;
    } cases[] = {
        {R"({"type":"vless","tag":"a","server":"h\u00e9.example","server_port":443,"uuid":"u",
             "flow":"xtls-rprx-vision","groupid":"g","latency":"20"})",
         R"({"domain_resolver":{"server":"outbound-dns","rewrite_ttl":1},"detour":"chain"})"},
        {R"({"type":"trojan","tag":"b \"quoted\"","server":"b.example","server_port":443.0,"password":"p"})",
         R"({"domain_resolver":{"server":"outbound-dns","rewrite_ttl":1},"detour":"chain"})"},
        {R"({"type":"trojan","tag":"c","server":"c.example","server_port":8443,"password":"p"})",
         R"({"domain_resolver":{"server":"outbound-dns","rewrite_ttl":1.0},"detour":"other"})"},
        {R"({"type":"shadowsocks","tag":"d","server":"d.example","server_port":1,"method":"m",
             "password":"p","detour":"own"})",
         R"({"detour":"own","domain_resolver":{"server":"outbound-dns","rewrite_ttl":1}})"},
        {R"({"type":"shadowsocks","tag":"e","server":"e.example","server_port":1,"method":"m",
             "password":"p","detour":"own"})",
         R"({"detour":"own\nline","server":"E.example","domain_resolver":{"rewrite_ttl":1,
             "server":"outbound-dns"}})"},
        // A string that ends in an escaped backslash, then a port written with a fraction.
        {R"({"type":"trojan","tag":"f","server":"f.example","password":"p\\","server_port":443.0})",
         R"({"domain_resolver":{"server":"outbound-dns","rewrite_ttl":1}})"},
    };
    LeanOutbounds::Finisher finisher;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.raw);
        const ProxyConfigPtr server = leanServer(c.raw);
        std::optional<Json> whole = SingboxConfigBuilder::buildOutbound(*server);
        std::optional<LeanOutbounds::Lean> lean = LeanOutbounds::take(*server, false);
        ASSERT_TRUE(whole && lean);
        const Json changes = Json::parse(c.changes);
        for (const auto& [key, value] : changes.items()) {
            (*whole)[key] = value;
            lean->map[key] = value;
        }
        EXPECT_EQ(finisher.finished(lean->text, lean->map), CompactJson::encode(*whole));
    }
}

}  // namespace

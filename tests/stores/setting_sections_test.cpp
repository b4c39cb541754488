/*
 * Checks how each settings section turns stored JSON into field values, and how the section's
 * helper methods answer afterwards. Most tests pass runSectionCases a table whose rows hold a
 * label, the input JSON and the expected values keyed by JSON pointer; a row that must fail to
 * read has an empty expectation and names the offending key instead. The rule-set section also
 * needs a region, so it is read through a local lambda. Other blocks build a section directly and
 * call its methods in sequence, where order matters because some calls change the object. Tests
 * share no state with one another.
 */
#include <gtest/gtest.h>
#include <QUrl>
#include <algorithm>
#include <nlohmann/json.hpp>

#include "foundation/json_record.h"
#include "stores/setting_config.h"
#include "stores/setting_test_support.h"

using settingtest::ReadCase;
using settingtest::runSectionCases;

// Wrong input has two outcomes here, and a change must keep them apart: a value of the right type
// but out of range is replaced, while a wrong JSON type is usually a fault naming the key.
// Exceptions are the address lists, where a non-list reads as empty, and bad entries inside lists,
// which are dropped.
TEST(SettingConfigItemDNS, ReadsClampsEarlierKeysAndFaults)
{
    runSectionCases<SettingConfigItemDNS>({
        {"empty map: defaults, and the earlier switches (both missing) choose proxy", R"({})",
         R"({"/ttl":43200,"/enable_client_subnet":true,"/enable_static_ip_for_resolver":true,
             "/test_domain":"www.example.com","/proxy_resolve_mode":"proxy","/static_ips":{},"/list":[]})"},
        {"ttl below 5", R"({"ttl":4})", R"({"/ttl":5})"},
        {"ttl above 365 whole days", R"({"ttl":40000000})", R"({"/ttl":31536000})"},
        {"ttl in the 366th day still counts as 365 days", R"({"ttl":31622399})", R"({"/ttl":31622399})"},
        {"ttl null keeps the default", R"({"ttl":null})", R"({"/ttl":43200})"},
        {"empty test domain gives the default", R"({"test_domain":""})",
         R"({"/test_domain":"www.example.com"})"},
        {"fake ip switch off, final resolve off",
         R"({"enable_fake_ip":false,"enable_final_resolve_by_proxy":false})",
         R"({"/proxy_resolve_mode":"fakeip"})"},
        {"final resolve on", R"({"enable_fake_ip":false,"enable_final_resolve_by_proxy":true})",
         R"({"/proxy_resolve_mode":"proxy"})"},
        {"fake ip switch wins", R"({"enable_fake_ip":true,"enable_final_resolve_by_proxy":true})",
         R"({"/proxy_resolve_mode":"fakeip"})"},
        {"the older proxy switch stands in", R"({"enable_proxy_resolve_by_proxy":false})",
         R"({"/proxy_resolve_mode":"fakeip"})"},
        {"mode texts", R"({"proxy_resolve_mode":"direct"})", R"({"/proxy_resolve_mode":"direct"})"},
        {"unknown mode text", R"({"proxy_resolve_mode":"DIRECT"})", R"({"/proxy_resolve_mode":"fakeip"})"},
        {"mode of another type", R"({"proxy_resolve_mode":1})", "", "proxy_resolve_mode"},
        {"lists keep texts once, in order",
         R"({"direct_addresses":["a",1,"a","b"],"outbound_addresses":"x"})",
         R"({"/direct_addresses":["a","b"],"/outbound_addresses":[]})"},
        {"final_addresses wins over proxy_addresses", R"({"final_addresses":["f"],"proxy_addresses":["p"]})",
         R"({"/proxy_addresses":["f"]})"},
        {"earlier single servers fill empty lists only",
         R"({"resolver":"udp://1.1.1.1","direct":"local","direct_addresses":["tcp://9.9.9.9"],"outbound":""})",
         R"({"/resolver_addresses":["udp://1.1.1.1"],"/direct_addresses":["tcp://9.9.9.9"],"/outbound_addresses":[]})"},
        {"a proxy section at the root is no DNS server",
         R"({"proxy":{"host":"127.0.0.1"},"dns_remote":"tls://8.8.8.8"})",
         R"({"/proxy_addresses":["tls://8.8.8.8"]})"},
        {"dns_proxy comes first", R"({"dns_proxy":"tls://1.1.1.1","proxy":"tls://2.2.2.2","dns_remote":"x"})",
         R"({"/proxy_addresses":["tls://1.1.1.1"]})"},
        {"a text proxy stands in", R"({"proxy":"tls://2.2.2.2","dns_remote":"x"})",
         R"({"/proxy_addresses":["tls://2.2.2.2"]})"},
        {"earlier single server of another type", R"({"resolver":5})", "", "resolver"},
        {"earlier key ignored when the list is set", R"({"resolver":5,"resolver_addresses":["local"]})",
         R"({"/resolver_addresses":["local"]})"},
        {"client subnet with a prefix is emptied with its time",
         R"({"client_subnet":"1.2.3.0/24","client_subnet_latest_update":"2024-01-01 10:00:00.000"})",
         R"({"/client_subnet":"","/client_subnet_latest_update":""})"},
        {"plain client subnet stays",
         R"({"client_subnet":"2001:db8::1","client_subnet_latest_update":"2024-01-01 10:00:00.000"})",
         R"({"/client_subnet":"2001:db8::1","/client_subnet_latest_update":"2024-01-01 10:00:00.000"})"},
        {"static addresses: empty lists dropped, repeats removed, order kept",
         R"({"static_ips":{"z.com":["1.1.1.1","1.1.1.1"],"a.com":[],"m.com":["::1",2]}})",
         R"({"/static_ips":{"z.com":["1.1.1.1"],"m.com":["::1"]}})"},
        {"static addresses of another type", R"({"static_ips":["x"]})", "", "static_ips"},
        {"own server list keeps valid entries",
         R"({"list":[{"isp":"L","url":"local"},{"isp":"D","url":"dhcp://auto"},{"isp":"C","url":"tls://1.1.1.1"},
                    {"isp":"Q","url":"QUIC://dns.example"},{"isp":1,"url":"udp://1.1.1.1"},"udp://x",
                    {"isp":"B","url":"ftp://a"}]})",
         R"({"/list":[{"isp":"C","url":"tls://1.1.1.1"},{"isp":"Q","url":"QUIC://dns.example"}]})"},
        {"earlier list key", R"({"dns_list":[{"isp":"H","url":"https://dns.example/dns-query"}]})",
         R"({"/list":[{"isp":"H","url":"https://dns.example/dns-query"}]})"},
        {"wrong bool type", R"({"enable_rule":"yes"})", "", "enable_rule"},
        {"a real number is no duration", R"({"ttl":60.5})", "", "ttl"},
    });
}

// The getters for DNS roles are not plain reads: on an empty list they store the defaults in the
// section and then answer them. Calling one therefore changes what the section holds afterwards.
TEST(SettingConfigItemDNS, RoleDefaultsFillEmptyListsByRegion)
{
    SettingConfigItemDNS dns;
    EXPECT_EQ(dns.getDirectDns("CN"),
              (QStringList{"local", "dhcp://auto", "udp://8.8.8.8", "udp://8.8.4.4", "udp://223.6.6.6"}));
    // The defaults became part of the settings.
    EXPECT_EQ(dns.direct_addresses.size(), 5);
    // For "us" the regional server is absent, leaving four entries. Each role fills its own list,
    // so the five direct defaults stored above do not leak into this answer.
    EXPECT_EQ(dns.getOutboundDns("us"),
              (QStringList{"local", "dhcp://auto", "udp://8.8.8.8", "udp://8.8.4.4"}));
    // The resolver role has its own defaults: the two public servers are reached over https
    // instead of udp.
    EXPECT_EQ(dns.getResolverDns("cn"), (QStringList{"local", "dhcp://auto", "https://1.1.1.1/dns-query",
                                                     "https://8.8.8.8/dns-query", "udp://223.6.6.6"}));
    EXPECT_EQ(dns.getProxyDns(), (QStringList{"https://1.1.1.1/dns-query", "https://8.8.8.8/dns-query",
                                              "https://dns.google/dns-query"}));

    // A second section, because the getters above have already filled the lists of the first one.
    SettingConfigItemDNS one;
    one.direct_addresses = {"tcp://1.1.1.1"};
    // A list with even one entry is answered untouched; the CN defaults are not appended to it.
    EXPECT_EQ(one.getDirectDns("CN"), QStringList{"tcp://1.1.1.1"});

    // Adding does not look for repeats; removing takes the first occurrence only.
    one.addOrRemoveDirectDns("tcp://1.1.1.1", true);
    // The second argument chooses the action: true appends, false removes. Adding an address
    // already present leaves two equal entries, unlike reading from JSON, which keeps each text
    // once.
    EXPECT_EQ(one.direct_addresses, (QStringList{"tcp://1.1.1.1", "tcp://1.1.1.1"}));
    // One removal takes the list from two equal entries to one. Removing all matches would empty
    // it, and the next getDirectDns call would then bring the defaults back.
    one.addOrRemoveDirectDns("tcp://1.1.1.1", false);
    EXPECT_EQ(one.direct_addresses, QStringList{"tcp://1.1.1.1"});
    // A copy is answered: changing it leaves the settings alone.
    QStringList copy = one.getProxyDns();
    copy.clear();
    // The three entries are the defaults that the getProxyDns call above stored in this section.
    // Clearing the copy must not bring the count to 0.
    EXPECT_EQ(one.proxy_addresses.size(), 3);
}

// Guards the built-in table against accidental edits: its size, the order of its first providers,
// the number of records for six of them, and which records do not parse as DNS URLs. Adding or
// removing a record means updating the numbers here.
TEST(BuiltinDnsServers, TableOrderAndLookup)
{
    const QList<DnsServerEntry>& all = BuiltinDnsServers::all();
    // An assertion that ends the test, since all[0] and all[1] are indexed further down and would
    // be out of range on an empty table.
    ASSERT_EQ(all.size(), 57);
    // Collects one label per run of neighbouring records with the same isp. A provider whose
    // records lie in two separate places is therefore listed twice, which is why only the first
    // six labels are compared.
    QStringList labels;
    for (const DnsServerEntry& e : all)
        if (labels.isEmpty() || labels.back() != e.isp)
            labels << e.isp;
    // The first six providers keep their order; Google's further records follow the first ten.
    EXPECT_EQ(labels.mid(0, 6),
              (QStringList{"Local", "DHCP", "AliDNS", "DNSPod DNS", "Cloudflare DNS", "Google DNS"}));
    // Counts over the whole table by exact name, so records of one provider that are not adjacent
    // are added together.
    const auto count = [&](const QString& isp) {
        return std::count_if(all.begin(), all.end(), [&](const DnsServerEntry& e) { return e.isp == isp; });
    };
    // The six counts add up to 49 of the 57 records. With the "Local" and "DHCP" keywords, which
    // have labels of their own, that leaves at least one record of another provider unchecked by
    // count.
    EXPECT_EQ(count("AliDNS"), 9);
    EXPECT_EQ(count("DNSPod DNS"), 6);
    EXPECT_EQ(count("Cloudflare DNS"), 11);
    EXPECT_EQ(count("Google DNS"), 13);
    EXPECT_EQ(count("AdGuard DNS"), 5);
    EXPECT_EQ(count("Yandex DNS"), 5);
    EXPECT_EQ(all[0].url, "local");
    EXPECT_EQ(all[1].url, "dhcp://auto");

    // Every record but the two keywords and the two bracketless IPv6 addresses is a valid DNS URL.
    QStringList invalid;
    for (const DnsServerEntry& e : all) {
        // Strict mode makes QUrl reject malformed text instead of repairing it. Validity alone is
        // not enough: "local" parses as a relative URL with an empty scheme, so the scheme test is
        // what catches it. An IPv6 host needs square brackets in a URL, because a colon otherwise
        // introduces the port.
        const QUrl url(e.url, QUrl::StrictMode);
        if (!url.isValid() || !SettingConfigItemDNS::isDNSValidScheme(url.scheme()))
            invalid << e.url;
    }
    // The comparison covers order too, so the exceptions must appear in the table in this
    // sequence.
    EXPECT_EQ(invalid, (QStringList{"local", "dhcp://auto", "udp://2a02:6b8::feed:0ff",
                                    "udp://2a02:6b8:0:1::feed:0ff"}));
    EXPECT_TRUE(SettingConfigItemDNS::containsDNSURL("udp://2a02:6b8::feed:0ff"));
    EXPECT_TRUE(SettingConfigItemDNS::containsDNSURL("local"));
    EXPECT_FALSE(SettingConfigItemDNS::containsDNSURL("udp://9.9.9.9"));
    EXPECT_FALSE(SettingConfigItemDNS::isDNSValidScheme("dhcp"));
    EXPECT_TRUE(SettingConfigItemDNS::isDNSValidScheme("h3"));
}

// Addresses are validated by family and prefix length and fall back to the default as a whole; a
// bad prefix is not cut down to a legal one.
TEST(SettingConfigItemTUN, ReadsClampsAndAddressChecks)
{
    // The lower and upper limits of udp_timeout behave differently: 3 is below 5 and gives 15, not
    // 5, while 99999999 is cut to 365 days, 31536000 s. A prefix may be 32 for IPv4 and 128 for
    // IPv6 but not 33 or 129, and a loopback address may carry none at all. For the bypass domains
    // an empty list is a choice and stays empty, whereas a value that is not a list brings back
    // the defaults. The pointer ending in /10 reads the eleventh default domain.
    runSectionCases<SettingConfigItemTUN>({
        {"defaults", R"({})",
         R"({"/enable":false,"/stack":"gvisor","/udp_timeout":300,"/ipv4_address":"10.20.0.1",
             "/ipv6_address":"fdfe:dcba:9876::1","/mtu":4064,"/auto_route":true,"/append_http_proxy":true,
             "/hijack_dns":true,"/allow_bypass_httpproxy_domains/10":"172.2*","/route_exclude_address":[]})"},
        {"udp time-out below 5 gives 15", R"({"udp_timeout":3})", R"({"/udp_timeout":15})"},
        {"udp time-out above 365 days", R"({"udp_timeout":99999999})", R"({"/udp_timeout":31536000})"},
        {"ipv4 with prefix stays", R"({"ipv4_address":"10.21.0.1/32"})",
         R"({"/ipv4_address":"10.21.0.1/32"})"},
        {"ipv4 bare stays", R"({"ipv4_address":"10.21.0.1"})", R"({"/ipv4_address":"10.21.0.1"})"},
        {"ipv4 prefix 33", R"({"ipv4_address":"10.21.0.1/33"})", R"({"/ipv4_address":"10.20.0.1"})"},
        {"ipv6 in the ipv4 key", R"({"ipv4_address":"fd00::1"})", R"({"/ipv4_address":"10.20.0.1"})"},
        {"earlier ipv4 key", R"({"i4_address":"172.20.0.1/30"})", R"({"/ipv4_address":"172.20.0.1/30"})"},
        {"ipv6 with prefix 128 stays", R"({"ipv6_address":"fdfe:dcbb:9876::1/128"})",
         R"({"/ipv6_address":"fdfe:dcbb:9876::1/128"})"},
        {"ipv6 prefix 129", R"({"ipv6_address":"fdfe::1/129"})", R"({"/ipv6_address":"fdfe:dcba:9876::1"})"},
        {"mtu 0", R"({"mtu":0})", R"({"/mtu":4064})"},
        {"mtu 1400", R"({"mtu":1400})", R"({"/mtu":1400})"},
        {"empty stack", R"({"stack":""})", R"({"/stack":"gvisor"})"},
        {"earlier stack key", R"({"tun_stack":"system"})", R"({"/stack":"system"})"},
        {"loopback with prefix", R"({"loopback_address":"127.0.0.1/8"})", R"({"/loopback_address":""})"},
        {"plain loopback", R"({"loopback_address":"127.0.0.1"})", R"({"/loopback_address":"127.0.0.1"})"},
        {"bypass list not a list", R"({"allow_bypass_httpproxy_domains":"x"})",
         R"({"/allow_bypass_httpproxy_domains/0":"<-loopback>"})"},
        {"empty bypass list stays empty", R"({"allow_bypass_httpproxy_domains":[]})",
         R"({"/allow_bypass_httpproxy_domains":[]})"},
        {"mtu of another type", R"({"mtu":"1400"})", "", "mtu"},
        {"address of another type", R"({"ipv6_address":6})", "", "ipv6_address"},
    });
}

// Covers the port rules on reading first, then the switches that open the listeners to other
// hosts.
TEST(SettingConfigItemProxy, PortsAndSharing)
{
    // Only 0 means "take the default"; -1 and 70000 pass through unchanged, so reading gives no
    // guarantee that a port is in range. Only one clash is resolved: when
    // mixed_forword_net_share_port equals mixed_forword_port, as with 5000 and 5000, the shared
    // one returns to 4066 and the local one stays. Equal mixed_port and mixed_direct_port are left
    // alone. A number written as 3057.0 is a real in JSON and faults. The "forword" spelling is
    // part of the stored keys, so correcting it would leave saved values unread.
    runSectionCases<SettingConfigItemProxy>({
        {"defaults", R"({})",
         R"({"/host":"127.0.0.1","/cluster_host":"127.0.0.1","/mixed_port":3067,"/mixed_direct_port":3065,
             "/mixed_forword_port":3066,"/mixed_net_share_port":4067,"/mixed_forword_net_share_port":4066,
             "/control_port":3057,"/cluster_port":3050,"/auto_set_system_proxy":true,"/disconnect_when_quit":true,
             "/auto_add_to_firewall":true,"/system_proxy_bypass_domain/13":"192.168.*"})"},
        {"zero ports take their defaults",
         R"({"mixed_port":0,"mixed_direct_port":0,"mixed_forword_port":0,"mixed_net_share_port":0,
             "mixed_forword_net_share_port":0,"control_port":0,"cluster_port":0})",
         R"({"/mixed_port":3067,"/mixed_direct_port":3065,"/mixed_forword_port":3066,"/mixed_net_share_port":4067,
             "/mixed_forword_net_share_port":4066,"/control_port":3057,"/cluster_port":3050})"},
        {"shared proxied port equal to the local one",
         R"({"mixed_forword_port":5000,"mixed_forword_net_share_port":5000})",
         R"({"/mixed_forword_port":5000,"/mixed_forword_net_share_port":4066})"},
        {"other equal ports stay",
         R"({"mixed_port":5000,"mixed_direct_port":5000,"control_port":-1,"cluster_port":70000})",
         R"({"/mixed_port":5000,"/mixed_direct_port":5000,"/control_port":-1,"/cluster_port":70000})"},
        {"credentials", R"({"socks_username":"u","socks_password":"p"})",
         R"({"/socks_username":"u","/socks_password":"p","/socks_local_username":""})"},
        {"port of another type", R"({"mixed_port":"3067"})", "", "mixed_port"},
        {"real port", R"({"control_port":3057.0})", "", "control_port"},
    });

    SettingConfigItemProxy proxy;
    proxy.host = "192.168.1.5";
    EXPECT_FALSE(proxy.getAllowAllInbounds());
    proxy.setAllowAllInbounds(true);
    EXPECT_EQ(proxy.host, "0.0.0.0");
    EXPECT_TRUE(proxy.getAllowAllInbounds());
    proxy.setAllowAllInbounds(false);
    EXPECT_EQ(proxy.host, "127.0.0.1");
    proxy.setClusterAllowAllInbounds(true);
    // The cluster listener has its own host, so opening it leaves the ordinary one closed.
    EXPECT_TRUE(proxy.getClusterAllowAllInbounds());
    EXPECT_FALSE(proxy.getAllowAllInbounds());
}

// An unknown theme text is not a fault but falls back to light; only a value of another type is
// reported.
TEST(SettingConfigItemUI, ThemeAndDomains)
{
    // "black" and "white" are accepted as other names and normalised to "dark" and "light".
    // Matching is case-sensitive, so "Dark" ends up as light. An empty net_check_domain is kept,
    // unlike the empty test_domain of the DNS section, which is replaced by its default.
    runSectionCases<SettingConfigItemUI>({
        {"defaults", R"({})",
         R"({"/theme":"light","/net_check_domain":"www.example.com","/diversion_rule_detect_domain":"www.example.com",
             "/tv_mode":false})"},
        {"black", R"({"theme":"black"})", R"({"/theme":"dark"})"},
        {"dark", R"({"theme":"dark"})", R"({"/theme":"dark"})"},
        {"white", R"({"theme":"white"})", R"({"/theme":"light"})"},
        {"system", R"({"theme":"system"})", R"({"/theme":"system"})"},
        {"capital Dark", R"({"theme":"Dark"})", R"({"/theme":"light"})"},
        {"empty theme", R"({"theme":""})", R"({"/theme":"light"})"},
        {"theme of another type", R"({"theme":1})", "", "theme"},
        {"empty check domain stays", R"({"net_check_domain":"","diversion_rule_detect_domain":"a.b"})",
         R"({"/net_check_domain":"","/diversion_rule_detect_domain":"a.b"})"},
    });
}

// The opacity is treated twice: reading only rejects values outside 0 to 255, and getWidgetAlpha
// later rounds the stored value down to a fixed step.
TEST(SettingConfigItemUIScreen, OpacityBackgroundAndLink)
{
    // An opacity that is unusable becomes 255 rather than the nearest limit, so -1 gives 255 and
    // not 0. Text in this key is tolerated in the same way, while background_image_type faults on
    // a wrong type. When the type is missing but background_image is set, the type is taken as
    // remote; an unknown type such as "video" is emptied even with an image present.
    runSectionCases<SettingConfigItemUIScreen>({
        {"defaults", R"({})", R"({"/widgets":[],"/widgets_alpha":255,"/background_image_type":""})"},
        {"opacity as text is replaced", R"({"widgets_alpha":"100"})", R"({"/widgets_alpha":255})"},
        {"opacity above 255", R"({"widgets_alpha":300})", R"({"/widgets_alpha":255})"},
        {"opacity below 0", R"({"widgets_alpha":-1})", R"({"/widgets_alpha":255})"},
        {"opacity 35 stays", R"({"widgets_alpha":35})", R"({"/widgets_alpha":35})"},
        {"missing type with an image means remote", R"({"background_image":"https://img.example/a.png"})",
         R"({"/background_image_type":"remote"})"},
        {"unknown type", R"({"background_image_type":"video","background_image":"x"})",
         R"({"/background_image_type":""})"},
        {"local type", R"({"background_image_type":"local","background_image_local":"/p.png"})",
         R"({"/background_image_type":"local","/background_image_local":"/p.png"})"},
        {"earlier hide key", R"({"hide_invalid_server_routing_group_strategy":true})",
         R"({"/hide_invalid_server_diversion_rules":true})"},
        {"widgets list", R"({"widgets":["a","b","a"]})", R"({"/widgets":["a","b"]})"},
        {"type of another type", R"({"background_image_type":1})", "", "background_image_type"},
    });

    SettingConfigItemUIScreen s;
    s.widgets_alpha = 35;
    // The stored 35 is ignored and full opacity is answered.
    EXPECT_EQ(s.getWidgetAlpha(), 255);  // no background
    // Gives the section a background, so that the stored opacity takes effect in the cases below.
    s.background_image_type = "remote";
    s.background_image = "https://img.example/a.png";
    // Pairs of stored and answered value, placed at both edges of each step: 0 to 19 gives 0, 20
    // to 49 gives 20, 50 to 99 gives 50, 100 to 254 gives 100, and 255 stays. Values outside the
    // range give 255.
    const std::vector<std::pair<int, int>> snaps{{35, 20},   {0, 0},     {19, 0},   {20, 20},
                                                 {49, 20},   {50, 50},   {99, 50},  {100, 100},
                                                 {254, 100}, {255, 255}, {-5, 255}, {256, 255}};
    for (const auto& [stored, shown] : snaps) {
        // Assigning the field directly skips the correction done on reading, so -5 and 256 really
        // reach the getter.
        s.widgets_alpha = stored;
        EXPECT_EQ(s.getWidgetAlpha(), shown) << stored;
    }

    // Exactly 30 characters is the longest link answered in full. With 31, the first 30 are kept
    // and three dots are added, so the shortened text is 33 characters long.
    s.my_link = QString(30, 'a');
    EXPECT_EQ(s.getMyLink(), QString(30, 'a'));
    s.my_link = QString(31, 'a');
    EXPECT_EQ(s.getMyLink(), QString(30, 'a') + "...");
}

// Groups sections too small for a test of their own, then checks which keys they write.
TEST(SettingConfigItemStatistics, CacheDaysAndSmallSections)
{
    // cache_days is held within 1 to 30 by moving to the nearest limit: 0 becomes 1 and 31 becomes
    // 30.
    runSectionCases<SettingConfigItemStatistics>({
        {"defaults", R"({})", R"({"/enable":false,"/data_desensitize":true,"/cache_days":7})"},
        {"0 days", R"({"cache_days":0})", R"({"/cache_days":1})"},
        {"31 days", R"({"cache_days":31})", R"({"/cache_days":30})"},
    });
    // Here a pprof_port of 0 is the default itself, unlike the proxy ports, where 0 is swapped for
    // another number.
    runSectionCases<SettingConfigItemDev>({
        {"defaults", R"({})",
         R"({"/enable_debug_log":false,"/pprof_port":0,"/allow_remote_access_pprof":false,
             "/allow_remote_access_htmlboard":false})"},
        {"pprof", R"({"pprof_port":3060})", R"({"/pprof_port":3060})"},
        {"pprof as text", R"({"pprof_port":"3060"})", "", "pprof_port"},
    });
    runSectionCases<SettingConfigItemAutobackup>({
        {"defaults", R"({})", R"({"/add_profile":true,"/remove_profile":false})"},
    });
    // A key that is missing, such as password here, reads as empty text without a fault.
    runSectionCases<SettingConfigItemWebDev>({
        {"values", R"({"url":"https://dav.example","user":"me"})",
         R"({"/url":"https://dav.example","/user":"me","/password":""})"},
        {"user of another type", R"({"user":false})", "", "user"},
    });
    runSectionCases<SettingConfigItemUICloudflareWarp>({
        {"licence", R"({"license":"abc"})", R"({"/license":"abc"})"},
    });

    // The small sections write exactly their keys, in order.
    const auto keys = [](const Json& j) {
        // Collects names in iteration order. The expected lists are not alphabetical, so they
        // match only if Json keeps insertion order; a type that sorts its keys, as nlohmann's
        // default one does, would fail.
        std::vector<std::string> out;
        for (auto it = j.begin(); it != j.end(); ++it)
            out.push_back(it.key());
        return out;
    };
    // Each section is written straight after construction, so these checks also show that a key is
    // written even when its field still has the default. A new field must be added to the matching
    // list.
    EXPECT_EQ(keys(SettingConfigItemStatistics().toJson()),
              (std::vector<std::string>{"enable", "data_desensitize", "cache_days"}));
    EXPECT_EQ(keys(SettingConfigItemAutobackup().toJson()),
              (std::vector<std::string>{"add_profile", "remove_profile"}));
    EXPECT_EQ(keys(SettingConfigItemWebDev().toJson()),
              (std::vector<std::string>{"url", "user", "password"}));
    EXPECT_EQ(keys(SettingConfigItemUICloudflareWarp().toJson()), (std::vector<std::string>{"license"}));
    EXPECT_EQ(keys(SettingConfigItemNTP().toJson()), (std::vector<std::string>{"enable", "server"}));
}

// TLS texts are taken as they come, while the mux section replaces an empty protocol.
TEST(SettingConfigItemTLSAndMux, PassThroughAndProtocol)
{
    // The three ranges are plain texts, so whoever uses them has to cope with "junk" or an empty
    // value.
    runSectionCases<SettingConfigItemTLS>({
        {"defaults", R"({})",
         R"({"/fragment_size":"100-200","/fragment_sleep":"10-20","/padding_size":"1-1500","/enable_insecure":false})"},
        {"ranges are not checked", R"({"fragment_size":"junk","padding_size":""})",
         R"({"/fragment_size":"junk","/padding_size":""})"},
    });
    // outbound_types keeps the first of each repeated text, so three entries become two.
    // max_streams must be a JSON integer; 8.5 faults and is not rounded.
    runSectionCases<SettingConfigItemMux>({
        {"defaults", R"({})", R"({"/protocol":"h2mux","/max_streams":8,"/outbound_types":[]})"},
        {"empty protocol", R"({"protocol":""})", R"({"/protocol":"h2mux"})"},
        {"types", R"({"protocol":"smux","outbound_types":["vless","vmess","vless"]})",
         R"({"/protocol":"smux","/outbound_types":["vless","vmess"]})"},
        {"streams as real", R"({"max_streams":8.5})", "", "max_streams"},
    });
}

// The default of enable_geosite depends on the region, which is passed to fromJson as a second
// argument.
TEST(SettingConfigItemRuleSets, RegionDefaultAndInterval)
{
    // A fresh section read with the region the file held; the fault, if any, into `error`.
    const auto readSection = [](const char* json, const QString& region,
                                std::optional<QString>* error = nullptr) {
        SettingConfigItemRuleSets section;
        // Parsing and reading both run inside the guard, which answers the fault as an optional
        // text instead of letting it leave the lambda.
        const auto fault = JsonRecord::guard([&] { section.fromJson(Json::parse(json), region); });
        // Without an error pointer a fault is dropped, and the caller sees only whatever values
        // the section holds at that point.
        if (error)
            *error = fault;
        return section;
    };
    struct RegionCase {
        QString region;
        bool geosite;
    };
    // "RU" and "cn" show that the case of the code does not matter. "US" has no geosite data and
    // so gives false; an empty region gives true.
    for (const RegionCase& c :
         std::vector<RegionCase>{{"RU", true}, {"cn", true}, {"US", false}, {"", true}}) {
        const auto s = readSection("{}", c.region);
        EXPECT_EQ(s.enable_geosite, c.geosite) << c.region.toStdString();
    }
    // A stored value wins over the region.
    EXPECT_FALSE(readSection(R"({"enable_geosite":false})", "RU").enable_geosite);

    // 3600 s is a lower limit: 600 is raised to it, while 7201 stays exact and is not rounded to
    // whole hours.
    EXPECT_EQ(readSection(R"({"update_interval":600})", "").update_interval, 3600);
    EXPECT_EQ(readSection(R"({"update_interval":3600})", "").update_interval, 3600);
    EXPECT_EQ(readSection(R"({"update_interval":7201})", "").update_interval, 7201);
    std::optional<QString> error;
    readSection(R"({"enable_acl":"no"})", "", &error);
    // Ends the test if no fault came back, since reading through an empty optional on the next
    // line would be undefined.
    ASSERT_TRUE(error.has_value());
    EXPECT_TRUE(error->contains("enable_acl"));

    EXPECT_EQ(SettingConfigItemRuleSets::getGeoSiteDataRegionCodes(),
              (QStringList{"af", "br", "cn", "id", "ru", "ir", "tr"}));
    EXPECT_TRUE(SettingConfigItemRuleSets::hasGeoSiteData("IR"));
    // An empty region has no geosite data, yet the default below is true. The default therefore
    // cannot be reduced to hasGeoSiteData; the empty region needs its own branch.
    EXPECT_FALSE(SettingConfigItemRuleSets::hasGeoSiteData(""));
    EXPECT_TRUE(SettingConfigItemRuleSets::getEnableGeositeDefault(""));
}

// Each number has its own limits and its own unit for comparing them, so the corrections cannot be
// merged into one shared clamp.
TEST(SettingConfigItemAutoSelect, ClampsAndTolerantCount)
{
    // tolerance is in milliseconds but compared in whole seconds: 5999 counts as 5 and stays, 6000
    // counts as 6 and is cut to 5000. The health check is compared in whole minutes: 3599 s counts
    // as 59 and stays, 3600 s counts as 60 and becomes 59 * 60 = 3540. Its null is a real value,
    // kept apart from any number, while 1 is raised to 3. limited_num is the tolerant one: text
    // leaves 2000 in place, whereas text in interval faults.
    runSectionCases<SettingConfigItemAutoSelect>({
        {"defaults", R"({})",
         R"({"/interval":28800,"/tolerance":0,"/limited_num":2000,"/selected_health_check_interval":null,
             "/update_current_server_after_manual_urltest":true})"},
        {"interval 3", R"({"interval":3})", R"({"/interval":5})"},
        {"interval above a year", R"({"interval":40000000})", R"({"/interval":31536000})"},
        {"tolerance 5999 ms is five whole seconds", R"({"tolerance":5999})", R"({"/tolerance":5999})"},
        {"tolerance 6000 ms", R"({"tolerance":6000})", R"({"/tolerance":5000})"},
        {"negative tolerance", R"({"tolerance":-10})", R"({"/tolerance":0})"},
        {"health check 3599", R"({"selected_health_check_interval":3599})",
         R"({"/selected_health_check_interval":3599})"},
        {"health check 3600", R"({"selected_health_check_interval":3600})",
         R"({"/selected_health_check_interval":3540})"},
        {"health check 1", R"({"selected_health_check_interval":1})",
         R"({"/selected_health_check_interval":3})"},
        {"health check null", R"({"selected_health_check_interval":null})",
         R"({"/selected_health_check_interval":null})"},
        {"count as text leaves the default", R"({"limited_num":"50"})", R"({"/limited_num":2000})"},
        {"count 0", R"({"limited_num":0})", R"({"/limited_num":0})"},
        {"count 200000", R"({"limited_num":200000})", R"({"/limited_num":100000})"},
        {"interval as text", R"({"interval":"60"})", "", "interval"},
    });
}

// Covers the older key names and the removal of the program's own package from lists stored under
// them.
TEST(SettingConfigItemPerapp, EarlierKeysAndOwnPackage)
{
    // Two older forms feed list_android: "list" and "perapp". Both lose the program's own package,
    // and the remaining entries keep their order. When list_android is present, "list" is ignored
    // and not merged in, so "a.b" does not appear beside "n.m".
    runSectionCases<SettingConfigItemPerapp>({
        {"defaults", R"({})",
         R"({"/enable":true,"/is_include":true,"/list_android":[],"/list_macos":[],"/hide_system_app":true,
             "/hide_app_icon":false})"},
        {"earlier switches", R"({"perapp_enable":false,"perapp_is_include":false})",
         R"({"/enable":false,"/is_include":false})"},
        {"earlier list without the program itself", R"({"list":["a.b","com.quorvane.zelvin","c.d"]})",
         R"({"/list_android":["a.b","c.d"]})"},
        {"the root list form", R"({"perapp":["x.y","com.quorvane.zelvin"]})", R"({"/list_android":["x.y"]})"},
        {"a current list wins", R"({"list_android":["n.m"],"list":["a.b"]})", R"({"/list_android":["n.m"]})"},
    });
}

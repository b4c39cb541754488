#pragma once

// What the core's schema cannot see in a configuration: every tag one section names exists in the
// section it names, and no tag stands twice. Header-only, so that the fuzz targets of the import
// readers check their output with the same rule as the tests of the built configuration.
//
//     EXPECT_THAT(test::referenceFaults(config), ::testing::IsEmpty());

#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <vector>

namespace test {

namespace references_detail {

inline const nlohmann::ordered_json& member(const nlohmann::ordered_json& holder, const char* key)
{
    static const nlohmann::ordered_json kNone;
    if (!holder.is_object())
        return kNone;
    const auto it = holder.find(key);
    return it == holder.end() ? kNone : *it;
}

inline std::string tagOf(const nlohmann::ordered_json& item)
{
    const auto& tag = member(item, "tag");
    return tag.is_string() ? tag.get<std::string>() : std::string();
}

struct References {
    std::set<std::string> outbounds, inbounds, dnsServers, ruleSets;
    std::vector<std::string> faults;

    void collect(const nlohmann::ordered_json& list, const char* what, std::set<std::string>& tags)
    {
        if (!list.is_array())
            return;
        for (const auto& item : list) {
            const auto& tag = member(item, "tag");
            if (!tag.is_string()) {
                faults.push_back(std::string(what) + " without a tag: " + item.dump());
                continue;
            }
            if (!tags.insert(tag.get<std::string>()).second)
                faults.push_back(std::string(what) + " tag twice: " + tag.get<std::string>());
        }
    }

    void need(const std::set<std::string>& known, const nlohmann::ordered_json& value,
              const std::string& where)
    {
        if (value.is_string()) {
            if (!known.count(value.get<std::string>()))
                faults.push_back(where + " names unknown tag " + value.get<std::string>());
        } else if (value.is_array()) {
            for (const auto& item : value)
                need(known, item, where);
        }
    }

    void resolver(const nlohmann::ordered_json& holder, const std::string& where)
    {
        const auto& r = member(holder, "domain_resolver");
        need(dnsServers, r.is_object() ? member(r, "server") : r, where + ".domain_resolver");
    }

    // Route rules and DNS rules, logical ones with their sub-rules.
    void rule(const nlohmann::ordered_json& r, const std::string& where, bool dns)
    {
        if (!r.is_object())
            return;
        need(outbounds, member(r, "outbound"), where + ".outbound");
        need(inbounds, member(r, "inbound"), where + ".inbound");
        need(ruleSets, member(r, "rule_set"), where + ".rule_set");
        if (dns)
            need(dnsServers, member(r, "server"), where + ".server");
        const auto& rules = member(r, "rules");
        if (rules.is_array())
            for (size_t i = 0; i < rules.size(); ++i)
                rule(rules[i], where + ".rules[" + std::to_string(i) + "]", dns);
    }
};

}  // namespace references_detail

// One text per fault, "what names unknown tag X" or "what tag twice: X"; nothing for a sound document.
// Sections the document lacks are taken as empty.
inline std::vector<std::string> referenceFaults(const nlohmann::ordered_json& config)
{
    using references_detail::member;
    references_detail::References refs;
    const auto& outbounds = member(config, "outbounds");
    const auto& dns = member(config, "dns");
    const auto& route = member(config, "route");
    refs.collect(outbounds, "outbound", refs.outbounds);
    refs.collect(member(config, "inbounds"), "inbound", refs.inbounds);
    refs.collect(member(dns, "servers"), "dns server", refs.dnsServers);
    refs.collect(member(route, "rule_set"), "rule set", refs.ruleSets);

    if (outbounds.is_array())
        for (const auto& o : outbounds) {
            const std::string where = "outbound " + references_detail::tagOf(o);
            refs.need(refs.outbounds, member(o, "detour"), where + ".detour");
            refs.need(refs.outbounds, member(o, "outbounds"), where + ".outbounds");
            refs.need(refs.outbounds, member(o, "default"), where + ".default");
            refs.resolver(o, where);
        }
    if (member(dns, "servers").is_array())
        for (const auto& s : member(dns, "servers")) {
            const std::string where = "dns server " + references_detail::tagOf(s);
            refs.need(refs.outbounds, member(s, "detour"), where + ".detour");
            refs.need(refs.dnsServers, member(s, "servers"), where + ".servers");
            refs.resolver(s, where);
        }
    refs.need(refs.dnsServers, member(dns, "final"), "dns.final");
    const auto& dnsRules = member(dns, "rules");
    if (dnsRules.is_array())
        for (size_t i = 0; i < dnsRules.size(); ++i)
            refs.rule(dnsRules[i], "dns.rules[" + std::to_string(i) + "]", true);

    refs.need(refs.outbounds, member(route, "final"), "route.final");
    refs.need(refs.dnsServers, member(member(route, "default_domain_resolver"), "server"),
              "route.default_domain_resolver");
    const auto& routeRules = member(route, "rules");
    if (routeRules.is_array())
        for (size_t i = 0; i < routeRules.size(); ++i)
            refs.rule(routeRules[i], "route.rules[" + std::to_string(i) + "]", false);
    if (member(route, "rule_set").is_array())
        for (const auto& set : member(route, "rule_set"))
            refs.need(refs.outbounds, member(set, "download_detour"),
                      "rule set " + references_detail::tagOf(set));
    return refs.faults;
}

// The servers an import stored, as the build takes them: their outbound maps beside the outbounds
// every build adds ("direct_out", "block_out", the automatic selection "urltest_out").
inline std::vector<std::string> importedReferenceFaults(const std::vector<nlohmann::ordered_json>& servers)
{
    nlohmann::ordered_json config = {{"outbounds", nlohmann::ordered_json::array()}};
    for (const char* builtIn : {"direct_out", "block_out", "urltest_out"})
        config["outbounds"].push_back({{"type", "direct"}, {"tag", builtIn}});
    for (const auto& server : servers)
        config["outbounds"].push_back(server);
    return referenceFaults(config);
}

}  // namespace test

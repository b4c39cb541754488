#pragma once

// Properties every import of outside content keeps, whatever the input: the servers of one profile
// have distinct tags, the stored outbound carries the server's tag, every tag an outbound names (its
// detour) is the tag of a server the build will have, and nothing from outside names a local file or
// a program to start.
#include <QCoreApplication>
#include <QSet>
#include <nlohmann/json.hpp>

#include <cstdio>

#include "foundation/json_utils.h"
#include "fuzz_support.h"
#include "import/singbox_json.h"
#include "stores/diversion_group_config.h"
#include "stores/proxy_config.h"
#include "stores/server_config.h"
#include "support/config_references.h"

inline bool importFuzzHasPathKey(const Json& value)
{
    if (value.is_array()) {
        for (const Json& item : value) {
            if (importFuzzHasPathKey(item))
                return true;
        }
        return false;
    }
    if (!value.is_object())
        return false;
    for (auto it = value.begin(); it != value.end(); ++it) {
        const std::string& key = it.key();
        if (SingboxJsonUtils::isLocalFileKey(key) || importFuzzHasPathKey(it.value()))
            return true;
    }
    return false;
}

inline void importFuzzCheckProfile(const ServerConfigGroupItem& profile)
{
    QSet<QString> tags;
    std::vector<Json> outbounds;
    for (const ProxyConfigPtr& server : profile.servers) {
        FUZZ_CHECK(!tags.contains(server->tag()));
        tags.insert(server->tag());
        FUZZ_CHECK(server->type() != QLatin1String("tor"));
        FUZZ_CHECK(server->hasRaw());
        // Held for the whole check: the map may be decoded for this call only.
        const std::shared_ptr<const Json> rawMap = server->raw();
        const Json& raw = *rawMap;
        FUZZ_CHECK(raw.contains("tag") && raw["tag"].is_string());
        // Read as the build reads it: a tag that begins with U+FEFF keeps the mark.
        FUZZ_CHECK(JsonUtils::fromStd(raw["tag"].get<std::string>()) == server->tag());
        FUZZ_CHECK(!importFuzzHasPathKey(raw));
        outbounds.push_back(raw);
    }
    const std::vector<std::string> faults = test::importedReferenceFaults(outbounds);
    if (!faults.empty())
        fprintf(stderr, "%s\n", faults.front().c_str());
    FUZZ_CHECK(faults.empty());
}

inline void importFuzzCheckRouting(const QList<ServerDiversionGroupRuleSetItem>& ruleSets,
                                   const ServerDiversionGroupItem& diversion)
{
    for (const ServerDiversionGroupRuleSetItem& item : ruleSets) {
        FUZZ_CHECK(item.url.has_value());
        FUZZ_CHECK(item.url->startsWith(QLatin1String("http://"), Qt::CaseInsensitive) ||
                   item.url->startsWith(QLatin1String("https://"), Qt::CaseInsensitive));
        FUZZ_CHECK(item.tag == item.url->toLower());
    }
    // A group made from a rule of the core's JSON names its one rule set after itself; a Clash group
    // holds domain and address rules and no rule set.
    for (const DiversionRulesGroupPtr& group : diversion.groups)
        FUZZ_CHECK(group->rule_set.isEmpty() || group->rule_set == QStringList{group->name});
}

// A profile that already holds one server, tagged "a": the servers an import adds must not take its tag.
inline ServerConfigGroupItem importFuzzProfile()
{
    ServerConfigGroupItem profile;
    profile.groupid = QStringLiteral("fuzz");
    auto existing = std::make_shared<ProxyConfig>();
    existing->fromJson(Json{{"type", "socks"}, {"tag", "a"}, {"server", "192.0.2.1"}, {"server_port", 1}});
    profile.servers.append(existing);
    return profile;
}

// Some steps hand large contents to a worker and wait on the event loop for the answer.
inline void importFuzzEnsureApplication()
{
    fuzzEnsureApplication();
}

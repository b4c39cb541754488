/*
 * Turns the plain structs of the core's configuration into one JSON document.
 * SingboxConfig::toJson asks each section for its own object and nests the results, so every
 * section decides by itself whether an unset value becomes null or its key is left out. The
 * inbound and outbound lists and the route rules are already JSON and pass through unchanged.
 * TagSet stands apart: it pairs a list that keeps the order with a hash set that answers
 * membership, and the two must change together.
 */
#include "core/config/singbox_config.h"

#include <nlohmann/json.hpp>

namespace {

// For keys that must be present even when unset: an empty optional becomes null instead of a
// missing key.
Json optionalJson(const std::optional<QString>& value)
{
    return value ? Json(*value) : Json(nullptr);
}

}  // namespace

bool TagSet::insert(const QString& tag)
{
    // One lookup: the index grows only by a tag it did not hold.
    const qsizetype before = index_.size();
    index_.insert(tag);
    if (index_.size() == before)
        return false;
    // Reached only for a new tag, which keeps both containers the same size: inserting "a", "b",
    // "a" leaves the list as a, b and the third call returns false.
    list_.append(tag);
    return true;
}

void TagSet::reserve(qsizetype size)
{
    index_.reserve(size);
    list_.reserve(size);
}

Json SingboxLog::toJson() const
{
    Json json = Json::object();
    json["disabled"] = disabled;
    json["level"] = level;
    json["output"] = output;
    json["timestamp"] = timestamp;
    return json;
}

Json SingboxNTPOptions::toJson() const
{
    Json json = Json::object();
    json["enabled"] = enabled;
    json["server"] = server;
    json["server_port"] = server_port;
    json["interval"] = QString(interval);
    return json;
}

Json SingboxExperimentalClashApi::toJson() const
{
    Json json = Json::object();
    json["external_controller"] = external_controller;
    json["secret"] = secret;
    return json;
}

Json SingboxExperimentalDebug::toJson() const
{
    Json json = Json::object();
    json["max_threads"] = max_threads ? Json(*max_threads) : Json(nullptr);
    json["panic_on_fault"] = panic_on_fault;
    json["listen"] = optionalJson(listen);
    return json;
}

Json SingboxExperimentalStatistics::toJson() const
{
    Json json = Json::object();
    json["enabled"] = enabled;
    json["data_desensitize"] = data_desensitize;
    json["cache_days"] = cache_days;
    json["path"] = path;
    return json;
}

Json SingboxExperimentalCacheFile::toJson() const
{
    Json json = Json::object();
    json["enabled"] = enabled;
    json["path"] = path;
    json["store_fakeip"] = store_fakeip;
    return json;
}

Json SingboxExperimental::toJson() const
{
    Json json = Json::object();
    json["clash_api"] = clash_api.toJson();
    json["debug"] = debug.toJson();
    json["statistics"] = statistics.toJson();
    json["cache_file"] = cache_file.toJson();
    return json;
}

Json SingboxOutboundBuilderOptions::toJson() const
{
    Json json = Json::object();
    json["type"] = type;
    json["tag"] = tag;
    return json;
}

Json SingboxOutboundUrltest::toJson() const
{
    // The qualified call picks the base version; a plain toJson() would dispatch back to this
    // override and recurse without end.
    Json json = SingboxOutboundBuilderOptions::toJson();
    // A group is only ever an automatic selection, whatever the base field was set to.
    json["type"] = "urltest";
    // The test is whether a value is set, not whether it is non-zero: a tolerance of 0 is still
    // written as 0.
    if (url)
        json["url"] = *url;
    if (interval)
        json["interval"] = *interval;
    json["interrupt_exist_connections"] = interrupt_exist_connections;
    if (default_)
        json["default"] = *default_;
    if (selected_health_check_interval)
        json["selected_health_check_interval"] = *selected_health_check_interval;
    if (retest_if_network_udpate)
        json["retest_if_network_udpate"] = *retest_if_network_udpate;
    if (tolerance)
        json["tolerance"] = *tolerance;
    if (idle_timeout)
        json["idle_timeout"] = *idle_timeout;
    json["outbounds"] = outbounds;
    return json;
}

Json SingboxRoute::toJson() const
{
    Json json = Json::object();
    json["final"] = final;
    if (find_process)
        json["find_process"] = *find_process;
    if (auto_detect_interface)
        json["auto_detect_interface"] = *auto_detect_interface;
    if (override_android_vpn)
        json["override_android_vpn"] = *override_android_vpn;
    if (default_domain_resolver)
        json["default_domain_resolver"] = default_domain_resolver->toJson();
    json["rules"] = rules;
    json["rule_set"] = rule_set;
    return json;
}

namespace {

// Config deduces to a const reference for the copying overload and to a plain type for the moving
// one, so a single body serves both.
template <typename Config>
Json configJson(Config&& config)
{
    Json json = Json::object();
    json["experimental"] = config.experimental.toJson();
    json["log"] = config.log.toJson();
    json["ntp"] = config.ntp ? config.ntp->toJson() : Json(nullptr);
    json["dns"] = config.dns.toJson();
    // Selecting a member of the forwarded object moves that member alone, so the sections read
    // before and after it stay intact.
    json["inbounds"] = std::forward<Config>(config).inbounds;
    json["outbounds"] = std::forward<Config>(config).outbounds;
    json["route"] = config.route.toJson();
    return json;
}

}  // namespace

Json SingboxConfig::toJson() const&
{
    return configJson(*this);
}

Json SingboxConfig::toJson() &&
{
    // Afterwards this object's inbounds and outbounds are moved-from and must not be read as if
    // they still held the lists.
    return configJson(std::move(*this));
}

Json DeepCopyUtils::mapCopy(const Json& value)
{
    return value;
}

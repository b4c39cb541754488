#pragma once

#include <QSet>
#include <QString>
#include <QStringList>
#include <optional>

#include <nlohmann/json.hpp>

#include "core/config/singbox_dns.h"

#include "foundation/json_utils.h"

// What a configuration is built for; the inbound and route builders shape their sections by it.
enum class SingboxExportType {
    zelvin,  // the program's own core service
    tvos,    // a tvOS device
};

// An insertion-ordered set of tags: the builders hand it around to keep outbound tags unique while the
// document lists them in the order they were added.
class TagSet {
public:
    // False when the tag was already present (the order stays as it was).
    bool insert(const QString& tag);
    // Room for `size` tags, so a large store is gathered without growing the set again and again.
    void reserve(qsizetype size);
    bool contains(const QString& tag) const { return index_.contains(tag); }
    qsizetype size() const { return list_.size(); }
    bool isEmpty() const { return list_.isEmpty(); }
    const QStringList& list() const { return list_; }

private:
    QStringList list_;
    QSet<QString> index_;
};

// ---- "log" ------------------------------------------------------------------------------------------

class SingboxLog {
public:
    bool disabled = false;
    QString level = QStringLiteral("info");
    QString output;
    bool timestamp = true;

    Json toJson() const;
};

// ---- "ntp" ------------------------------------------------------------------------------------------

class SingboxNTPOptions {
public:
    // The core always asks the standard port, twice a day.
    static constexpr int server_port = 123;
    static constexpr QLatin1String interval{"12h"};

    bool enabled = false;
    QString server;

    Json toJson() const;
};

// ---- "experimental" ---------------------------------------------------------------------------------

class SingboxExperimentalClashApi {
public:
    QString external_controller;
    QString secret;

    Json toJson() const;
};

class SingboxExperimentalDebug {
public:
    std::optional<qint64> max_threads;
    bool panic_on_fault = false;
    // The profiling listener ("host:port"); none keeps it off.
    std::optional<QString> listen;

    // Absent values are written as null.
    Json toJson() const;
};

class SingboxExperimentalStatistics {
public:
    bool enabled = false;
    bool data_desensitize = true;
    qint64 cache_days = 7;
    QString path;

    Json toJson() const;
};

class SingboxExperimentalCacheFile {
public:
    bool enabled = false;
    QString path;
    bool store_fakeip = false;

    Json toJson() const;
};

class SingboxExperimental {
public:
    SingboxExperimentalClashApi clash_api;
    SingboxExperimentalDebug debug;
    SingboxExperimentalStatistics statistics;
    SingboxExperimentalCacheFile cache_file;

    // "clash_api", "debug", "statistics", "cache_file".
    Json toJson() const;
};

// ---- outbounds the builder makes itself -------------------------------------------------------------

class SingboxOutboundBuilderOptions {
public:
    virtual ~SingboxOutboundBuilderOptions() = default;

    QString type;
    QString tag;

    // "type" and "tag"; member classes append their own keys.
    virtual Json toJson() const;
};

// An automatic-selection group: the core tests its members and uses the fastest.
class SingboxOutboundUrltest : public SingboxOutboundBuilderOptions {
public:
    SingboxOutboundUrltest() { type = QStringLiteral("urltest"); }

    std::optional<QString> url;
    // Durations as the core reads them ("30s", "5m").
    std::optional<QString> interval;
    bool interrupt_exist_connections = false;
    // Tag of the preferred member (the key "default"; a keyword in C++).
    std::optional<QString> default_;
    std::optional<QString> selected_health_check_interval;
    std::optional<bool> retest_if_network_udpate;
    // Milliseconds.
    std::optional<qint64> tolerance;
    std::optional<QString> idle_timeout;
    // Member tags, in order.
    QStringList outbounds;

    // "type" is always "urltest"; unset optional keys are left out; "outbounds" comes last.
    Json toJson() const override;
};

// ---- "route" ----------------------------------------------------------------------------------------

class SingboxRoute {
public:
    QString final;
    std::optional<bool> find_process;
    std::optional<bool> auto_detect_interface;
    std::optional<bool> override_android_vpn;
    std::optional<SingboxDNSDomainResolver> default_domain_resolver;
    // Rule maps, in match order.
    Json rules = Json::array();
    // Rule-set maps.
    Json rule_set = Json::array();

    // "final", the set optional keys, "rules", "rule_set".
    Json toJson() const;
};

// ---- the document -----------------------------------------------------------------------------------

// The root of "service_core.json". Every section key is written, always in the same order.
class SingboxConfig {
public:
    SingboxExperimental experimental;
    SingboxLog log;
    std::optional<SingboxNTPOptions> ntp;
    SingboxDNSOptions dns;
    // Inbound objects.
    Json inbounds = Json::array();
    // Outbound objects: stored server maps, groups and the builder's own.
    Json outbounds = Json::array();
    SingboxRoute route;

    // "experimental", "log", "ntp" (null when none), "dns", "inbounds", "outbounds", "route".
    Json toJson() const&;
    // The same, with the inbound and outbound lists moved into it rather than copied.
    Json toJson() &&;
};

namespace DeepCopyUtils {

// A copy that shares nothing with `value`, key order kept. JSON values here are values, not handles,
// so a copy already owns every nested map and list: editing the copy never touches the source.
Json mapCopy(const Json& value);

}  // namespace DeepCopyUtils

#pragma once

#include "foundation/json_utils.h"
// The configuration builder reads both records through this header.
#include "stores/isp_config.h"

#include <qcoro/qcorotask.h>
#include <QList>
#include <QString>
#include <QStringList>
#include <functional>
#include <optional>

class StoreFile;

// The maker's hosts that built-in defaults and the fixed document addresses are made of. One table, so
// a test can point every default and every fetch at a stand-in before it creates a record. Values with
// a scheme are the scheme and host (and port) without a trailing "/"; the others are host names.
struct RemoteConfigHosts {
    // The maker's own web domain; the DNS section's static-address cleaning uses the same value.
    QString domain = QStringLiteral("zelvin.app");
    // Where error reports are sent.
    QString errorReportHost = QStringLiteral("report.zelvin.app");
    // Scheme and host of the code-hosting site that holds the program's own repositories (the ACL
    // rule sets among them).
    QString codeHostingSite = QStringLiteral("https://github.com");
    // A maintained public repository of GeoSite and GeoIP rule sets, one file per code below
    // "/sing/geo/geosite" and "/sing/geo/geoip".
    QString ruleSetSite = QStringLiteral("https://raw.githubusercontent.com/MetaCubeX/meta-rules-dat");
    // Serves the configuration, notice and update documents and the privacy policy.
    QString configHost = QStringLiteral("https://config.zelvin.app");
    // Serves the ISP configuration documents; a sub-domain of `domain`.
    QString ispConfigHost = QStringLiteral("https://isp.zelvin.app");
    // The ISP bind page and its script.
    QString bindHost = QStringLiteral("https://bind.zelvin.app");
    QString mainSite = QStringLiteral("https://zelvin.app");
    QString toolsSite = QStringLiteral("https://tools.zelvin.app");
    QString chatChannel = QStringLiteral("https://t.me/zelvin_app");
    // A partner's page where a user buys traffic; not on the maker's domain.
    QString trafficSite = QStringLiteral("https://traffic.zelvin.net");
    QString leakTestSite = QStringLiteral("https://browserleaks.com");
    // Scheme and host of the WARP device registration service.
    QString warpApiHost = QStringLiteral("https://api.cloudflareclient.com");

    bool operator==(const RemoteConfigHosts&) const = default;

    static RemoteConfigHosts& current();
    // Back to the built-in hosts.
    static void resetForTest();
};

// One page where a user of some regions obtains a profile.
struct RemoteConfigGetProfile {
    QString platform;    // only entries for this build's platform (AppPlatform::kName) are used
    QStringList region;  // lower-case region codes, or "*"
    QString url;

    void fromJson(const Json& map);
    Json toJson() const;
    bool operator==(const RemoteConfigGetProfile&) const = default;
};

// Carried and written back; nothing reads it.
struct RemoteConfigChannel {
    QString platform;
    QString channel;
    QString url;

    void fromJson(const Json& map);
    Json toJson() const;
    bool operator==(const RemoteConfigChannel&) const = default;
};

// The maker's remote configuration: the same layout serves the fetched document and the local file.
// A new record holds the defaults of the current host table.
class RemoteConfig {
public:
    RemoteConfig();

    // The check gate's time of the last check, as a local date-time text.
    QString latest_check;
    // Region codes (lower case, "*" for every region) where traffic to the error-report host goes
    // through the selected outbound instead of directly.
    QStringList forwards;
    // Region codes where the add-profile options hide their WARP entry.
    QStringList nowarp;
    // The lowest program version whose error reports are accepted; empty accepts every version.
    QString sentry_min_version;
    QString analytics_min_version;
    // An ISP is bound only after its subscription profile was added.
    bool isp_bind_need_connect = true;
    QString isp_panel_js;
    QStringList faq_anchor;
    QList<RemoteConfigGetProfile> get_profile;
    QList<RemoteConfigChannel> channel;
    // The links, each written only when it differs from its default.
    // "dravik": the maker's ISP bind page, which the settings page opens with the device's signed
    // parameters appended.
    QString dravik;
    // The error-report host name.
    QString sentry;
    QString get_tranffic;
    QString get_tranffic_from;
    QString tutorial;
    QString statistics;
    QString faq;
    QString rulesets;
    QString download;
    QString telegram;
    QString follow;
    QString privacy_policy;
    QString dns_leak_detection;
    QString proxy_leak_detection;
    // Base URLs of the rule-set repository, one folder per kind holding code + ".srs". Never empty.
    QString geosite_rulesets;
    QString geoip_rulesets;
    QString acl_rulesets;
    // Held only while it lies on the maker's domain.
    QString donate_url;
    // "htmltools": the maker's page of web tools, one of the add-profile page's links.
    QString htmltools;

    // Reads an object key by key; without an object the record stays as it is. A value of the wrong
    // kind throws `TypeError` at its key: the keys before it keep their new values, the rest the old.
    // Either way an empty rule-set base falls back to its default and a foreign donation link is
    // dropped.
    void fromJson(const Json& map);
    Json toJson() const;

    // The entry of "get_profile" for a region code (any case), or none.
    std::optional<RemoteConfigGetProfile> getProfileByRegionCode(const QString& regionCode) const;
    // The bind page's script address; one ending in "?v=" or "&v=" gets the time in milliseconds so
    // every opening loads it afresh.
    QString getPanelJs() const;

    // The maker's own web domain: fixed, never read from a file.
    static QString domain();
    static QString noticeUrl();
    static QString configUrl();
    static QString autoupdateUrl();
    // An address whose host is the maker's domain or one of its sub-domains.
    static bool isSelfHost(const QString& url);
    // The configuration document of an ISP; empty text for an id that is not one plain path segment.
    static QString ispPrepare(const QString& ispId);
    // Letters, digits, "-" and "_" only, and not empty: the id becomes a path segment and a query value.
    static bool isValidIspId(const QString& ispId);

    static QString defaultGeositeRulesets();
    static QString defaultGeoipRulesets();
    static QString defaultAclRulesets();
    // A record of defaults for the current host table (made again when the table changed).
    static const RemoteConfig& defaults();

    bool operator==(const RemoteConfig&) const = default;

private:
    // The post-reading rules that hold whether or not the reading completed.
    void normalize();
};

// The remote state files of the profile directory (configuration, ISP, notices, updates): one JSON
// object each, which the program can always fetch again.
class RemoteStateFile {
public:
    // Hands the file's object to `read`. A missing or empty file reads nothing. A file that cannot be
    // read or decoded, holds no object or makes `read` fault part-way (what was read stays read) is set
    // aside before it is next written. Answers the fault's text, or none; nothing is logged.
    static std::optional<QString> load(StoreFile& file, const std::function<void(const Json&)>& read);
    // Writes the object, indented by two spaces, owner-only and atomically; a failure is logged under
    // `operation`.
    static void write(StoreFile& file, const Json& json, const QString& operation);
};

// Holds the one remote configuration and its file, "remote_config.json". The checks that fetch it
// live above the core (`RemoteConfigUpdater`); everything else reads it here.
class RemoteConfigManager {
public:
    // The current configuration; the built-in defaults until one is loaded or fetched.
    static RemoteConfig& getConfig();
    // Error reports are dropped while the built-in version is below "sentry_min_version".
    static bool rejectSentrySubmit();

    // Reads the file into a fresh record of defaults and makes it the current one. A missing, empty or
    // malformed file leaves the defaults (or the keys read before the fault); nothing is logged.
    static QCoro::Task<> _loadConfig();
    // Writes the current record, indented by two spaces, owner-only. A failure is logged, nothing more.
    static QCoro::Task<> _saveConfig();
    // A fetched record replaces the current one as a whole.
    static void replaceConfig(RemoteConfig config);

    static void setConfigForTest(const RemoteConfig& config);
    // A fresh record with the defaults of the current host table.
    static void resetForTest();
};

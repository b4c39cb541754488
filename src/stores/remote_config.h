#pragma once

#include <QString>
#include <QStringList>

// The maker's hosts that built-in defaults are made of. One table, so a test can point every default at
// a stand-in before it creates a record.
struct RemoteConfigHosts {
    // The maker's own web domain; the DNS section's static-address cleaning uses the same value.
    QString domain = QStringLiteral("zelvin.app");
    // Where error reports are sent.
    QString errorReportHost = QStringLiteral("report.zelvin.app");
    // Scheme and host of the code-hosting site that holds the rule-set repository.
    QString codeHostingSite = QStringLiteral("https://github.com");

    static RemoteConfigHosts& current();
    // Back to the built-in hosts.
    static void resetForTest();
};

// The maker's remote configuration: the fields the rest of the program reads, with built-in defaults
// until a file or a fetch fills them.
class RemoteConfig {
public:
    RemoteConfig();

    QString sentry_min_version;
    QString analytics_min_version;
    // Region codes (lower case, "*" for every region) where traffic to the error-report host goes
    // through the selected outbound instead of directly.
    QStringList forwards;
    // The error-report host name.
    QString sentry;
    // Base URLs of the rule-set repository, one folder per kind holding code + ".srs".
    QString geosite_rulesets;
    QString geoip_rulesets;
    QString acl_rulesets;

    // The maker's own web domain: fixed, never read from a file.
    static QString domain();

    static QString defaultGeositeRulesets();
    static QString defaultGeoipRulesets();
    static QString defaultAclRulesets();
};

// The configuration of the ISP the user bound the program to; "pid" empty means none is bound.
class RemoteISPConfig {
public:
    QString pid;
    // Domain suffixes sent through the current outbound while an ISP is bound.
    QStringList proxy_domains;
};

class RemoteConfigManager {
public:
    // The current configuration; the built-in defaults until one is loaded.
    static RemoteConfig& getConfig();

    static void setConfigForTest(const RemoteConfig& config);
    // A fresh record with the defaults of the current host table.
    static void resetForTest();
};

class RemoteISPConfigManager {
public:
    // The bound ISP's configuration, a default record while none is bound.
    static RemoteISPConfig& getConfig();

    static void setConfigForTest(const RemoteISPConfig& config);
    static void resetForTest();
};

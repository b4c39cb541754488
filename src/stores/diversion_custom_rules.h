#pragma once

#include "foundation/json_utils.h"
#include "foundation/return_result.h"

#include <qcoro/qcorotask.h>
#include <QList>
#include <QString>
#include <QStringList>
#include <optional>

class DiversionRulesGroup;

// One custom diversion group as the custom-rules file carries it: the group's match lists and the
// outbound it leads to.
class DiversionCustomRule {
public:
    // A value of the wrong kind under "outbound", "name", "switch" or "or" throws a `TypeError`; lists
    // are read leniently (elements of another kind are dropped).
    void fromJson(const Json& map);
    Json toJson() const;

    // Whether any of the lists that decide if the rule matches anything holds an entry. The folder and
    // the other platforms' process lists do not count.
    bool hasCondition() const;
    // The counted lists from a diversion group, and into one.
    void takeConditionsFrom(const DiversionRulesGroup& group);
    void giveConditionsTo(DiversionRulesGroup& group) const;

    QString outbound;
    QString name;
    bool switch_ = true;
    bool or_ = true;
    QStringList domain_suffix;
    QStringList domain;
    QStringList domain_keyword;
    QStringList domain_regex;
    QStringList ip_cidr;
    QStringList network_type;
    QStringList network;
    QStringList wifi_ssid;
    QStringList wifi_bssid;
    QList<qint64> port;
    QStringList port_range;
    QStringList protocol;
    QStringList rule_set;
    QStringList rule_set_build_in;
    QStringList package;
    QStringList process_name_windows;
    QStringList process_path_windows;
    QStringList process_dir_windows;
    QStringList process_name_macos;
    QStringList process_path_macos;
    QStringList process_dir_macos;
    QStringList process_name_linux;
    QStringList process_path_linux;
    QStringList process_dir_linux;
};

// The custom-rules file ("diversion_rules_custom.json" and the regional presets): {"rules": [...]}.
class DiversionCustomRules {
public:
    // Appends the usable rules of `map` (an object or null). A rule without a name or without any
    // counted condition is dropped silently. A rule that cannot be read (an element that is no object,
    // a value of the wrong kind) or that holds an entry the core would refuse (an address, domain,
    // port, port range, rule-set address or expression that is not valid) is left out and named in
    // `rejected`; the other rules still come in.
    void fromJson(const Json& map);
    Json toJson() const;

    // The custom groups that have an outbound choice, in list order, switched on.
    static DiversionCustomRules exportRules();
    // The rules of a custom-rules file; the error text names the path or the fault.
    static QCoro::Task<ReturnResult<DiversionCustomRules>> getFromFile(QString path);
    // The rules of a file among the program's assets (a path below the asset folder's parent); none on
    // any failure.
    static QCoro::Task<std::optional<DiversionCustomRules>> getFromAssets(QString assetPath);
    // Merges the switched-on rules into the custom groups and their outbound choices, saves the
    // diversion and selection stores and marks the servers changed; an empty list changes nothing.
    static QCoro::Task<> importRules(DiversionCustomRules rules);

    // The first entry of `rule` the core would refuse, as the editor words it; none when all pass.
    static std::optional<QString> firstInvalidEntry(const DiversionCustomRule& rule);

    QList<DiversionCustomRule> rules;
    // One line per rule left out by the read: the rule's name (or its place) and the reason.
    QStringList rejected;
};

// The rules shipped for a region.
class Translations;

class DiversionCustomRulesPreset {
public:
    // "cn", "ir" and "ru" have their own; every other code, the empty one included, gets "default".
    static QString assetPathFor(const QString& regionCode);
    // The preset's rules, named in the language of the moment: the groups they make are the user's
    // own from then on, named as the user read them.
    static QCoro::Task<std::optional<DiversionCustomRules>> getPreset(QString regionCode);
    // A preset rule's name in `texts`' language; any other name as it stands.
    static QString displayName(const Translations& texts, const QString& name);
};

#pragma once

#include "foundation/json_utils.h"
#include "stores/singbox_route_rule_set_options.h"

#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <memory>
#include <optional>

// Texts kept once each, in the order they were first added.
class OrderedTextSet {
public:
    bool insert(const QString& text);
    bool contains(const QString& text) const { return seen_.contains(text); }
    const QStringList& values() const { return values_; }
    bool isEmpty() const { return values_.isEmpty(); }
    int size() const { return int(values_.size()); }
    bool remove(const QString& text);
    void clear();
    bool operator==(const OrderedTextSet& other) const { return values_ == other.values_; }

private:
    QStringList values_;
    QSet<QString> seen_;
};

// One group of match rules.
class DiversionRulesGroup {
public:
    // A value of the wrong JSON type under a text, bool or integer key throws a `TypeError`; list keys
    // are read leniently.
    void fromJson(const Json& map);
    Json toJson(bool noGroupId = false) const;
    // The working sets of the importer start empty in the copy.
    std::shared_ptr<DiversionRulesGroup> clone() const;

    // Path expressions matching the executables below each folder: a caret, the folder with its regular
    // expression characters escaped (every backslash doubled), and an escaped backslash at the end.
    static QStringList appendProcessPathRegex(const QStringList& folders);
    // The per-program lists the core matches on the system the program runs on: that system's own
    // lists, then the Windows-form ones the rule editor and earlier versions write. The other systems'
    // lists stay in the record for the profile's round trips.
    QStringList processNamesHere() const;
    QStringList processPathsHere() const;
    QStringList processDirsHere() const;

    qint64 index = 0;
    QString name;
    QString groupid;
    QString type;
    bool or_ = true;
    std::optional<qint64> ip_version;
    QStringList network_type;
    QStringList network;
    QStringList wifi_ssid;
    QStringList wifi_bssid;
    QList<qint64> port;
    QStringList port_range;
    QStringList protocol;
    QStringList rule_set_build_in;
    QStringList rule_set;
    QStringList package;
    QStringList proxies;
    QStringList domain_suffix;
    QStringList domain;
    QStringList domain_keyword;
    QStringList domain_regex;
    QStringList ip_cidr;
    QStringList process_name_windows;
    QStringList process_path_windows;
    QStringList process_dir_windows;
    QStringList process_name_macos;
    QStringList process_path_macos;
    QStringList process_dir_macos;
    QStringList process_name_linux;
    QStringList process_path_linux;
    QStringList process_dir_linux;

    OrderedTextSet domainSuffixSet;
    OrderedTextSet domainSet;
    OrderedTextSet domainKeywordSet;
    OrderedTextSet ipCidrSet;
    OrderedTextSet ipCidr6Set;
};

using DiversionRulesGroupPtr = std::shared_ptr<DiversionRulesGroup>;

// The diversion groups of one profile, or the user's own "custom" set.
class ServerDiversionGroupItem {
public:
    void fromJson(const Json& map);
    Json toJson() const;

    QString groupid;
    QString urlOrPath;
    QString remark;
    bool editAble = false;
    QList<DiversionRulesGroupPtr> groups;
};

using ServerDiversionGroupItemPtr = std::shared_ptr<ServerDiversionGroupItem>;

// One remote rule set that rules name in "rule_set".
class ServerDiversionGroupRuleSetItem : public SingboxRouteRuleSetOptions {
public:
    // Short name of a rule set for its URL; none for a URL without path segments.
    static std::optional<QString> getTagFromUrl(const QUrl& url);
};

// The user's choice of outbound and DNS servers for one diversion group (kept in the selection store).
class DiversionGroupSetting {
public:
    void fromJson(const Json& map);
    Json toJson() const;

    qint64 groupIndex = 0;
    qint64 ruleIndex = 0;
    QString diversion_groupid;
    QString diversion_name;
    QString server_groupid;
    QString server_name;
    QStringList dns_servers;
};

// The diversion store "zelvin_routing_group.json".
class DiversionGroupConfig {
public:
    static constexpr const char* kCustomGroupId = "custom";

    // Appends the items and rule sets read; on a fault (a `TypeError`) what was read before it stays. A
    // null map reads as an empty map (it gets the custom item); any other root must be a map.
    void fromJson(const Json& map);
    Json toJson() const;
    bool removeGroup(const QString& groupId);

    // A new, empty, editable "custom" item.
    static ServerDiversionGroupItemPtr newCustomItem();
    bool hasCustomItem() const;

    QList<ServerDiversionGroupItemPtr> items;
    QList<ServerDiversionGroupRuleSetItem> rule_set_items;
};

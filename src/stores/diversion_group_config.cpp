#include "stores/diversion_group_config.h"

#include "stores/store_json_reader.h"

#include <nlohmann/json.hpp>

using namespace StoreJsonReader;

namespace {

void putList(Json& out, const char* key, const QStringList& list)
{
    if (!list.isEmpty())
        out[key] = list;
}

bool isCustom(const QString& groupId)
{
    return groupId == QLatin1String(DiversionGroupConfig::kCustomGroupId);
}

// Characters with a meaning in the core's regular expressions.
QString escapeRegex(const QString& text)
{
    static const QString special = QStringLiteral("\\^$.|?*+()[]{}");
    QString out;
    out.reserve(text.size() * 2);
    for (const QChar c : text) {
        if (special.contains(c))
            out += QLatin1Char('\\');
        out += c;
    }
    return out;
}

}  // namespace

bool OrderedTextSet::insert(const QString& text)
{
    if (seen_.contains(text))
        return false;
    seen_.insert(text);
    values_.append(text);
    return true;
}

// ---- DiversionRulesGroup ----

std::optional<QString> DiversionRulesGroup::fromJson(const Json* json)
{
    return readRecord(json, "groups", [&](const Json& j) {
        groupid = text(j, "groupid");
        name = text(j, "name");
        type = text(j, "type");
        or_ = boolean(j, "or", true);
        proxies = lenientTextList(j, "proxies");
        domain_suffix = lenientTextList(j, "domain_suffix");
        domain = lenientTextList(j, "domain");
        domain_keyword = lenientTextList(j, "domain_keyword");
        domain_regex = lenientTextList(j, "domain_regex");
        ip_cidr = lenientTextList(j, "ip_cidr");
        ip_version = optInteger(j, "ip_version");
        network = lenientTextList(j, "network");
        network_type = lenientTextList(j, "network_type");
        wifi_ssid = lenientTextList(j, "wifi_ssid");
        wifi_bssid = lenientTextList(j, "wifi_bssid");
        port = lenientIntList(j, "port", true);
        port_range = lenientTextList(j, "port_range");
        protocol = lenientTextList(j, "protocol");
        rule_set_build_in = lenientTextList(j, "rule_set_build_in");
        rule_set = lenientTextList(j, "rule_set");
        package = lenientTextList(j, "package");
        process_name_windows = lenientTextList(j, "process_name_windows");
        process_path_windows = lenientTextList(j, "process_path_windows");
        process_dir_windows = lenientTextList(j, "process_dir_windows");
        process_name_macos = lenientTextList(j, "process_name_macos");
        process_path_macos = lenientTextList(j, "process_path_macos");
        process_dir_macos = lenientTextList(j, "process_dir_macos");
        process_name_linux = lenientTextList(j, "process_name_linux");
        process_path_linux = lenientTextList(j, "process_path_linux");
        process_dir_linux = lenientTextList(j, "process_dir_linux");
        if (process_name_windows.isEmpty())
            process_name_windows = lenientTextList(j, "process_name");
        if (process_path_windows.isEmpty())
            process_path_windows = lenientTextList(j, "process_path");
    });
}

Json DiversionRulesGroup::toJson(bool noGroupId) const
{
    Json out = Json::object();
    if (!noGroupId)
        out["groupid"] = groupid;
    out["name"] = name;
    out["type"] = type;
    out["or"] = or_;
    putList(out, "proxies", proxies);
    putList(out, "domain_suffix", domain_suffix);
    putList(out, "domain", domain);
    putList(out, "domain_keyword", domain_keyword);
    putList(out, "domain_regex", domain_regex);
    putList(out, "ip_cidr", ip_cidr);
    if (ip_version)
        out["ip_version"] = *ip_version;
    putList(out, "network_type", network_type);
    putList(out, "network", network);
    putList(out, "wifi_ssid", wifi_ssid);
    putList(out, "wifi_bssid", wifi_bssid);
    if (!port.isEmpty()) {
        Json ports = Json::array();
        for (qint64 p : port)
            ports.push_back(p);
        out["port"] = std::move(ports);
    }
    putList(out, "port_range", port_range);
    putList(out, "protocol", protocol);
    putList(out, "rule_set_build_in", rule_set_build_in);
    putList(out, "rule_set", rule_set);
    putList(out, "package", package);
    putList(out, "process_name_windows", process_name_windows);
    putList(out, "process_path_windows", process_path_windows);
    putList(out, "process_dir_windows", process_dir_windows);
    putList(out, "process_name_macos", process_name_macos);
    putList(out, "process_path_macos", process_path_macos);
    putList(out, "process_dir_macos", process_dir_macos);
    putList(out, "process_name_linux", process_name_linux);
    putList(out, "process_path_linux", process_path_linux);
    putList(out, "process_dir_linux", process_dir_linux);
    return out;
}

std::shared_ptr<DiversionRulesGroup> DiversionRulesGroup::clone() const
{
    auto copy = std::make_shared<DiversionRulesGroup>(*this);
    copy->domainSuffixSet = {};
    copy->domainSet = {};
    copy->domainKeywordSet = {};
    copy->ipCidrSet = {};
    copy->ipCidr6Set = {};
    return copy;
}

QStringList DiversionRulesGroup::appendProcessPathRegex(const QStringList& folders)
{
    QStringList out;
    out.reserve(folders.size());
    for (const QString& folder : folders)
        out.append(QLatin1Char('^') + escapeRegex(folder) + QLatin1String("\\\\"));
    return out;
}

// ---- ServerDiversionGroupItem ----

std::optional<QString> ServerDiversionGroupItem::fromJson(const Json* json)
{
    return readRecord(json, "items", [&](const Json& j) {
        groupid = text(j, "groupid");
        urlOrPath = text(j, "urlOrPath");
        remark = text(j, "remark");
        editAble = boolean(j, "editAble", false);
        const bool hasGroups = !isAbsent(find(j, "groups"));
        const Json& list = array(j, hasGroups ? "groups" : "routings");
        const bool custom = isCustom(groupid);
        for (const Json& entry : list) {
            auto group = std::make_shared<DiversionRulesGroup>();
            rethrow(group->fromJson(&entry));
            // A profile's group that matches nothing the core can route by is of no use.
            if (!custom && group->domain_suffix.isEmpty() && group->domain_keyword.isEmpty() &&
                group->domain.isEmpty() && group->ip_cidr.isEmpty() && group->rule_set.isEmpty() &&
                group->package.isEmpty() && group->process_name_windows.isEmpty() &&
                group->process_path_windows.isEmpty())
                continue;
            group->index = groups.size();
            groups.append(std::move(group));
        }
    });
}

Json ServerDiversionGroupItem::toJson() const
{
    Json out = Json::object();
    out["groupid"] = groupid;
    out["urlOrPath"] = urlOrPath;
    out["remark"] = remark;
    out["editAble"] = editAble;
    Json list = Json::array();
    for (const auto& group : groups)
        list.push_back(group->toJson());
    out["groups"] = std::move(list);
    return out;
}

// ---- ServerDiversionGroupRuleSetItem ----

std::optional<QString> ServerDiversionGroupRuleSetItem::fromJson(const Json* json)
{
    return readRecord(json, "rule_set_items", [&](const Json& j) {
        tag = text(j, "tag");
        type = text(j, "type");
        format = text(j, "format");
        url = optText(j, "url");
    });
}

std::optional<QString> ServerDiversionGroupRuleSetItem::getTagFromUrl(const QUrl& url)
{
    const QStringList segments = url.path().split(QLatin1Char('/'), Qt::SkipEmptyParts);
    if (segments.isEmpty())
        return std::nullopt;
    const QString last = segments.last();
    const qsizetype dot = last.indexOf(QLatin1Char('.'));
    const QString stem = (dot < 0 ? last : last.left(dot)).toLower();
    if (stem.contains(QLatin1String("geosite")) || stem.contains(QLatin1String("geoip")))
        return stem;
    QString prefix;
    for (const QString& segment : segments) {
        const QString lower = segment.toLower();
        if (lower.contains(QLatin1String("geosite"))) {
            prefix = QStringLiteral("[geosite]");
            break;
        }
        if (lower.contains(QLatin1String("geoip"))) {
            prefix = QStringLiteral("[geoip]");
            break;
        }
    }
    return prefix + stem;
}

// ---- DiversionGroupSetting ----

std::optional<QString> DiversionGroupSetting::fromJson(const Json* json)
{
    return readRecord(json, "diversion_group", [&](const Json& j) {
        auto withLegacy = [&](const char* key, const char* legacyKey) {
            auto value = optText(j, key);
            return value ? *value : text(j, legacyKey);
        };
        diversion_groupid = withLegacy("diversion_groupid", "routing_groupid");
        diversion_name = withLegacy("diversion_name", "routing_name");
        server_groupid = text(j, "server_groupid");
        server_name = text(j, "server_name");
        dns_servers = strictTextList(j, "dns_servers").value_or(QStringList());
    });
}

Json DiversionGroupSetting::toJson() const
{
    Json out = Json::object();
    out["diversion_groupid"] = diversion_groupid;
    out["diversion_name"] = diversion_name;
    out["server_groupid"] = server_groupid;
    out["server_name"] = server_name;
    out["dns_servers"] = dns_servers;
    return out;
}

// ---- DiversionGroupConfig ----

ServerDiversionGroupItemPtr DiversionGroupConfig::newCustomItem()
{
    auto item = std::make_shared<ServerDiversionGroupItem>();
    item->groupid = QString::fromLatin1(kCustomGroupId);
    item->editAble = true;
    return item;
}

bool DiversionGroupConfig::hasCustomItem() const
{
    return std::any_of(items.cbegin(), items.cend(),
                       [](const ServerDiversionGroupItemPtr& item) { return isCustom(item->groupid); });
}

std::optional<QString> DiversionGroupConfig::fromJson(const Json* json)
{
    if (!json || json->is_null())
        return std::nullopt;
    const Json& root = *json;
    return guarded([&] {
        if (!root.is_object())
            fail("root", "a map", root);
        for (const Json& entry : array(root, "items")) {
            auto item = std::make_shared<ServerDiversionGroupItem>();
            rethrow(item->fromJson(&entry));
            if (isCustom(item->groupid))
                item->editAble = true;
            items.append(std::move(item));
        }
        if (!hasCustomItem())
            items.prepend(newCustomItem());
        QSet<QString> keys;
        for (const Json& entry : array(root, "rule_set_items")) {
            ServerDiversionGroupRuleSetItem ruleSet;
            rethrow(ruleSet.fromJson(&entry));
            const QString key = ruleSet.type + ruleSet.tag + ruleSet.format + ruleSet.url.value_or(QString());
            if (keys.contains(key))
                continue;
            keys.insert(key);
            rule_set_items.append(std::move(ruleSet));
        }
    });
}

Json DiversionGroupConfig::toJson() const
{
    Json list = Json::array();
    for (const auto& item : items)
        list.push_back(item->toJson());
    Json ruleSets = Json::array();
    for (const auto& ruleSet : rule_set_items)
        ruleSets.push_back(ruleSet.toJson());
    Json out = Json::object();
    out["items"] = std::move(list);
    out["rule_set_items"] = std::move(ruleSets);
    return out;
}

bool DiversionGroupConfig::removeGroup(const QString& groupId)
{
    if (groupId.isEmpty())
        return false;
    for (qsizetype i = 0; i < items.size(); ++i) {
        if (items[i]->groupid == groupId) {
            items.removeAt(i);
            return true;
        }
    }
    return false;
}

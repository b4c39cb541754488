#include "stores/diversion_custom_rules.h"

#include "foundation/json_record.h"
#include "foundation/network_utils.h"
#include "foundation/path_utils.h"
#include "i18n/locale_settings.h"
#include "i18n/translations.h"
#include "stores/diversion_group_config.h"
#include "stores/diversion_group_edit.h"
#include "stores/ruleset_codes_utils.h"
#include "stores/server_manager.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <exception>

using namespace JsonRecord;

namespace {

using Rule = DiversionCustomRule;

template <QStringList Rule::*Member>
constexpr auto ruleList(const char* key)
{
    return field(key, Member, Write::nonEmpty);
}

// The file keeps repeated ports as they are, unlike the diversion store.
void readRulePorts(const Json* v, const char*, Rule& r)
{
    r.port = v ? lenientIntegers(*v).value_or(QList<qint64>()) : QList<qint64>();
}

void writeRulePorts(Json& out, const char* key, const Rule& r)
{
    if (!r.port.isEmpty())
        out[key] = Value<QList<qint64>>::write(r.port);
}

const auto kCustomRuleFields = table<Rule>(
    field("outbound", &Rule::outbound), field("name", &Rule::name), field("switch", &Rule::switch_),
    field("or", &Rule::or_, Write::set, Absent::defaults), ruleList<&Rule::domain_suffix>("domain_suffix"),
    ruleList<&Rule::domain>("domain"), ruleList<&Rule::domain_keyword>("domain_keyword"),
    ruleList<&Rule::domain_regex>("domain_regex"), ruleList<&Rule::ip_cidr>("ip_cidr"),
    ruleList<&Rule::network_type>("network_type"), ruleList<&Rule::network>("network"),
    ruleList<&Rule::wifi_ssid>("wifi_ssid"), ruleList<&Rule::wifi_bssid>("wifi_bssid"),
    custom<Rule>("port", readRulePorts, writeRulePorts), ruleList<&Rule::port_range>("port_range"),
    ruleList<&Rule::protocol>("protocol"), ruleList<&Rule::rule_set>("rule_set"),
    ruleList<&Rule::rule_set_build_in>("rule_set_build_in"), ruleList<&Rule::package>("package"),
    ruleList<&Rule::process_name_windows>("process_name_windows"),
    ruleList<&Rule::process_path_windows>("process_path_windows"),
    ruleList<&Rule::process_dir_windows>("process_dir_windows"),
    ruleList<&Rule::process_name_macos>("process_name_macos"),
    ruleList<&Rule::process_path_macos>("process_path_macos"),
    ruleList<&Rule::process_dir_macos>("process_dir_macos"),
    ruleList<&Rule::process_name_linux>("process_name_linux"),
    ruleList<&Rule::process_path_linux>("process_path_linux"),
    ruleList<&Rule::process_dir_linux>("process_dir_linux"));

void readLegacyProcessList(const Json& map, const char* key, QStringList& list)
{
    if (list.isEmpty())
        if (const Json* v = find(map, key))
            list = lenientTexts(*v).value_or(QStringList());
}

// The lists that decide whether a rule matches anything, with their diversion-group members.
template <typename F>
void eachCountedList(F&& visit)
{
    visit(&Rule::domain_suffix, &DiversionRulesGroup::domain_suffix);
    visit(&Rule::domain, &DiversionRulesGroup::domain);
    visit(&Rule::domain_keyword, &DiversionRulesGroup::domain_keyword);
    visit(&Rule::domain_regex, &DiversionRulesGroup::domain_regex);
    visit(&Rule::ip_cidr, &DiversionRulesGroup::ip_cidr);
    visit(&Rule::network_type, &DiversionRulesGroup::network_type);
    visit(&Rule::network, &DiversionRulesGroup::network);
    visit(&Rule::wifi_ssid, &DiversionRulesGroup::wifi_ssid);
    visit(&Rule::wifi_bssid, &DiversionRulesGroup::wifi_bssid);
    visit(&Rule::port_range, &DiversionRulesGroup::port_range);
    visit(&Rule::protocol, &DiversionRulesGroup::protocol);
    visit(&Rule::rule_set, &DiversionRulesGroup::rule_set);
    visit(&Rule::rule_set_build_in, &DiversionRulesGroup::rule_set_build_in);
    visit(&Rule::package, &DiversionRulesGroup::package);
    visit(&Rule::process_name_windows, &DiversionRulesGroup::process_name_windows);
    visit(&Rule::process_path_windows, &DiversionRulesGroup::process_path_windows);
}

QString outboundTagOf(const QString& outbound)
{
    if (outbound == QLatin1String("direct"))
        return QStringLiteral("direct_out");
    if (outbound == QLatin1String("block"))
        return QStringLiteral("block_out");
    if (outbound == QLatin1String("urltest"))
        return QStringLiteral("urltest_out");
    return {};
}

// Codes of the shipped lists only; an entry of another form is left to the core.
bool keepBuiltIn(const QString& entry)
{
    const QStringList parts = entry.split(QLatin1Char(':'));
    if (parts.size() != 2)
        return true;
    const QString kind = parts[0].trimmed();
    const QString code = parts[1].trimmed();
    if (kind == QLatin1String("geosite"))
        return RulesetCodesUtils::siteCodesHashCode().contains(code);
    if (kind == QLatin1String("geoip"))
        return RulesetCodesUtils::ipCodesHashCode().contains(code);
    if (kind == QLatin1String("acl"))
        return RulesetCodesUtils::aclCodesHashCode().contains(code);
    return true;
}

QString readFailureText(const std::exception& e)
{
    return QString::fromUtf8(e.what());
}

}  // namespace

void DiversionCustomRule::fromJson(const Json& map)
{
    read(map, *this, kCustomRuleFields);
    readLegacyProcessList(map, "process_name", process_name_windows);
    readLegacyProcessList(map, "process_path", process_path_windows);
}

JSON_RECORD_WRITE(DiversionCustomRule, kCustomRuleFields)

bool DiversionCustomRule::hasCondition() const
{
    bool any = !port.isEmpty();
    eachCountedList([&](QStringList Rule::*own, auto) { any = any || !(this->*own).isEmpty(); });
    return any;
}

void DiversionCustomRule::takeConditionsFrom(const DiversionRulesGroup& group)
{
    eachCountedList([&](QStringList Rule::*own, QStringList DiversionRulesGroup::*theirs) {
        this->*own = group.*theirs;
    });
    port = group.port;
}

void DiversionCustomRule::giveConditionsTo(DiversionRulesGroup& group) const
{
    eachCountedList([&](QStringList Rule::*own, QStringList DiversionRulesGroup::*theirs) {
        group.*theirs = this->*own;
    });
    group.port = port;
}

std::optional<QString> DiversionCustomRules::firstInvalidEntry(const DiversionCustomRule& rule)
{
    using Edit = DiversionGroupCustomEdit;
    for (const QString& entry : rule.rule_set)
        if (!Edit::isRemoteRuleSetUrl(entry))
            return Edit::invalidRuleSetText(entry);
    const auto t = LocaleSettings::instance().translations();
    for (const QString& entry : rule.domain)
        if (!NetworkUtils::isDomain(entry))
            return Edit::invalidText(t->meta.domain(), entry);
    for (const QString& entry : rule.domain_regex)
        if (!Edit::isRegex(entry))
            return Edit::invalidRegexText(entry);
    for (const QString& entry : rule.ip_cidr)
        if (!Edit::isIpCidr(entry))
            return Edit::invalidIpCidrText(entry);
    for (const qint64 port : rule.port)
        if (port < 0 || port > 65535)
            return Edit::invalidText(t->meta.port(), QString::number(port));
    for (const QString& entry : rule.port_range)
        if (entry.contains(QLatin1Char('-')))
            return Edit::invalidText(t->meta.portRange(), entry);
    return std::nullopt;
}

void DiversionCustomRules::fromJson(const Json& map)
{
    if (map.is_null())
        return;
    const Json* list = find(map, "rules");
    if (!list || !list->is_array())
        return;
    int place = 0;
    for (const Json& element : *list) {
        ++place;
        DiversionCustomRule rule;
        const auto fault = guard([&] {
            if (!element.is_null())
                rule.fromJson(object(element, "rules"));
        });
        const QString label = rule.name.isEmpty() ? QStringLiteral("#") + QString::number(place) : rule.name;
        if (fault) {
            rejected.append(label + QStringLiteral(": ") + *fault);
            continue;
        }
        if (rule.name.isEmpty() || !rule.hasCondition())
            continue;
        if (const auto invalid = firstInvalidEntry(rule)) {
            rejected.append(label + QStringLiteral(": ") + *invalid);
            continue;
        }
        rules.append(std::move(rule));
    }
}

Json DiversionCustomRules::toJson() const
{
    Json out = Json::object();
    out["rules"] = recordList(rules);
    return out;
}

DiversionCustomRules DiversionCustomRules::exportRules()
{
    DiversionCustomRules result;
    const ServerDiversionGroupItemPtr custom = ServerManager::getDiversionCustomGroup();
    const auto& settings = ServerManager::getUse().diversion_group;
    for (const DiversionRulesGroupPtr& group : custom->groups) {
        const auto setting = std::find_if(settings.cbegin(), settings.cend(), [&](const auto& s) {
            return s->diversion_groupid == group->groupid && s->diversion_name == group->name;
        });
        if (setting == settings.cend())
            continue;
        DiversionCustomRule rule;
        rule.name = group->name;
        rule.or_ = group->or_;
        rule.takeConditionsFrom(*group);
        const QString& chosen = (*setting)->server_groupid;
        static const QStringList kept{QStringLiteral("direct"), QStringLiteral("block"),
                                      QStringLiteral("urltest"), QStringLiteral("currentSelected")};
        rule.outbound =
            chosen.isEmpty() || kept.contains(chosen) ? chosen : QStringLiteral("currentSelected");
        result.rules.append(std::move(rule));
    }
    return result;
}

QCoro::Task<ReturnResult<DiversionCustomRules>> DiversionCustomRules::getFromFile(QString path)
{
    using Result = ReturnResult<DiversionCustomRules>;
    if (!QFileInfo(path).isFile())
        co_return Result::failure(path + QStringLiteral(" not exists"));
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        co_return Result::failure(file.errorString());
    const QByteArray content = file.readAll();
    if (QString::fromUtf8(content).isEmpty())
        co_return Result::failure(path + QStringLiteral(" content is empty"));
    QString parseError;
    const std::optional<Json> json = JsonUtils::parse(content, &parseError);
    if (!json)
        co_return Result::failure(parseError);
    if (!json->is_null() && !json->is_object())
        co_return Result::failure(
            TypeError::at(QStringLiteral("root"), QStringLiteral("object"), *json).text());
    DiversionCustomRules rules;
    try {
        rules.fromJson(*json);
    } catch (const std::exception& e) {
        co_return Result::failure(readFailureText(e));
    }
    co_return Result::success(std::move(rules));
}

QCoro::Task<std::optional<DiversionCustomRules>> DiversionCustomRules::getFromAssets(QString assetPath)
{
    QFile file(QDir(PathUtils::uiAssetsDir()).filePath(assetPath));
    if (!file.open(QIODevice::ReadOnly))
        co_return std::nullopt;
    const QByteArray content = file.readAll();
    if (content.isEmpty())
        co_return std::nullopt;
    const std::optional<Json> json = JsonUtils::parse(content);
    if (!json || !(json->is_null() || json->is_object()))
        co_return std::nullopt;
    DiversionCustomRules rules;
    rules.fromJson(*json);
    co_return rules;
}

QCoro::Task<> DiversionCustomRules::importRules(DiversionCustomRules rules)
{
    if (rules.rules.isEmpty())
        co_return;
    const ServerDiversionGroupItemPtr custom = ServerManager::getDiversionCustomGroup();
    ServerUse& use = ServerManager::getUse();
    qint64 nextIndex = custom->groups.size();
    for (DiversionCustomRule& rule : rules.rules) {
        if (!rule.switch_)
            continue;
        const QString tag = outboundTagOf(rule.outbound);
        rule.rule_set_build_in.removeIf([](const QString& entry) { return !keepBuiltIn(entry); });
        if (!rule.hasCondition())
            continue;
        auto group = std::make_shared<DiversionRulesGroup>();
        group->index = nextIndex;
        group->name = rule.name;
        group->groupid = QString::fromLatin1(DiversionGroupConfig::kCustomGroupId);
        group->or_ = rule.or_;
        rule.giveConditionsTo(*group);
        const auto same = std::find_if(custom->groups.begin(), custom->groups.end(),
                                       [&](const DiversionRulesGroupPtr& g) { return g->name == rule.name; });
        if (same != custom->groups.end()) {
            group->index = (*same)->index;
            *same = group;
        } else {
            custom->groups.append(group);
        }

        auto setting = std::make_shared<DiversionGroupSetting>();
        setting->diversion_groupid = group->groupid;
        setting->diversion_name = rule.name;
        setting->server_groupid = rule.outbound;
        setting->server_name = tag;
        auto& settings = use.diversion_group;
        const auto stored =
            std::find_if(settings.begin(), settings.end(), [&](const DiversionGroupSettingPtr& s) {
                return s->diversion_groupid == setting->diversion_groupid && s->diversion_name == rule.name;
            });
        if (stored != settings.end())
            *stored = setting;
        else
            settings.append(setting);
        ++nextIndex;
    }
    // GCC 12: the tasks are named, never temporaries inside the await.
    auto saveGroups = ServerManager::saveDiversionGroupConfig();
    co_await std::move(saveGroups);
    auto saveUse = ServerManager::saveUse();
    co_await std::move(saveUse);
    ServerManager::setDirty(true);
}

QString DiversionCustomRulesPreset::assetPathFor(const QString& regionCode)
{
    QString code = regionCode.toLower();
    if (code != QLatin1String("cn") && code != QLatin1String("ir") && code != QLatin1String("ru"))
        code = QStringLiteral("default");
    return QStringLiteral("assets/datas/preset/") + code + QStringLiteral(".json");
}

QCoro::Task<std::optional<DiversionCustomRules>> DiversionCustomRulesPreset::getPreset(QString regionCode)
{
    const QString path = assetPathFor(regionCode);
    auto task = DiversionCustomRules::getFromAssets(path);
    co_return co_await std::move(task);
}

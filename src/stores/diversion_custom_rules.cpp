/*
 * Turns the custom-rules JSON into rule records and back, and copies match lists between a record
 * and a diversion group. One field table drives the reading and writing of a rule, while two
 * visitor functions pair its text lists with the group's members, so the condition test and both
 * copies work from the same pairs. Reading a file takes each element through the record read, the
 * name and condition test and the entry checks; survivors go to `rules`, faults with their reason
 * to `rejected`.
 */
#include "stores/diversion_custom_rules.h"

#include "foundation/json_record.h"
#include "foundation/network_utils.h"
#include "i18n/locale_settings.h"
#include "i18n/translations.h"
#include "stores/diversion_group_config.h"
#include "stores/diversion_group_edit.h"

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
    // An absent key and a value that yields no list both leave the ports empty, so a reused record
    // keeps none of its earlier ports.
    r.port = v ? lenientIntegers(*v).value_or(QList<qint64>()) : QList<qint64>();
}

void writeRulePorts(Json& out, const char* key, const Rule& r)
{
    if (!r.port.isEmpty())
        out[key] = Value<QList<qint64>>::write(r.port);
}

// Reading and writing share this table. A new list needs its row here and also a line in
// `eachCountedList` or `eachKeptList`, or it would be read from the file but never reach a
// diversion group.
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

// Fills a list from an older key without a system in its name, and only when the newer key left
// the list empty. {"process_name": ["a.exe"]} alone gives process_name_windows = ["a.exe"]; with a
// filled "process_name_windows" beside it, the older key is ignored.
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
    // A list named here both counts as a condition and is copied to and from groups. `port` holds
    // integers, not texts, so it does not fit these member pointers and each caller handles it by
    // itself.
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
    // The program runs on Linux: a rule of Linux programs alone is a rule here.
    visit(&Rule::process_name_linux, &DiversionRulesGroup::process_name_linux);
    visit(&Rule::process_path_linux, &DiversionRulesGroup::process_path_linux);
}

// The counted lists and every other system's per-program lists: they go along both ways, so a rule
// file written on one system keeps the other's.
template <typename F>
void eachKeptList(F&& visit)
{
    // `visit` is passed on as an lvalue, not forwarded, because it is called again below.
    eachCountedList(visit);
    visit(&Rule::process_dir_windows, &DiversionRulesGroup::process_dir_windows);
    visit(&Rule::process_name_macos, &DiversionRulesGroup::process_name_macos);
    visit(&Rule::process_path_macos, &DiversionRulesGroup::process_path_macos);
    visit(&Rule::process_dir_macos, &DiversionRulesGroup::process_dir_macos);
    visit(&Rule::process_dir_linux, &DiversionRulesGroup::process_dir_linux);
}

}  // namespace

void DiversionCustomRule::fromJson(const Json& map)
{
    read(map, *this, kCustomRuleFields);
    // These two must come after the table read: they test whether it left the Windows lists empty.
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
    // Overwrites each kept list, also with an empty one, so nothing of the earlier conditions
    // stays. Name, outbound, `or_` and `switch_` are no conditions and are left to the caller.
    eachKeptList([&](QStringList Rule::*own, QStringList DiversionRulesGroup::*theirs) {
        this->*own = group.*theirs;
    });
    port = group.port;
}

void DiversionCustomRule::giveConditionsTo(DiversionRulesGroup& group) const
{
    eachKeptList([&](QStringList Rule::*own, QStringList DiversionRulesGroup::*theirs) {
        group.*theirs = this->*own;
    });
    group.port = port;
}

// Goes through the lists in a fixed order and stops at the first bad entry, so a rule with several
// faults reports one. Lists that do not appear here, such as domain_suffix or package, are not
// checked.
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
    // Both ends of the range pass: 0 and 65535 are accepted, -1 and 65536 are reported.
    for (const qint64 port : rule.port)
        if (port < 0 || port > 65535)
            return Edit::invalidText(t->meta.port(), QString::number(port));
    // Only a hyphen is looked for: "1000-2000" is reported, "1000:2000" passes.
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
    // A missing "rules" key or one that holds no list counts as no rules, and nothing is added to
    // `rejected`.
    if (!list || !list->is_array())
        return;
    int place = 0;
    for (const Json& element : *list) {
        // Counted before anything can skip the element, so "#3" is the third element of the file
        // even when the first two were dropped.
        ++place;
        DiversionCustomRule rule;
        const auto fault = guard([&] {
            // A null element is not a fault: the rule keeps its defaults, has no name and is
            // dropped silently below.
            if (!element.is_null())
                rule.fromJson(object(element, "rules"));
        });
        // Made after the guarded read, so a name that was read before the fault can still label
        // the line.
        const QString label = rule.name.isEmpty() ? QStringLiteral("#") + QString::number(place) : rule.name;
        if (fault) {
            rejected.append(label + QStringLiteral(": ") + *fault);
            continue;
        }
        // Comes before the entry checks, so a nameless rule with a bad entry is dropped without a
        // line in `rejected`.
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
    // `rejected` is not written, so rules left out by a read are gone from a file saved
    // afterwards.
    Json out = Json::object();
    out["rules"] = recordList(rules);
    return out;
}

/*
 * Reads, writes and edits the stored routing rule groups. A read runs top down:
 * DiversionGroupConfig::fromJson fills its items, each item fills its rule groups, and toJson goes
 * the same way back. Field tables pair a key with a member, and one table serves both directions
 * of a record, so a key added there is read and written alike. The "custom" item gets special
 * treatment: it is created when absent, made editable, and keeps groups that would be dropped from
 * a profile's item. DiversionRulesGroup also works out which process lists apply on the running
 * platform.
 */
#include "stores/diversion_group_config.h"

#include "foundation/json_record.h"

using namespace JsonRecord;

namespace {

bool isCustom(const QString& groupId)
{
    return groupId == QLatin1String(DiversionGroupConfig::kCustomGroupId);
}

// Characters with a meaning in the core's regular expressions.
QString escapeRegex(const QString& text)
{
    // The backslash is in the set too. Since the text is walked once and the output is never
    // scanned again, an added backslash is not escaped a second time: "a.b" becomes "a\.b".
    static const QString special = QStringLiteral("\\^$.|?*+()[]{}");
    QString out;
    // Worst case, when every character needs a backslash.
    out.reserve(text.size() * 2);
    for (const QChar c : text) {
        if (special.contains(c))
            out += QLatin1Char('\\');
        out += c;
    }
    return out;
}

}  // namespace

// values_ keeps the order and seen_ answers the lookup; both must hold exactly the same texts, so
// each change touches both. Returns false, changing nothing, when the text is already there.
bool OrderedTextSet::insert(const QString& text)
{
    if (seen_.contains(text))
        return false;
    seen_.insert(text);
    values_.append(text);
    return true;
}

bool OrderedTextSet::remove(const QString& text)
{
    if (!seen_.remove(text))
        return false;
    // One removal is enough because insert admits a text once. The search is linear, but it runs
    // only for texts that seen_ held.
    values_.removeOne(text);
    return true;
}

void OrderedTextSet::clear()
{
    values_.clear();
    seen_.clear();
}

// ---- DiversionRulesGroup ----

namespace {

using Rules = DiversionRulesGroup;

// Ports are kept once each.
void readPorts(const Json* v, const char*, Rules& g)
{
    // A missing key and a value that yields no list both leave port empty, not at its previous
    // value.
    g.port = v ? lenientIntegers(*v, true).value_or(QList<qint64>()) : QList<qint64>();
}

template <QStringList Rules::*Member>
constexpr auto list(const char* key)
{
    return field(key, Member, Write::nonEmpty);
}

// The member index and the five working sets have no entry here, so they are not stored;
// readRuleGroups assigns index again on each read.
const auto kRulesFields =
    table<Rules>(field("groupid", &Rules::groupid), field("name", &Rules::name), field("type", &Rules::type),
                 field("or", &Rules::or_, Write::set, Absent::defaults), list<&Rules::proxies>("proxies"),
                 list<&Rules::domain_suffix>("domain_suffix"), list<&Rules::domain>("domain"),
                 list<&Rules::domain_keyword>("domain_keyword"), list<&Rules::domain_regex>("domain_regex"),
                 list<&Rules::ip_cidr>("ip_cidr"), field("ip_version", &Rules::ip_version),
                 list<&Rules::network_type>("network_type"), list<&Rules::network>("network"),
                 list<&Rules::wifi_ssid>("wifi_ssid"), list<&Rules::wifi_bssid>("wifi_bssid"),
                 custom<Rules>("port", readPorts,
                               [](Json& out, const char* key, const Rules& g) {
                                   // With no ports the key is left out, which readPorts turns back
                                   // into an empty list.
                                   if (!g.port.isEmpty())
                                       out[key] = Value<QList<qint64>>::write(g.port);
                               }),
                 list<&Rules::port_range>("port_range"), list<&Rules::protocol>("protocol"),
                 list<&Rules::rule_set_build_in>("rule_set_build_in"), list<&Rules::rule_set>("rule_set"),
                 list<&Rules::package>("package"), list<&Rules::process_name_windows>("process_name_windows"),
                 list<&Rules::process_path_windows>("process_path_windows"),
                 list<&Rules::process_dir_windows>("process_dir_windows"),
                 list<&Rules::process_name_macos>("process_name_macos"),
                 list<&Rules::process_path_macos>("process_path_macos"),
                 list<&Rules::process_dir_macos>("process_dir_macos"),
                 list<&Rules::process_name_linux>("process_name_linux"),
                 list<&Rules::process_path_linux>("process_path_linux"),
                 list<&Rules::process_dir_linux>("process_dir_linux"));

// Earlier versions named the Windows process lists without the platform.
void readEarlierProcessList(const Json& map, const char* key, QStringList& list)
{
    // The old key is only a fallback: with "a.exe" under the current key and "b.exe" under the old
    // one, the list stays "a.exe". The old keys are not in kRulesFields, so the next write stores
    // the entries under the current name.
    if (list.isEmpty())
        if (const Json* v = find(map, key))
            list = lenientTexts(*v).value_or(QStringList());
}

}  // namespace

void DiversionRulesGroup::fromJson(const Json& map)
{
    // Has to come first, since the two fallbacks below look at whether the Windows lists are still
    // empty.
    read(map, *this, kRulesFields);
    readEarlierProcessList(map, "process_name", process_name_windows);
    readEarlierProcessList(map, "process_path", process_path_windows);
}

namespace {

// Own entries come first and keep their order, then the Windows entries not yet in the result. Own
// [a, b] with Windows [b, c] gives [a, b, c].
QStringList processListsHere(const QStringList& own, const QStringList& windowsForm)
{
    QStringList out = own;
    for (const QString& entry : windowsForm)
        if (!out.contains(entry))
            out.append(entry);
    return out;
}

// Pointers to members, so the platform is chosen in one place at compile time and the three
// methods below only apply the choice to their own object.
struct ProcessLists {
    QStringList DiversionRulesGroup::*name;
    QStringList DiversionRulesGroup::*path;
    QStringList DiversionRulesGroup::*dir;
};

#if defined(Q_OS_MACOS)
constexpr ProcessLists kListsHere{&DiversionRulesGroup::process_name_macos,
                                  &DiversionRulesGroup::process_path_macos,
                                  &DiversionRulesGroup::process_dir_macos};
#else
constexpr ProcessLists kListsHere{&DiversionRulesGroup::process_name_linux,
                                  &DiversionRulesGroup::process_path_linux,
                                  &DiversionRulesGroup::process_dir_linux};
#endif

}  // namespace

QStringList DiversionRulesGroup::processNamesHere() const
{
    return processListsHere(this->*kListsHere.name, process_name_windows);
}

QStringList DiversionRulesGroup::processPathsHere() const
{
    return processListsHere(this->*kListsHere.path, process_path_windows);
}

QStringList DiversionRulesGroup::processDirsHere() const
{
    return processListsHere(this->*kListsHere.dir, process_dir_windows);
}

Json DiversionRulesGroup::toJson(bool noGroupId) const
{
    Json out = write(*this, kRulesFields);
    // The id is taken out of the finished record; the group itself keeps it.
    if (noGroupId)
        out.erase("groupid");
    return out;
}

std::shared_ptr<DiversionRulesGroup> DiversionRulesGroup::clone() const
{
    // The match lists are copied by value, so changing them in the copy leaves this group alone.
    // DiversionGroupCustomEdit::save relies on that to check its input before touching the live
    // group.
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

namespace {

using Item = ServerDiversionGroupItem;

void readRuleGroups(const Json* v, const char* key, Item& item)
{
    // Depends on groupid, so that member must be filled before the groups are read; keep "groupid"
    // ahead of "groups" in kItemFields.
    const bool custom = isCustom(item.groupid);
    eachObject(v, key, [&](const Json& entry) {
        auto group = std::make_shared<DiversionRulesGroup>();
        group->fromJson(entry);
        // A profile's group that matches nothing the core can route by is of no use.
        if (!custom && group->domain_suffix.isEmpty() && group->domain_keyword.isEmpty() &&
            group->domain.isEmpty() && group->ip_cidr.isEmpty() && group->rule_set.isEmpty() &&
            group->package.isEmpty() && group->process_name_windows.isEmpty() &&
            group->process_path_windows.isEmpty())
            return;
        // Numbered after the filter, so the indexes have no gaps and equal the position in the
        // list: if the second of three groups is dropped, the third gets index 1.
        group->index = item.groups.size();
        item.groups.append(std::move(group));
    });
}

const auto kItemFields = table<Item>(
    field("groupid", &Item::groupid), field("urlOrPath", &Item::urlOrPath), field("remark", &Item::remark),
    field("editAble", &Item::editAble),
    earlierKey("routings",
               custom<Item>("groups", readRuleGroups, [](Json& out, const char* key, const Item& i) {
                   out[key] = recordList(i.groups);
               })));

}  // namespace

JSON_RECORD_MEMBERS(ServerDiversionGroupItem, kItemFields)

// ---- ServerDiversionGroupRuleSetItem ----

std::optional<QString> ServerDiversionGroupRuleSetItem::getTagFromUrl(const QUrl& url)
{
    // Empty parts are skipped, so a trailing slash does not hide the last name.
    const QStringList segments = url.path().split(QLatin1Char('/'), Qt::SkipEmptyParts);
    if (segments.isEmpty())
        return std::nullopt;
    const QString last = segments.last();
    // Cuts at the first dot, not the last: "geosite-cn.min.srs" gives "geosite-cn".
    const qsizetype dot = last.indexOf(QLatin1Char('.'));
    const QString stem = (dot < 0 ? last : last.left(dot)).toLower();
    if (stem.contains(QLatin1String("geosite")) || stem.contains(QLatin1String("geoip")))
        return stem;
    // The file name says nothing about the kind, so the folders are searched from the left and the
    // first hit decides. The path /rules/geosite/cn.srs gives "[geosite]cn"; without a hit the
    // bare stem is returned.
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

namespace {

using Choice = DiversionGroupSetting;

// The members groupIndex and ruleIndex are not in this table, so the stored record does not carry
// them.
const auto kChoiceFields = table<Choice>(
    earlierKey("routing_groupid", field("diversion_groupid", &Choice::diversion_groupid)),
    earlierKey("routing_name", field("diversion_name", &Choice::diversion_name)),
    field("server_groupid", &Choice::server_groupid), field("server_name", &Choice::server_name),
    custom<Choice>(
        "dns_servers",
        [](const Json* v, const char* key, Choice& c) {
            // Unlike the lists of a rule group, this one is read with strictTexts. A missing key
            // empties it.
            c.dns_servers = v ? strictTexts(*v, key) : QStringList();
        },
        writeValue<&Choice::dns_servers>));

}  // namespace

JSON_RECORD_MEMBERS(DiversionGroupSetting, kChoiceFields)

// ---- DiversionGroupConfig ----

ServerDiversionGroupItemPtr DiversionGroupConfig::newCustomItem()
{
    // Each call makes a separate object; the caller has to put it into items.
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

namespace {

using Config = DiversionGroupConfig;

// The custom item is there once the items are read, also when a rule set after them is faulty.
void readItems(const Json* v, const char* key, Config& config)
{
    eachObject(v, key, [&](const Json& entry) {
        auto item = std::make_shared<ServerDiversionGroupItem>();
        // The item joins the config only after it was read completely, so one that throws halfway
        // is not added.
        item->fromJson(entry);
        // Set after fromJson so that it overrides whatever the record says about editing.
        if (isCustom(item->groupid))
            item->editAble = true;
        config.items.append(std::move(item));
    });
    // Looks at all items, including those held before this read, so reading into a filled config
    // does not add a second custom item.
    if (!config.hasCustomItem())
        config.items.prepend(Config::newCustomItem());
}

void readRuleSets(const Json* v, const char* key, Config& config)
{
    // Starts empty on each call, so it compares the entries of this read with one another, not
    // with rule sets already in the config. The first of several equal entries is kept.
    QSet<QString> seen;
    eachObject(v, key, [&](const Json& entry) {
        ServerDiversionGroupRuleSetItem ruleSet;
        ruleSet.fromJson(entry);
        const QString id = ruleSet.type + ruleSet.tag + ruleSet.format + ruleSet.url.value_or(QString());
        if (seen.contains(id))
            return;
        seen.insert(id);
        config.rule_set_items.append(std::move(ruleSet));
    });
}

const auto kConfigFields = table<Config>(
    custom<Config>("items", readItems,
                   [](Json& out, const char* key, const Config& c) { out[key] = recordList(c.items); }),
    custom<Config>("rule_set_items", readRuleSets, [](Json& out, const char* key, const Config& c) {
        out[key] = recordList(c.rule_set_items);
    }));

}  // namespace

void DiversionGroupConfig::fromJson(const Json& map)
{
    // A null root reads as an object without keys, so it gets the custom item an object gets.
    if (map.is_null()) {
        // No table is applied on this path, so rule_set_items stays as it is.
        if (!hasCustomItem())
            items.prepend(newCustomItem());
        return;
    }
    read(object(map, "root"), *this, kConfigFields);
}

JSON_RECORD_WRITE(DiversionGroupConfig, kConfigFields)

bool DiversionGroupConfig::removeGroup(const QString& groupId)
{
    // An item read without an id has an empty groupid; this keeps an empty argument from removing
    // it.
    if (groupId.isEmpty())
        return false;
    for (qsizetype i = 0; i < items.size(); ++i) {
        if (items[i]->groupid == groupId) {
            // Removes the first match and returns at once, so the shifted positions behind it do
            // not matter to the loop. The items are shared pointers, so a holder elsewhere keeps
            // its object.
            items.removeAt(i);
            return true;
        }
    }
    return false;
}

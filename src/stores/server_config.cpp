/*
 * Converts the stored server groups to and from JSON and works on them: look-up by tag, filtering,
 * removal of servers whose latency test failed, and display of expiry dates. Reading descends from
 * the configuration to its groups and from each group to its servers through field tables, which
 * also drive the writing. A faulty server is skipped with a warning, and the custom group is added
 * at the end if none was stored. Tag look-ups go through an index per group that is rebuilt when
 * the server list or a tag has changed.
 */
#include "stores/server_config.h"

#include "foundation/enum_table.h"
#include "foundation/json_record.h"
#include "foundation/log.h"

#include <QHash>
#include <QLocale>
#include <QRegularExpression>

using namespace JsonRecord;

namespace {

constexpr auto kLinkTypes = enumTable<SubscriptionLinkType>({
    {SubscriptionLinkType::clash, "clash"},
    {SubscriptionLinkType::v2ray, "v2ray"},
    {SubscriptionLinkType::singbox, "singbox"},
    {SubscriptionLinkType::ss, "ss"},
    {SubscriptionLinkType::wireguard, "wireguard"},
    {SubscriptionLinkType::unknown, "unknown"},
});
constexpr auto kFilterMethods = enumTable<ProxyFilterMethod>({
    {ProxyFilterMethod::all, "all"},
    {ProxyFilterMethod::include, "include"},
    {ProxyFilterMethod::exclude, "exclude"},
});
// These texts are the stored form. Changing one makes values already saved under it unknown, and
// `readStrategy` then turns them into `preferProxy`.
constexpr auto kStrategies = enumTable<ProxyStrategy>({
    {ProxyStrategy::preferProxy, "preferProxy"},
    {ProxyStrategy::preferDirect, "preferDirect"},
    {ProxyStrategy::onlyProxy, "onlyProxy"},
    {ProxyStrategy::onlyDirect, "onleyDirect"},
});

// An enumeration text that is not a text reads like an unknown one.
QString enumText(const Json* v, const char* key)
{
    // The kind is checked first, so a number or other wrong kind gives empty text. No table above
    // contains an empty text, so the caller's fallback applies.
    return v && v->is_string() ? text(*v, key) : QString();
}

// An enumeration stored as its text; an unknown text (or none) gives `Fallback`.
template <auto Member, auto Fallback>
void readEnum(const Json* v, const char* key, RecordOf<Member>& record)
{
    // The type of `Fallback` selects which of the two-argument `fromText` overloads, and so which
    // table, is used.
    record.*Member = fromText(enumText(v, key), Fallback);
}

template <auto Member>
void writeEnum(Json& out, const char* key, const RecordOf<Member>& record)
{
    // The inner call gives the enumeration's text; the outer one-argument `fromText` turns that
    // text into a JSON value.
    out[key] = fromText(toText(record.*Member));
}

template <auto Member, auto Fallback>
constexpr Custom<RecordOf<Member>> enumField(const char* key)
{
    return {key, &readEnum<Member, Fallback>, &writeEnum<Member>};
}

// An optional sub-record held by pointer: none for none, written as null.
template <auto Member>
void readShared(const Json* v, const char* key, RecordOf<Member>& record)
{
    using T = typename MemberOf<Member>::element_type;
    if (!v) {
        record.*Member = nullptr;
        return;
    }
    // The sub-record is filled aside and then swapped in. A fault leaves the old one in place, and
    // a cloned group that shares the old one does not see it change.
    auto fresh = std::make_shared<T>();
    Value<T>::read(*v, key, *fresh);
    record.*Member = std::move(fresh);
}

template <auto Member>
void writeShared(Json& out, const char* key, const RecordOf<Member>& record)
{
    const auto& v = record.*Member;
    out[key] = v ? v->toJson() : Json(nullptr);
}

template <auto Member>
constexpr Custom<RecordOf<Member>> sharedField(const char* key)
{
    return {key, &readShared<Member>, &writeShared<Member>};
}

// 365 * 24 * 60 = 525600 minutes; durations are held in seconds, so uses multiply by 60.
constexpr qint64 kMaxUpdateMinutes = 365 * 24 * 60;

}  // namespace

QString toText(SubscriptionLinkType value)
{
    return kLinkTypes.toText(value);
}

QString toText(ProxyFilterMethod value)
{
    return kFilterMethods.toText(value);
}

QString toText(ProxyStrategy value)
{
    return kStrategies.toText(value);
}

SubscriptionLinkType fromText(const QString& text, SubscriptionLinkType fallback)
{
    return kLinkTypes.fromText(text, fallback);
}

ProxyFilterMethod fromText(const QString& text, ProxyFilterMethod fallback)
{
    return kFilterMethods.fromText(text, fallback);
}

ProxyStrategy fromText(const QString& text, ProxyStrategy fallback)
{
    return kStrategies.fromText(text, fallback);
}

// ---- ProxyFilter ----

namespace {

const auto kFilterFields =
    table<ProxyFilter>(enumField<&ProxyFilter::method, ProxyFilterMethod::all>("method"),
                       field("keywordOrRegx", &ProxyFilter::keywordOrRegx));

}  // namespace

JSON_RECORD_MEMBERS(ProxyFilter, kFilterFields)

// ---- ProxyUrltest ----

namespace {

const auto kUrltestFields =
    table<ProxyUrltest>(field("remark", &ProxyUrltest::remark), field("tags", &ProxyUrltest::tags),
                        field("regexs", &ProxyUrltest::regexs));

}  // namespace

void ProxyUrltest::fromJson(const Json& map)
{
    read(map, *this, kUrltestFields);
    // Earlier versions kept a single expression.
    if (regexs.isEmpty()) {
        // Consulted only when "regexs" gave nothing. A map with just "regex": "HK" ends up with
        // the list ["HK"], and since the old key is not in the field table, the next write stores
        // the list form alone.
        const Json* legacy = find(map, "regex");
        const QString expression = legacy ? text(*legacy, "regex") : QString();
        if (!expression.isEmpty())
            regexs = QStringList{expression};
    }
}

JSON_RECORD_WRITE(ProxyUrltest, kUrltestFields)

// ---- SubscriptionISP ----

namespace {

const auto kIspFields =
    table<SubscriptionISP>(field("user", &SubscriptionISP::user), field("id", &SubscriptionISP::id));

}  // namespace

JSON_RECORD_MEMBERS(SubscriptionISP, kIspFields)

// ---- SubscriptionTraffic ----

namespace {

using Traffic = SubscriptionTraffic;

const auto kTrafficFields =
    table<Traffic>(field("updateTime", &Traffic::updateTime), field("upload", &Traffic::upload),
                   field("download", &Traffic::download), field("total", &Traffic::total),
                   field("expire", &Traffic::expire), field("over_quota", &Traffic::over_quota));

}  // namespace

JSON_RECORD_MEMBERS(SubscriptionTraffic, kTrafficFields)

namespace {

// Date texts as the traffic header's reader writes them: ISO dates with or without a time, "T" or a blank
// between them, an optional fraction and zone.
QDateTime parseDateTime(const QString& text)
{
    QString t = text.trimmed();
    // In "2025-01-02 03:04:05" the blank is at position 10, right after the date. The size test
    // keeps `at(10)` in range for a date alone, which has exactly ten characters.
    if (t.size() > 10 && t.at(10) == QLatin1Char(' '))
        t[10] = QLatin1Char('T');
    QDateTime dt = QDateTime::fromString(t, Qt::ISODateWithMs);
    if (!dt.isValid())
        dt = QDateTime::fromString(t, Qt::ISODate);
    if (!dt.isValid()) {
        // Last resort for a date without a time: it counts as midnight in local time. If this
        // fails too, the invalid result tells the caller to show the raw text.
        const QDate d = QDate::fromString(t, Qt::ISODate);
        if (d.isValid())
            dt = QDateTime(d, QTime(0, 0));
    }
    return dt;
}

}  // namespace

// The flag says whether the expiry is near or past, the text is what to show. Where no date can be
// parsed or formatted, the stored text is returned instead.
std::pair<bool, QString> SubscriptionTraffic::getExpireTime(const QString& localeName) const
{
    if (expire.isEmpty())
        return {false, QString()};
    const QDateTime expiry = parseDateTime(expire);
    if (!expiry.isValid())
        return {false, expire};
    const qint64 msLeft = expiry.toMSecsSinceEpoch() - Clock::currentMSecsSinceEpoch();
    const qint64 wholeDays = msLeft / (24LL * 3600 * 1000);  // truncates toward zero
    // 14 days and 23 hours left count as 14 and are due soon, 15 full days are not. An expiry in
    // the past gives zero or a negative number and so is due as well.
    const bool dueSoon = wholeDays <= 14;
    if (localeName.isEmpty())
        return {dueSoon, expire};
    const QLocale locale(localeName);
    // A year-month-day pattern of the locale with the full year.
    QString pattern = locale.dateFormat(QLocale::ShortFormat);
    // "dd.MM.yy" becomes "dd.MM.yyyy". Without the test, a pattern that already has "yyyy" would
    // have both of its pairs doubled into eight letters.
    if (!pattern.contains(QLatin1String("yyyy")))
        pattern.replace(QLatin1String("yy"), QLatin1String("yyyy"));
    const QString shown = locale.toString(expiry.date(), pattern);
    if (shown.isEmpty())
        return {dueSoon, expire};
    return {dueSoon, shown};
}

// ---- ServerConfigGroupItem ----

QString ServerConfigGroupItem::formatUpdateTime(const LocalTime& time)
{
    const QDateTime dt = time.dateTime();
    QString out = dt.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss.zzz"));
    // Microseconds are appended as three padded digits: 123 ms and 45 µs end in ".123045", while
    // zero microseconds leave the shorter ".123".
    if (time.microsecondOfMillisecond() != 0)
        out += QStringLiteral("%1").arg(time.microsecondOfMillisecond(), 3, 10, QLatin1Char('0'));
    return out;
}

namespace {

using Group = ServerConfigGroupItem;

// Without a list, the compatible agents are the single text's parts.
void readUserAgents(const Json* v, const char* key, Group& g)
{
    // The fallback needs `userAgentCompatible` to have been read already, so that key must stay
    // ahead of this one in the table. "a;b" gives two entries; an empty text gives a list with one
    // empty entry, not an empty list.
    g.userAgentCompatibles = v ? strictTexts(*v, key) : g.userAgentCompatible.split(QLatin1Char(';'));
}

// Files of earlier versions held a switch that chose between the first two strategies.
void readStrategy(const Json& map, const char* key, Group& g)
{
    // This reader gets the whole map because it looks at two keys. The newer key wins whenever it
    // is present, even with an unknown text, which gives `preferProxy`.
    if (const Json* v = find(map, key)) {
        g.proxyStrategy = fromText(enumText(v, key), ProxyStrategy::preferProxy);
        return;
    }
    const Json* legacy = find(map, "downloadPreferProxy");
    // Only an explicit false selects `preferDirect`; true, a missing switch or a value of another
    // kind gives `preferProxy`.
    const bool preferDirect = legacy && legacy->is_boolean() && !legacy->get<bool>();
    g.proxyStrategy = preferDirect ? ProxyStrategy::preferDirect : ProxyStrategy::preferProxy;
}

// Clamped to 5 s .. 365 days; compared in minutes first so that huge values cannot overflow.
void readUpdateMinutes(const Json* v, const char* key, Group& g)
{
    // A missing key leaves the duration the group already has.
    if (!v)
        return;
    const qint64 n = integer(*v, key);
    if (n / (24 * 60) > 365)
        g.updateDuration = Group::Duration(kMaxUpdateMinutes * 60);
    else if (n * 60 < 5)
        g.updateDuration = Group::Duration(5);
    else
        g.updateDuration = Group::Duration(n * 60);
}

void writeUpdateMinutes(Json& out, const char* key, const Group& g)
{
    // Only whole minutes are stored. The minimum of 5 seconds is written as 0, which the reader
    // raises to 5 seconds again; no duration is written as null.
    out[key] = g.updateDuration ? Json(qint64(g.updateDuration->count() / 60)) : Json(nullptr);
}

// One server that cannot be read costs that server only: it is left out with a warning naming its tag
// and the faulty key (never a value: the map holds passwords), and the store file stays as it is until
// the next change is saved.
void readServers(const Json* v, const char* key, Group& g)
{
    if (!v)
        return;
    for (const Json& item : array(*v, key)) {
        QString warning;
        // The servers are appended to those the group holds, so a group should be read into only
        // while fresh. `g.groupid` is already set here because its key comes first in the table.
        if (auto server = ServerConfigGroupItem::readStoredServer(item, g.groupid, &warning))
            g.servers.append(std::move(server));
        else
            Log::w(warning);
    }
}

void readUrltests(const Json* v, const char* key, Group& g)
{
    // There is no guard around an entry here, unlike the one each server gets, so a faulty entry
    // is not skipped with a warning.
    eachObject(v, key, [&](const Json& item) {
        ProxyUrltest urltest;
        urltest.fromJson(item);
        g.urltests.append(std::move(urltest));
    });
}

// The order is part of the logic: "groupid" comes before "servers", which stamps it on each
// server, and "userAgentCompatible" comes before the list derived from it. The keys marked
// `Absent::keep` rely on the values that `fromJson` sets beforehand.
const auto kGroupFields = table<Group>(
    field("groupid", &Group::groupid), enumField<&Group::type, SubscriptionLinkType::unknown>("type"),
    field("site", &Group::site), field("remark", &Group::remark), field("urlOrPath", &Group::urlOrPath),
    field("userAgentAppend", &Group::userAgentAppend, Write::set, Absent::keep),
    field("userAgentCompatible", &Group::userAgentCompatible),
    custom<Group>("userAgentCompatibles", readUserAgents, writeValue<&Group::userAgentCompatibles>),
    field("xhwid", &Group::xhwid), field("proxyFilter", &Group::proxyFilter),
    field("proxyFilterRemove", &Group::proxyFilterRemove),
    field("keepDiversionRules", &Group::keepDiversionRules),
    field("enableDiversionRules", &Group::enableDiversionRules),
    field("reloadAfterProfileUpdate", &Group::reloadAfterProfileUpdate, Write::set, Absent::keep),
    field("testLatencyAfterProfileUpdate", &Group::testLatencyAfterProfileUpdate),
    field("testLatencyAutoRemove", &Group::testLatencyAutoRemove),
    field("enable", &Group::enable, Write::set, Absent::defaults),
    field("editAble", &Group::editAble, Write::set, Absent::keep), field("updateTime", &Group::updateTime),
    mapCustom<Group>("proxyStrategy", readStrategy, writeEnum<&Group::proxyStrategy>),
    field("decryptPassword", &Group::decryptPassword),
    custom<Group>("updateDurationMinutes", readUpdateMinutes, writeUpdateMinutes),
    sharedField<&Group::traffic>("traffic"), earlierKeyWins("ispScheme", sharedField<&Group::isp>("isp")),
    custom<Group>("servers", readServers,
                  [](Json& out, const char* key, const Group& g) { out[key] = recordList(g.servers); }),
    custom<Group>("urltests", readUrltests,
                  [](Json& out, const char* key, const Group& g) { out[key] = recordList(g.urltests); }));

}  // namespace

ProxyConfigPtr ServerConfigGroupItem::readStoredServer(const Json& item, const QString& groupid,
                                                       QString* warning)
{
    // The guard turns a fault into text, so a half-read server is discarded and never reaches the
    // group. `warning` is written only on a fault and then dereferenced untested, so callers must
    // pass a real pointer.
    auto server = std::make_shared<ProxyConfig>();
    const std::optional<QString> fault = guard([&] {
        // Called for its check alone: an item that is not an object faults here, before the server
        // starts reading.
        object(item, "servers");
        server->fromJson(item);
    });
    if (fault) {
        const Json* tag = find(item, "tag");
        *warning = QStringLiteral("ServerConfig skipped a stored server of group [%1] tag [%2]: %3")
                       .arg(groupid, tag && tag->is_string() ? text(*tag, "tag") : QString(), *fault);
        return nullptr;
    }
    // Set after reading, so the id of the enclosing group replaces whatever the stored map led to.
    server->setGroupid(groupid);
    return server;
}

void ServerConfigGroupItem::fromJson(const Json& map)
{
    // What a missing key of these means.
    userAgentAppend = true;
    reloadAfterProfileUpdate = false;
    editAble = true;
    // The three values above have to be set before this call, because a missing key leaves them as
    // they are; set afterwards, they would overwrite what was read.
    read(map, *this, kGroupFields);
}

JSON_RECORD_WRITE(ServerConfigGroupItem, kGroupFields)

std::shared_ptr<ServerConfigGroupItem> ServerConfigGroupItem::clone() const
{
    // Member-wise copy gives new lists (Qt containers detach on write) and shares traffic and ISP records.
    auto copy = std::make_shared<ServerConfigGroupItem>(*this);
    // The copied list still points at the original's servers, so an edit in the clone would reach
    // both groups; each server is therefore cloned on its own.
    copy->servers.clear();
    for (const auto& server : servers)
        copy->servers.append(server->clone());
    // Tests waiting in the original stay with it; the clone starts with nothing queued.
    copy->groupTestQueue.clear();
    copy->serverTestQueue.clear();
    return copy;
}

ProxyConfigPtr ServerConfigGroupItem::getByTag(const QString& tag) const
{
    // When several servers share a tag, the first in list order is returned, whether a scan or the
    // index finds it.
    return tagIndex_.find(servers, tag);
}

bool ServerConfigGroupItem::repeatsTags() const
{
    return tagIndex_.repeats(servers);
}

namespace {

// Below this a scan costs less than keeping an index.
constexpr qsizetype kIndexedFrom = 64;

ProxyConfigPtr scanForTag(const QList<ProxyConfigPtr>& servers, const QString& tag)
{
    for (const auto& server : servers)
        if (server->tag() == tag)
            return server;
    return nullptr;
}

}  // namespace

// Assignment copies nothing: an index describes its own group's list, so this one is emptied and
// rebuilt on demand. `other` is not read, so only one mutex is locked.
ServerTagIndex& ServerTagIndex::operator=(const ServerTagIndex& other)
{
    if (this != &other) {
        const std::lock_guard lock(mutex_);
        drop();
    }
    return *this;
}

// Takes no lock itself, so callers hold the mutex. Emptying `builtFrom_` also gives up its share
// of the list's storage, which would otherwise force a copy at the list's next write.
void ServerTagIndex::drop()
{
    builtFrom_ = {};
    positions_ = {};
    built_ = false;
}

ProxyConfigPtr ServerTagIndex::find(const QList<ProxyConfigPtr>& servers, const QString& tag)
{
    const std::lock_guard lock(mutex_);
    // 63 servers are scanned, 64 use the index. An index left from when the list was longer is
    // dropped, so that it no longer holds on to the old storage.
    if (servers.size() < kIndexedFrom) {
        if (built_)
            drop();
        return scanForTag(servers, tag);
    }
    if (!current(servers))
        build(servers);
    const auto found = positions_.constFind(tag);
    return found == positions_.constEnd() ? nullptr : servers.at(found.value());
}

bool ServerTagIndex::repeats(const QList<ProxyConfigPtr>& servers)
{
    const std::lock_guard lock(mutex_);
    if (servers.size() < kIndexedFrom) {
        QSet<QString> seen;
        for (const auto& server : servers) {
            const qsizetype before = seen.size();
            seen.insert(server->tag());
            // A size that did not grow means the tag was already in the set.
            if (seen.size() == before)
                return true;
        }
        return false;
    }
    if (!current(servers))
        build(servers);
    // The index has one position per distinct tag: 70 servers of which two share a tag give 69
    // positions, and the difference reveals the repeat.
    return positions_.size() != servers.size();
}

// `builtFrom_` keeps the storage alive, so its address cannot be taken over by another list, and a
// write to the group's list detaches it to a new address. Renaming a server leaves the list's
// storage alone, which is why the tag generation is compared too. Callers hold the mutex.
bool ServerTagIndex::current(const QList<ProxyConfigPtr>& servers) const
{
    // While the index shares the list's storage, no write can have reached it.
    return built_ && builtFrom_.constData() == servers.constData() && builtFrom_.size() == servers.size() &&
           tagGeneration_ == ProxyConfig::tagGeneration();
}

void ServerTagIndex::build(const QList<ProxyConfigPtr>& servers)
{
    // Taken before the tags are read: if one changes during the build, the noted generation is
    // already outdated and the next look-up builds again.
    tagGeneration_ = ProxyConfig::tagGeneration();
    builtFrom_ = servers;
    positions_.clear();
    positions_.reserve(servers.size());
    // From the end, so the first server of a tag writes its position last: one look-up a server.
    for (qsizetype i = servers.size() - 1; i >= 0; --i)
        positions_.insert(servers.at(i)->tag(), i);
    built_ = true;
}

bool ServerConfigGroupItem::isRemote() const
{
    // The presence of "://" decides, whatever the scheme; a plain file path is not remote.
    return !urlOrPath.isEmpty() && urlOrPath.contains(QLatin1String("://"));
}

QString ServerConfigGroupItem::getTypeShort() const
{
    switch (type) {
        case SubscriptionLinkType::clash:
            return QStringLiteral("CL");
        case SubscriptionLinkType::singbox:
            return QStringLiteral("SB");
        case SubscriptionLinkType::v2ray:
            return QStringLiteral("V2");
        case SubscriptionLinkType::ss:
            return QStringLiteral("SS");
        case SubscriptionLinkType::wireguard:
            return QStringLiteral("WG");
        case SubscriptionLinkType::unknown:
            break;
    }
    return {};
}

void ServerConfigGroupItem::filterServers()
{
    if (!proxyFilterRemove.isEmpty()) {
        // Removal by exact tag comes first and applies under each filter method, including `all`.
        const QSet<QString> removed(proxyFilterRemove.begin(), proxyFilterRemove.end());
        servers.removeIf([&](const ProxyConfigPtr& s) { return removed.contains(s->tag()); });
    }
    if (proxyFilter.method == ProxyFilterMethod::all || proxyFilter.keywordOrRegx.isEmpty())
        return;
    const QString& keyword = proxyFilter.keywordOrRegx;
    const QRegularExpression re(keyword, QRegularExpression::CaseInsensitiveOption);
    // A keyword that is no valid expression, such as "[hk", still works as plain text.
    const bool useRe = re.isValid();
    const bool include = proxyFilter.method == ProxyFilterMethod::include;
    servers.removeIf([&](const ProxyConfigPtr& s) {
        // The tag is lowered but the keyword is not. For keyword "HK" and tag "HK 01", the plain
        // test looks for "HK" in "hk 01" and fails, then the case-insensitive expression matches.
        // The server's type is compared through the expression only.
        const QString tag = s->tag().toLower();
        bool matches = tag.contains(keyword);
        if (!matches && useRe)
            matches = re.match(tag).hasMatch() || re.match(s->type().toLower()).hasMatch();
        // `include` removes what does not match, `exclude` removes what does.
        return include ? !matches : matches;
    });
}

bool ServerConfigGroupItem::removeLatencyError()
{
    // Only the "detour" value of each outbound is read, once per server.
    QHash<const ProxyConfig*, QString> detours;
    // Counts for each tag how many servers name it as their detour. Empty names are left out, so
    // each count starts at one or more.
    QHash<QString, int> detourUse;
    for (const auto& s : std::as_const(servers)) {
        const Json detour = s->rawValue("detour");
        if (!detour.is_string())
            continue;
        const QString name = JsonUtils::fromUtf8(detour.get_ref<const std::string&>());
        if (name.isEmpty())
            continue;
        detours.insert(s.get(), name);
        ++detourUse[name];
    }
    bool removedError = false;
    servers.removeIf([&](const ProxyConfigPtr& s) {
        // No latency text means not tested yet, and such a server stays.
        if (s->latency().isEmpty())
            return false;
        bool ok = false;
        // A text that parses as a whole number is a measured latency; anything else is taken as an
        // error message.
        s->latency().trimmed().toLongLong(&ok);
        if (ok)
            return false;
        // A server without a detour looks up an empty name, which was never counted, so nothing is
        // decremented for it.
        auto it = detourUse.find(detours.value(s.get()));
        if (it != detourUse.end())
            --it.value();
        removedError = true;
        return true;
    });
    // Drops servers that served as a detour only for servers just removed. If A and B go through D
    // and both fail, D's count falls from 2 to 0 and D goes too, even with a good latency; if only
    // A fails, D stays. Servers that nobody named have no count and stay. Counts are not lowered
    // in this pass, so a longer chain is not followed.
    servers.removeIf([&](const ProxyConfigPtr& s) {
        auto it = detourUse.constFind(s->tag());
        return it != detourUse.constEnd() && it.value() < 1;
    });
    // Covers both passes: counts start at one or more, so the second pass can remove something
    // only after the first has.
    return removedError;
}

void ServerConfigGroupItem::updateTestLatencyList()
{
    // Neither `filterServers` nor `removeLatencyError` calls this, so it has to follow them to
    // clear queued tests of servers that are gone.
    QSet<QString> tags;
    for (const auto& s : std::as_const(servers))
        tags.insert(s->tag());
    auto gone = [&](const QString& tag) { return !tags.contains(tag); };
    groupTestQueue.removeIf(gone);
    serverTestQueue.removeIf(gone);
}

// ---- ServerConfig ----

ServerConfigGroupItemPtr ServerConfig::newCustomGroup()
{
    auto group = std::make_shared<ServerConfigGroupItem>();
    group->groupid = QString::fromLatin1(kCustomGroupId);
    group->type = SubscriptionLinkType::singbox;
    return group;
}

namespace {

void readGroups(const Json* v, const char* key, ServerConfig& config)
{
    qint64 number = 0;
    eachObject(v, key, [&](const Json& item) {
        auto group = std::make_shared<ServerConfigGroupItem>();
        // Numbers groups from 1 in file order. The field table has no such key, so reading the
        // group does not change it.
        group->index = ++number;
        group->fromJson(item);
        // Appended only once read completely; groups finished before a fault remain in the list.
        config.items.append(std::move(group));
    });
}

const auto kServerConfigFields = table<ServerConfig>(custom<ServerConfig>(
    "items", readGroups,
    [](Json& out, const char* key, const ServerConfig& c) { out[key] = recordList(c.items); }));

}  // namespace

void ServerConfig::fromJson(const Json& map)
{
    read(object(map, "root"), *this, kServerConfigFields);
    ensureCustomGroup();
}

void ServerConfig::ensureCustomGroup()
{
    // A stored custom group counts wherever it stands and is not moved, so repeated calls add
    // nothing further.
    const bool hasCustom = std::any_of(items.cbegin(), items.cend(), [](const ServerConfigGroupItemPtr& g) {
        return g->groupid == QLatin1String(kCustomGroupId);
    });
    if (!hasCustom)
        items.prepend(newCustomGroup());
}

JSON_RECORD_WRITE(ServerConfig, kServerConfigFields)

ServerConfig ServerConfig::clone() const
{
    ServerConfig copy;
    for (const auto& group : items)
        copy.items.append(group->clone());
    return copy;
}

void ServerConfig::clear()
{
    items = {};
}

ProxyConfigPtr ServerConfig::getByTag(const QString& tag) const
{
    for (const auto& group : items) {
        // A tag found only in a disabled group counts as not found; among enabled groups the first
        // in list order wins.
        if (!group->enable)
            continue;
        if (auto server = group->getByTag(tag))
            return server;
    }
    return nullptr;
}

qint64 ServerConfig::getServersCount(bool all) const
{
    qint64 count = 0;
    for (const auto& group : items)
        if (all || group->enable)
            count += group->servers.size();
    return count;
}

bool ServerConfig::removeGroup(const QString& groupId, QSet<QString>& removedTags)
{
    // The custom group cannot be removed here, in keeping with `ensureCustomGroup`, which makes
    // sure there is one after reading.
    if (groupId.isEmpty() || groupId == QLatin1String(kCustomGroupId))
        return false;
    for (qsizetype i = 0; i < items.size(); ++i) {
        if (items[i]->groupid != groupId)
            continue;
        // The tags are collected before the group leaves the list, as that may free its servers.
        // The set is added to and not cleared, so one set can gather the tags of several removals.
        for (const auto& server : items[i]->servers)
            removedTags.insert(server->tag());
        items.removeAt(i);
        return true;
    }
    return false;
}

bool ServerConfig::isEnable(const QString& groupId) const
{
    // An empty id is answered with false before any group is compared, and so is an id that no
    // group has.
    if (groupId.isEmpty())
        return false;
    for (const auto& group : items)
        if (group->groupid == groupId)
            return group->enable;
    return false;
}

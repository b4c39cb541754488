#include "stores/server_config.h"

#include "foundation/enum_table.h"
#include "stores/store_json_reader.h"

#include <QHash>
#include <QLocale>
#include <QRegularExpression>
#include <nlohmann/json.hpp>

using namespace StoreJsonReader;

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
constexpr auto kStrategies = enumTable<ProxyStrategy>({
    {ProxyStrategy::preferProxy, "preferProxy"},
    {ProxyStrategy::preferDirect, "preferDirect"},
    {ProxyStrategy::onlyProxy, "onlyProxy"},
    {ProxyStrategy::onlyDirect, "onleyDirect"},
});

// An enumeration text that is not a text reads like an unknown one.
QString enumTextAt(const Json& obj, const char* key)
{
    const Json* v = find(obj, key);
    return v && v->is_string() ? QString::fromStdString(v->get_ref<const std::string&>()) : QString();
}

// An optional sub-record: none for none.
template <typename T>
std::shared_ptr<T> readShared(const Json* json)
{
    if (!json)
        return nullptr;
    auto record = std::make_shared<T>();
    rethrow(record->fromJson(*json));
    return record;
}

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

ProxyFilter ProxyFilter::fromJsonStatic(const Json* json)
{
    ProxyFilter filter;
    if (json)
        rethrow(filter.fromJson(*json));
    return filter;
}

std::optional<QString> ProxyFilter::fromJson(const Json& json)
{
    return guarded([&] {
        method = fromText(enumTextAt(json, "method"), ProxyFilterMethod::all);
        keywordOrRegx = text(json, "keywordOrRegx");
    });
}

Json ProxyFilter::toJson() const
{
    Json out = Json::object();
    out["method"] = toText(method);
    out["keywordOrRegx"] = keywordOrRegx;
    return out;
}

// ---- ProxyUrltest ----

std::optional<QString> ProxyUrltest::fromJson(const Json& json)
{
    return guarded([&] {
        remark = text(json, "remark");
        tags = lenientTextList(json, "tags");
        regexs = lenientTextList(json, "regexs");
        if (regexs.isEmpty()) {
            const QString legacy = text(json, "regex");
            if (!legacy.isEmpty())
                regexs = QStringList{legacy};
        }
    });
}

Json ProxyUrltest::toJson() const
{
    Json out = Json::object();
    out["remark"] = remark;
    out["tags"] = tags;
    out["regexs"] = regexs;
    return out;
}

// ---- SubscriptionISP ----

std::shared_ptr<SubscriptionISP> SubscriptionISP::fromJsonStatic(const Json* json)
{
    return readShared<SubscriptionISP>(json);
}

std::optional<QString> SubscriptionISP::fromJson(const Json& json)
{
    return guarded([&] {
        user = text(json, "user");
        id = text(json, "id");
    });
}

Json SubscriptionISP::toJson() const
{
    Json out = Json::object();
    out["user"] = user;
    out["id"] = id;
    return out;
}

// ---- SubscriptionTraffic ----

std::shared_ptr<SubscriptionTraffic> SubscriptionTraffic::fromJsonStatic(const Json* json)
{
    return readShared<SubscriptionTraffic>(json);
}

std::optional<QString> SubscriptionTraffic::fromJson(const Json& json)
{
    return guarded([&] {
        updateTime = text(json, "updateTime");
        upload = text(json, "upload");
        download = text(json, "download");
        total = text(json, "total");
        expire = text(json, "expire");
        over_quota = boolean(json, "over_quota", false);
    });
}

Json SubscriptionTraffic::toJson() const
{
    Json out = Json::object();
    out["updateTime"] = updateTime;
    out["upload"] = upload;
    out["download"] = download;
    out["total"] = total;
    out["expire"] = expire;
    out["over_quota"] = over_quota;
    return out;
}

namespace {

// Date texts as the traffic header's reader writes them: ISO dates with or without a time, "T" or a blank
// between them, an optional fraction and zone.
QDateTime parseDateTime(const QString& text)
{
    QString t = text.trimmed();
    if (t.size() > 10 && t.at(10) == QLatin1Char(' '))
        t[10] = QLatin1Char('T');
    QDateTime dt = QDateTime::fromString(t, Qt::ISODateWithMs);
    if (!dt.isValid())
        dt = QDateTime::fromString(t, Qt::ISODate);
    if (!dt.isValid()) {
        const QDate d = QDate::fromString(t, Qt::ISODate);
        if (d.isValid())
            dt = QDateTime(d, QTime(0, 0));
    }
    return dt;
}

}  // namespace

std::pair<bool, QString> SubscriptionTraffic::getExpireTime(const QString& localeName) const
{
    if (expire.isEmpty())
        return {false, QString()};
    const QDateTime expiry = parseDateTime(expire);
    if (!expiry.isValid())
        return {false, expire};
    const qint64 msLeft = expiry.toMSecsSinceEpoch() - Clock::currentMSecsSinceEpoch();
    const qint64 wholeDays = msLeft / (24LL * 3600 * 1000);  // truncates toward zero
    const bool dueSoon = wholeDays <= 14;
    if (localeName.isEmpty())
        return {dueSoon, expire};
    const QLocale locale(localeName);
    // A year-month-day pattern of the locale with the full year.
    QString pattern = locale.dateFormat(QLocale::ShortFormat);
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
    if (time.microsecondOfMillisecond() != 0)
        out += QStringLiteral("%1").arg(time.microsecondOfMillisecond(), 3, 10, QLatin1Char('0'));
    return out;
}

std::optional<QString> ServerConfigGroupItem::fromJson(const Json* json)
{
    return readRecord(json, "items", [&](const Json& j) {
        groupid = text(j, "groupid");
        site = text(j, "site");
        remark = text(j, "remark");
        urlOrPath = text(j, "urlOrPath");
        userAgentCompatible = text(j, "userAgentCompatible");
        updateTime = text(j, "updateTime");
        decryptPassword = text(j, "decryptPassword");
        userAgentAppend = boolean(j, "userAgentAppend", true);
        xhwid = boolean(j, "xhwid", false);
        keepDiversionRules = boolean(j, "keepDiversionRules", false);
        enableDiversionRules = boolean(j, "enableDiversionRules", false);
        reloadAfterProfileUpdate = boolean(j, "reloadAfterProfileUpdate", false);
        testLatencyAfterProfileUpdate = boolean(j, "testLatencyAfterProfileUpdate", false);
        testLatencyAutoRemove = boolean(j, "testLatencyAutoRemove", false);
        enable = boolean(j, "enable", true);
        editAble = boolean(j, "editAble", true);

        type = fromText(enumTextAt(j, "type"), SubscriptionLinkType::unknown);

        if (auto list = strictTextList(j, "userAgentCompatibles"))
            userAgentCompatibles = *list;
        else
            userAgentCompatibles = userAgentCompatible.split(QLatin1Char(';'));

        proxyFilter = ProxyFilter::fromJsonStatic(object(j, "proxyFilter"));
        proxyFilterRemove = lenientTextList(j, "proxyFilterRemove");

        const Json* strategy = find(j, "proxyStrategy");
        if (isAbsent(strategy)) {
            const Json* legacy = find(j, "downloadPreferProxy");
            const bool preferDirect = legacy && legacy->is_boolean() && !legacy->get<bool>();
            proxyStrategy = preferDirect ? ProxyStrategy::preferDirect : ProxyStrategy::preferProxy;
        } else {
            proxyStrategy = fromText(enumTextAt(j, "proxyStrategy"), ProxyStrategy::preferProxy);
        }

        if (auto minutes = optInteger(j, "updateDurationMinutes")) {
            // Clamped to 5 s .. 365 days; compared in minutes first so that huge values cannot overflow.
            const qint64 n = *minutes;
            if (n / (24 * 60) > 365)
                updateDuration = Duration(kMaxUpdateMinutes * 60);
            else if (n * 60 < 5)
                updateDuration = Duration(5);
            else
                updateDuration = Duration(n * 60);
        }

        traffic = SubscriptionTraffic::fromJsonStatic(object(j, "traffic"));
        const Json* ispScheme = object(j, "ispScheme");
        isp = SubscriptionISP::fromJsonStatic(ispScheme ? ispScheme : object(j, "isp"));

        for (const Json& entry : array(j, "servers")) {
            requireObject(entry, "servers");
            auto server = std::make_shared<ProxyConfig>();
            rethrow(server->fromJson(entry));
            server->setGroupid(groupid);
            servers.append(std::move(server));
        }
        for (const Json& entry : array(j, "urltests")) {
            requireObject(entry, "urltests");
            ProxyUrltest urltest;
            rethrow(urltest.fromJson(entry));
            urltests.append(std::move(urltest));
        }
    });
}

Json ServerConfigGroupItem::toJson() const
{
    Json out = Json::object();
    out["groupid"] = groupid;
    out["type"] = toText(type);
    out["site"] = site;
    out["remark"] = remark;
    out["urlOrPath"] = urlOrPath;
    out["userAgentAppend"] = userAgentAppend;
    out["userAgentCompatible"] = userAgentCompatible;
    out["userAgentCompatibles"] = userAgentCompatibles;
    out["xhwid"] = xhwid;
    out["proxyFilter"] = proxyFilter.toJson();
    out["proxyFilterRemove"] = proxyFilterRemove;
    out["keepDiversionRules"] = keepDiversionRules;
    out["enableDiversionRules"] = enableDiversionRules;
    out["reloadAfterProfileUpdate"] = reloadAfterProfileUpdate;
    out["testLatencyAfterProfileUpdate"] = testLatencyAfterProfileUpdate;
    out["testLatencyAutoRemove"] = testLatencyAutoRemove;
    out["enable"] = enable;
    out["editAble"] = editAble;
    out["updateTime"] = updateTime;
    out["proxyStrategy"] = toText(proxyStrategy);
    out["decryptPassword"] = decryptPassword;
    if (updateDuration)
        out["updateDurationMinutes"] = qint64(updateDuration->count() / 60);
    else
        out["updateDurationMinutes"] = nullptr;
    out["traffic"] = traffic ? traffic->toJson() : Json(nullptr);
    out["isp"] = isp ? isp->toJson() : Json(nullptr);
    Json serverList = Json::array();
    for (const auto& server : servers)
        serverList.push_back(server->toJson());
    out["servers"] = std::move(serverList);
    Json urltestList = Json::array();
    for (const auto& urltest : urltests)
        urltestList.push_back(urltest.toJson());
    out["urltests"] = std::move(urltestList);
    return out;
}

std::shared_ptr<ServerConfigGroupItem> ServerConfigGroupItem::clone() const
{
    // Member-wise copy gives new lists (Qt containers detach on write) and shares traffic and ISP records.
    auto copy = std::make_shared<ServerConfigGroupItem>(*this);
    copy->servers.clear();
    for (const auto& server : servers)
        copy->servers.append(server->clone());
    copy->groupTestQueue.clear();
    copy->serverTestQueue.clear();
    return copy;
}

ProxyConfigPtr ServerConfigGroupItem::getByTag(const QString& tag) const
{
    for (const auto& server : servers)
        if (server->tag() == tag)
            return server;
    return nullptr;
}

bool ServerConfigGroupItem::isRemote() const
{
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
        const QSet<QString> removed(proxyFilterRemove.begin(), proxyFilterRemove.end());
        servers.removeIf([&](const ProxyConfigPtr& s) { return removed.contains(s->tag()); });
    }
    if (proxyFilter.method == ProxyFilterMethod::all || proxyFilter.keywordOrRegx.isEmpty())
        return;
    const QString& keyword = proxyFilter.keywordOrRegx;
    const QRegularExpression re(keyword, QRegularExpression::CaseInsensitiveOption);
    const bool useRe = re.isValid();
    const bool include = proxyFilter.method == ProxyFilterMethod::include;
    servers.removeIf([&](const ProxyConfigPtr& s) {
        const QString tag = s->tag().toLower();
        bool matches = tag.contains(keyword);
        if (!matches && useRe)
            matches = re.match(tag).hasMatch() || re.match(s->type().toLower()).hasMatch();
        return include ? !matches : matches;
    });
}

bool ServerConfigGroupItem::removeLatencyError()
{
    auto detourOf = [](const ProxyConfig& s) -> QString {
        const auto raw = s.raw();
        if (!raw || !raw->is_object())
            return {};
        auto it = raw->find("detour");
        if (it == raw->end() || !it->is_string())
            return {};
        return QString::fromStdString(it->get_ref<const std::string&>());
    };
    QHash<QString, int> detourUse;
    for (const auto& s : servers) {
        const QString detour = detourOf(*s);
        if (!detour.isEmpty())
            ++detourUse[detour];
    }
    bool removedError = false;
    servers.removeIf([&](const ProxyConfigPtr& s) {
        if (s->latency().isEmpty())
            return false;
        bool ok = false;
        s->latency().trimmed().toLongLong(&ok);
        if (ok)
            return false;
        auto it = detourUse.find(detourOf(*s));
        if (it != detourUse.end())
            --it.value();
        removedError = true;
        return true;
    });
    servers.removeIf([&](const ProxyConfigPtr& s) {
        auto it = detourUse.constFind(s->tag());
        return it != detourUse.constEnd() && it.value() < 1;
    });
    return removedError;
}

void ServerConfigGroupItem::updateTestLatencyList()
{
    QSet<QString> tags;
    for (const auto& s : servers)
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

std::optional<QString> ServerConfig::fromJson(const Json* json)
{
    if (!json)
        return std::nullopt;
    const Json& root = *json;
    auto error = guarded([&] {
        if (!root.is_object())
            fail("root", "a map", root);
        qint64 number = 0;
        for (const Json& entry : array(root, "items")) {
            auto group = std::make_shared<ServerConfigGroupItem>();
            group->index = ++number;
            rethrow(group->fromJson(&entry));
            items.append(std::move(group));
        }
    });
    if (error)
        return error;
    const bool hasCustom = std::any_of(items.cbegin(), items.cend(), [](const ServerConfigGroupItemPtr& g) {
        return g->groupid == QLatin1String(kCustomGroupId);
    });
    if (!hasCustom)
        items.prepend(newCustomGroup());
    return std::nullopt;
}

Json ServerConfig::toJson() const
{
    Json list = Json::array();
    for (const auto& group : items)
        list.push_back(group->toJson());
    Json out = Json::object();
    out["items"] = std::move(list);
    return out;
}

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
    if (groupId.isEmpty() || groupId == QLatin1String(kCustomGroupId))
        return false;
    for (qsizetype i = 0; i < items.size(); ++i) {
        if (items[i]->groupid != groupId)
            continue;
        for (const auto& server : items[i]->servers)
            removedTags.insert(server->tag());
        items.removeAt(i);
        return true;
    }
    return false;
}

bool ServerConfig::isEnable(const QString& groupId) const
{
    if (groupId.isEmpty())
        return false;
    for (const auto& group : items)
        if (group->groupid == groupId)
            return group->enable;
    return false;
}

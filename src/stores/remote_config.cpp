/*
 * Builds the default remote configuration from the host table, converts it to and from JSON, and
 * keeps the one current record with its file. Both directions run over a single field table whose
 * entries pair a key with a reader and a writer, so the kind of entry decides what a missing key
 * means and whether a default is written. Loading fills a fresh record of defaults, applies the
 * closing rules in `normalize`, and only then makes it current. Defaults depend on the host table
 * at the moment they are asked for, so hosts have to be set before records are created.
 */
#include "stores/remote_config.h"

#include <QFile>
#include <QRegularExpression>
#include <QUrl>
#include <nlohmann/json.hpp>
#include <optional>
#include <utility>

#include "foundation/app_platform.h"
#include "foundation/app_version.h"
#include "foundation/clock.h"
#include "foundation/error_reporter_utils.h"
#include "foundation/json_record.h"
#include "foundation/log.h"
#include "foundation/path_utils.h"
#include "stores/store_file.h"

namespace {

using namespace JsonRecord;

// Starts with "/" because it is appended straight to a site address that has no trailing slash.
const QString kRulesetRepository = QStringLiteral("/Vornhal/zelvin-ruleset");

// The optional is unset until the first `getConfig` or load, which lets the hosts be changed
// before the defaults are made from them.
struct ConfigState {
    std::optional<RemoteConfig> config;
    StoreFile file{&PathUtils::remoteConfigFilePath};
};

ConfigState& state()
{
    static ConfigState s;
    return s;
}

QString repositoryUrl(const QString& path)
{
    return RemoteConfigHosts::current().codeHostingSite + kRulesetRepository + path;
}

// ---- reading and writing rules of the remote configuration

// A text or flag: absent takes the default of the current host table.
template <auto Member>
void readOrDefault(const Json* v, const char* key, RemoteConfig& c)
{
    // An absent key overwrites the member with its default, so a value from an earlier reading
    // into the same record does not survive.
    if (v)
        Value<MemberOf<Member>>::read(*v, key, c.*Member);
    else
        c.*Member = RemoteConfig::defaults().*Member;
}

// A list of texts: anything but an array takes the default; repeats are dropped.
template <auto Member>
void readListOrDefault(const Json* v, const char*, RemoteConfig& c)
{
    if (std::optional<QStringList> list = v ? lenientTexts(*v, true) : std::nullopt)
        c.*Member = std::move(*list);
    else
        c.*Member = RemoteConfig::defaults().*Member;
}

// The entry holds plain function pointers instantiated for the member, so one generic table can
// handle members of different types.
template <auto Member>
constexpr Custom<RemoteConfig> always(const char* key)
{
    return {key, &readOrDefault<Member>, &writeValue<Member>};
}

template <auto Member>
constexpr Custom<RemoteConfig> alwaysList(const char* key)
{
    return {key, &readListOrDefault<Member>, &writeValue<Member>};
}

// A link: written only while it differs from its default.
template <auto Member>
void writeIfChanged(Json& out, const char* key, const RemoteConfig& c)
{
    // A link equal to its default leaves no key, so a later reading takes the default of the host
    // table current at that time. A link emptied while its default is not empty does differ: it is
    // written as empty text and read back as such.
    if (c.*Member != RemoteConfig::defaults().*Member)
        out[key] = fromText(c.*Member);
}

template <auto Member>
constexpr Custom<RemoteConfig> link(const char* key)
{
    return {key, &readOrDefault<Member>, &writeIfChanged<Member>};
}

// A list of entries replaces the record's list only when it was read whole.
template <auto Member>
void readEntries(const Json* v, const char* key, RemoteConfig& c)
{
    // Unlike the readers above, a missing key keeps the list the record already has.
    if (!v)
        return;
    // The entries gather in a local list; if one of them faults, the assignment at the end is not
    // reached and the record keeps its old list.
    MemberOf<Member> entries;
    eachObject(v, key, [&](const Json& item) {
        typename MemberOf<Member>::value_type entry;
        entry.fromJson(item);
        entries.append(std::move(entry));
    });
    c.*Member = std::move(entries);
}

template <auto Member>
void writeEntries(Json& out, const char* key, const RemoteConfig& c)
{
    out[key] = recordList(c.*Member);
}

template <auto Member>
constexpr Custom<RemoteConfig> entries(const char* key)
{
    return {key, &readEntries<Member>, &writeEntries<Member>};
}

// Order matters when a value faults: keys listed before it have their new values, later ones keep
// the old. A wrong kind under "isp_panel_js", for instance, leaves "latest_check" updated but
// "faq_anchor" and the links untouched.
const auto kRemoteConfigFields = table<RemoteConfig>(
    always<&RemoteConfig::latest_check>("latest_check"), alwaysList<&RemoteConfig::forwards>("forwards"),
    alwaysList<&RemoteConfig::nowarp>("nowarp"),
    always<&RemoteConfig::sentry_min_version>("sentry_min_version"),
    always<&RemoteConfig::analytics_min_version>("analytics_min_version"),
    always<&RemoteConfig::isp_bind_need_connect>("isp_bind_need_connect"),
    always<&RemoteConfig::isp_panel_js>("isp_panel_js"), alwaysList<&RemoteConfig::faq_anchor>("faq_anchor"),
    entries<&RemoteConfig::get_profile>("get_profile"), entries<&RemoteConfig::channel>("channel"),
    link<&RemoteConfig::dravik>("dravik"), link<&RemoteConfig::sentry>("sentry"),
    link<&RemoteConfig::get_tranffic>("get_tranffic"),
    link<&RemoteConfig::get_tranffic_from>("get_tranffic_from"), link<&RemoteConfig::tutorial>("tutorial"),
    link<&RemoteConfig::statistics>("statistics"), link<&RemoteConfig::faq>("faq"),
    link<&RemoteConfig::rulesets>("rulesets"), link<&RemoteConfig::download>("download"),
    link<&RemoteConfig::telegram>("telegram"), link<&RemoteConfig::follow>("follow"),
    link<&RemoteConfig::privacy_policy>("privacy_policy"),
    link<&RemoteConfig::dns_leak_detection>("dns_leak_detection"),
    link<&RemoteConfig::proxy_leak_detection>("proxy_leak_detection"),
    link<&RemoteConfig::geosite_rulesets>("geosite_rulesets"),
    link<&RemoteConfig::geoip_rulesets>("geoip_rulesets"), link<&RemoteConfig::acl_rulesets>("acl_rulesets"),
    link<&RemoteConfig::donate_url>("donate_url"), link<&RemoteConfig::htmltools>("htmltools"));

using Profile = RemoteConfigGetProfile;
const auto kProfileFields =
    table<Profile>(field("platform", &Profile::platform), uniqueTextsField<&Profile::region>("region"),
                   field("url", &Profile::url));

using Channel = RemoteConfigChannel;
const auto kChannelFields = table<Channel>(field("platform", &Channel::platform),
                                           field("channel", &Channel::channel), field("url", &Channel::url));

}  // namespace

// ---- RemoteConfigHosts

RemoteConfigHosts& RemoteConfigHosts::current()
{
    // Callers get a mutable reference, so an assignment through it redirects defaults made from
    // then on; records that already exist keep their texts.
    static RemoteConfigHosts hosts;
    return hosts;
}

void RemoteConfigHosts::resetForTest()
{
    current() = RemoteConfigHosts();
}

// ---- the entries

JSON_RECORD_MEMBERS(RemoteConfigGetProfile, kProfileFields)
JSON_RECORD_MEMBERS(RemoteConfigChannel, kChannelFields)

// ---- RemoteConfig

RemoteConfig::RemoteConfig()
{
    // This must not use `defaults()`, which itself constructs a record and would call back into
    // here. Members not set below, such as `donate_url` and `sentry_min_version`, start empty, and
    // that is their default.
    const RemoteConfigHosts& h = RemoteConfigHosts::current();
    nowarp = {QStringLiteral("us"), QStringLiteral("cn"), QStringLiteral("ru")};
    // Ends in "?v=" on purpose: `getPanelJs` recognises that ending and appends the time.
    isp_panel_js = h.bindHost + QStringLiteral("/assets/bind.js?v=");
    dravik = h.bindHost + QStringLiteral("/spell/");
    sentry = h.errorReportHost;
    get_tranffic = h.trafficSite + QStringLiteral("/");
    tutorial = h.mainSite + QStringLiteral("/quickstart/");
    statistics = h.mainSite + QStringLiteral("/app-manual/statistics/");
    faq = h.mainSite + QStringLiteral("/faq/");
    rulesets = h.codeHostingSite + kRulesetRepository;
    download = h.mainSite + QStringLiteral("/download/");
    telegram = h.chatChannel;
    follow = h.codeHostingSite + QStringLiteral("/Vornhal/zelvin");
    privacy_policy = h.configHost + QStringLiteral("/privacy_policy.txt");
    dns_leak_detection = h.leakTestSite + QStringLiteral("/dns");
    proxy_leak_detection = h.leakTestSite + QStringLiteral("/ip");
    geosite_rulesets = defaultGeositeRulesets();
    geoip_rulesets = defaultGeoipRulesets();
    acl_rulesets = defaultAclRulesets();
    htmltools = h.toolsSite + QStringLiteral("/");
}

const RemoteConfig& RemoteConfig::defaults()
{
    // Tests move the hosts between records: the defaults follow the table.
    static std::optional<std::pair<RemoteConfigHosts, RemoteConfig>> cached;
    // A change to a single host rebuilds the whole cached record, even a host that no default
    // uses. Callers that need a value beyond such a change should copy it.
    if (!cached || cached->first != RemoteConfigHosts::current())
        cached.emplace(RemoteConfigHosts::current(), RemoteConfig());
    return cached->second;
}

void RemoteConfig::fromJson(const Json& map)
{
    // Returns before the guard below exists, so without an object not even `normalize` touches the
    // record.
    if (!map.is_object())
        return;
    // Also when a fault leaves the reading part-way: no caller may see an empty rule-set base.
    struct Normalize {
        // The destructor runs on normal return and while an exception passes through. Destructors
        // are noexcept by default, so an exception escaping `normalize` would end the program.
        RemoteConfig& config;
        ~Normalize() { config.normalize(); }
    } normalizeAfterwards{*this};
    JsonRecord::read(map, *this, kRemoteConfigFields);
}

void RemoteConfig::normalize()
{
    const RemoteConfig& d = defaults();
    // Catches a key that is present but holds empty text, which the field reader accepts as a
    // value. The restored base equals its default again, so the next write leaves the key out.
    if (geosite_rulesets.isEmpty())
        geosite_rulesets = d.geosite_rulesets;
    if (geoip_rulesets.isEmpty())
        geoip_rulesets = d.geoip_rulesets;
    if (acl_rulesets.isEmpty())
        acl_rulesets = d.acl_rulesets;
    // A dropped link is empty, which is also its default, so the next save does not write it.
    if (!isSelfHost(donate_url))
        donate_url.clear();
}

JSON_RECORD_WRITE(RemoteConfig, kRemoteConfigFields)

std::optional<RemoteConfigGetProfile> RemoteConfig::getProfileByRegionCode(const QString& regionCode) const
{
    // Only the requested code is lowered; the codes in the entries are compared as they stand and
    // so have to be lower case.
    const QString code = regionCode.toLower();
    for (const RemoteConfigGetProfile& entry : get_profile) {
        if (entry.platform != AppPlatform::kName || entry.url.isEmpty())
            continue;
        // Whole list elements are compared, and the first fitting entry wins. With an entry for
        // "*" ahead of one for "ru", the code "ru" gets the "*" entry, so specific entries belong
        // first.
        if (entry.region.contains(QStringLiteral("*")) || entry.region.contains(code))
            return entry;
    }
    return std::nullopt;
}

QString RemoteConfig::getPanelJs() const
{
    // "/assets/bind.js?v=" becomes "/assets/bind.js?v=1700000000000", while an address ending in
    // "?v=3" is returned unchanged. The stored text is not modified, so the time never reaches the
    // file.
    if (isp_panel_js.endsWith(QLatin1String("?v=")) || isp_panel_js.endsWith(QLatin1String("&v=")))
        return isp_panel_js + QString::number(Clock::currentMSecsSinceEpoch());
    return isp_panel_js;
}

QString RemoteConfig::domain()
{
    return RemoteConfigHosts::current().domain;
}

QString RemoteConfig::noticeUrl()
{
    return RemoteConfigHosts::current().configHost + QStringLiteral("/notice2.json");
}

QString RemoteConfig::configUrl()
{
    return RemoteConfigHosts::current().configHost + QStringLiteral("/config.json");
}

QString RemoteConfig::autoupdateUrl()
{
    return RemoteConfigHosts::current().configHost + QStringLiteral("/autoupdate.json");
}

bool RemoteConfig::isSelfHost(const QString& url)
{
    const QUrl parsed(url, QUrl::StrictMode);
    if (!parsed.isValid())
        return false;
    // The program opens these addresses: only web pages, never a script or a local file on that host.
    const QString scheme = parsed.scheme().toLower();
    if (scheme != QLatin1String("http") && scheme != QLatin1String("https"))
        return false;
    const QString host = parsed.host().toLower();
    const QString own = domain().toLower();
    // Two empty texts would compare equal below, and an empty own domain would reduce the suffix
    // to a lone dot.
    if (host.isEmpty() || own.isEmpty())
        return false;
    // The added dot limits the suffix test to real sub-domains: a host that merely ends in the
    // same letters as the own domain is refused.
    return host == own || host.endsWith(QLatin1Char('.') + own);
}

bool RemoteConfig::isValidIspId(const QString& ispId)
{
    // The whole text: "$" alone also matches before a final line break, which would reach the address.
    static const QRegularExpression segment(
        QRegularExpression::anchoredPattern(QStringLiteral("[A-Za-z0-9_-]+")));
    return segment.match(ispId).hasMatch();
}

QString RemoteConfig::ispPrepare(const QString& ispId)
{
    // The id "my-isp_1" gives the path "/isp/my-isp_1/base.json"; "a/b", ".." and empty text give
    // an empty address, which callers have to check for before fetching.
    if (!isValidIspId(ispId))
        return {};
    return RemoteConfigHosts::current().ispConfigHost + QStringLiteral("/isp/") + ispId +
           QStringLiteral("/base.json");
}

QString RemoteConfig::defaultGeositeRulesets()
{
    return RemoteConfigHosts::current().ruleSetSite + QStringLiteral("/sing/geo/geosite");
}

QString RemoteConfig::defaultGeoipRulesets()
{
    return RemoteConfigHosts::current().ruleSetSite + QStringLiteral("/sing/geo/geoip");
}

QString RemoteConfig::defaultAclRulesets()
{
    return repositoryUrl(QStringLiteral("/raw/sing/ACL4SSR"));
}

// ---- RemoteStateFile

std::optional<QString> RemoteStateFile::load(StoreFile& file, const std::function<void(const Json&)>& read)
{
    const QString path = file.path();
    // A missing file gives the same answer as a successful reading, so the result alone does not
    // tell a caller whether anything was read.
    if (!QFile::exists(path))
        return std::nullopt;
    std::optional<Json> json;
    std::optional<QString> fault = file.readStoreJson(json);
    if (!fault && json) {
        // Reached only when decoding succeeded and produced a value; an empty file leaves `json`
        // unset and counts as no fault.
        if (json->is_object())
            fault = guard([&] { read(*json); });
        else
            fault = QStringLiteral("root: expected object, found ") + TypeError::kindName(*json);
    }
    if (fault && !file.held())
        file.markDamaged();
    return fault;
}

void RemoteStateFile::write(StoreFile& file, const Json& json, const QString& operation)
{
    // Nothing is returned to the caller, so the log line and the attempted out-of-space report are
    // the only signs of a failed write.
    if (auto error = file.write(json, operation)) {
        Log::w(operation + QStringLiteral(" exception ") + file.path() + QLatin1Char(' ') + *error);
        ErrorReporterUtils::tryReportNoSpace(*error);
    }
}

// ---- RemoteConfigManager

RemoteConfig& RemoteConfigManager::getConfig()
{
    // Later loads and replacements assign into the same slot, so a kept reference sees the new
    // values; `resetForTest` empties the slot and ends the life of the record referred to.
    auto& slot = state().config;
    if (!slot)
        slot.emplace();
    return *slot;
}

bool RemoteConfigManager::rejectSentrySubmit()
{
    // Only a strictly lower version is rejected: with a minimum of 1.3.0, version 1.2.9 compares
    // below zero and is rejected, while 1.3.0 gives zero and is accepted.
    const QString& minimum = getConfig().sentry_min_version;
    return !minimum.isEmpty() &&
           VersionCompareUtils::compareVersion(AppUtils::getBuildinVersion(), minimum) < 0;
}

QCoro::Task<> RemoteConfigManager::_loadConfig()
{
    RemoteConfig fresh;
    // The returned fault text is dropped deliberately; after a fault, `fresh` still becomes
    // current with the keys read so far. `co_return` merely makes this a coroutine, as nothing
    // here is awaited.
    RemoteStateFile::load(state().file, [&](const Json& map) { fresh.fromJson(map); });
    state().config = std::move(fresh);
    co_return;
}

QCoro::Task<> RemoteConfigManager::_saveConfig()
{
    // The lambda captures nothing and fetches the record when it runs, so it writes the
    // configuration current at that moment.
    co_await state().file.save([]() -> QCoro::Task<> {
        RemoteStateFile::write(state().file, getConfig().toJson(),
                               QStringLiteral("RemoteConfigManager._saveConfig"));
        co_return;
    });
}

void RemoteConfigManager::replaceConfig(RemoteConfig config)
{
    state().config = std::move(config);
}

void RemoteConfigManager::setConfigForTest(const RemoteConfig& config)
{
    state().config = config;
}

void RemoteConfigManager::resetForTest()
{
    // Replaces the file object as well as the record. The new defaults are made at the next
    // `getConfig`, so hosts set in between still count.
    state() = ConfigState{};
}

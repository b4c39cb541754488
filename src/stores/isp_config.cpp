/*
 * Keeps the one provider record of the running program and its JSON form. A single field table
 * drives both directions, with readers of their own for fields that need a default, a fallback or
 * a limit. The manager hands out that record by reference and loads, replaces and saves it. A
 * counter beside it tells a caller that waited whether the record was rebound meanwhile.
 */
#include "stores/isp_config.h"

#include <algorithm>
#include <limits>
#include <nlohmann/json.hpp>
#include <utility>

#include "foundation/json_record.h"
#include "foundation/path_utils.h"
#include "stores/remote_config.h"
#include "stores/store_file.h"

namespace {

using namespace JsonRecord;
using Isp = RemoteISPConfig;

constexpr int kMinNoticeMinutes = 10;

struct IspState {
    RemoteISPConfig config;
    quint64 resets = 0;
    StoreFile file{&PathUtils::remoteISPConfigFilePath};
};

IspState& ispState()
{
    static IspState s;
    return s;
}

// The id is whatever stands there, in text form: documents have carried it as a number.
void readPid(const Json* v, const char*, Isp& isp)
{
    // A missing id clears the old one, and a number such as 42 is kept as the text "42".
    if (!v)
        isp.pid.clear();
    else if (v->is_string())
        isp.pid = text(*v, "pid");
    else
        isp.pid = JsonUtils::dumpText(*v, -1);
}

// Falls back to `home` as it stands at this moment, so "home" must be read first; it precedes this
// field in the table.
void readTraffic(const Json* v, const char* key, Isp& isp)
{
    isp.get_tranffic = v ? text(*v, key) : QString();
    if (isp.get_tranffic.isEmpty())
        isp.get_tranffic = isp.home;
}

// A value that cannot be read as a list of texts counts as an empty list, and empty entries are
// removed.
void readProxyDomains(const Json* v, const char*, Isp& isp)
{
    isp.proxy_domains = v ? lenientTexts(*v, true).value_or(QStringList()) : QStringList();
    isp.proxy_domains.removeAll(QString());
}

// Missing means 180. The limits are applied in 64 bits before narrowing to int, so 3 becomes 10
// and 5000000000 becomes 2147483647 instead of wrapping.
void readNoticeInterval(const Json* v, const char* key, Isp& isp)
{
    const qint64 minutes = v ? wholeNumber(*v, key) : 180;
    isp.notice_update_interval =
        int(std::clamp<qint64>(minutes, kMinNoticeMinutes, std::numeric_limits<int>::max()));
}

const auto kIspRecordFields = table<Isp>(
    field("latest_check", &Isp::latest_check), custom<Isp>("pid", &readPid, &writeValue<&Isp::pid>),
    field("name", &Isp::name), field("home", &Isp::home), field("connect", &Isp::connect),
    field("faq", &Isp::faq), custom<Isp>("get_tranffic", &readTraffic, &writeValue<&Isp::get_tranffic>),
    field("get_profile", &Isp::get_profile), field("customer_service", &Isp::customer_service),
    field("follow", &Isp::follow), field("notice", &Isp::notice), field("config", &Isp::config),
    field("panel_system", &Isp::panel_system),
    custom<Isp>("proxy_domains", &readProxyDomains, &writeValue<&Isp::proxy_domains>),
    custom<Isp>("notice_update_interval", &readNoticeInterval, &writeValue<&Isp::notice_update_interval>));

}  // namespace

// Anything but an object leaves the record untouched.
void RemoteISPConfig::fromJson(const Json& map)
{
    if (map.is_object())
        JsonRecord::read(map, *this, kIspRecordFields);
}

JSON_RECORD_WRITE(RemoteISPConfig, kIspRecordFields)

// ---- RemoteISPConfigManager

RemoteISPConfig& RemoteISPConfigManager::getConfig()
{
    return ispState().config;
}

QString RemoteISPConfigManager::ispIdForQuery()
{
    const QString& pid = getConfig().pid;
    return RemoteConfig::isValidIspId(pid) ? pid : QString();
}

// The counter goes up before the first suspension, so a check resuming while the save is pending
// already sees the change.
QCoro::Task<> RemoteISPConfigManager::reset(RemoteISPConfig config)
{
    ispState().config = std::move(config);
    ++ispState().resets;
    co_await _saveConfig();
}

quint64 RemoteISPConfigManager::resetCount()
{
    return ispState().resets;
}

QCoro::Task<> RemoteISPConfigManager::_loadConfig()
{
    // Filled apart from the live record, so values of the old one cannot survive in keys the file
    // lacks.
    RemoteISPConfig fresh;
    RemoteStateFile::load(ispState().file, [&](const Json& map) { fresh.fromJson(map); });
    ispState().config = std::move(fresh);
    // A restored file is a binding of its own: a check fetching meanwhile must not undo it.
    ++ispState().resets;
    co_return;
}

QCoro::Task<> RemoteISPConfigManager::_saveConfig()
{
    // The record is read when the callback runs, not when the save is requested, so the file gets
    // the state of that moment.
    co_await ispState().file.save([]() -> QCoro::Task<> {
        RemoteStateFile::write(ispState().file, getConfig().toJson(),
                               QStringLiteral("RemoteISPConfigManager._saveConfig"));
        co_return;
    });
}

// Unlike reset, this neither raises the counter nor saves; a caller wanting the record on disk
// must call _saveConfig itself.
void RemoteISPConfigManager::replaceConfig(RemoteISPConfig config)
{
    ispState().config = std::move(config);
}

void RemoteISPConfigManager::setConfigForTest(const RemoteISPConfig& config)
{
    ispState().config = config;
}

void RemoteISPConfigManager::resetForTest()
{
    ispState() = IspState{};
}

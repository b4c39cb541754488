/*
 * Keeps two lists of notices, one of the maker's service and one of the bound ISP, each in its own
 * file and refreshed through its own gate. Start-up points a source at its address and file, loads
 * it, then installs the triggers. A check fetches one entry, turns away a known or blank one, puts
 * a new one at the head, saves the list and starts a delayed event. The sources are statics shared
 * by the manager's methods, and screens work on pointers into their lists, which hold only until a
 * list changes.
 */
#include "online/notice_manager.h"

#include <QFile>
#include <algorithm>
#include <nlohmann/json.hpp>

#include "core/vpn_service.h"
#include "foundation/app_version.h"
#include "foundation/clock.h"
#include "foundation/error_reporter_utils.h"
#include "foundation/file_utils.h"
#include "foundation/json_record.h"
#include "foundation/log.h"
#include "foundation/path_utils.h"
#include "online/isp_config_updater.h"
#include "platform/device_identity.h"
#include "stores/isp_config.h"
#include "stores/remote_config.h"
#include "stores/setting_manager.h"

namespace {

// The notices of the maker's service take kilobytes; they come again at the next check.
constexpr qint64 kMaxNoticeFileBytes = 4LL * 1024 * 1024;

using namespace JsonRecord;

constexpr std::chrono::seconds kNoticeFetchTimeout{10};
constexpr qint64 kNoticeMaxAgeDays = 31;
constexpr qint64 kUsPerDay = 86400LL * 1000000LL;

const auto kNoticeItemFields = table<NoticeItem>(
    field("isp_id", &NoticeItem::isp_id), field("readed", &NoticeItem::readed, Write::set, Absent::defaults),
    field("update_time", &NoticeItem::update_time), field("expire_time", &NoticeItem::expire_time),
    field("title", &NoticeItem::title), field("content", &NoticeItem::content),
    field("url", &NoticeItem::url));

void reportWriteFailure(const std::optional<QString>& error)
{
    if (error)
        ErrorReporterUtils::tryReportNoSpace(*error);
}

NoticeLoadAndCheck& selfNotice()
{
    static NoticeLoadAndCheck source;
    return source;
}

NoticeLoadAndCheck& ispNotice()
{
    static NoticeLoadAndCheck source;
    return source;
}

bool ispBound()
{
    return !RemoteISPConfigManager::getConfig().pid.isEmpty();
}

// Neither check is awaited: the second starts as soon as the first suspends or returns, so both
// fetches can overlap.
void checkBothSources()
{
    selfNotice().check();
    ispNotice().check();
}

}  // namespace

// ---- records

JSON_RECORD_MEMBERS(NoticeItem, kNoticeItemFields)

void Notice::fromJson(const Json& map)
{
    // Cleared first, so a map that is no object leaves an empty notice rather than the old one.
    latest_check.clear();
    items.clear();
    if (!map.is_object())
        return;
    if (const auto it = map.find("latest_check"); it != map.end() && !it->is_null())
        latest_check = JsonRecord::text(*it, "latest_check");
    const auto list = map.find("items");
    if (list == map.end() || !list->is_array())
        return;
    const qint64 nowUs = Clock::now().usecSinceEpoch;
    QList<std::pair<std::optional<qint64>, NoticeItem>> kept;
    for (const Json& element : *list) {
        NoticeItem item;
        item.fromJson(element);
        const std::optional<qint64> expires = LatestCheckTime::parse(item.expire_time);
        // An expiry that does not parse never drops an item.
        if (expires && *expires < nowUs)
            continue;
        const std::optional<qint64> updated = LatestCheckTime::parse(item.update_time);
        // Whole days count: 30 days and 23 hours give 30 and the item stays, 31 days exactly and
        // it goes. An item dated ahead of the clock stays too.
        if (updated && (nowUs - *updated) / kUsPerDay >= kNoticeMaxAgeDays)
            continue;
        kept.append({updated, std::move(item)});
    }
    // Two unparsed times compare as equal, so the stable sort leaves those items in file order.
    std::stable_sort(kept.begin(), kept.end(), [](const auto& a, const auto& b) {
        if (a.first && b.first)
            return *a.first > *b.first;
        return a.first.has_value() && !b.first.has_value();
    });
    for (auto& entry : kept)
        items.append(std::move(entry.second));
}

Json Notice::toJson() const
{
    Json out = Json::object();
    out["latest_check"] = JsonRecord::fromText(latest_check);
    Json list = Json::array();
    for (const NoticeItem& item : items)
        list.push_back(item.toJson());
    out["items"] = std::move(list);
    return out;
}

// The texts are compared as they stand, so the same moment written with "T" counts as another
// notice. The pointer holds until the list changes.
NoticeItem* Notice::getByUpdateTime(const QString& updateTime)
{
    for (NoticeItem& item : items)
        if (item.update_time == updateTime)
            return &item;
    return nullptr;
}

// ---- fetching a list

QCoro::Task<ReturnResult<ZelvinNoticeItem>> ZelvinUtils::getNotice(QString url, bool onlyProxy)
{
    using Result = ReturnResult<ZelvinNoticeItem>;
    if (url.isEmpty())
        co_return Result::failure(QStringLiteral("url is empty"));
    const QString region = SettingManager::getConfig().region_code.toLower();
    HttpPortList ports{VPNService::getPortProxy()};
    if (!onlyProxy)
        ports = co_await VPNService::getPortsByPrefer(true);
    const ReturnResult<QString> reply =
        co_await RemoteCheck::getThroughPorts(url, ports, kNoticeFetchTimeout);
    if (reply.error)
        co_return Result::failure(reply.error->message);

    const NoticeAudience who{InstallReferrerUtils::getString(), region, AppUtils::getBuildinVersion()};
    QString fault;
    // A fault is logged but does not decide the result: an entry found despite it is still
    // returned.
    std::optional<ZelvinNoticeItem> found =
        RemoteLists::pickNotice(reply.data.value_or(QString()), who, Clock::now().usecSinceEpoch, &fault);
    if (!fault.isEmpty())
        Log::i(QStringLiteral("ZelvinUtils getNotice exception ") + fault);
    if (!found)
        co_return Result::failure(QStringLiteral("not found"));
    co_return Result::success(std::move(*found));
}

// ---- one source

QCoro::Task<> NoticeLoadAndCheck::load()
{
    if (path.isEmpty())
        co_return;
    // Stays empty when the file is missing, cannot be read or does not parse, so a load also
    // clears what the source held before.
    Notice loaded;
    QByteArray bytes;
    if (QFile::exists(path) && !FileUtils::readCapped(path, kMaxNoticeFileBytes, bytes)) {
        if (!bytes.isEmpty()) {
            if (const std::optional<Json> json = JsonUtils::parse(bytes)) {
                // A damaged file reads as no notices.
                if (JsonRecord::guard([&] { loaded.fromJson(*json); }))
                    loaded = Notice();
            }
        }
    }
    notice = std::move(loaded);
}

QCoro::Task<> NoticeLoadAndCheck::check()
{
    if (url.isEmpty() || gate_.checking())
        co_return;
    const bool onlyWhenConnected = SettingManager::getConfig().update_when_connected;
    const bool mayFetch = co_await RemoteCheck::mayFetchNow();
    if (!mayFetch)
        co_return;
    // The await above may have let another check of this source begin, or moved the source.
    if (url.isEmpty() || !gate_.isDue(notice.latest_check))
        co_return;
    // No await lies between isDue and begin, so two checks of this source cannot both pass.
    notice.latest_check = gate_.begin();
    const QString fetchedUrl = url;

    const ReturnResult<ZelvinNoticeItem> result =
        co_await ZelvinUtils::getNotice(fetchedUrl, onlyWhenConnected);
    if (result.error || !result.data) {
        gate_.finish(RemoteCheck::Outcome::failed);
        save();
        co_return;
    }
    const ZelvinNoticeItem& entry = *result.data;
    // An entry with neither content nor url has nothing to show, and a known update_time means the
    // notice is already stored.
    if ((entry.content.isEmpty() && entry.url.isEmpty()) || notice.getByUpdateTime(entry.update_time)) {
        gate_.finish(RemoteCheck::Outcome::unchanged, updateInterval);
        save();
        co_return;
    }
    if (url != fetchedUrl) {
        // The binding changed while the list was fetched: the entry belongs to another source.
        gate_.finish(RemoteCheck::Outcome::dropped);
        // No save here: resetISP has already set path and notice anew for the changed address.
        co_return;
    }
    NoticeItem item;
    item.isp_id = ispId;
    item.readed = false;
    item.update_time = entry.update_time;
    item.expire_time = entry.expire_time;
    item.content = entry.content;
    item.url = entry.url;
    // An ISP called "Net" turns "Hello" into "[Net]Hello"; a source without a name keeps the title
    // as it came.
    item.title =
        ispName.isEmpty() ? entry.title : QStringLiteral("[") + ispName + QStringLiteral("]") + entry.title;
    notice.items.prepend(std::move(item));
    save();
    // onUpdate is looked up when the delay ends, because resetISP may have cleared it meanwhile.
    RemoteCheck::later(std::chrono::milliseconds(300), [this] {
        if (onUpdate)
            onUpdate();
    });
    // Passing updateInterval here makes a changed ISP interval take effect; this outcome also
    // schedules the next check after it.
    gate_.finish(RemoteCheck::Outcome::fetched, updateInterval);
}

// Nothing in the body suspends, so check can call it without awaiting and the write is over when
// the call returns. An empty path, as with no ISP bound, writes nothing.
QCoro::Task<> NoticeLoadAndCheck::save()
{
    if (path.isEmpty())
        co_return;
    reportWriteFailure(FileUtils::writeJsonStore(path, notice.toJson()));
}

void NoticeLoadAndCheck::clear()
{
    notice = Notice();
}

void NoticeLoadAndCheck::installTriggers()
{
    gate_.installTriggers([this] { check(); }, std::nullopt);
}

void NoticeLoadAndCheck::resetForTest()
{
    url.clear();
    path.clear();
    ispId.clear();
    ispName.clear();
    updateInterval = kUpdateInterval;
    notice = Notice();
    onUpdate = nullptr;
    gate_.resetForTest();
}

// ---- the manager

QCoro::Task<> NoticeManager::init()
{
    started_ = true;
    NoticeLoadAndCheck& self = selfNotice();
    self.url = RemoteConfig::noticeUrl();
    self.path = PathUtils::noticeFilePath();
    self.onUpdate = &NoticeManager::_onCheckUpdate;
    // The stored latest_check must be in place before a check asks the gate, so loading comes
    // before the triggers.
    co_await self.load();
    co_await resetISP();
    // Both sources come on the same triggers; each keeps its own gate and busy flag.
    self.installTriggers();
    // Installed even with no ISP bound: check returns at once while url is empty, and a later
    // binding needs no new triggers.
    ispNotice().installTriggers();
    RemoteCheck::later(RemoteCheck::kTriggerDelay, &checkBothSources);
}

QCoro::Task<> NoticeManager::resetISP()
{
    NoticeLoadAndCheck& isp = ispNotice();
    const RemoteISPConfig& config = RemoteISPConfigManager::getConfig();
    // Without a binding the source goes silent: an empty url stops its checks, an empty path its
    // loads and saves.
    if (config.pid.isEmpty()) {
        isp.url.clear();
        isp.path.clear();
        isp.onUpdate = nullptr;
        isp.ispId.clear();
        isp.ispName.clear();
        isp.clear();
        co_return;
    }
    isp.url = config.notice;
    isp.path = PathUtils::ispNoticeFilePath();
    isp.onUpdate = &NoticeManager::_onCheckUpdate;
    isp.ispId = config.pid;
    isp.ispName = config.name;
    // 180 minutes become 10800 s. The gate itself keeps its length until a fetched or unchanged
    // check passes this on.
    isp.updateInterval = std::chrono::minutes(config.notice_update_interval);
    co_await isp.load();
}

QList<Notice*> NoticeManager::getNotices()
{
    QList<Notice*> out{&selfNotice().notice};
    if (ispBound())
        out.append(&ispNotice().notice);
    return out;
}

NoticeItem* NoticeManager::firstUnread()
{
    for (Notice* notice : getNotices())
        for (NoticeItem& item : notice->items)
            if (!item.readed)
                return &item;
    return nullptr;
}

// Both keys are compared, since two sources may use the same update_time.
NoticeItem* NoticeManager::find(const QString& ispId, const QString& updateTime)
{
    for (Notice* notice : getNotices())
        for (NoticeItem& item : notice->items)
            if (item.isp_id == ispId && item.update_time == updateTime)
                return &item;
    return nullptr;
}

// The item must be the stored one, not a copy, since save writes the sources' own lists.
void NoticeManager::markRead(NoticeItem& item)
{
    item.readed = true;
    save();
}

QCoro::Task<> NoticeManager::save()
{
    co_await selfNotice().save();
    if (ispBound())
        co_await ispNotice().save();
}

EventRegistry<>& NoticeManager::onEventCheck()
{
    static EventRegistry<> registry;
    return registry;
}

NoticeLoadAndCheck& NoticeManager::selfSource()
{
    return selfNotice();
}

NoticeLoadAndCheck& NoticeManager::ispSource()
{
    return ispNotice();
}

// This delay adds to the 300 ms that check waits before onUpdate, so listeners hear about 600 ms
// after the store.
void NoticeManager::_onCheckUpdate()
{
    RemoteCheck::later(std::chrono::milliseconds(300), [] { onEventCheck().fire(); });
}

// Delays already running are not cancelled here; RemoteCheck::resetTimersForTest does that.
void NoticeManager::resetForTest()
{
    started_ = false;
    selfNotice().resetForTest();
    ispNotice().resetForTest();
    onEventCheck().clear();
}

#include "online/remote_lists.h"

#include <nlohmann/json.hpp>

#include "foundation/app_platform.h"
#include "foundation/json_record.h"
#include "online/latest_check_time.h"

namespace {

using namespace JsonRecord;

const auto kZelvinNoticeItemFields = table<ZelvinNoticeItem>(
    field("platform", &ZelvinNoticeItem::platform), field("channel", &ZelvinNoticeItem::channel),
    field("update_time", &ZelvinNoticeItem::update_time),
    field("expire_time", &ZelvinNoticeItem::expire_time), field("title", &ZelvinNoticeItem::title),
    field("content", &ZelvinNoticeItem::content), field("url", &ZelvinNoticeItem::url),
    field("version_regex", &ZelvinNoticeItem::version_regex),
    field("region_code", &ZelvinNoticeItem::region_code));

const auto kAutoupdateItemFields = table<AutoupdateItem>(
    field("platform", &AutoupdateItem::platform), field("channels", &AutoupdateItem::channels),
    field("abis", &AutoupdateItem::abis), field("version", &AutoupdateItem::version),
    field("url", &AutoupdateItem::url), field("sha256", &AutoupdateItem::sha256),
    field("version_channel", &AutoupdateItem::version_channel));

// Parts split at "," without trimming: "a, b" does not hold "b".
bool listHolds(const QString& list, const QString& value)
{
    const QStringList parts = list.split(QLatin1Char(','));
    return parts.contains(QStringLiteral("*")) || parts.contains(value);
}

// The array of a list document; none for an empty body or anything else.
std::optional<Json> listOf(const QString& body)
{
    if (body.isEmpty())
        return std::nullopt;
    std::optional<Json> json = JsonUtils::parse(body);
    if (!json || !json->is_array())
        return std::nullopt;
    return json;
}

// An element that is no object reads as an entry with every key absent.
const Json& entryMap(const Json& element)
{
    static const Json none;
    return element.is_object() ? element : none;
}

}  // namespace

void ZelvinNoticeItem::fromJson(const Json& map)
{
    JsonRecord::read(map, *this, kZelvinNoticeItemFields);
    region_code = region_code.toLower();
}

void AutoupdateItem::fromJson(const Json& map)
{
    JsonRecord::read(map, *this, kAutoupdateItemFields);
}

bool RemoteLists::noticeApplies(const ZelvinNoticeItem& entry, const NoticeAudience& who, qint64 nowUs)
{
    if (entry.platform != QLatin1String("windows"))
        return false;
    if (!listHolds(entry.channel, who.installChannel))
        return false;
    if (!entry.region_code.isEmpty() && !listHolds(entry.region_code, who.region))
        return false;
    if (!entry.version_regex.isEmpty() && !listHolds(entry.version_regex, who.version))
        return false;
    if (!entry.expire_time.isEmpty()) {
        const std::optional<qint64> expires = LatestCheckTime::parse(entry.expire_time);
        if (!expires || *expires < nowUs)
            return false;
    }
    return true;
}

std::optional<ZelvinNoticeItem> RemoteLists::pickNotice(const QString& body, const NoticeAudience& who,
                                                        qint64 nowUs, QString* fault)
{
    const std::optional<Json> list = listOf(body);
    if (!list)
        return std::nullopt;
    std::optional<ZelvinNoticeItem> found;
    const std::optional<QString> typeFault = JsonRecord::guard([&] {
        for (const Json& element : *list) {
            ZelvinNoticeItem entry;
            entry.fromJson(entryMap(element));
            if (noticeApplies(entry, who, nowUs)) {
                found = std::move(entry);
                return;
            }
        }
    });
    if (typeFault && fault)
        *fault = *typeFault;
    return found;
}

QList<AutoupdateItem> RemoteLists::readAutoupdate(const QString& body, QString* fault)
{
    QList<AutoupdateItem> items;
    const std::optional<Json> list = listOf(body);
    if (!list)
        return items;
    const std::optional<QString> typeFault = JsonRecord::guard([&] {
        for (const Json& element : *list) {
            AutoupdateItem item;
            item.fromJson(entryMap(element));
            if (item.platform == AppPlatform::kName)
                items.append(std::move(item));
        }
    });
    if (typeFault && fault)
        *fault = *typeFault;
    return items;
}

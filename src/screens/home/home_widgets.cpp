/*
 * Keeps one fixed table of home cards, and every id list, name, icon, span and default layout is
 * derived from it. To fill the screen, the saved layout is reduced to the ids usable on this
 * platform, and each id is then turned into a grid item by the builder its table row names, using
 * the option record the home screen supplied. A card without a record is left out. The same id
 * lists also travel to and from a JSON layout file. Apart from the table and a fixed lookup map
 * nothing is stored here, so each call reflects the current settings and options.
 */
#include "screens/home/home_widgets.h"

#include <QFile>
#include <QFileInfo>
#include <QSet>
#include <cmath>
#include <nlohmann/json.hpp>

#include "foundation/app_platform.h"
#include "foundation/conversions.h"
#include "foundation/file_utils.h"
#include "foundation/json_utils.h"
#include "i18n/translations.h"
#include "screens/home/home_cards.h"
#include "screens/home/home_live_cards.h"
#include "screens/home/home_widget_options.h"
#include "stores/setting_manager.h"
#include "ui/common_card.h"
#include "ui/themes.h"

namespace {

using TextOf = QString (*)(const Translations&);

// Chooses the builder and the record type in createWidget. Several ids share a kind, so
// createWidget tells them apart by id afterwards; a new row may need a branch there as well.
enum class HomeCardKind { card0, card1, card2, profileTraffic, outboundMode, switchCard };

// One row of the registry. The id is also what saved layouts and layout files contain, so renaming
// one makes existing layouts silently lose that card in shownIds.
struct HomeWidgetEntry {
    const char* id;
    // A function rather than a string, so the name is taken from the translations passed at the
    // time of the call and follows a language change.
    TextOf name;
    // Since a row may have no icon, getWidgetIconById answers the same for such a card as for an
    // unknown id.
    std::optional<Icon> icon;
    // In grid units, 4 or 8 in this table. gridUnits never returns less than 8, so the widest card
    // still fits on a row.
    int span;
    // Counts only when a layout is empty, and a card must also pass `supported` to enter the
    // default set.
    bool byDefault;
    bool (*supported)();
    HomeCardKind kind;
};

// Gives rows without a platform limit a real function, so callers can call `supported` without
// testing for null.
bool homeEverywhere()
{
    return true;
}

// The order of this table is the order of the add sheet and of the default layout.
const HomeWidgetEntry kHomeWidgets[] = {
    {"run_time_info", [](const Translations& t) { return t.meta.runDuration(); }, Icon::clock, 4, true,
     homeEverywhere, HomeCardKind::card1},
    {"connections_info", [](const Translations& t) { return t.meta.connect(); }, Icon::monitor, 4, true,
     homeEverywhere, HomeCardKind::card1},
    {"outlet_ip_by_current_selected_info",
     [](const Translations& t) { return t.meta.outletIpByCurrentSelected(); }, Icon::locationPin, 4, false,
     homeEverywhere, HomeCardKind::card1},
    {"traffic_total_info", [](const Translations& t) { return t.meta.trafficTotal(); }, Icon::dataSaverOff, 4,
     true, homeEverywhere, HomeCardKind::card2},
    {"traffic_proxy_info", [](const Translations& t) { return t.meta.trafficProxy(); }, Icon::dataSaverOff, 4,
     false, homeEverywhere, HomeCardKind::card2},
    {"traffic_speed_info", [](const Translations& t) { return t.meta.netSpeed(); }, Icon::speed, 4, true,
     homeEverywhere, HomeCardKind::card2},
    {"memory_info", [](const Translations& t) { return t.meta.memory(); }, Icon::memory, 4, false,
     homeEverywhere, HomeCardKind::card1},
    {"profile_sub_traffic_info", [](const Translations& t) { return t.meta.currentProfile(); }, Icon::listAlt,
     8, true, homeEverywhere, HomeCardKind::profileTraffic},
    {"outbound_mode", [](const Translations& t) { return t.meta.outboundMode(); }, std::nullopt, 8, true,
     homeEverywhere, HomeCardKind::outboundMode},
    {"tun", [](const Translations&) { return QStringLiteral("TUN"); }, Icon::stackedLineChart, 4, false,
     homeEverywhere, HomeCardKind::switchCard},
    {"system_proxy", [](const Translations& t) { return t.meta.systemProxy(); }, Icon::shuffle, 4, true,
     SystemProxyCard::supportedCurrentPlatfrom, HomeCardKind::switchCard},
    {"my_profiles", [](const Translations& t) { return t.meta.myProfiles(); }, Icon::listAlt, 4, true,
     homeEverywhere, HomeCardKind::card0},
    {"add_profile", [](const Translations& t) { return t.meta.addProfile(); }, Icon::add, 4, true,
     homeEverywhere, HomeCardKind::card0},
    {"perapp", [](const Translations& t) { return t.PerAppAndroidScreen.title(); }, Icon::mergeType, 4, true,
     PerAppCard::supportedCurrentPlatfrom, HomeCardKind::card0},
    {"dns", [](const Translations&) { return QStringLiteral("DNS"); }, Icon::dns, 4, true, homeEverywhere,
     HomeCardKind::card0},
    {"diversion", [](const Translations& t) { return t.meta.diversion(); }, Icon::altRoute, 4, true,
     homeEverywhere, HomeCardKind::card0},
    {"diversion_rules", [](const Translations& t) { return t.meta.diversionRules(); }, Icon::altRoute, 4,
     true, homeEverywhere, HomeCardKind::card0},
    {"net_check", [](const Translations& t) { return t.NetCheckScreen.title(); }, Icon::networkCheck, 4, true,
     homeEverywhere, HomeCardKind::card0},
    {"speed_test", [](const Translations& t) { return t.SettingsScreen.speedTest(); }, Icon::speed, 4, true,
     homeEverywhere, HomeCardKind::card0},
    {"my_link", [](const Translations& t) { return t.SettingsScreen.myLink(); }, Icon::link, 4, false,
     homeEverywhere, HomeCardKind::card0},
    {"apple_tv", [](const Translations&) { return QStringLiteral("Apple TV"); }, Icon::liveTv, 4, true,
     AppleTVCard::supportedCurrentPlatfrom, HomeCardKind::card0},
    {"html_board", [](const Translations& t) { return t.SettingsScreen.htmlBoard(); }, Icon::dashboard, 4,
     false, homeEverywhere, HomeCardKind::card0},
    {"net_share", [](const Translations& t) { return t.SettingsScreen.networkShare(); }, Icon::castConnected,
     4, false, homeEverywhere, HomeCardKind::card0},
    {"statistics", [](const Translations& t) { return t.meta.statisticsAndAnalysis(); }, Icon::showChart, 4,
     true, homeEverywhere, HomeCardKind::card0},
    {"backupandsync", [](const Translations& t) { return t.meta.backupAndSync(); }, Icon::cloudSync, 4, true,
     homeEverywhere, HomeCardKind::card0},
};

// Linear search with exact comparison. The first match wins, so ids must stay unique in the table.
// The pointer refers to static data and stays valid; null means the id is unknown, whatever the
// platform.
const HomeWidgetEntry* homeWidgetEntry(const QString& id)
{
    for (const HomeWidgetEntry& entry : kHomeWidgets)
        if (id == QLatin1String(entry.id))
            return &entry;
    return nullptr;
}

// True when the running platform's name equals one of the given names exactly.
bool platformIn(std::initializer_list<QLatin1String> platforms)
{
    for (QLatin1String platform : platforms)
        if (AppPlatform::kName == platform)
            return true;
    return false;
}

// The record of a card id, none when the home screen gave none.
template <typename Record>
const Record* recordOf(const std::optional<Record>& record)
{
    // The pointer leads into the caller's optional, so it holds only while that options object
    // lives and the record is not reset.
    return record ? &*record : nullptr;
}

// Finds the record of a card0 id. An id missing from the map and a record the home screen left
// absent both give null, and createWidget then builds nothing.
const HomeWidgetCard0Options* shortcutRecord(const QString& id, const HomeWidgetOptions& o)
{
    // Holds pointers to members, not to records, so a single static map serves whichever options
    // object is passed in. Every card0 row of kHomeWidgets needs an entry here; without one its
    // card is never built.
    static const QHash<QString, std::optional<HomeWidgetCard0Options> HomeWidgetOptions::*> records{
        {QStringLiteral("my_profiles"), &HomeWidgetOptions::myProfiles},
        {QStringLiteral("add_profile"), &HomeWidgetOptions::addProfile},
        {QStringLiteral("perapp"), &HomeWidgetOptions::perapp},
        {QStringLiteral("dns"), &HomeWidgetOptions::dns},
        {QStringLiteral("diversion"), &HomeWidgetOptions::diversion},
        {QStringLiteral("diversion_rules"), &HomeWidgetOptions::diversionRules},
        {QStringLiteral("net_check"), &HomeWidgetOptions::netCheck},
        {QStringLiteral("speed_test"), &HomeWidgetOptions::speedtest},
        {QStringLiteral("my_link"), &HomeWidgetOptions::myLink},
        {QStringLiteral("apple_tv"), &HomeWidgetOptions::appleTv},
        {QStringLiteral("html_board"), &HomeWidgetOptions::htmlBoard},
        {QStringLiteral("net_share"), &HomeWidgetOptions::netshare},
        {QStringLiteral("statistics"), &HomeWidgetOptions::statistics},
        {QStringLiteral("backupandsync"), &HomeWidgetOptions::backupAndSync},
    };
    const auto it = records.constFind(id);
    return it == records.constEnd() ? nullptr : recordOf(o.*(*it));
}

}  // namespace

// Limits the system proxy switch to desktop systems; the TUN switch of the same kind has no such
// limit.
bool SystemProxyCard::supportedCurrentPlatfrom()
{
    return platformIn({QLatin1String("windows"), QLatin1String("macos"), QLatin1String("linux")});
}

bool PerAppCard::supportedCurrentPlatfrom()
{
    return platformIn({QLatin1String("android")});
}

bool AppleTVCard::supportedCurrentPlatfrom()
{
    return platformIn({QLatin1String("ios"), QLatin1String("android")});
}

void WidgetImportExport::fromJson(const Json* map)
{
    if (!map)
        return;
    // Cleared before the shape is checked, so a bad document does not leave old ids behind: a
    // record holding "dns" that reads an array or an object without "widgets" ends up empty.
    widgets.clear();
    if (!map->is_object())
        return;
    const auto it = map->find("widgets");
    if (it == map->end())
        return;
    widgets = ConvertUtils::getListStringFromDynamic(*it, false, QStringList()).value_or(QStringList());
}

Json WidgetImportExport::toJson() const
{
    // Created explicitly as an array because a default Json value is null; an empty layout is thus
    // written as [] and not as null.
    Json list = Json::array();
    for (const QString& id : widgets)
        list.push_back(JsonUtils::toStd(id));
    Json map = Json::object();
    map["widgets"] = std::move(list);
    return map;
}

// Table order, without regard to `byDefault`, so optional cards are listed too.
QStringList HomeWidgets::getAllWidgetIds()
{
    QStringList ids;
    for (const HomeWidgetEntry& entry : kHomeWidgets)
        if (entry.supported())
            ids << QLatin1String(entry.id);
    return ids;
}

// Both conditions must hold. On Windows, for example, system_proxy is in the set, while perapp and
// apple_tv are left out although they are marked as default.
QStringList HomeWidgets::getDefaultWidgetIds()
{
    QStringList ids;
    for (const HomeWidgetEntry& entry : kHomeWidgets)
        if (entry.byDefault && entry.supported())
            ids << QLatin1String(entry.id);
    return ids;
}

// Does not ask whether the platform supports the card, so an id from a layout made elsewhere still
// gets its name.
QString HomeWidgets::getWidgetNameById(const QString& id, const Translations& texts)
{
    const HomeWidgetEntry* entry = homeWidgetEntry(id);
    return entry ? entry->name(texts) : QString();
}

std::optional<Icon> HomeWidgets::getWidgetIconById(const QString& id)
{
    const HomeWidgetEntry* entry = homeWidgetEntry(id);
    return entry ? entry->icon : std::nullopt;
}

int HomeWidgets::getWidgetSpanById(const QString& id)
{
    const HomeWidgetEntry* entry = homeWidgetEntry(id);
    return entry ? entry->span : 0;
}

std::optional<HomeGridItem> HomeWidgets::createWidget(const QString& id, HomeWidgetOptions& options,
                                                      QWidget* parent)
{
    const HomeWidgetEntry* entry = homeWidgetEntry(id);
    // Checked again here although shownIds already filters, because this method can be called
    // directly with any id.
    if (!entry || !entry->supported())
        return std::nullopt;
    // Stays null in every branch whose record is absent; the test after the switch turns that into
    // "no card".
    CommonCard* card = nullptr;
    switch (entry->kind) {
        case HomeCardKind::card0:
            if (const HomeWidgetCard0Options* record = shortcutRecord(id, options))
                card = HomeCards::textCard0(id, *record, parent);
            break;
        case HomeCardKind::card1: {
            // The last branch takes whatever id is left, so a new card1 row without its own test
            // would show the outlet IP record. Only that record can be absent; the other three are
            // plain members.
            const HomeWidgetCard1Options* record = id == QLatin1String("run_time_info") ? &options.runTimeInfo
                                                   : id == QLatin1String("memory_info") ? &options.memoryInfo
                                                   : id == QLatin1String("connections_info")
                                                       ? &options.connectionsInfo
                                                       : recordOf(options.outletIpByCurrentSelectedInfo);
            if (record)
                card = HomeCards::textCard1(id, *record, parent);
            break;
        }
        case HomeCardKind::card2: {
            // These three records always exist, so no null test is needed. Ids not named here fall
            // through to the speed record.
            const HomeWidgetCard2Options& record =
                id == QLatin1String("traffic_total_info")   ? options.trafficTotalInfo
                : id == QLatin1String("traffic_proxy_info") ? options.trafficProxyInfo
                                                            : options.trafficSpeedInfo;
            card = HomeCards::textCard2Line(id, record, parent);
            break;
        }
        case HomeCardKind::profileTraffic:
            if (options.profileSubTraffic) {
                // The content comes first because the height of the shell depends on its row
                // count. The tap callback keeps a bare pointer to it, so the content must live as
                // long as the shell can be tapped.
                auto* content = new ProfileSubTrafficInfoCard(*options.profileSubTraffic, parent);
                card = HomeCards::shell(
                    id, content, getWidgetHeight(content->rows()), [content] { content->onPress(); }, {},
                    true, parent);
            }
            break;
        case HomeCardKind::outboundMode:
            // The record has only a change callback, so the shell gets no tap action; the choice
            // of mode is handled by the content.
            if (options.outboundMode)
                card = HomeCards::shell(id, new OutboundModeCard(*options.outboundMode, parent),
                                        getWidgetHeight(0.72), {}, {}, false, parent);
            break;
        case HomeCardKind::switchCard: {
            const bool tun = id == QLatin1String("tun");
            // Both optionals have the same type, so the reference binds to the original record and
            // nothing is copied.
            const auto& record = tun ? options.tun : options.systemProxy;
            if (!record)
                break;
            // The cast gives both branches the common type QWidget*; the conditional cannot join
            // two different card classes by itself.
            QWidget* content = tun ? static_cast<QWidget*>(new TunCard(*record, parent))
                                   : new SystemProxySwitchCard(*record, parent);
            card = HomeCards::shell(id, content, getWidgetHeight(1), record->onTap, {}, true, parent);
            break;
        }
    }
    if (!card)
        return std::nullopt;
    // The span comes from the table, so it agrees with getWidgetSpanById.
    return HomeGridItem{card, entry->span, id};
}

// Keeps the first occurrence of each known, supported id. With "dns, tun, dns, foo" the result is
// "dns, tun".
QStringList HomeWidgets::shownIds(const QStringList& layout)
{
    // Only a truly empty layout falls back to the default set; one that holds nothing but unknown
    // ids shows no cards. The reference is bound to a temporary whose life it extends, so it stays
    // valid through the loop.
    const QStringList& ids = layout.isEmpty() ? getDefaultWidgetIds() : layout;
    QStringList shown;
    QSet<QString> seen;
    for (const QString& id : ids) {
        const HomeWidgetEntry* entry = homeWidgetEntry(id);
        if (!entry || !entry->supported() || seen.contains(id))
            continue;
        seen.insert(id);
        shown << id;
    }
    return shown;
}

QList<HomeGridItem> HomeWidgets::getWidgets(HomeWidgetOptions& options, QWidget* parent)
{
    QList<HomeGridItem> items;
    // The layout is read from the settings on each call. The result can be shorter than shownIds,
    // since a card without a record is skipped and leaves no gap.
    for (const QString& id : shownIds(SettingManager::getConfig().ui_screen.widgets))
        if (std::optional<HomeGridItem> item = createWidget(id, options, parent))
            items << *item;
    return items;
}

int HomeWidgets::gridUnits(double width)
{
    // Takes 50 pixels off, then counts 4 units for each started 320 pixels, with 8 as the minimum.
    // A width of 690 gives 640 / 320 = 2, so 8 units; 1000 gives 2.97, rounded up to 3, so 12; 360
    // gives 4, raised to 8.
    return std::max(8, 4 * int(std::ceil((width - 50) / 320)));
}

ReturnResult<WidgetImportExport> HomeWidgets::getWidgetsFromFile(const QString& path)
{
    // False for a directory as well, which is therefore reported as not existing.
    if (!QFileInfo(path).isFile())
        return ReturnResult<WidgetImportExport>::failure(path + QStringLiteral(" not exists"));
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return ReturnResult<WidgetImportExport>::failure(
            FileUtils::ioErrorText(QStringLiteral("open"), file));
    const QByteArray bytes = file.readAll();
    // readAll returns whatever it got even when reading fails, so the error is tested before the
    // empty check; otherwise a failed read could be reported as an empty file.
    if (file.error() != QFileDevice::NoError)
        return ReturnResult<WidgetImportExport>::failure(
            FileUtils::ioErrorText(QStringLiteral("read"), file));
    if (bytes.isEmpty())
        return ReturnResult<WidgetImportExport>::failure(path + QStringLiteral(" content is empty"));
    const std::optional<QString> text = FileUtils::decodeUtf8Strict(bytes);
    if (!text)
        return ReturnResult<WidgetImportExport>::failure(path + QStringLiteral(" is not UTF-8 text"));
    QString error;
    const std::optional<Json> json = JsonUtils::parse(*text, &error);
    if (!json)
        return ReturnResult<WidgetImportExport>::failure(error);
    // A file holding just null is accepted and gives an empty record, as does {}. An array, number
    // or string is refused here, before fromJson could quietly turn it into an empty layout.
    if (!json->is_object() && !json->is_null())
        return ReturnResult<WidgetImportExport>::failure(QStringLiteral("the file holds no JSON object"));
    // Ids are not checked against the registry at this point; unknown ones stay in the record
    // until shownIds drops them.
    WidgetImportExport record;
    record.fromJson(json->is_null() ? nullptr : &*json);
    return ReturnResult<WidgetImportExport>::success(std::move(record));
}

std::optional<QString> HomeWidgets::writeWidgetsFile(const QString& path, const QStringList& ids)
{
    // The ids are written as given, so cards of other platforms and repeated ids survive an
    // export.
    const WidgetImportExport record{ids};
    return FileUtils::writeBytes(path, JsonUtils::dump(record.toJson(), 2));
}

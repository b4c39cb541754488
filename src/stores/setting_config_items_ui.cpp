/*
 * Maps the interface, developer, statistics, backup, WebDAV and WARP settings to and from JSON.
 * Each class has one table pairing JSON keys with members, and both directions go through it. The
 * JSON_RECORD macros define the member functions over that table, while the screen and statistics
 * sections have a hand-written fromJson that corrects values after the table read. Custom readers
 * in the tables replace unusable values as they come in. A member without a table entry, such as
 * imageCacheReady, lives in memory only.
 */
#include "stores/setting_config_items_ui.h"

#include "foundation/json_record.h"

using namespace JsonRecord;

// ---- ui

namespace {

using UI = SettingConfigItemUI;

// Earlier versions called the dark theme "black"; any other text is the light one.
void readTheme(const Json* v, const char* key, UI& ui)
{
    // A missing key gives an empty text, which falls through to light, so a read without the key
    // resets the theme instead of keeping the old one.
    const QString stored = v ? text(*v, key) : QString();
    if (stored == QLatin1String("black") || stored == QLatin1String("dark"))
        ui.theme = QStringLiteral("dark");
    else if (stored == QLatin1String("system"))
        ui.theme = stored;
    else
        ui.theme = QStringLiteral("light");
}

// The theme has a reader of its own but is written as the member stands, so a file holding "black"
// is saved back as "dark".
const auto kUIFields = table<UI>(
    custom<UI>("theme", readTheme, writeValue<&UI::theme>), kept("auto_orientation", &UI::auto_orientation),
    kept("hide_dock_icon", &UI::hide_dock_icon), kept("exclude_from_recent", &UI::exclude_from_recent),
    kept("wake_lock", &UI::wake_lock), kept("hide_vpn", &UI::hide_vpn),
    kept("disable_font_scaler", &UI::disable_font_scaler), kept("hide_after_launch", &UI::hide_after_launch),
    kept("net_check_domain", &UI::net_check_domain),
    kept("diversion_rule_detect_domain", &UI::diversion_rule_detect_domain), kept("tv_mode", &UI::tv_mode));

}  // namespace

JSON_RECORD_MEMBERS(SettingConfigItemUI, kUIFields)

// ---- ui_screen

const QList<int>& SettingConfigItemUIScreen::widgetsAlphaInt()
{
    // Must stay in ascending order: getWidgetAlpha takes the last step that is not above the value
    // and starts from the first.
    static const QList<int> values{0, 20, 50, 100, 255};
    return values;
}

int SettingConfigItemUIScreen::getWidgetAlpha() const
{
    // The cards are opaque unless both a type and an image, remote or local, are set. The stored
    // widgets_alpha is not touched and counts again once there is a background.
    if (background_image_type.isEmpty() || (background_image.isEmpty() && background_image_local.isEmpty()))
        return 255;
    const QList<int>& steps = widgetsAlphaInt();
    if (steps.contains(widgets_alpha))
        return widgets_alpha;
    // Without this test -5 would lie below every step and end as the first one, 0, which is fully
    // transparent instead of opaque.
    if (widgets_alpha < 0 || widgets_alpha > 255)
        return 255;
    // Snaps downwards: 99 passes 0 and 20 and ends at 50, and 254 gives 100, not 255.
    int snapped = steps.front();
    for (int step : steps)
        if (step <= widgets_alpha)
            snapped = step;
    return snapped;
}

QString SettingConfigItemUIScreen::getMyLink() const
{
    // The dots come on top of the limit, so a link of 31 characters becomes 33. The result is for
    // display; my_link keeps the full text.
    if (my_link.size() <= 30)
        return my_link;
    return my_link.left(30) + QStringLiteral("...");
}

namespace {

using Screen = SettingConfigItemUIScreen;

// Shared by the table and fromJson, which tests whether the key is missing; both must use the same
// name, or the rule for older files would run on the wrong condition.
constexpr const char* kBackgroundImageType = "background_image_type";

// An opacity of another type is replaced, not a fault.
void readAlpha(const Json* v, const char*, Screen& screen)
{
    // A missing key, 50.0, the text "50" and 300 all give 255; -1 sends a wrong type through the
    // same range test. A value between the steps, such as 99, is kept here and snapped later by
    // getWidgetAlpha.
    const bool valid = v && v->is_number_integer();
    const qint64 alpha = valid ? wholeNumber(*v, nullptr) : -1;
    screen.widgets_alpha = alpha >= 0 && alpha <= 255 ? int(alpha) : 255;
}

// Only the known image sources are taken; another text leaves the type as it was.
void readImageType(const Json* v, const char* key, Screen& screen)
{
    // A missing type is left to fromJson, which derives it from the image address once the whole
    // table has been read.
    if (!v)
        return;
    const QString type = text(*v, key);
    // Empty text is accepted too, so that a saved "no background" can clear a type set before.
    if (type == QLatin1String("local") || type == QLatin1String("remote") || type.isEmpty())
        screen.background_image_type = type;
}

const auto kScreenFields = table<Screen>(
    uniqueTextsField<&Screen::widgets>("widgets"),
    custom<Screen>("widgets_alpha", readAlpha, writeValue<&Screen::widgets_alpha>),
    kept("hide_invalid_server_my_profiles", &Screen::hide_invalid_server_my_profiles),
    kept("hide_invalid_server_select_server", &Screen::hide_invalid_server_select_server),
    earlierKey("hide_invalid_server_routing_group_strategy",
               field("hide_invalid_server_diversion_rules", &Screen::hide_invalid_server_diversion_rules)),
    kept("sort_server_my_profiles", &Screen::sort_server_my_profiles),
    kept("sort_server_select_server", &Screen::sort_server_select_server),
    kept("sort_server_diversion_rules", &Screen::sort_server_diversion_rules),
    kept("select_server_hide_recommand", &Screen::select_server_hide_recommand),
    kept("select_server_hide_recent", &Screen::select_server_hide_recent),
    kept("select_server_hide_fav", &Screen::select_server_hide_fav),
    kept("hide_unused_diversion_group", &Screen::hide_unused_diversion_group),
    kept("my_link", &Screen::my_link),
    custom<Screen>(kBackgroundImageType, readImageType, writeValue<&Screen::background_image_type>),
    kept("background_image", &Screen::background_image),
    kept("background_image_local", &Screen::background_image_local));

}  // namespace

void SettingConfigItemUIScreen::fromJson(const Json& map)
{
    // Has to come first, because the fallback below looks at background_image, which this read
    // fills. An address without a type key gives "remote"; a type present as "" stays empty even
    // beside an address.
    read(map, *this, kScreenFields);
    // Before the type existed, a set image address meant a remote image.
    if (!find(map, kBackgroundImageType))
        background_image_type = background_image.isEmpty() ? QString() : QStringLiteral("remote");
}

// Generates only the writing half, since fromJson is defined by hand above; JSON_RECORD_MEMBERS
// would define it a second time.
JSON_RECORD_WRITE(SettingConfigItemUIScreen, kScreenFields)

// ---- dev

namespace {

using Dev = SettingConfigItemDev;

// devMode has no entry here, so it is neither saved nor restored and is off again in a new run.
const auto kDevFields = table<Dev>(
    kept("enable_debug_log", &Dev::enable_debug_log), wholeNumberField<&Dev::pprof_port>("pprof_port"),
    kept("allow_remote_access_pprof", &Dev::allow_remote_access_pprof),
    kept("allow_remote_access_htmlboard", &Dev::allow_remote_access_htmlboard));

}  // namespace

JSON_RECORD_MEMBERS(SettingConfigItemDev, kDevFields)

// ---- statistics

namespace {

using Statistics = SettingConfigItemStatistics;

const auto kStatisticsFields = table<Statistics>(kept("enable", &Statistics::enable),
                                                 kept("data_desensitize", &Statistics::data_desensitize),
                                                 wholeNumberField<&Statistics::cache_days>("cache_days"));

}  // namespace

void SettingConfigItemStatistics::fromJson(const Json& map)
{
    read(map, *this, kStatisticsFields);
    // Bounds whatever the read left: 0 becomes 1, 90 becomes 30, and the default 7 passes
    // unchanged.
    cache_days = qBound(1, cache_days, 30);
}

JSON_RECORD_WRITE(SettingConfigItemStatistics, kStatisticsFields)

// ---- auto_backup

namespace {

using Autobackup = SettingConfigItemAutobackup;

const auto kAutobackupFields = table<Autobackup>(kept("add_profile", &Autobackup::add_profile),
                                                 kept("remove_profile", &Autobackup::remove_profile));

}  // namespace

JSON_RECORD_MEMBERS(SettingConfigItemAutobackup, kAutobackupFields)

// ---- webdav

namespace {

using WebDav = SettingConfigItemWebDev;

// The password passes through this table, but SettingManager erases it from the JSON before the
// file is written and keeps it in the secure store. It finds the entry by the key "password", so
// renaming it here alone would leave the clear text in the file.
const auto kWebDavFields = table<WebDav>(field("url", &WebDav::url), field("user", &WebDav::user),
                                         field("password", &WebDav::password));

}  // namespace

JSON_RECORD_MEMBERS(SettingConfigItemWebDev, kWebDavFields)

// ---- warp

namespace {

using Warp = SettingConfigItemUICloudflareWarp;

// The account member is left out on purpose: an entry for it would put the device's token and
// private key into the settings file.
const auto kWarpFields = table<Warp>(field("license", &Warp::license));

}  // namespace

JSON_RECORD_MEMBERS(SettingConfigItemUICloudflareWarp, kWarpFields)

namespace {

using WarpAccountRecord = WarpAccount;

// The entries follow the member order of WarpAccount, which its toJson promises. A new member
// needs an entry here too, or it is silently neither read nor written.
const auto kWarpAccountFields = table<WarpAccountRecord>(
    field("account_type", &WarpAccountRecord::account_type), field("role", &WarpAccountRecord::role),
    field("referral_renewal_countdown", &WarpAccountRecord::referral_renewal_countdown),
    field("usage", &WarpAccountRecord::usage), field("warp_plus", &WarpAccountRecord::warp_plus),
    field("referral_count", &WarpAccountRecord::referral_count),
    field("license", &WarpAccountRecord::license), field("quota", &WarpAccountRecord::quota),
    field("premium_data", &WarpAccountRecord::premium_data), field("id", &WarpAccountRecord::id),
    field("updated", &WarpAccountRecord::updated), field("install_id", &WarpAccountRecord::install_id),
    field("device_id", &WarpAccountRecord::device_id), field("token", &WarpAccountRecord::token),
    field("private_key", &WarpAccountRecord::private_key),
    field("public_key", &WarpAccountRecord::public_key));

}  // namespace

JSON_RECORD_MEMBERS(WarpAccount, kWarpAccountFields)

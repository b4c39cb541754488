/*
 * Builds the rows of five option pages and opens each page as a route. An opener gives GroupScreen
 * a builder that reads the present setting and returns groups of rows, which optionGroups wraps
 * into the task the screen takes. Most rows are bound to a setting field through SettingRows,
 * while numbers typed in a dialog are staged only after an answer came back. Switch states and
 * shown numbers are read while a builder runs, so a row shows a change only once it is built
 * again. The latency page alone takes a redraw from its caller and hands it on to its rows.
 */
#include <QRegularExpression>
#include <limits>
#include <memory>

#include "i18n/translations.h"
#include "screens/settings/settings_pages.h"
#include "screens/settings/settings_routes.h"
#include "settings_kit/group_screen.h"
#include "ui/dialog_utils.h"
#include "ui/navigator.h"

// The automatic selection, TLS, Mux, NTP and latency check pages.

namespace {

// Builders call this on every run instead of keeping the result, so the rows show the values held
// at that moment.
const SettingConfig& optionConfig()
{
    return SettingManager::getConfig();
}

namespace F = SettingFields;

// The groups are worked out before this is called; the coroutine only gives them the task type a
// builder must return. The list is taken by value so that it lives in the coroutine frame until
// the task is read.
QCoro::Task<QList<GroupItem>> optionGroups(QList<GroupItem> groups)
{
    co_return groups;
}

// The context is taken by value because it is still used while the dialog is open, after the tap
// callback has returned.
QCoro::Task<void> editLimitedNum(PageContext context)
{
    const auto texts = context.texts();
    TextInputOptions options;
    options.keyboard = Qt::ImhDigitsOnly;
    options.inputFilter = QRegularExpression(QStringLiteral("[0-9]*"));
    // The input filter lets an empty field through, since its pattern also matches no digits. Both
    // an empty text and a number beyond qint64 fail to parse here, which shows the alert and
    // refuses the answer.
    options.validator = [context](const QString& text) {
        bool ok = false;
        text.trimmed().toLongLong(&ok);
        if (ok)
            return true;
        DialogUtils::showAlertDialog(context, context.texts()->SettingsScreen.numInvalid());
        return false;
    };
    const QString title = texts->SettingsScreen.autoSelectServerLimitedNum();
    const QString current = QString::number(optionConfig().auto_select.limited_num);
    const std::optional<QString> text =
        co_await DialogUtils::showTextInputDialog(context, title, current, options);
    // Without a text nothing is staged and the stored number stays. An accepted text parses again
    // below as qint64 before it is narrowed: 4000000000 passes the validator, then std::min lowers
    // it to 2147483647, so the cast to int cannot overflow.
    if (!text)
        co_return;
    // The field keeps the number within its range; one too long for the setting is its largest.
    SettingRows::stage(F::autoSelectLimitedNum,
                       int(std::min<qint64>(text->trimmed().toLongLong(), std::numeric_limits<int>::max())));
}

// The first group holds the timing of the checks and what sets them off, the second narrows down
// and orders the servers.
QList<GroupItem> autoSelectGroups(PageContext context)
{
    const auto texts = context.texts();
    const SettingConfigItemAutoSelect& a = optionConfig().auto_select;
    GroupItem first;
    first.options << SettingRows::duration(
        texts->SettingsScreen.autoSelectServerInterval(), F::autoSelectInterval,
        {.flags = {.showDays = true, .showHours = true, .showMinutes = true}},
        {.tips = texts->SettingsScreen.autoSelectServerIntervalTips()});
    // The unit is one millisecond here, in line with a picker that offers seconds and
    // milliseconds; the two other duration rows of this page pass no unit.
    first.options << SettingRows::duration(
        texts->meta.tolerance(), F::autoSelectTolerance,
        {.unit = std::chrono::milliseconds(1), .flags = {.showSeconds = true, .showMilliseconds = true}});
    // The doubled optional is deliberate: the outer one is filled and holds an empty inner one,
    // which says that a value for "none" was given and that it is empty. A plain std::nullopt
    // would leave the outer one empty, as if the option had not been set.
    first.options << SettingRows::duration(
        texts->SettingsScreen.autoSelectSelectedHealthCheckInterval(), F::autoSelectHealthCheck,
        {.flags = {.showMinutes = true, .showSeconds = true, .showDisable = true},
         .whenNone = std::make_optional(std::optional<qint64>())},
        {.tips = texts->SettingsScreen.autoSelectSelectedHealthCheckIntervalTips()});
    first.options << SettingRows::toggle(texts->SettingsScreen.autoSelectServerReTestIfNetworkUpdate(),
                                         F::autoSelectRetestOnNetworkChange);
    first.options << SettingRows::toggle(
        texts->SettingsScreen.autoSelectServerUpdateCurrentServerAfterManualUrltest(),
        F::autoSelectAfterManualCheck);

    GroupItem second;
    second.options << SettingRows::toggle(texts->SettingsScreen.autoSelectServerFavFirst(),
                                          F::autoSelectFavouritesFirst,
                                          {.tips = texts->SettingsScreen.autoSelectServerFavFirstTips()});
    second.options << SettingRows::toggle(
        texts->SettingsScreen.autoSelectServerFilter(), F::autoSelectFilter,
        {.tips = texts->SettingsScreen.autoSelectServerFilterTips({.p = a.limited_num})});
    // The number is turned into text at build time, and the same value goes into the filter row's
    // tip above, so both agree within one build. The callback captures the context by value
    // because it runs long after this function has returned.
    GroupItemOptions limited = GroupItemShapes::push(
        texts->SettingsScreen.autoSelectServerLimitedNum(), QString::number(a.limited_num),
        [context]() -> QCoro::Task<void> { return editLimitedNum(context); });
    limited.pushOptions->tips = texts->SettingsScreen.autoSelectServerLimitedNumTips();
    second.options << limited;
    return {first, second};
}

// A half-typed range ("100-") is not stored; the field keeps it until the next draw.
GroupItemOptions rangeField(const QString& name, const QString& hint, bool enabled,
                            const SettingField<QString>& field)
{
    // The hint only shows the expected form, such as 100-200, and is never stored. The enabled
    // state comes from the caller, which passes the switch that the range belongs to.
    GroupItemOptions row = SettingRows::text(name, field, {.enabled = enabled});
    row.textFieldOptions->hint = hint;
    row.textFieldOptions->textWidthPercent = 0.5;
    return row;
}

// The size and sleep fields follow the stored fragment switch and the padding size follows the
// padding switch, both as read at build time. The three toggles that carry a tip share one text
// about the affected protocols.
QList<GroupItem> tlsGroups(PageContext context)
{
    const auto texts = context.texts();
    const SettingConfigItemTLS& t = optionConfig().tls;
    const QString affects = texts->tls.affectProtocolTips();
    return {
        GroupItem{.options = {SettingRows::toggle(texts->tls.insecure(), F::tlsInsecure)}},
        GroupItem{
            .options = {SettingRows::toggle(texts->tls.fragmentEnable(), F::tlsFragment, {.tips = affects}),
                        rangeField(texts->tls.fragmentSize(), QStringLiteral("100-200"), t.enable_fragment,
                                   F::tlsFragmentSize),
                        rangeField(texts->tls.fragmentSleep(), QStringLiteral("10-20"), t.enable_fragment,
                                   F::tlsFragmentSleep)}},
        GroupItem{.options = {SettingRows::toggle(texts->tls.mixedCaseSNIEnable(), F::tlsMixedCaseSni,
                                                  {.tips = affects})}},
        GroupItem{
            .options = {SettingRows::toggle(texts->tls.paddingEnable(), F::tlsPadding, {.tips = affects}),
                        rangeField(texts->tls.paddingSize(), QStringLiteral("1-1500"), t.enable_padding,
                                   F::tlsPaddingSize)}},
    };
}

// Asks for the stream limit and stages it only if a number came back; otherwise the stored one
// stays.
QCoro::Task<void> editMaxStreams(PageContext context)
{
    auto asked = SettingRows::askNumber(context, QStringLiteral("MaxStream"), F::muxMaxStreams);
    const std::optional<int> value = co_await std::move(asked);
    if (!value)
        co_return;
    SettingRows::stage(F::muxMaxStreams, *value);
}

QList<GroupItem> muxGroups(PageContext context)
{
    const auto texts = context.texts();
    const SettingConfigItemMux& m = optionConfig().mux;
    // Read once and applied to all rows except the enable toggle itself, which must stay usable so
    // that Mux can be turned on again.
    const bool on = m.enable;
    GroupItem first;
    first.options << SettingRows::toggle(texts->meta.enable(), F::muxEnable);
    // An empty stored protocol equals none of the three names, so the selection is filled in
    // afterwards. That changes only what the row shows: nothing is staged, and the setting stays
    // empty.
    GroupItemOptions protocol = SettingRows::choice(
        texts->meta.protocol(),
        QStringList{QStringLiteral("h2mux"), QStringLiteral("smux"), QStringLiteral("yamux")}, F::muxProtocol,
        {.enabled = on});
    // None stored means the core's own choice, the first.
    if (m.protocol.isEmpty())
        protocol.stringPickerOptions->selected = QStringLiteral("h2mux");
    first.options << protocol;
    first.options << SettingRows::toggle(QStringLiteral("Padding"), F::muxPadding, {.enabled = on});
    // This row is given no enabled flag; with Mux off it gets an empty callback instead, so there
    // is no dialog for a tap to open.
    first.options << GroupItemShapes::push(
        QStringLiteral("MaxStream"), QString::number(m.max_streams),
        on ? GroupCallback<>([context]() -> QCoro::Task<void> { return editMaxStreams(context); })
           : GroupCallback<>());
    GroupItem second;
    // All four rows work on the same field, and holding() ties each of them to its own word. The
    // word is both the title and the stored text, so changing it here also changes what is looked
    // up in the setting.
    for (const char* word : {"vmess", "vless", "trojan", "shadowsocks"}) {
        const QString type = QString::fromLatin1(word);
        second.options << SettingRows::toggle(type, F::muxOutboundTypes, SettingRows::holding(type),
                                              {.enabled = on});
    }
    return {first, second};
}

// The server choice is usable only while the stored NTP switch is on.
QList<GroupItem> ntpGroups(PageContext context)
{
    const auto texts = context.texts();
    return {GroupItem{.options = {
                          SettingRows::toggle(texts->meta.enable(), F::ntpEnable),
                          SettingRows::choice(QStringLiteral("Server"), SettingsPages::ntpServers(),
                                              F::ntpServer, {.enabled = optionConfig().ntp.enable}),
                      }}};
}

QCoro::Task<void> openUrlTests(PageContext context, SettingsPages::Redraw redraw)
{
    // The navigator is dereferenced right below, so a context without one ends here, as does a
    // page that is already gone.
    if (!context.mounted() || !context.navigator())
        co_return;
    // The redraw waits for the pushed page's task to end, so the address row can take up a test
    // address changed there.
    co_await context.navigator()->push(SettingsRoutes::urlTestSettingsScreen);
    redraw();
}

QList<GroupItem> latencyTestGroups(PageContext context, SettingsPages::Redraw redraw)
{
    const auto texts = context.texts();
    const SettingConfig& c = optionConfig();
    GroupItemOptions url = GroupItemShapes::push(
        texts->meta.url(), c.url_test,
        [context, redraw]() -> QCoro::Task<void> { return openUrlTests(context, redraw); });
    url.pushOptions->textWidthPercent = 0.4;
    // The time-out, concurrency and outlet-IP rows only steer the program's own checks: no rebuild.
    GroupItemOptions timeout = SettingRows::duration(texts->meta.timeoutDuration(), F::urlTestTimeout,
                                                     {.flags = {.showSeconds = true}}, {.redraw = redraw});
    // Value and label are the same text, from "1" to "20" with both ends included.
    SettingRows::Tuples counts;
    for (int i = 1; i <= 20; ++i)
        counts.append({QString::number(i), QString::number(i)});
    GroupItemOptions concurrency =
        SettingRows::choice(texts->latencyTestConcurrency(), counts, F::latencyConcurrency);
    GroupItemOptions resolve =
        SettingRows::toggle(texts->latencyTestResolveIP(), F::latencyResolveIp, {.redraw = redraw});
    return {GroupItem{.options = {url, timeout, concurrency, resolve}}};
}

}  // namespace

// The builder captures nothing and works from the context it is handed, so each build starts from
// the current setting. The task ends together with the page's own task.
QCoro::Task<void> SettingsPages::onTapAutoSelect(PageContext from)
{
    auto page = GroupScreen::open(
        from, SettingsRoutes::autoSelectPage, from.texts()->SettingsScreen.autoSelect(),
        [](PageContext context, GroupScreen::Refresh) { return optionGroups(autoSelectGroups(context)); });
    co_await std::move(page);
}

QCoro::Task<void> SettingsPages::onTapTLS(PageContext from)
{
    auto page = GroupScreen::open(
        from, SettingsRoutes::tlsPage, from.texts()->meta.tls(),
        [](PageContext context, GroupScreen::Refresh) { return optionGroups(tlsGroups(context)); });
    co_await std::move(page);
}

QCoro::Task<void> SettingsPages::onTapMux(PageContext from)
{
    auto page = GroupScreen::open(
        from, SettingsRoutes::muxPage, QStringLiteral("Mux"),
        [](PageContext context, GroupScreen::Refresh) { return optionGroups(muxGroups(context)); });
    co_await std::move(page);
}

QCoro::Task<void> SettingsPages::onTapNTP(PageContext from)
{
    auto page = GroupScreen::open(
        from, SettingsRoutes::ntpPage, QStringLiteral("NTP"),
        [](PageContext context, GroupScreen::Refresh) { return optionGroups(ntpGroups(context)); });
    co_await std::move(page);
}

// The redraw is captured by copy, since the builder hands it to new rows on every build. It is not
// called here when the page closes; the rows do that themselves.
QCoro::Task<void> SettingsPages::onTapLatencyTest(PageContext from, Redraw redraw)
{
    auto page = GroupScreen::open(from, SettingsRoutes::latencyTestPage, from.texts()->meta.latencyTest(),
                                  [redraw](PageContext context, GroupScreen::Refresh) {
                                      return optionGroups(latencyTestGroups(context, redraw));
                                  });
    co_await std::move(page);
}

// Built on the first call and kept for the whole run, so callers may hold on to the reference. The
// setting's default server is one of the entries, which lets the choice row find it in the list.
const QStringList& SettingsPages::ntpServers()
{
    static const QStringList servers{
        QStringLiteral("time.google.com"),  QString(SettingConfigItemNTP::kDefaultServer),
        QStringLiteral("time.windows.com"), QStringLiteral("time.apple.com"),
        QStringLiteral("pool.ntp.org"),     QStringLiteral("ntp.aliyun.com")};
    return servers;
}

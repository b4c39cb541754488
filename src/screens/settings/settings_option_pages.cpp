#include <QRegularExpression>
#include <memory>

#include "i18n/translations.h"
#include "screens/settings/settings_pages.h"
#include "screens/settings/settings_routes.h"
#include "settings_kit/group_screen.h"
#include "ui/dialog_utils.h"
#include "ui/navigator.h"

// The automatic selection, TLS, Mux, NTP and latency check pages.

namespace {

using std::chrono::microseconds;
using Interval = GroupItemTimerIntervalPickerOptions::Duration;

const SettingConfig& optionConfig()
{
    return SettingManager::getConfig();
}

namespace F = SettingFields;

QCoro::Task<QList<GroupItem>> optionGroups(QList<GroupItem> groups)
{
    co_return groups;
}

GroupItemOptions optionSwitch(const QString& name, bool value, std::function<void(bool)> store,
                              bool enabled = true, std::optional<QString> tips = {})
{
    GroupItemOptions row = GroupItemShapes::toggle(
        name, value, enabled ? GroupCallbacks::now<bool>(std::move(store)) : GroupCallback<bool>());
    row.switchOptions->tips = std::move(tips);
    return row;
}

GroupItemOptions interval(const QString& name, std::optional<qint64> value, microseconds unit,
                          GroupItemTimerIntervalPickerOptions flags,
                          std::function<void(std::optional<Interval>)> picked,
                          std::optional<QString> tips = {})
{
    auto options = std::make_shared<GroupItemTimerIntervalPickerOptions>(flags);
    options->name = name;
    options->tips = std::move(tips);
    if (value)
        options->duration = *value * unit;
    else
        options->duration.reset();
    options->onPicker = GroupCallbacks::now<bool, std::optional<Interval>>(
        [picked = std::move(picked)](bool cancelled, std::optional<Interval> duration) {
            if (!cancelled)
                picked(duration);
        });
    return {.timerIntervalPickerOptions = options};
}

// A switch that stages its setting.
GroupItemOptions fieldSwitch(const QString& name, const SettingField<bool>& field, bool enabled = true,
                             std::optional<QString> tips = {})
{
    return optionSwitch(
        name, SettingsPages::valueOf(field), [field](bool on) { SettingChange::stage(field, on); }, enabled,
        std::move(tips));
}

QCoro::Task<void> editLimitedNum(PageContext context)
{
    const auto texts = context.texts();
    TextInputOptions options;
    options.keyboard = Qt::ImhDigitsOnly;
    options.inputFilter = QRegularExpression(QStringLiteral("[0-9]*"));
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
    if (!text)
        co_return;
    SettingChange::stage(F::autoSelectLimitedNum,
                         int(std::min<qint64>(text->trimmed().toLongLong(), 100000)));
}

QList<GroupItem> autoSelectGroups(PageContext context)
{
    const auto texts = context.texts();
    const SettingConfigItemAutoSelect& a = optionConfig().auto_select;
    GroupItem first;
    first.options << interval(
        texts->SettingsScreen.autoSelectServerInterval(), a.interval, std::chrono::seconds(1),
        {.showDays = true, .showHours = true, .showMinutes = true},
        [](std::optional<Interval> d) {
            if (d)
                SettingsPages::stageIfChanged(F::autoSelectInterval, SettingsPages::boundInterval(*d));
        },
        texts->SettingsScreen.autoSelectServerIntervalTips());
    first.options << interval(texts->meta.tolerance(), a.tolerance, std::chrono::milliseconds(1),
                              {.showSeconds = true, .showMilliseconds = true}, [](std::optional<Interval> d) {
                                  if (d)
                                      SettingsPages::stageIfChanged(F::autoSelectTolerance,
                                                                    SettingsPages::boundTolerance(*d));
                              });
    first.options << interval(
        texts->SettingsScreen.autoSelectSelectedHealthCheckInterval(), a.selected_health_check_interval,
        std::chrono::seconds(1), {.showMinutes = true, .showSeconds = true, .showDisable = true},
        [](std::optional<Interval> d) {
            std::optional<qint64> value;
            if (d)
                value = SettingsPages::boundHealthCheck(*d);
            SettingsPages::stageIfChanged(F::autoSelectHealthCheck, value);
        },
        texts->SettingsScreen.autoSelectSelectedHealthCheckIntervalTips());
    first.options << fieldSwitch(texts->SettingsScreen.autoSelectServerReTestIfNetworkUpdate(),
                                 F::autoSelectRetestOnNetworkChange);
    first.options << fieldSwitch(
        texts->SettingsScreen.autoSelectServerUpdateCurrentServerAfterManualUrltest(),
        F::autoSelectAfterManualCheck);

    GroupItem second;
    second.options << fieldSwitch(texts->SettingsScreen.autoSelectServerFavFirst(),
                                  F::autoSelectFavouritesFirst, true,
                                  texts->SettingsScreen.autoSelectServerFavFirstTips());
    second.options << fieldSwitch(texts->SettingsScreen.autoSelectServerFilter(), F::autoSelectFilter, true,
                                  texts->SettingsScreen.autoSelectServerFilterTips({.p = a.limited_num}));
    GroupItemOptions limited = GroupItemShapes::push(
        texts->SettingsScreen.autoSelectServerLimitedNum(), QString::number(a.limited_num),
        [context]() -> QCoro::Task<void> { return editLimitedNum(context); });
    limited.pushOptions->tips = texts->SettingsScreen.autoSelectServerLimitedNumTips();
    second.options << limited;
    return {first, second};
}

GroupItemOptions rangeField(const QString& name, const QString& value, const QString& hint, bool enabled,
                            const SettingField<QString>& field)
{
    GroupItemOptions row = GroupItemShapes::textField(name, value, [field](const QString& text) {
        // A half-typed range ("100-") is not stored; the field keeps it until the next draw.
        if (SettingsPages::isRangeText(text))
            SettingsPages::stageIfChanged(field, text);
    });
    row.textFieldOptions->hint = hint;
    row.textFieldOptions->enabled = enabled;
    row.textFieldOptions->textWidthPercent = 0.5;
    return row;
}

QList<GroupItem> tlsGroups(PageContext context)
{
    const auto texts = context.texts();
    const SettingConfigItemTLS& t = optionConfig().tls;
    const QString affects = texts->tls.affectProtocolTips();
    return {
        GroupItem{.options = {optionSwitch(texts->tls.insecure(), t.enable_insecure,
                                           [](bool on) { SettingChange::stage(F::tlsInsecure, on); })}},
        GroupItem{.options = {optionSwitch(
                                  texts->tls.fragmentEnable(), t.enable_fragment,
                                  [](bool on) { SettingChange::stage(F::tlsFragment, on); }, true, affects),
                              rangeField(texts->tls.fragmentSize(), t.fragment_size,
                                         QStringLiteral("100-200"), t.enable_fragment, F::tlsFragmentSize),
                              rangeField(texts->tls.fragmentSleep(), t.fragment_sleep,
                                         QStringLiteral("10-20"), t.enable_fragment, F::tlsFragmentSleep)}},
        GroupItem{.options = {optionSwitch(
                      texts->tls.mixedCaseSNIEnable(), t.enable_mixed_case_sni,
                      [](bool on) { SettingChange::stage(F::tlsMixedCaseSni, on); }, true, affects)}},
        GroupItem{.options = {optionSwitch(
                                  texts->tls.paddingEnable(), t.enable_padding,
                                  [](bool on) { SettingChange::stage(F::tlsPadding, on); }, true, affects),
                              rangeField(texts->tls.paddingSize(), t.padding_size, QStringLiteral("1-1500"),
                                         t.enable_padding, F::tlsPaddingSize)}},
    };
}

QCoro::Task<void> editMaxStreams(PageContext context)
{
    const QString title = QStringLiteral("MaxStream");
    const int current = optionConfig().mux.max_streams;
    const std::optional<int> value =
        co_await DialogUtils::showIntInputDialog(context, title, current, 1, 256);
    if (!value)
        co_return;
    SettingChange::stage(F::muxMaxStreams, *value);
}

QList<GroupItem> muxGroups(PageContext context)
{
    const auto texts = context.texts();
    const SettingConfigItemMux& m = optionConfig().mux;
    const bool on = m.enable;
    GroupItem first;
    first.options << fieldSwitch(texts->meta.enable(), F::muxEnable);
    QList<std::pair<QString, QString>> protocols;
    for (const char* name : {"h2mux", "smux", "yamux"})
        protocols.append({QString::fromLatin1(name), QString::fromLatin1(name)});
    first.options << GroupItemShapes::choice(texts->meta.protocol(), protocols,
                                             m.protocol.isEmpty() ? QStringLiteral("h2mux") : m.protocol,
                                             on ? GroupCallbacks::now<QString>([](const QString& picked) {
                                                 SettingChange::stage(F::muxProtocol, picked);
                                             })
                                                : GroupCallback<QString>());
    first.options << fieldSwitch(QStringLiteral("Padding"), F::muxPadding, on);
    first.options << GroupItemShapes::push(
        QStringLiteral("MaxStream"), QString::number(m.max_streams),
        on ? GroupCallback<>([context]() -> QCoro::Task<void> { return editMaxStreams(context); })
           : GroupCallback<>());
    GroupItem second;
    for (const char* word : {"vmess", "vless", "trojan", "shadowsocks"}) {
        const QString type = QString::fromLatin1(word);
        second.options << optionSwitch(
            type, m.outbound_types.contains(type),
            [type](bool value) {
                SettingChange::stageEdit(F::muxOutboundTypes, [&](QStringList& types) {
                    if (value)
                        types.append(type);
                    else
                        types.removeOne(type);
                });
            },
            on);
    }
    return {first, second};
}

QList<GroupItem> ntpGroups(PageContext context)
{
    const auto texts = context.texts();
    const SettingConfigItemNTP& n = optionConfig().ntp;
    QList<std::pair<QString, QString>> servers;
    for (const QString& server : SettingsPages::ntpServers())
        servers.append({server, server});
    return {GroupItem{
        .options = {
            fieldSwitch(texts->meta.enable(), F::ntpEnable),
            GroupItemShapes::choice(QStringLiteral("Server"), servers, n.server,
                                    n.enable ? GroupCallbacks::now<QString>([](const QString& picked) {
                                        SettingChange::stage(F::ntpServer, picked);
                                    })
                                             : GroupCallback<QString>()),
        }}};
}

QCoro::Task<void> openUrlTests(PageContext context, SettingsPages::Redraw redraw)
{
    if (!context.mounted() || !context.navigator())
        co_return;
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
    GroupItemOptions timeout =
        interval(texts->meta.timeoutDuration(), c.url_test_timeout, std::chrono::seconds(1),
                 {.showSeconds = true}, [redraw](std::optional<Interval> d) {
                     if (!d)
                         return;
                     SettingChange::stage(F::urlTestTimeout, SettingsPages::boundUrlTestTimeout(*d));
                     redraw();
                 });
    QStringList counts;
    for (int i = 1; i <= 20; ++i)
        counts << QString::number(i);
    GroupItemOptions concurrency = GroupItemShapes::choice(
        texts->latencyTestConcurrency(), {}, QString::number(c.latency_check_concurrency),
        GroupCallbacks::now<QString>(
            [](const QString& picked) { SettingChange::stage(F::latencyConcurrency, picked.toInt()); }));
    concurrency.stringPickerOptions->tuples.reset();
    concurrency.stringPickerOptions->strings = counts;
    GroupItemOptions resolve =
        optionSwitch(texts->latencyTestResolveIP(), c.latency_check_resolve_ip, [redraw](bool on) {
            SettingChange::stage(F::latencyResolveIp, on);
            redraw();
        });
    return {GroupItem{.options = {url, timeout, concurrency, resolve}}};
}

}  // namespace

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

QCoro::Task<void> SettingsPages::onTapLatencyTest(PageContext from, Redraw redraw)
{
    auto page = GroupScreen::open(from, SettingsRoutes::latencyTestPage, from.texts()->meta.latencyTest(),
                                  [redraw](PageContext context, GroupScreen::Refresh) {
                                      return optionGroups(latencyTestGroups(context, redraw));
                                  });
    co_await std::move(page);
}

qint64 SettingsPages::boundInterval(microseconds picked)
{
    using namespace std::chrono;
    if (duration_cast<days>(picked) > days(365))
        return duration_cast<seconds>(days(365)).count();
    if (duration_cast<minutes>(picked) < minutes(3))
        return 180;
    return duration_cast<seconds>(picked).count();
}

qint64 SettingsPages::boundTolerance(microseconds picked)
{
    using namespace std::chrono;
    if (duration_cast<seconds>(picked) > seconds(5))
        return 5000;
    if (picked < microseconds(0))
        return 0;
    return duration_cast<milliseconds>(picked).count();
}

qint64 SettingsPages::boundHealthCheck(microseconds picked)
{
    using namespace std::chrono;
    // Just under the hour: the core's health check must fire inside the group's hourly cycle.
    if (duration_cast<seconds>(picked) >= seconds(3600))
        return 3540;
    if (duration_cast<seconds>(picked) < seconds(3))
        return 3;
    return duration_cast<seconds>(picked).count();
}

int SettingsPages::boundUrlTestTimeout(microseconds picked)
{
    using namespace std::chrono;
    qint64 value = duration_cast<seconds>(picked).count();
    if (value < 1)
        value = 1;
    if (value >= 16)
        value = 15;
    return int(value);
}

bool SettingsPages::isRangeText(const QString& text)
{
    const QStringList parts = text.split(QLatin1Char('-'));
    if (parts.size() > 2)
        return false;
    for (const QString& part : parts) {
        bool ok = false;
        part.toLongLong(&ok);
        if (!ok)
            return false;
    }
    return true;
}

const QStringList& SettingsPages::ntpServers()
{
    static const QStringList servers{
        QStringLiteral("time.google.com"),  QString(SettingConfigItemNTP::kDefaultServer),
        QStringLiteral("time.windows.com"), QStringLiteral("time.apple.com"),
        QStringLiteral("pool.ntp.org"),     QStringLiteral("ntp.aliyun.com")};
    return servers;
}

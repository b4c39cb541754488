/*
 * Builds the about page as cards of setting rows and opens the channel and developer pages from
 * it. render() asks getGroupOptions() for new cards on each pass, so a row shows the configuration
 * of that moment; a changed setting therefore needs a setState() to appear. The pages opened from
 * here are built by free functions that read the same shared configuration. Row callbacks and
 * coroutines can outlast the screen, so they hold a QPointer or a PageContext and test it where
 * they go back to the page. Changes that are only staged can still be pending at closing, where
 * dispose() commits them.
 */
#include "screens/settings/about_screen.h"

#include <QDateTime>
#include <QDir>
#include <QEvent>
#include <QFile>
#include <QFileInfo>
#include <QIcon>
#include <QImageReader>
#include <QLabel>
#include <QVBoxLayout>

#include "foundation/app_flags.h"
#include "foundation/app_version.h"
#include "foundation/file_utils.h"
#include "foundation/log.h"
#include "foundation/path_utils.h"
#include "i18n/translations.h"
#include "import/singbox_json.h"
#include "import/trans_exception_and_unsupport.h"
#include "online/auto_update_manager.h"
#include "platform/device_identity.h"
#include "platform/url_launcher_utils.h"
#include "screens/frame/biz.h"
#include "screens/settings/settings_pages.h"
#include "screens/settings/settings_routes.h"
#include "settings_kit/group_item_creator.h"
#include "settings_kit/group_screen.h"
#include "settings_kit/setting_rows.h"
#include "stores/remote_config.h"
#include "stores/server_config.h"
#include "ui/dialog_utils.h"
#include "ui/file_dialogs.h"
#include "ui/icon_set.h"
#include "ui/navigator.h"
#include "ui/page_body.h"
#include "ui/page_header.h"
#include "ui/themes.h"
#include "ui/webview_helper.h"

namespace {

constexpr int kAboutIconSize = 128;
constexpr int kAboutBadgeSize = 26;
constexpr int kPprofPort = 3060;

// A reference to the shared configuration, not a copy: a value read through it after a wait can
// differ from one read before.
const SettingConfig& aboutConfig()
{
    return SettingManager::getConfig();
}

// Wraps a finished list in a task, the form in which the page builders below return their groups.
// Nothing is awaited, and the list is taken by value so that the coroutine owns it.
QCoro::Task<QList<GroupItem>> aboutGroups(QList<GroupItem> groups)
{
    co_return groups;
}

// Switches of the about page are written at once: the update and report code reads them from the file
// of the next run as well.
// An `inverted` switch shows the opposite of the stored value.
GroupItemOptions savedSwitch(const QString& name, const SettingField<bool>& field, bool inverted,
                             std::function<void()> redraw)
{
    const SettingRowLook look{.redraw = std::move(redraw), .saveNow = true};
    if (!inverted)
        return SettingRows::toggle(name, field, look);
    // Reading and writing both negate, so they must stay a pair. A stored false shows as on;
    // turning the switch off stores !false, which is true.
    const SettingSwitch<bool> opposite{.isOn = [](const bool& stored) { return !stored; },
                                       .turn = [](bool& stored, bool on) { stored = !on; }};
    return SettingRows::toggle(name, field, opposite, look);
}

// The developer page's switches change what the core is built with; the page's closing saves them.

QString installDate()
{
    // Without a recorded time the result is an empty string, and getGroupOptions() then leaves the
    // row out.
    const std::optional<qint64> seconds = AppRegistryUtils::getInstallDate();
    if (!seconds) {
        Log::w(QStringLiteral("BuildInfo exception: no installation time recorded"));
        return {};
    }
    // Formatted in UTC, so the date does not shift with the machine's time zone: 86400 seconds
    // give 1970-01-02 everywhere.
    return QDateTime::fromSecsSinceEpoch(*seconds, Qt::UTC).toString(QStringLiteral("yyyy-MM-dd"));
}

// The logo at `ratio` device pixels per pixel: drawn from its vector form, so it is sharp at any
// scale; the tray image's largest frame, scaled up, where that form is missing.
QPixmap appIconPixmap(qreal ratio)
{
    const QDir images(QDir(PathUtils::assetsDir()).filePath(QStringLiteral("images")));
    // The side in device pixels: 128 at a ratio of 1.5 gives 192.
    const int side = qRound(kAboutIconSize * ratio);
    QImageReader logo(images.filePath(QStringLiteral("app_icon.svg")));
    // Set before read(), so that the vector form is rendered at this size rather than rendered
    // small and stretched.
    logo.setScaledSize(QSize(side, side));
    QPixmap icon = QPixmap::fromImage(logo.read());
    if (icon.isNull())
        icon = QIcon(images.filePath(QStringLiteral("tray.ico"))).pixmap(side, side);
    // With neither image readable an empty pixmap is returned, and the label keeps its fixed size
    // without a picture.
    if (icon.isNull())
        return {};
    // QIcon can give a pixmap smaller than asked for, but not a larger one, so the fallback may
    // still need enlarging.
    if (icon.width() != side)
        icon = icon.scaled(side, side, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    // Tells Qt that the pixels are dense: 192 of them at a ratio of 1.5 cover 128 units, which
    // fits the label. Without it the picture would count as 192 wide and be cut off.
    icon.setDevicePixelRatio(ratio);
    return icon;
}

// The address, id and options are locals of the coroutine, so they stay alive until the awaited
// load is done.
QCoro::Task<void> openPrivacyPolicy(PageContext context)
{
    const QString url = RemoteConfigManager::getConfig().privacy_policy;
    const QString id = QStringLiteral("privacyPolicy");
    const WebviewLoadOptions options{.title = context.texts()->meta.privacyPolicy(),
                                     .useInappWebViewForPC = true};
    co_await WebviewHelper::loadUrl(context, url, id, options);
}

// The panel is opened only after startVPN() has reported success and while the calling page is
// still mounted. The port is read after that wait, so it is the one configured at that moment.
QCoro::Task<void> openPprofPanel(PageContext context)
{
    if (!co_await AboutScreen::startVPN(context) || !context.mounted())
        co_return;
    const QString url = QStringLiteral("http://127.0.0.1:%1/debug/pprof/").arg(aboutConfig().dev.pprof_port);
    const LaunchMode mode = LaunchMode::externalApplication;
    co_await UrlLauncherUtils::loadUrl(url, mode);
}

// Does nothing when the page has gone or has no navigator, since a row's callback can come late.
QCoro::Task<void> pushPage(PageContext context, TypedRoute<> route)
{
    if (!context.mounted() || !context.navigator())
        co_return;
    auto pushed = context.navigator()->push(route);
    co_await std::move(pushed);
}

// One card with a row for each update channel. The callbacks capture the channel by value, because
// the loop variable is gone by the time a row is tapped.
QList<GroupItem> channelGroups(PageContext context)
{
    GroupItem card;
    for (const QString& channel : AutoUpdateManager::updateChannels()) {
        card.options << GroupItemShapes::text(AutoUpdateManager::channelName(*context.texts(), channel),
                                              QString(), GroupCallbacks::now([context, channel] {
                                                  // Tapping the current channel changes nothing and
                                                  // leaves the page open.
                                                  if (aboutConfig().auto_update_channel == channel)
                                                      return;
                                                  // Staged before updateChannelChanged(), so that the
                                                  // configuration already names the new channel when
                                                  // that call runs.
                                                  SettingRows::stage(SettingFields::autoUpdateChannel,
                                                                     channel);
                                                  // The stored answer was for the old channel.
                                                  AutoUpdateManager::updateChannelChanged();
                                                  if (context.navigator())
                                                      context.navigator()->close(context.screen());
                                              }));
    }
    return {card};
}

// Builds the developer page's cards from the current configuration. The original-profile card and
// the hash page are there only in developer mode; the other cards are there in either case.
QList<GroupItem> devGroups(PageContext context)
{
    const auto texts = context.texts();
    const SettingConfigItemDev& dev = aboutConfig().dev;
    const bool devMode = dev.devMode;
    QList<GroupItem> groups;

    groups << GroupItem{
        .options = {
            GroupItemShapes::subPage(texts->AboutScreen.viewFilsContent(),
                                     [context]() -> QCoro::Task<void> {
                                         return pushPage(context, SettingsRoutes::fileContentViewerScreen);
                                     }),
            GroupItemShapes::subPage(texts->meta.openDir(), GroupCallbacks::now([] {
                                         FileUtils::openDirectory(PathUtils::profileDir());
                                     })),
        }};
    if (devMode) {
        // The row shows only the file's name, so /data/a.json appears as a.json, and nothing when
        // no profile is set. The tap either sets or clears it, as onTapUseOriginSBProfile()
        // decides.
        const QString origin = aboutConfig().origin_sb_profile;
        GroupItemOptions originRow = GroupItemShapes::push(
            texts->AboutScreen.useOriginalSBProfile(),
            origin.isEmpty() ? QString() : QFileInfo(origin).fileName(),
            [context]() -> QCoro::Task<void> { return AboutScreen::onTapUseOriginSBProfile(context); });
        originRow.pushOptions->textWidthPercent = 0.4;
        groups << GroupItem{.options = {originRow}};
    }
    groups << GroupItem{
        .options = {SettingRows::toggle(texts->AboutScreen.enableDebugLog(), SettingFields::devDebugLog)}};
    GroupItem pprof;
    // The switch stands for the port: on is the one port the panel uses, off none.
    const SettingSwitch<int> onePort{.isOn = [](const int& port) { return port == kPprofPort; },
                                     .turn = [](int& port, bool on) { port = on ? kPprofPort : 0; }};
    pprof.options << SettingRows::toggle(
        texts->AboutScreen.enablePprof(), SettingFields::devPprofPort, onePort,
        {.tips = texts->meta.port() + QLatin1Char(':') + QString::number(kPprofPort)});
    // These two rows need a port: with 0 stored there is no address for the panel to open, so both
    // are left out.
    if (dev.pprof_port != 0) {
        pprof.options << SettingRows::toggle(texts->AboutScreen.allowRemoteAccessPprof(),
                                             SettingFields::devRemotePprof);
        pprof.options << GroupItemShapes::subPage(
            texts->AboutScreen.pprofPanel(),
            [context]() -> QCoro::Task<void> { return openPprofPanel(context); });
    }
    groups << pprof;
    groups << GroupItem{.options = {SettingRows::toggle(texts->AboutScreen.allowRemoteAccessHtmlBoard(),
                                                        SettingFields::devRemoteHtmlBoard)}};
    if (devMode)
        groups << GroupItem{
            .options = {GroupItemShapes::subPage(texts->meta.hashString(), [context]() -> QCoro::Task<void> {
                return pushPage(context, SettingsRoutes::hashStringScreen);
            })}};
    return groups;
}

}  // namespace

AboutScreen::AboutScreen()
{
    setObjectName(QStringLiteral("AboutScreen"));
}

void AboutScreen::setupUi()
{
    header_ = new PageHeader(this);
    QVBoxLayout* layout = PageBody::stack(this, header_);

    icon_ = new QLabel(this);
    icon_->setObjectName(QStringLiteral("appIcon"));
    icon_->setFixedSize(kAboutIconSize, kAboutIconSize);
    icon_->setPixmap(appIconPixmap(devicePixelRatioF()));
    // QLabel has no signal for a double click, so eventFilter() watches the label's events
    // instead.
    icon_->installEventFilter(this);
    // A child of the icon, so it is drawn over the logo and moves with it. Starting at 100 with a
    // side of 26 it ends at 126, inside the 128 of the logo.
    devBadge_ = new QLabel(icon_);
    devBadge_->setObjectName(QStringLiteral("devBadge"));
    devBadge_->setGeometry(100, 100, kAboutBadgeSize, kAboutBadgeSize);
    devBadge_->hide();
    layout->addSpacing(10);
    layout->addWidget(icon_, 0, Qt::AlignHCenter);
    layout->addSpacing(10);

    scroll_ = new PageBody(this, QStringLiteral("aboutScroll"));
    page_ = new GroupPageView(scroll_->content());
    scroll_->column()->addWidget(page_);
    scroll_->end();
    layout->addWidget(scroll_, 1);
}

void AboutScreen::render()
{
    const auto texts = context().texts();
    header_->setTitle(texts->meta.about());
    const bool devMode = aboutConfig().dev.devMode;
    // The badge is drawn the first time developer mode is on and then kept; later passes only show
    // or hide it.
    if (devMode && devBadge_->pixmap().isNull())
        devBadge_->setPixmap(
            IconSet::pixmap(Icon::gear, kAboutBadgeSize, context().theme().accent, devicePixelRatioF()));
    devBadge_->setVisible(devMode);
    page_->setGroups(getGroupOptions());
}

void AboutScreen::dispose()
{
    // The dirty flag is shared by the whole program. When it is clear there is nothing pending,
    // and closing the page commits nothing.
    if (AppFlags::settingsDirty)
        SettingChange::commit(SettingEffect::nothing);
}

// Returning true uses up the double click on the icon; everything else goes on to the base class,
// whose own filtering must still run.
bool AboutScreen::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == icon_ && event->type() == QEvent::MouseButtonDblClick) {
        // Memory only: developer mode ends with the run.
        SettingRows::stage(SettingFields::devMode, !aboutConfig().dev.devMode);
        setState();
        return true;
    }
    return LasyRenderingState::eventFilter(watched, event);
}

QList<GroupItem> AboutScreen::getGroupOptions()
{
    const auto texts = context().texts();
    const SettingConfig& config = aboutConfig();
    // The callbacks below are stored in rows and may fire late. Through this pointer they find out
    // that the screen has gone and do nothing.
    const QPointer<AboutScreen> self = this;
    const auto redraw = [self] {
        if (self && self->mounted())
            self->setState();
    };
    const auto text = [](const QString& name, const QString& value) {
        GroupItemOptions row = GroupItemShapes::text(name, value);
        row.textOptions->textWidthPercent = 0.5;
        return row;
    };

    GroupItem first;
    first.options << text(texts->meta.name(), QStringLiteral("Zelvin"));
    first.options << text(texts->meta.version(), AppUtils::getBuildinVersion());
    first.options << text(texts->AboutScreen.installRefer(), InstallReferrerUtils::getString());
    // The installation date is a developer's detail, and even then it needs a recorded time.
    if (config.dev.devMode) {
        const QString date = installDate();
        if (!date.isEmpty())
            first.options << text(texts->AboutScreen.installTime(), date);
    }
    first.options << savedSwitch(texts->AboutScreen.updateWhenConnected(), SettingFields::updateWhenConnected,
                                 false, redraw);
    // The value beside the name comes from the configuration at build time, which is why
    // openSubPage() redraws after the channel page is done.
    first.options << GroupItemShapes::push(texts->AboutScreen.versionChannel(),
                                           AutoUpdateManager::channelName(*texts, config.auto_update_channel),
                                           GroupCallbacks::now([self] { openSubPage(self, false); }));
    first.options << savedSwitch(texts->AboutScreen.autoDownloadPkg(), SettingFields::autoDownloadPackage,
                                 false, redraw);

    GroupItem second;
    // The task is not awaited here. A QCoro task starts running when it is called and goes on
    // without its handle, so the callback can return at once.
    second.options << GroupItemShapes::subPage(texts->meta.privacyPolicy(), GroupCallbacks::now([self] {
                                                   if (self)
                                                       openPrivacyPolicy(self->context());
                                               }));
    // When the remote configuration rejects the reports, the row becomes a switch fixed at off
    // with an empty handler, so the user's stored choice is left as it was. Otherwise the switch
    // is inverted: on means that the stored disabling value is false.
    const bool rejected = RemoteConfigManager::rejectSentrySubmit();
    GroupItemOptions improve =
        rejected ? GroupItemShapes::toggle(texts->AboutScreen.disableAppImproveData(), false, {})
                 : savedSwitch(texts->AboutScreen.disableAppImproveData(),
                               SettingFields::disableAppImproveData, true, redraw);
    // Set after the choice above, so both forms of the row carry the same tip.
    improve.switchOptions->tips = texts->AboutScreen.disableUAReportTip();
    second.options << improve;

    GroupItem third;
    third.options << GroupItemShapes::subPage(texts->AboutScreen.devOptions(),
                                              GroupCallbacks::now([self] { openSubPage(self, true); }));
    // The shipped GeoIP rule sets are made from this data, whose licence asks for the attribution; the
    // date is the one of the package version scripts/install-deps.sh pins.
    GroupItem data;
    data.options << text(texts->meta.rulesetGeoIp() + QStringLiteral(" (2026-06-17)"),
                         QStringLiteral("© NRO, CC BY 4.0"));
    return {first, second, third, data};
}

// Static, with a guarded pointer in place of this, because the about page may be destroyed while
// the sub-page is open. The context is copied out before the wait, and the redraw afterwards
// happens only if the page is still mounted.
QCoro::Task<void> AboutScreen::openSubPage(QPointer<AboutScreen> self, bool devOptions)
{
    if (!self)
        co_return;
    const PageContext ctx = self->context();
    if (devOptions)
        co_await onTapDevOptions(ctx);
    else
        co_await onTapAutoUpdateChannel(ctx);
    if (self && self->mounted())
        self->setState();
}

// The builder receives the new page's own context, not `from`, so that picking a channel closes
// the channel page and leaves the about page open.
QCoro::Task<void> AboutScreen::onTapAutoUpdateChannel(PageContext from)
{
    auto page = GroupScreen::open(
        from, SettingsRoutes::versionChannelPage, from.texts()->AboutScreen.versionChannel(),
        [](PageContext context, GroupScreen::Refresh) { return aboutGroups(channelGroups(context)); });
    co_await std::move(page);
}

// Like the channel page, its cards are built with the context of the page that shows them, so
// further pages and dialogs are opened from there.
QCoro::Task<void> AboutScreen::onTapDevOptions(PageContext from)
{
    auto page = GroupScreen::open(
        from, SettingsRoutes::devOptionsPage, from.texts()->AboutScreen.devOptions(),
        [](PageContext context, GroupScreen::Refresh) { return aboutGroups(devGroups(context)); });
    co_await std::move(page);
}

// Gives the caller the outcome, which openPprofPanel() needs before it opens an address.
QCoro::Task<bool> AboutScreen::startVPN(PageContext context)
{
    const QString source = QStringLiteral("AboutScreen");
    co_return co_await Biz::startOrRestartIfDirtyVPN(context, source);
}

// One row serves two purposes: with a profile set it asks whether to clear it, and without one it
// lets the user pick a file. The configuration is changed only after a confirmation or a
// successful trial conversion.
QCoro::Task<void> AboutScreen::onTapUseOriginSBProfile(PageContext context)
{
    const SettingConfig& config = aboutConfig();
    const AlertOptions detailed{.showCopy = true, .showFAQ = true, .withVersion = true};
    if (!config.origin_sb_profile.isEmpty()) {
        const QString question = context.texts()->meta.clearQuestion();
        const std::optional<bool> yes = co_await DialogUtils::showConfirmDialog(context, question);
        // Covers both an answer of no and a dialog closed without an answer, which gives an empty
        // optional.
        if (yes != true)
            co_return;
        SettingRows::stage(SettingFields::originProfile, QString());
        co_return;
    }
    auto asking = FileDialogs::openFile(context, QString(), {QStringLiteral("json")});
    const std::optional<QString> path = co_await std::move(asking);
    // The ending is tested again on the path that came back, without regard to case, so
    // Config.JSON passes. A cancelled dialog or another ending stops here without a message.
    if (!path || QFileInfo(*path).suffix().toLower() != QLatin1String("json"))
        co_return;
    QFile file(*path);
    // Collects the reason from either step, opening or converting. Empty means that the file
    // passed, so both kinds of failure share the alert below.
    QString failure;
    if (!file.open(QIODevice::ReadOnly)) {
        failure = file.errorString();
    } else {
        // Only a test that the core could take it: the scratch profile is thrown away.
        const QString content = QString::fromUtf8(file.readAll());
        // The conversion context names these three as its targets, so they must be declared before
        // it and outlive the call.
        ServerConfigGroupItem scratch;
        QList<ServerDiversionGroupRuleSetItem> ruleSets;
        TransExceptionAndUnsupport problems;
        const ReturnResult<bool> tried = SingboxJsonUtils::tryConvert(
            content,
            ProfileImportContext{.profile = scratch, .ruleSetItems = ruleSets, .problems = problems});
        // Only the returned error refuses the file; what was gathered in problems is not looked
        // at.
        if (tried.error)
            failure = tried.error->message;
    }
    if (!failure.isEmpty()) {
        // Without a mounted page the alert is skipped, but the file is refused all the same.
        if (context.mounted())
            co_await DialogUtils::showAlertDialog(context, failure, detailed);
        co_return;
    }
    // The path is stored, not the content. It is made absolute so that it does not depend on the
    // working directory of a later run.
    SettingRows::stage(SettingFields::originProfile, QFileInfo(*path).absoluteFilePath());
}

// What the rows of the settings page start: the provider's binding, notices, the new version, the
// pages opened from a row, the launch and portable switches, and the reset and cache clean-up.
#include <memory>

#include "core/vpn_service.h"
#include "foundation/path_utils.h"
#include "i18n/translations.h"
#include "online/auto_update_manager.h"
#include "online/notice_manager.h"
#include "platform/profile_maintenance.h"
#include "platform/url_launcher_utils.h"
#include "screens/frame/biz.h"
#include "screens/online/online_routes.h"
#include "screens/options/mixed_port_pages.h"
#include "screens/settings/settings_routes.h"
#include "screens/settings/settings_screen.h"
#include "settings_kit/group_screen.h"
#include "settings_kit/list_add_screen.h"
#include "settings_kit/setting_fields.h"
#include "settings_kit/setting_rows.h"
#include "settings_kit/web_row.h"
#include "stores/isp_config.h"
#include "stores/remote_config.h"
#include "stores/setting_config.h"
#include "stores/setting_manager.h"
#include "ui/dialog_utils.h"
#include "ui/navigator.h"
#include "ui/themes.h"
#include "ui/webview_helper.h"

// Opens one notice: its page when it has an address, else its text. It counts as read from the tap on.
QCoro::Task<void> SettingsScreen::openNotice(PageContext from, NoticeItem item, std::function<void()> redraw)
{
    // The row's copy names the stored item, which a check may have moved since the row was drawn.
    if (NoticeItem* stored = NoticeManager::find(item.isp_id, item.update_time))
        NoticeManager::markRead(*stored);
    // Redraws before anything is opened, so the read mark shows at once and does not wait for the
    // notice to be closed.
    redraw();
    if (!item.url.isEmpty()) {
        const WebviewLoadOptions options{.title = item.title, .useInappWebViewForPC = true};
        const QString id = QStringLiteral("SSS_notice");
        QCoro::Task<void> opened = WebviewHelper::loadUrl(from, item.url, id, options);
        co_await std::move(opened);
        co_return;
    }
    // The page may be gone by now, and without a navigator there is nothing to push onto.
    if (!from.mounted() || !from.navigator())
        co_return;
    // With content given, the text page shows it directly and reads no asset file; its menu is
    // left out.
    const RichtextViewScreenArgs args{
        .title = item.title, .assetFile = QString(), .content = item.content, .showMore = false};
    auto pushed = from.navigator()->push(SettingsRoutes::richtextViewScreen, args);
    co_await std::move(pushed);
}

// Unbinding is a binding to a default-made record, so it takes the same road as a new provider and
// resets the notices too.
void SettingsScreen::unbindIsp()
{
    // Both save their own files; the page does not wait for them.
    bindIspThenNotices(RemoteISPConfig());
}

// The record is taken by value, so the coroutine owns it and the caller's copy need not live until
// the end.
QCoro::Task<void> SettingsScreen::bindIspThenNotices(RemoteISPConfig config)
{
    // The notice source follows the binding, so it must see the new record.
    QCoro::Task<> bound = RemoteISPConfigManager::reset(std::move(config));
    co_await std::move(bound);
    QCoro::Task<> notices = NoticeManager::resetISP();
    co_await std::move(notices);
}

// Like the other actions here that take self, it can still be waiting when the page is destroyed.
// The QPointer then reads as null, so it is checked again after a wait before the page is touched.
QCoro::Task<void> SettingsScreen::onTapBindIsp(QPointer<SettingsScreen> self)
{
    if (!self)
        co_return;
    const QString anchor;
    const QString bodyLen = QStringLiteral("0");
    const QString link = RemoteConfigManager::getConfig().dravik;
    QCoro::Task<QString> completed = UrlLauncherUtils::reorganizationUrlWithAnchor(link, anchor, bodyLen);
    const QString url = co_await std::move(completed);
    // The page can be destroyed or merely taken off the screen while the address is completed;
    // either one ends the action.
    if (!self || !self->mounted())
        co_return;
    const PageContext ctx = self->context();
    const bool debug = SettingManager::getConfig().dev.devMode;
    const WebviewLoadOptions options{.title = ctx.texts()->isp.bind(),
                                     .useInappWebViewForPC = true,
                                     .enableDebug = debug,
                                     .setJSWindowObject = true,
                                     .injectJs = RemoteConfigManager::getConfig().getPanelJs(),
                                     .handlers = WebviewHandlers::ispBind};
    const QString id = QStringLiteral("SSS_isp_bind");
    QCoro::Task<void> page = WebviewHelper::loadUrl(ctx, url, id, options);
    co_await std::move(page);
    // The page's handlers may have bound a provider.
    if (self && self->mounted())
        self->setState();
}

QCoro::Task<void> SettingsScreen::onTapNotice(QPointer<SettingsScreen> self)
{
    if (!self)
        co_return;
    const PageContext from = self->context();
    // Passed on to the notice page and from there to openNotice, so reading a notice also updates
    // the settings page beneath. It holds the QPointer and does nothing once the page is gone.
    const auto redraw = [self] {
        if (self && self->mounted())
            self->setState();
    };
    // Called with the notice page's own context and refresh, so the rows it makes act on that page
    // and not on this one.
    const GroupScreen::Provider provider = [redraw](PageContext context, GroupScreen::Refresh refresh) {
        return noticeGroups(context, refresh, redraw);
    };
    const QString title = from.texts()->meta.notice();
    auto page = GroupScreen::open(from, SettingsRoutes::noticePage, title, provider);
    co_await std::move(page);
    // Once more after the page closes, for whatever changed while it was open.
    redraw();
}

// With a new version known, it looks for an installer that is ready: if there is one the update
// screen opens, if not the download address opens in a web view. With no new version it only
// redraws.
QCoro::Task<void> SettingsScreen::onTapNewVersion(QPointer<SettingsScreen> self)
{
    if (!self)
        co_return;
    const AutoUpdateCheckVersion update = AutoUpdateManager::versionCheck();
    if (update.new_version) {
        // The address from the remote configuration comes first; the one that came with the update
        // is used when that is empty.
        QString url = RemoteConfigManager::getConfig().download;
        if (url.isEmpty())
            url = update.url;
        QCoro::Task<std::optional<QString>> replace = AutoUpdateManager::checkReplace();
        const std::optional<QString> installer = co_await std::move(replace);
        if (!self || !self->mounted())
            co_return;
        // The check has just been made, so its result is kept for the page as refreshInstaller
        // does.
        self->installerReady_ = installer.has_value();
        if (!installer) {
            auto browser = WebviewHelper::loadUrl(self->context(), url, QStringLiteral("newVersionDownload"));
            co_await std::move(browser);
        } else if (self->navigator()) {
            auto pushed = self->navigator()->push(OnlineRoutes::versionUpdateScreen);
            co_await std::move(pushed);
        }
    }
    if (self && self->mounted())
        self->setState();
}

// self is not needed until the check is done, so it is first tested after the wait.
QCoro::Task<void> SettingsScreen::refreshInstaller(QPointer<SettingsScreen> self)
{
    // Checking the installer reads the whole file: done when an update event says it may have changed,
    // not on every draw.
    QCoro::Task<std::optional<QString>> replace = AutoUpdateManager::checkReplace();
    const std::optional<QString> installer = co_await std::move(replace);
    if (!self || !self->mounted())
        co_return;
    self->installerReady_ = installer.has_value();
    self->setState();
}

// Works from a context and not from the settings page, so there is nothing to redraw afterwards.
QCoro::Task<void> SettingsScreen::openDownloadPage(PageContext context, QString url)
{
    const QString anchor;
    const QString bodyLen = QStringLiteral("0");
    QCoro::Task<QString> completing = UrlLauncherUtils::reorganizationUrlWithAnchor(url, anchor, bodyLen);
    const QString completed = co_await std::move(completing);
    if (!context.mounted())
        co_return;
    auto browser = WebviewHelper::loadUrl(context, completed, QStringLiteral("downloadPage"));
    co_await std::move(browser);
}

// Runs a given page opener and redraws once it is done, since the page may have changed a value
// shown here. The function is taken by value, so it lives in the coroutine until the wait is over.
QCoro::Task<void> SettingsScreen::openSubPage(QPointer<SettingsScreen> self,
                                              std::function<QCoro::Task<void>(PageContext)> page)
{
    if (!self)
        co_return;
    const PageContext ctx = self->context();
    co_await page(ctx);
    if (self && self->mounted())
        self->setState();
}

// Waits until the pushed page is closed, then redraws with whatever it changed.
QCoro::Task<void> SettingsScreen::pushAndRedraw(QPointer<SettingsScreen> self, TypedRoute<> route)
{
    if (!self || !self->navigator())
        co_return;
    auto pushed = self->navigator()->push(route);
    co_await std::move(pushed);
    if (self && self->mounted())
        self->setState();
}

QCoro::Task<void> SettingsScreen::openWeb(QPointer<SettingsScreen> self, QString url, QString id,
                                          QString title)
{
    if (!self || !self->mounted())
        co_return;
    // A page may have changed what this one shows (the provider's bind page binds one).
    const auto redraw = [self] {
        if (self && self->mounted())
            self->setState();
    };
    co_await WebRow::open(self->context(), url, title, {.routeName = id, .afterClose = redraw});
}

QCoro::Task<void> SettingsScreen::openHtmlBoard(QPointer<SettingsScreen> self)
{
    if (!self)
        co_return;
    // The order matters: the wait comes first, and self is tested after it because the page may
    // have gone meanwhile. A false result from startVPN ends the action before the board is
    // opened.
    if (!co_await self->startVPN() || !self || !self->mounted())
        co_return;
    const PageContext ctx = self->context();
    const QString caller = QStringLiteral("settings");
    co_await MixedPortPages::showHtmlBoard(ctx, caller);
}

// The page edits a copy of the list, so the configuration keeps its old value until the edited
// list is staged after closing.
QCoro::Task<void> SettingsScreen::editBypassDomains(QPointer<SettingsScreen> self)
{
    if (!self)
        co_return;
    const PageContext ctx = self->context();
    // Shared, because the options and this coroutine must hold the same list for the edits to be
    // seen here afterwards.
    auto list = std::make_shared<QStringList>(SettingManager::getConfig().proxy.system_proxy_bypass_domain);
    ListAddScreen::Options options{.title = ctx.texts()->SettingsScreen.bypassSystemProxy(), .list = list};
    const QString id = QStringLiteral("systemProxyBypassDomain");
    co_await ListAddScreen::open(ctx, id, options);
    // Needs only the list, so the edits are staged even if the settings page has gone in the
    // meantime.
    SettingRows::stage(SettingFields::systemProxyBypass, *list);
}

QCoro::Task<void> SettingsScreen::setLaunchAtStartup(QPointer<SettingsScreen> self, bool on)
{
    // The switch is made before the page is looked at, so it takes effect even when the page is
    // gone; only the alert and the redraw need the page.
    const std::optional<ReturnResultError> error = VPNService::setLaunchAtStartup(on);
    if (!self || !self->mounted())
        co_return;
    if (error)
        DialogUtils::showAlertDialog(self->context(), error->message,
                                     {.showCopy = true, .showFAQ = true, .withVersion = true});
    // Redraws after a failure too, so the row is drawn again from the current state.
    self->setState();
}

// Copies the profile to the portable folder first and quits only when that worked. After a failure
// the program goes on running, and the error is shown if the page is still there.
QCoro::Task<void> SettingsScreen::onTapPortableModeOn(QPointer<SettingsScreen> self)
{
    const std::optional<QString> error =
        ProfileMaintenance::copyToPortable(PathUtils::profileDir(), PathUtils::profileDirForPortableMode());
    if (error) {
        if (self && self->mounted())
            DialogUtils::showAlertDialog(self->context(), *error,
                                         {.showCopy = true, .showFAQ = true, .withVersion = true});
        co_return;
    }
    // The quit road stops the core when the user asked for it and ends the run; the next start finds
    // the portable folder.
    Biz::quit();
}

QCoro::Task<void> SettingsScreen::resetSettings(QPointer<SettingsScreen> self)
{
    if (!self)
        co_return;
    const PageContext ctx = self->context();
    const QString question = ctx.texts()->SettingsScreen.resetSettings() + QLatin1Char('?');
    const std::optional<bool> yes = co_await DialogUtils::showConfirmDialog(ctx, question);
    // The answer is optional: both a refusal and a dialog closed without an answer differ from
    // true, so neither resets anything.
    if (yes != true)
        co_return;
    // Once confirmed, the reset and the mark that the core must be rebuilt do not depend on the
    // page; only the redraw does.
    SettingManager::reset();
    SettingChange::flag(SettingEffect::rebuildCore);
    if (self && self->mounted())
        self->setState();
}

QCoro::Task<void> SettingsScreen::cleanCache(QPointer<SettingsScreen> self)
{
    // The core keeps its logs and databases open while it runs.
    const bool coreRunning = co_await VPNService::getCoreStarted();
    // Passes on whether the core runs and whether any web page is open, as both bear on what is in
    // use. The clean-up runs even if the page has closed during the wait; only the closing message
    // needs it.
    ProfileMaintenance::cleanCache(coreRunning, WebviewHelper::openPageCount() > 0);
    if (!self || !self->mounted())
        co_return;
    const PageContext ctx = self->context();
    const QString done = ctx.texts()->SettingsScreen.cleanCacheDone();
    co_await DialogUtils::showAlertDialog(ctx, done);
}
